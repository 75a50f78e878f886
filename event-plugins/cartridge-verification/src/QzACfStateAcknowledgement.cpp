// The answer to the printer and the watch for its verdict.
#include "QzACfStateAcknowledgement.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "MCACfLog.h"
#include "QzACfEvent.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "event-store/QzEventSource.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Thread.h"

namespace {

// Sends the user's answer about a cartridge to the printer, then watches the supply's substates
// for the outcome. The event's ACf status picks the supply state being answered, and the answer
// goes out only while the printer lists that state as pending for the supply whose colour matches
// the event. A sent answer starts a detached thread that reads the substates, reduces them to one
// number and has a pure function choose between reporting, ending and reading again. Only the
// service record finder is shared between instances, and a lock guards it.
std::mutex& finderLock() {
    static std::mutex lock;
    return lock;
}
QzACfStateAcknowledgement::ServiceInfoFinder& finder() {
    static QzACfStateAcknowledgement::ServiceInfoFinder f;
    return f;
}

}  // namespace

// The first successful setup fills both pointers and nothing replaces them afterwards. Each watch
// holds a shared reference, so they stay valid after the acknowledgement is gone.
// acknowledgeStatus may be null, which setUserAction checks before using it.
struct QzACfStateAcknowledgement::Interfaces {
    std::shared_ptr<ADMSuppliesStatus> suppliesStatus;
    std::shared_ptr<ADMSuppliesStateAcknowledgment> acknowledgeStatus;
};

// An event without a status (-1) is treated like status 0, so it can still be answered as the
// question. With nullopt, as for status 3, setUserAction returns false and sends nothing.
std::optional<std::string> QzACfSupplyStateForStatus(int acfStatus) {
    switch (acfStatus) {
    case 2: return std::string(kDMSupplyStateCartridgeRefilledAcknowledge);
    case 1: return std::string(kDMSupplyStateCartridgeCounterfeitAcknowledge);
    case -1:
    case 0: return std::string(kDMSupplyStateCartridgeCounterfeitQuestionAcknowledge);
    default: return std::nullopt;
    }
}

// List order decides, not size: {36, 35} gives 36, {38, 37, 1} gives 37, and {12, 20} falls back
// to its last entry, 20.
long long acfStateInSupplySubStates(const std::vector<long long>& substates) {
    for (long long s : substates)
        if (s >= 35 && s <= 37) return s;
    return substates.empty() ? 0 : substates.back();
}

// Pure function, so its rules can be tested without a printer. The order of the checks matters:
// explicit verdicts first, then substates up to 34, and Cancel last.
QzACfWatchStep QzACfDecide(const std::string& state, long long substate, const std::string& lastAction) {
    const bool question = state == kDMSupplyStateCartridgeCounterfeitQuestionAcknowledge;
    const bool counterfeit = state == kDMSupplyStateCartridgeCounterfeitAcknowledge;
    using Kind = QzACfWatchStep::Kind;
    // Substate 36 reports 1 whichever button was pressed, but only for the question; in the
    // counterfeit state it falls through to another read.
    if (question && substate == 36) return {Kind::Report, 1};
    if ((question || counterfeit) && substate == 35) return {Kind::Report, 2};
    // At 34 or below the substate carries no verdict, so the status is derived from the user's own
    // answer. For the question at substate 7, Yes reports 1 and No reports 2.
    if (substate <= 34) {
        if (question) return {Kind::Report, lastAction == kDMSupplyStateActionPressYes ? 1 : 2};
        if (counterfeit && lastAction == kDMSupplyStateActionPressOK) return {Kind::Report, 2};
        return {Kind::End};
    }
    // Reached only with a substate above 34 that settled nothing, such as 37. After Cancel there
    // is no reason to keep reading.
    if (lastAction == kDMSupplyStateActionPressCancel) return {Kind::End, 0, true};
    return {Kind::ReadAgain};
}

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required
// because setUserAction hands weak_from_this() to the watch.
std::shared_ptr<QzACfStateAcknowledgement> QzACfStateAcknowledgement::create(std::shared_ptr<QzEvent> acfEvent) {
    return std::shared_ptr<QzACfStateAcknowledgement>(new QzACfStateAcknowledgement(std::move(acfEvent)));
}

QzACfStateAcknowledgement::QzACfStateAcknowledgement(std::shared_ptr<QzEvent> acfEvent) {
    setAcfEvent(std::move(acfEvent));
}

// The watch threads are detached and are not waited for; each one sees this flag at the top of its
// loop and returns.
QzACfStateAcknowledgement::~QzACfStateAcknowledgement() { alive_->store(false); }

// A null event counts as status -1 and so selects the question state. The interfaces and supply
// identifier already found are kept.
void QzACfStateAcknowledgement::setAcfEvent(std::shared_ptr<QzEvent> acfEvent) {
    acfEvent_ = std::move(acfEvent);
    setCurrentSupplySatus(acfEvent_ ? acfState(*acfEvent_) : -1);
}

void QzACfStateAcknowledgement::setCurrentSupplySatus(int acfStatus) { currentSupplyState_ = QzACfSupplyStateForStatus(acfStatus); }

bool QzACfStateAcknowledgement::setUserActionPressYES() {
    return setUserAction(std::string(kDMSupplyStateActionPressYes), currentSupplyState_);
}
bool QzACfStateAcknowledgement::setUserActionPressNO() {
    return setUserAction(std::string(kDMSupplyStateActionPressNo), currentSupplyState_);
}
bool QzACfStateAcknowledgement::setUserActionPressCancel() {
    return setUserAction(std::string(kDMSupplyStateActionPressCancel), currentSupplyState_);
}
// Sends the same action as OK, so the printer and QzACfDecide cannot tell the two buttons apart.
bool QzACfStateAcknowledgement::setUserActionPressContinue() {
    return setUserAction(std::string(kDMSupplyStateActionPressOK), currentSupplyState_);
}
bool QzACfStateAcknowledgement::setUserActionPressOK() {
    return setUserAction(std::string(kDMSupplyStateActionPressOK), currentSupplyState_);
}

// An empty function restores the built-in lookup through the monitor's URIs.
void QzACfStateAcknowledgement::setServiceInfoFinder(ServiceInfoFinder f) {
    std::lock_guard guard(finderLock());
    finder() = std::move(f);
}

std::shared_ptr<ADMServiceInfo> QzACfStateAcknowledgement::serviceInfoForDeviceWithID(const std::string& serialNumber,
                                                                                     const std::string& modelName) {
    ServiceInfoFinder f;
    {
        // Copied under the lock but called after its release, so a slow finder blocks no other
        // caller and one that calls setServiceInfoFinder cannot deadlock.
        std::lock_guard guard(finderLock());
        f = finder();
    }
    if (f) return f(serialNumber, modelName);
    const auto uris = QzDeviceMonitorNotificationCenter::uriOfDeviceWithIdentifier(serialNumber);
    if (!uris || uris->empty()) return nullptr;
    platform::Dictionary spec{{std::string(kURIProp), uris->front()}};
    if (!modelName.empty()) spec.set(std::string(kModelNameProp), modelName);
    return ADMServiceInfo::serviceInfoWithSpec(spec);
}

// Each early return leaves interfaces_ null, so the next answer tries the setup again.
void QzACfStateAcknowledgement::setSuppliesStatusAndIdentifer() {
    if (!acfEvent_ || !acfEvent_->source()) return;
    const auto& source = *acfEvent_->source();
    const auto record = serviceInfoForDeviceWithID(source.identifier(), source.name());
    if (!record) return;
    auto factory = ADMCoreFactory::newStatusFactory();
    auto status = factory ? std::dynamic_pointer_cast<ADMSuppliesStatus>(factory->interfaceForProtocol("ADMSuppliesStatus", record))
                          : nullptr;
    if (!status) return;
    // Set before waitForStatus below, so that the timeout is already in place for that wait.
    status->setParameters(platform::Dictionary{{std::string(kDMParameterOperationTimeoutKey), kDeviceStatusOperationTimeout}});
    auto interfaces = std::make_shared<Interfaces>();
    interfaces->suppliesStatus = status;
    interfaces->acknowledgeStatus = status->suppliesStateAcknowledgment();
    interfaces_ = std::move(interfaces);
    status->waitForStatus();
    const std::vector<std::string> colors = supplyColors(*acfEvent_);
    for (const std::string& id : status->suppliesIdentifiers()) {
        const auto color = status->supplyColorNameForIdentifier(id);
        // The first identifier in the printer's order whose colour is among the event's colours
        // wins; an identifier without a colour name is skipped.
        if (color && std::find(colors.begin(), colors.end(), *color) != colors.end()) {
            supplyIdentifier_ = id;
            break;
        }
    }
}

// Runs the setup if needed, checks that the printer still waits for this state, sends the action
// and starts a watch. Every false return comes before a watch is started.
bool QzACfStateAcknowledgement::setUserAction(const std::string& action, const std::optional<std::string>& state) {
    userAction_ = action;
    if (!interfaces_) setSuppliesStatusAndIdentifer();
    if (!supplyIdentifier_ || !state || !interfaces_ || !interfaces_->acknowledgeStatus) return false;
    auto& acknowledge = *interfaces_->acknowledgeStatus;
    platform::Error error;
    const auto pending = acknowledge.supplyStatesThatRequireActionForIdentifier(*supplyIdentifier_, &error);
    // The printer may have left this state since the event was raised; then nothing is sent.
    if (std::find(pending.begin(), pending.end(), *state) == pending.end()) return false;
    platform::Error actionsError;
    // Read for the log only; the decision to send rests on the pending states above.
    const auto actions = acknowledge.availableActionsForState(*state, *supplyIdentifier_, &actionsError);
    std::string listed;
    for (const auto& a : actions) listed += (listed.empty() ? "" : ", ") + a;
    MCACfLog("Available actions for " + *state + ": [" + listed + "]");
    platform::Error performError;
    (void)acknowledge.performActions({action}, {*state}, {*supplyIdentifier_}, &performError);
    // Success is judged by the error object, not by the discarded return value. Either a nonzero
    // code or a nonempty domain counts as failure.
    if (performError.code() != 0 || !performError.domain().empty()) {
        MCACfLog("Error in setting user action " + action + ": " + performError.localizedDescription());
        return false;
    }
    MCACfLog("User action " + action + " set to device.");
    ++watchesStarted_;
    // The watch gets copies and a shared reference: nothing it reads changes under it.
    std::thread(&QzACfStateAcknowledgement::retrieveSupplySubState, weak_from_this(), interfaces_, alive_, *state, action,
                *supplyIdentifier_)
        .detach();
    // True means only that the action was sent; the verdict arrives later through the delegate.
    return true;
}

// Static, so the thread has no access to the object's members. The owner is locked only in the
// block on the main queue, so this thread never holds a strong reference and cannot be the one
// that destroys it.
void QzACfStateAcknowledgement::retrieveSupplySubState(std::weak_ptr<QzACfStateAcknowledgement> owner,
                                                       std::shared_ptr<Interfaces> interfaces,
                                                       std::shared_ptr<std::atomic<bool>> alive, std::string state,
                                                       std::string action, std::string identifier) {
    platform::Thread::setCurrentName("ACfSubstateWatch");
    const auto giveUp = platform::Clock::now() + platform::TestClock::scaled(platform::secondsToDuration(kWatchLimit));
    for (;;) {
        if (!alive->load()) return;
        if (!interfaces->suppliesStatus->waitForStatus()) return;
        const auto read = interfaces->suppliesStatus->supplySubstateForIdentifier(identifier);
        // Without this return an empty list would reduce to 0, and QzACfDecide would take that as
        // a substate below 35 and report a status from the answer alone.
        if (read.empty()) return;
        const std::vector<long long> substates(read.begin(), read.end());
        const long long substate = acfStateInSupplySubStates(substates);
        const QzACfWatchStep step = QzACfDecide(state, substate, action);
        if (step.kind == QzACfWatchStep::Kind::Report) {
            const int status = step.status;
            platform::DispatchQueue::main()->async([owner, status] {
                auto self = owner.lock();
                auto delegate = self ? self->delegate() : nullptr;
                // Covers both an acknowledgement and a delegate that went away before the block
                // ran.
                if (!delegate) {
                    MCACfLog("Does not respond to the selector");
                    return;
                }
                delegate->deviceDidUpdateAcfStatus(status);
            });
            return;
        }
        if (step.kind == QzACfWatchStep::Kind::End) {
            if (step.cancelled) MCACfLog("Cancel pressed in the Positive response button");
            return;
        }
        const auto next = platform::Clock::now() + platform::TestClock::scaled(platform::secondsToDuration(kWatchPause));
        // Tests the time of the next read, so the watch ends without a useless last sleep.
        // Unscaled, a read finishing at 118.5 seconds would be followed by one at 120.5, past the
        // limit of 120, so the watch stops there.
        if (next > giveUp) return;
        std::this_thread::sleep_until(next);
    }
}
