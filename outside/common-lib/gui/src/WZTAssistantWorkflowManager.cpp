/*
 * Holds the button flags and step callbacks of an assistant and watches the connection to its
 * device. A repeating timer calls check(), which starts a reachability check; the answer comes
 * back through the delegate to reachabilityAnswered(), which tells the assistant when the state
 * changes. The checking_ flag links the two halves: it is set when a check starts and must be
 * cleared by its answer before another can begin.
 */
#include "common-lib/WZTAssistantWorkflowManager.h"

#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTReachabilityVerifier.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Timer.h"

#include <utility>

class WZTAssistantWorkflowManager::VerifierDelegate final : public WZTReachabilityVerifierDelegate {
public:
    explicit VerifierDelegate(WZTAssistantWorkflowManager* owner) : owner_(owner) {}
    void reachabilityVerifierDeviceIsReachable(WZTReachabilityVerifier&, const std::string&) override {
        if (owner_) owner_->reachabilityAnswered(true);
    }
    void reachabilityVerifierDeviceIsNotReachable(WZTReachabilityVerifier&, const std::string&) override {
        if (owner_) owner_->reachabilityAnswered(false);
    }
    WZTAssistantWorkflowManager* owner_;
};

WZTAssistantWorkflowManager::WZTAssistantWorkflowManager(WZTAssistantController* assistant) : assistant_(assistant) {}

WZTAssistantWorkflowManager::~WZTAssistantWorkflowManager() { stopMonitoringConnection(); }

WZTAssistantWorkflowManager::VoidBlock WZTAssistantWorkflowManager::takeCancelBlock() {
    // Moving the block out hands it over once; a second call gets an empty one.
    auto block = std::move(cancel_);
    cancel_ = nullptr;
    return block;
}

void WZTAssistantWorkflowManager::clearBlocks() {
    continue_ = nullptr;
    goBack_ = nullptr;
    cancel_ = nullptr;
    lost_ = nullptr;
    restored_ = nullptr;
}

void WZTAssistantWorkflowManager::forceContinueToNextStep() {
    if (assistant_) assistant_->continueToNext();
}

void WZTAssistantWorkflowManager::forceSkipCurrentStep() {
    if (assistant_) assistant_->skip();
}

void WZTAssistantWorkflowManager::setSkipButtonEnabled(bool enabled) {
    skipEnabled_ = enabled;
    if (assistant_) assistant_->updateButtons();
}

void WZTAssistantWorkflowManager::setSkipButtonHidden(bool hidden) {
    skipHidden_ = hidden;
    if (assistant_) assistant_->updateButtons();
}

void WZTAssistantWorkflowManager::setGoBackButtonEnabled(bool enabled) {
    goBackEnabled_ = enabled;
    if (assistant_) assistant_->updateButtons();
}

void WZTAssistantWorkflowManager::setContinueButtonEnabled(bool enabled) {
    continueEnabled_ = enabled;
    if (assistant_) assistant_->updateButtons();
}

void WZTAssistantWorkflowManager::resetButtons() {
    // Only the flags change here. Unlike the setters, this does not ask the assistant to update
    // its buttons.
    skipEnabled_ = false;
    skipHidden_ = true;
    goBackEnabled_ = true;
    continueEnabled_ = true;
}

void WZTAssistantWorkflowManager::startMonitoringConnection() {
    // A running timer means monitoring is already on, so a second start keeps the current state
    // and any check in progress.
    if (timer_) return;
    lostState_ = false;
    checking_ = false;
    delegate_ = std::make_shared<VerifierDelegate>(this);
    verifier_ = std::make_unique<WZTReachabilityVerifier>();
    verifier_->setDelegate(delegate_);
    verifier_->scheduleInRunLoop(platform::RunLoop::main(), std::string(platform::kDefaultRunLoopMode));
    const auto interval = platform::TestClock::scaled(
        std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(kMonitoringInterval)));
    // The timer holds only a weak reference, so it does not keep the manager alive. This needs the
    // manager to be owned by a shared_ptr; without one the reference is empty and each tick does
    // nothing.
    std::weak_ptr<WZTAssistantWorkflowManager> weak = weak_from_this();
    timer_ = platform::Timer::createWithDelay(interval, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->check();
    });
    platform::RunLoop::main()->addTimer(timer_, platform::kDefaultRunLoopMode);
}

void WZTAssistantWorkflowManager::stopMonitoringConnection() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    // The delegate is cut off before the verifier stops, so an answer delivered during or after
    // the stop finds no owner and is ignored.
    if (delegate_) delegate_->owner_ = nullptr;
    if (verifier_) {
        verifier_->stop();
        verifier_->removeFromRunLoop();
    }
    verifier_.reset();
    delegate_.reset();
    checking_ = false;
    lostState_ = false;
}

void WZTAssistantWorkflowManager::checkNow() {
    // Marks the next answer as one the user asked for. If a check is already running, no second
    // one starts and its answer serves the retry.
    retry_ = true;
    check();
}

void WZTAssistantWorkflowManager::check() {
    // One check at a time: a slow device must not pile up checks.
    if (!verifier_ || !assistant_ || checking_) return;
    const auto connection = assistant_->monitoredConnection();
    if (!connection || !connection->deviceInfo()) return;
    checking_ = true;
    verifier_->startVerifyDeviceReachability(connection->deviceInfo()->uri());
}

void WZTAssistantWorkflowManager::reachabilityAnswered(bool reachable) {
    // Cleared before any early return, otherwise one ignored answer would block later checks. The
    // retry mark is likewise used up by this answer, whatever it is.
    checking_ = false;
    const bool retry = std::exchange(retry_, false);
    if (!assistant_ || !timer_) return;
    // The answers reachable, lost, lost, reachable give no call, connectionWasLost(), no call,
    // connectionWasRestored(). Only if the second lost answer follows checkNow() is the sheet
    // shown again.
    if (!reachable && lostState_) {
        if (retry) assistant_->showConnectionLostSheet();  // still lost after Retry
        return;
    }
    if (reachable && !lostState_) return;  // told once per change
    lostState_ = !reachable;
    if (lostState_) assistant_->connectionWasLost();
    else assistant_->connectionWasRestored();
}

void WZTAssistantWorkflowManager::replyToConnectionLost(int reply) {
    if (assistant_ && reply == kWZTConnectionLostShowAssistantSheet) assistant_->showConnectionLostSheet();
}
