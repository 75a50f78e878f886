/*
 * Runs a printer set-up guide as a step machine: a table of steps supplies each picture and
 * instruction, and a stack records the steps visited. Activation gives the workflow manager blocks
 * for Continue, Back and connection changes; Continue calls goForward, which pushes the next step
 * at once or after a device check. Priming and cover checks wait on a global queue and report back
 * on the main queue, reaching the guide through weak pointers. The shared flags_ object carries
 * connection loss and cancellation into the priming loop, which may outlast the guide.
 */
#include "WZTOrvaneSetupGuideAssistantTaskController.h"

#include <chrono>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTInfo.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTTransport.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMXDMAccess.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/Alert.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// When the lookup hands the key back, the key itself becomes the visible text.
// currentStepDescription treats that same case as having no text.
std::string localized(const std::shared_ptr<platform::Bundle>& bundle, std::string_view key) {
    if (!bundle || key.empty()) return {};
    std::string text = bundle->localizedString(key, "Localizable");
    return text == key ? std::string(key) : text;
}

// Null means either no connection or an interface that is not a T, so callers test the one pointer
// for both.
template <class T>
std::shared_ptr<T> statusOf(const std::shared_ptr<WZTTransport>& connection, std::string_view protocol) {
    return connection ? std::dynamic_pointer_cast<T>(connection->statusInterfaceForProtocol(protocol)) : nullptr;
}

}  // namespace

WZTOrvaneSetupGuideAssistantTaskController::WZTOrvaneSetupGuideAssistantTaskController() = default;

WZTOrvaneSetupGuideAssistantTaskController::~WZTOrvaneSetupGuideAssistantTaskController() {
    // The priming loop holds its own reference to flags_, so this reaches it even though the guide
    // is going away, and it stops polling.
    flags_->shouldCancelPriming = true;
    if (auto assistant = assistantController())
        if (auto workflow = assistant->assistantWorkflowManager()) workflow->stopMonitoringConnection();
    stopOrvaneStatusProvider();
}

std::shared_ptr<WZTOrvaneSetupGuideAssistantTaskController> WZTOrvaneSetupGuideAssistantTaskController::self() {
    return std::static_pointer_cast<WZTOrvaneSetupGuideAssistantTaskController>(shared_from_this());
}

std::shared_ptr<platform::Bundle> WZTOrvaneSetupGuideAssistantTaskController::bundle() const {
    if (auto own = taskBundle()) return own;
    // The lookup runs once per process and its result is kept, null included. It is consulted only
    // while the task has no bundle of its own.
    static const std::shared_ptr<platform::Bundle> located = [] {
        const auto path = pluginLocationForTaskWithName("OrvaneSetupGuideAssistant");
        return path ? platform::Bundle::open(*path) : nullptr;
    }();
    return located;
}

// ---- the step table ----

const std::vector<platform::Dictionary>& WZTOrvaneSetupGuideAssistantTaskController::guideSteps() {
    // The table is read on first use and then kept, even if there was no configuration and it came
    // out empty.
    if (!steps_) {
        std::vector<platform::Dictionary> steps;
        if (auto config = taskInfoConfig())
            for (const auto& info : config->allInfos()) steps.push_back(info->properties());
        // steps_ is filled before the signal goes out, so a slot that asks for stepsCount() finds
        // the table and does not start a second load.
        steps_ = std::move(steps);
        emit stepsCountChanged();
    }
    return *steps_;
}

// Replaces the whole table, so references obtained earlier from guideSteps() must not be used
// afterwards. Clearing loggedShortTable_ lets a short replacement table be logged again.
void WZTOrvaneSetupGuideAssistantTaskController::setGuideStepsForTesting(std::vector<platform::Dictionary> steps) {
    steps_ = std::move(steps);
    loggedShortTable_ = false;
    emit stepsCountChanged();
    emit currentStepChanged();
}

bool WZTOrvaneSetupGuideAssistantTaskController::hasUsableSteps() {
    if (guideSteps().size() >= kRequiredSteps) return true;
    // Every string lookup passes through here, so the flag keeps a short table from filling the
    // log with the same line.
    if (!loggedShortTable_) {
        loggedShortTable_ = true;
        WZTFileLog("Set-up guide: %zu steps configured, %zu needed; the guide is skipped", guideSteps().size(),
                   kRequiredSteps);
    }
    return false;
}

qulonglong WZTOrvaneSetupGuideAssistantTaskController::stepsCount() { return guideSteps().size(); }

std::string WZTOrvaneSetupGuideAssistantTaskController::stepString(std::size_t step, const char* key) {
    // A table that is too short yields empty strings for every step, even for those it does
    // contain.
    if (!hasUsableSteps() || step >= guideSteps().size()) return {};
    const auto* value = guideSteps()[step].find(key);
    return value ? value->stringOr() : std::string();
}

QString WZTOrvaneSetupGuideAssistantTaskController::currentStepImagePath() {
    const std::string name = stepString(currentStep(), "imageName");
    auto bundle = this->bundle();
    if (name.empty() || !bundle) return {};
    // A picture's name is a plain name inside the bundle's StepImages folder.
    if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
    return qs(bundle->resourcesPath() + "/StepImages/" + name + ".png");
}

QString WZTOrvaneSetupGuideAssistantTaskController::currentStepDescription() {
    const std::string key = stepString(currentStep(), "instruction");
    auto bundle = this->bundle();
    if (key.empty() || !bundle) return {};
    std::string text = bundle->localizedString(key, "Localizable");
    // Getting the key back counts as no translation, and the label stays empty instead of showing
    // a raw key.
    return text == key ? QString() : qs(text);
}

// ---- the view ----

QWidget* WZTOrvaneSetupGuideAssistantTaskController::taskView() {
    if (!view_) {
        view_ = new QWidget;
        view_->setObjectName("SetupGuideStep");
        auto* layout = new QVBoxLayout(view_);
        image_ = new QLabel(view_);
        image_->setAlignment(Qt::AlignCenter);
        image_->setMinimumSize(320, 200);
        description_ = new QLabel(view_);
        description_->setWordWrap(true);
        description_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        layout->addWidget(image_, 1);
        layout->addWidget(description_);
        // view_ is the context object, so Qt drops this connection when the widget is destroyed
        // and the lambda cannot run for a view that is gone.
        QObject::connect(this, &WZTOrvaneSetupGuideAssistantTaskController::currentStepChanged, view_,
                         [this] { refreshView(); });
        // The signal fires only on later changes, so the first step has to be filled in by hand.
        refreshView();
    }
    return view_;
}

void WZTOrvaneSetupGuideAssistantTaskController::refreshView() {
    if (!image_) return;
    const QString path = currentStepImagePath();
    QPixmap picture;
    if (!path.isEmpty() && picture.load(path)) image_->setPixmap(picture);
    else image_->clear();
    description_->setText(currentStepDescription());
}

// ---- activation ----

void WZTOrvaneSetupGuideAssistantTaskController::taskDidBecameActive() {
    WZTTaskController::taskDidBecameActive();
    // Set before the early return below, because goForward pushes steps only while this flag is
    // true.
    flags_->deviceConnected = true;
    auto assistant = assistantController();
    auto workflow = assistant ? assistant->assistantWorkflowManager() : nullptr;
    if (!workflow) return;
    // The blocks hold the guide weakly, so storing them in the workflow manager does not keep it
    // alive.
    std::weak_ptr<WZTOrvaneSetupGuideAssistantTaskController> weak = self();
    workflow->setConnectionRestoredBlock([weak] {
        if (auto guide = weak.lock()) guide->flags_->deviceConnected = true;
    });
    workflow->setConnectionLostBlock([weak] {
        auto guide = weak.lock();
        if (!guide) return kWZTConnectionLostShowAssistantSheet;
        guide->flags_->deviceConnected = false;
        guide->stopOrvaneStatusProvider();
        guide->stopInternalPagesManager();
        // Must be read before the progress is stopped on the next line, since it selects the
        // return value. With progress showing, a running priming or cover check later finds
        // deviceConnected false and calls replyToConnectionLost(1) itself.
        const bool sheet = guide->isProgressShown();
        guide->stopIndeterminateProgress();
        return sheet ? kWZTConnectionLostStepShowsSheet : kWZTConnectionLostShowAssistantSheet;
    });
    workflow->setContinueBlock([weak] {
        auto guide = weak.lock();
        // Here 0 means the guide handled Continue and 1 means it did not, as on its last step, 11,
        // or with too few steps.
        return guide && guide->goForward() ? 0 : 1;
    });
    workflow->setGoBackBlock([weak] {
        auto guide = weak.lock();
        return guide && guide->goBackward() ? 0 : 1;
    });
    workflow->startMonitoringConnection();
}

void WZTOrvaneSetupGuideAssistantTaskController::taskWillResignActive() {
    WZTTaskController::taskWillResignActive();
    if (auto assistant = assistantController())
        if (auto workflow = assistant->assistantWorkflowManager()) workflow->stopMonitoringConnection();
    stopOrvaneStatusProvider();
    stopInternalPagesManager();
}

// ---- the step machine ----

bool WZTOrvaneSetupGuideAssistantTaskController::goForward() {
    if (!hasUsableSteps()) return false;  // nothing to show: the assistant moves past the guide
    // A true result does not promise that the step has changed: steps 4 and 9 push later, once
    // their checks finish, and a lost connection leaves the guide where it is.
    const std::size_t c = currentStep();
    std::weak_ptr<WZTOrvaneSetupGuideAssistantTaskController> weak = self();
    switch (c) {
    case 4:
        // Step 5 is never pushed from here; its instruction serves as the progress title while
        // priming runs. With paper the guide goes from 4 to 6, without it from 4 to 8.
        primePrintHeadAndCheckIfPrinterHasPaper([weak](bool hasPaper) {
            auto guide = weak.lock();
            if (!guide) return;
            if (hasPaper) {
                guide->pushStep(6);
            } else {
                guide->pushStep(8);
                // On this branch step 6 is skipped, and with it the Continue that would have sent
                // the align command, so it is sent here.
                guide->align();
            }
        });
        return true;
    case 6:
        // The command is only sent; step 7 follows without waiting for its result.
        align();
        if (flags_->deviceConnected) pushStep(7);
        return true;
    case 9:
        assurePrinterCoverIsClosed(10);
        return true;
    case 11:
        return false;
    default:
        if (flags_->deviceConnected) pushStep(c + 1);
        return true;
    }
}

bool WZTOrvaneSetupGuideAssistantTaskController::goBackward() {
    // The first entry is never popped. Going back follows the path actually taken: after 4 then 8,
    // Back returns to 4, not 7.
    if (stacked_.size() < 2) return false;
    stacked_.pop_back();
    emit currentStepChanged();
    return true;
}

void WZTOrvaneSetupGuideAssistantTaskController::pushStep(std::size_t step) {
    stacked_.push_back(step);
    emit currentStepChanged();
}

void WZTOrvaneSetupGuideAssistantTaskController::enableControls(bool enabled) {
    auto assistant = assistantController();
    auto workflow = assistant ? assistant->assistantWorkflowManager() : nullptr;
    if (!workflow) return;
    workflow->setGoBackButtonEnabled(enabled);
    workflow->setContinueButtonEnabled(enabled);
    workflow->setSkipButtonEnabled(enabled);
}

// ---- step 4: priming and paper ----

void WZTOrvaneSetupGuideAssistantTaskController::primePrintHeadAndCheckIfPrinterHasPaper(
    std::function<void(bool)> completion) {
    // The completion runs on the main queue, and only if the guide still exists and the device is
    // connected at the end. Otherwise the workflow manager gets replyToConnectionLost(1), or
    // nothing happens if the guide is gone.
    std::weak_ptr<WZTOrvaneSetupGuideAssistantTaskController> weak = self();
    startIndeterminateProgressWithTitle(qs(localized(bundle(), stepString(5, "instruction"))), true,
                                        [weak](int code) {
                                            if (auto guide = weak.lock()) guide->progressSheetDidEnd(code);
                                        });
    enableControls(false);
    // Cancelling the progress ends only the wait. This callback still runs, the paper check
    // follows, and the guide moves on from step 4.
    primePrintHead([weak, completion = std::move(completion)] {
        auto guide = weak.lock();
        if (!guide) return;
        auto workflow = guide->assistantController() ? guide->assistantController()->assistantWorkflowManager() : nullptr;
        if (!guide->flags_->deviceConnected) {
            guide->stopIndeterminateProgress();
            // Both ways out turn the buttons back on, matching the enableControls(false) made
            // before priming.
            guide->enableControls(true);
            if (workflow) workflow->replyToConnectionLost(1);
            return;
        }
        guide->checkIfPrinterHasPaper([weak, completion, workflow](bool hasPaper) {
            auto g = weak.lock();
            if (!g) return;
            g->stopIndeterminateProgress();
            g->enableControls(true);
            if (g->flags_->deviceConnected) completion(hasPaper);
            else if (workflow) workflow->replyToConnectionLost(1);
        });
    });
}

void WZTOrvaneSetupGuideAssistantTaskController::primePrintHead(std::function<void()> completion) {
    // Cleared for each run, or a cancel from an earlier attempt would end this one before its
    // first query.
    flags_->shouldCancelPriming = false;
    flags_->primingQueries = 0;
    std::weak_ptr<WZTOrvaneSetupGuideAssistantTaskController> weak = self();
    auto connection = printerConnection();
    // The background loop uses this copy of the shared pointer and never touches the guide, so the
    // flags stay valid if the guide is destroyed meanwhile.
    auto flags = flags_;
    platform::DispatchQueue::global()->async([weak, connection, flags, completion = std::move(completion)]() mutable {
        const auto pause = std::chrono::duration<double>(platform::TestClock::scaledSeconds(kPrimingPollInterval));
        for (;;) {
            if (!flags->deviceConnected || flags->shouldCancelPriming) break;
            ++flags->primingQueries;
            auto status = statusOf<ADMDeviceStatus>(connection, "ADMDeviceStatus");
            std::vector<std::int64_t> states;
            // A failed wait leaves the list empty, which does not count as the end of priming, so
            // the loop polls again.
            if (status && status->waitForStatus()) states = status->allDeviceStates();
            if (std::find(states.begin(), states.end(), kPrimingEndedState) != states.end()) break;
            // Checked again because the status read may have taken a while; this avoids one more
            // pause after a cancel or a lost connection.
            if (!flags->deviceConnected || flags->shouldCancelPriming) break;
            // Our umbrella answers from its snapshot at once: pause, or the poll spins a core.
            std::this_thread::sleep_for(pause);
        }
        // The settle delay applies however the loop ended, so the completion has to check
        // deviceConnected for itself.
        platform::DispatchQueue::main()->afterSeconds(platform::TestClock::scaledSeconds(kPrimingSettleDelay),
                                                     [completion = std::move(completion), weak] {
                                                         if (weak.lock()) completion();
                                                     });
    });
}

// Looks at the current states without waiting and calls back before returning. A missing status or
// empty list counts as having paper, which leads to step 6; only kOutOfPaperState gives false.
void WZTOrvaneSetupGuideAssistantTaskController::checkIfPrinterHasPaper(std::function<void(bool)> completion) {
    auto status = statusOf<ADMDeviceStatus>(printerConnection(), "ADMDeviceStatus");
    std::vector<std::int64_t> states;
    if (status) states = status->allDeviceStates();
    completion(std::find(states.begin(), states.end(), kOutOfPaperState) == states.end());
}

void WZTOrvaneSetupGuideAssistantTaskController::progressSheetDidEnd(int returnCode) {
    if (returnCode == kWZTProgressCancelledReturnCode) flags_->shouldCancelPriming = true;
}

// ---- alignment ----

std::shared_ptr<ADMOrvaneStatusProvider> WZTOrvaneSetupGuideAssistantTaskController::orvaneStatusProvider() {
    // A failed attempt leaves provider_ null, so the next call tries again. The provider is
    // scheduled on the calling thread's run loop, so stopOrvaneStatusProvider must be called on
    // that same thread to remove it.
    if (!provider_) {
        auto connection = printerConnection();
        auto record = connection ? connection->resolvedServiceInfo() : nullptr;
        ADMXMLServiceFactory factory;
        provider_ = record ? factory.orvaneStatusProviderWithServiceInfo(record, {}) : nullptr;
        if (provider_) provider_->scheduleInRunLoop(platform::RunLoop::current(), platform::kCommonRunLoopModes);
    }
    return provider_;
}

void WZTOrvaneSetupGuideAssistantTaskController::stopOrvaneStatusProvider() {
    if (!provider_) return;
    // Pending actions are cancelled and the run loop entry removed while the provider is still
    // held; the reset comes last.
    provider_->cancelAllActions();
    provider_->removeFromRunLoop(platform::RunLoop::current(), platform::kCommonRunLoopModes);
    provider_.reset();
}

void WZTOrvaneSetupGuideAssistantTaskController::align() {
    auto provider = orvaneStatusProvider();
    if (!provider) {
        WZTFileLog("orvaneStatusProvider did failed with error %s", "no status provider");
        return;
    }
    // The callback captures nothing from the guide, so it may arrive after the guide is gone. Its
    // outcome is logged and does not affect the steps.
    provider->sendOrvaneCommand(kAlignCommand, [](bool, const platform::Error& error) {
        if (error.code() != 0) WZTFileLog("orvaneStatusProvider did failed with error %s", error.localizedDescription().c_str());
    });
}

// ---- step 9: covers ----

void WZTOrvaneSetupGuideAssistantTaskController::assurePrinterCoverIsClosed(std::size_t next) {
    startIndeterminateProgressWithTitle(qs(localized(bundle(), "Checking if print door is closed")), false, nullptr);
    std::weak_ptr<WZTOrvaneSetupGuideAssistantTaskController> weak = self();
    // Repeats until the covers are closed or the connection is lost: an open cover shows the
    // alert, and dismissing it starts a new check. From step 9, next is 10.
    checkIfPrintCoverIsClosed([weak, next](bool closed) {
        auto guide = weak.lock();
        if (!guide) return;
        guide->stopIndeterminateProgress();
        if (!guide->flags_->deviceConnected) {
            if (auto a = guide->assistantController())
                if (auto workflow = a->assistantWorkflowManager()) workflow->replyToConnectionLost(1);
            return;
        }
        if (closed) {
            guide->pushStep(next);
            return;
        }
        auto bundle = guide->bundle();
        auto alert = std::make_unique<platform::gui::Alert>();
        alert->setMessageText(qs(localized(bundle, "Printer cover is not closed")));
        alert->setInformativeText(qs(localized(bundle, "WZTCloseCoverMsg")));
        alert->addButton(qs(localized(bundle, "OK")));
        guide->beginAlert(std::move(alert), [weak, next](int) {
            // The check runs again once the alert is gone.
            platform::DispatchQueue::main()->async([weak, next] {
                if (auto g = weak.lock()) g->assurePrinterCoverIsClosed(next);
            });
        });
    });
}

void WZTOrvaneSetupGuideAssistantTaskController::checkIfPrintCoverIsClosed(std::function<void(bool)> completion) {
    // The first status read may wait for the device: off the main thread, answered on it.
    std::weak_ptr<WZTOrvaneSetupGuideAssistantTaskController> weak = self();
    auto connection = printerConnection();
    platform::DispatchQueue::global()->async([weak, connection, completion = std::move(completion)] {
        auto covers = statusOf<ADMCoversStatus>(connection, "ADMCoversStatus");
        // Closed is the default, so a printer that offers no cover status, or whose status read
        // fails, does not hold up the guide.
        bool closed = true;
        if (covers && covers->waitForStatus()) {
            for (const auto& id : covers->coversIdentifiers()) {
                // State 1 counts as open, except on the cover named kDMADFCoverName. If only that
                // one reports 1 the result is closed; any other cover at 1 makes it open and ends
                // the search.
                if (covers->coverStateForIdentifier(id) == 1 && covers->coverNameForIdentifier(id) != kDMADFCoverName) {
                    closed = false;
                    break;
                }
            }
        }
        platform::DispatchQueue::main()->async([weak, completion, closed] {
            if (weak.lock()) completion(closed);
        });
    });
}

// ---- helpers ----

void WZTOrvaneSetupGuideAssistantTaskController::periodicCheckWithBlock(std::function<bool()> check,
                                                                        std::function<void()> completion) {
    // The first check comes after 0.1 seconds, and each failed one queues another. check runs on
    // the global queue and must be fit for that, while completion runs once, on the main queue.
    platform::DispatchQueue::global()->afterSeconds(0.1, [check = std::move(check), completion = std::move(completion)] {
        if (check()) platform::DispatchQueue::main()->async(completion);
        else periodicCheckWithBlock(check, completion);
    });
}

// Blocks the caller until done() is true, with no time limit. Events are still delivered
// meanwhile, so other handlers can run before this returns.
void com_orvane_runUntil(const std::function<bool()>& done) {
    if (done()) return;
    const bool gui = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (!done()) {
        if (gui) {
            // Qt's loop serves the main run loop too, through its descriptor.
            QEventLoop slice;
            // Ends the slice after 100 ms even if no event arrives, so done() is tested again
            // about ten times a second.
            QTimer::singleShot(100, &slice, &QEventLoop::quit);
            slice.exec();
        } else {
            platform::RunLoop::current()->runMode(platform::kDefaultRunLoopMode,
                                                  platform::Clock::now() + platform::secondsToDuration(0.1), false);
        }
    }
}
