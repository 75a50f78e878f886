/*
 * Turns a device event into a stored event and asks for its alerts. newEventInStore holds
 * m_StoreLock while it builds the event, adds it to the store and, on certain store errors, puts a
 * recovery question to the user and tries again. Once an event is saved and no block rule applies,
 * its alert requests go to a background thread, so the add does not wait for them. The store,
 * asker and timeout settings have their own settingsLock_, which is taken inside m_StoreLock and
 * not the other way round.
 */
#include "agent/monitor/DMEventStoreHelper.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DeviceEvent.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"

using Log = QzDeviceMonitor_ActivityLogger;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr std::string_view kOperationText = "Your device has sent a status message. This message could not be saved";

bool recoverable(long long code) {
    return code == QzESErrorStoreCorrupted || code == QzESErrorNoPermission || code == QzESErrorStoreMissing ||
           code == QzESErrorDiskFull;
}

// Every "<OPERATION>", in any case, replaced by the text.
std::string replaceOperation(std::string text) {
    static const std::string token = "<operation>";
    // The search runs on a lowercased copy while the output is cut from the original; lowering
    // byte by byte keeps the length, so the offsets fit both. With the token at offset 4,
    // characters 0 to 3 are copied, the text goes in, and the search resumes at 4 + 11 = 15.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string out;
    std::size_t at = 0;
    for (std::size_t p; (p = lower.find(token, at)) != std::string::npos; at = p + token.size())
        out += text.substr(at, p - at) + std::string(kOperationText);
    return out + text.substr(at);
}

const char* outcomeName(DMDesktopNotifier::Outcome o) {
    switch (o) {
        case DMDesktopNotifier::Outcome::Chosen: return "chosen";
        case DMDesktopNotifier::Outcome::Dismissed: return "dismissed";
        case DMDesktopNotifier::Outcome::TimedOut: return "timed out";
        case DMDesktopNotifier::Outcome::NoServer: return "no notification server";
    }
    return "";
}

// The alert requests of stored events, asked of the arbitrator on one thread of their own in
// the order the events were stored: a hand-off does not wait for a launch request to go out,
// and an event's pop-up is sent before its e-mail.
class ActionDispatcher {
public:
    struct Request {
        std::shared_ptr<ADMServiceInfo> record;
        std::string classID;
        std::string eventID;
        bool email = false;
    };
    // The detached worker thread uses this object for as long as it runs, so the object must not
    // be destroyed at exit.
    static ActionDispatcher& shared() {
        static ActionDispatcher* dispatcher = new ActionDispatcher;  // lives until the process ends
        return *dispatcher;
    }
    void dispatch(Request r) {
        {
            std::lock_guard hold(lock_);
            queue_.push_back(std::move(r));
            ++pending_;
        }
        // Woken after the lock is free, the dispatcher does not block on it again at once.
        wake_.notify_one();
    }
    // True once nothing is queued or being sent, false when the time runs out first. Requests
    // dispatched during the wait extend it, and a request the arbitrator refused counts as done.
    bool waitUntilSent(double seconds) {
        std::unique_lock hold(lock_);
        return idle_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return pending_ == 0; });
    }

private:
    ActionDispatcher() {
        std::thread([this] {
            std::unique_lock hold(lock_);
            for (;;) {
                wake_.wait(hold, [&] { return !queue_.empty(); });
                // Takes the entire queue in one step and sends it unlocked, so dispatch can add
                // requests meanwhile; those form the next batch.
                auto batch = std::exchange(queue_, {});
                hold.unlock();
                for (const auto& r : batch) {
                    send(r, kDMPopupActionID);
                    if (r.email) send(r, kDMEmailActionID);
                }
                hold.lock();
                // Lowered only after sending: if a batch of 2 is out and 1 request arrives,
                // pending_ is 3, drops to 1, and the waiters sleep on.
                pending_ -= batch.size();
                if (pending_ == 0) idle_.notify_all();
            }
        }).detach();
    }
    // A missing arbitrator or a refused action is logged and not retried, and the rest of the
    // batch goes on.
    static void send(const Request& r, std::string_view action) {
        // Dropping the arbitrator waits until its launch request is out.
        auto arbitrator = DMEventArbitratorForServiceInfo(r.record);
        platform::Error refused;
        if (!arbitrator) {
            Log::WriteNSStringToLog("No event arbitrator for [%@]", {r.eventID});
        } else if (!arbitrator->executeActionForEvent(
                       DeviceEvent::eventWithName(r.classID, std::string(action), Dictionary{{"event-id", r.eventID}}), nullptr,
                       &refused)) {
            Log::WriteNSStringToLog("The event arbitrator did not take [%@]: %@", {std::string(action), refused.localizedDescription()});
        }
    }
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::vector<Request> queue_;
    std::size_t pending_ = 0;
};

}  // namespace

DMEventStoreHelper& DMEventStoreHelper::sharedEventStoreHelper() {
    static DMEventStoreHelper* helper = new DMEventStoreHelper;  // lives until the process ends
    return *helper;
}

bool DMEventStoreHelper::waitForAlertRequests(double seconds) { return ActionDispatcher::shared().waitUntilSent(seconds); }

// The store is not owned. Its pointer is read under the lock but used after it, so the store must
// outlive an add still running. Null brings back the shared store.
void DMEventStoreHelper::setEventStore(QzEventStore* s) {
    std::lock_guard hold(settingsLock_);
    store_ = s;
}
void DMEventStoreHelper::setRecoveryTimeout(double seconds) {
    std::lock_guard hold(settingsLock_);
    recoveryTimeout_ = seconds;
}
void DMEventStoreHelper::setAsker(Asker asker) {
    std::lock_guard hold(settingsLock_);
    asker_ = std::move(asker);
}
QzEventStore& DMEventStoreHelper::store() const {
    std::lock_guard hold(settingsLock_);
    return store_ ? *store_ : QzEventStore::sharedQzEventStore();
}
// Waits while an add is running, including the time a recovery question is open. The error of a
// dropped event stays readable until the next attempt to add one; a successful add leaves none.
std::optional<platform::Error> DMEventStoreHelper::lastError() const {
    std::lock_guard hold(m_StoreLock);
    return m_Error;
}
std::uint64_t DMEventStoreHelper::lastReturnCode() const {
    std::lock_guard hold(m_StoreLock);
    return m_ReturnCode;
}

// Reuses the source found for this serial number; only a new one gets identifier and model name.
// The friendly name is refreshed on each call, and a device without one leaves the old name in
// place.
std::shared_ptr<QzEventSource> DMEventStoreHelper::newEventSourceFromDevice(const std::shared_ptr<QzDevice>& d) const {
    if (!d) return nullptr;
    const std::string serial = d->serialNumber().value_or("");
    auto source = eventSourceWithID(serial);
    if (!source) {
        source = std::make_shared<QzEventSource>();
        source->setIdentifier(serial);
        source->setName(d->modelName().value_or(""));
    }
    if (auto friendly = d->userFriendlyName()) source->setAlternateName(*friendly);
    return source;
}

// Reads m_EventDetailsFromSxCF, so that must be set for this event first. A class ID for which no
// event is found gets a blank event carrying just that ID.
std::unique_ptr<QzEvent> DMEventStoreHelper::newQzEventFromDeviceEvent(const std::string& classID,
                                                                       const std::shared_ptr<QzDevice>& d,
                                                                       const Dictionary& details) const {
    std::unique_ptr<QzEvent> event = eventWithEventClassID(classID);
    if (!event) {
        event = std::make_unique<QzEvent>();
        event->setClassID(classID);
    }
    event->setTriggerTime(platform::Date::now());
    event->setSource(newEventSourceFromDevice(d));
    if (const Value* s = details.find(QzDeviceMonitoringOverriddenSeverityKey); s && s->isNumber())
        event->setSeverity(s->toInt());
    // The handler comes from slot 0 of the record, then from the model settings, then from the
    // default. An empty string in the record counts as no handler.
    std::optional<std::string> handler;
    if (m_EventDetailsFromSxCF) {
        const Value rec(*m_EventDetailsFromSxCF);
        const Value& slot = rec[kQzEventInfoPluginPathKey]["0"];
        if (slot.string() && !slot.string()->empty()) handler = *slot.string();
    }
    if (!handler) handler = modelHandlerNameForEvent(d ? d->modelName() : std::nullopt, classID, "0");
    event->setHandler(handler.value_or(std::string(kDMDefaultEventStoreHandler)));
    for (const auto& [k, v] : details)
        if (k != QzDeviceMonitoringOverriddenSeverityKey) event->setValue(v, k);
    // Runs after the details are copied, so this status is set last and wins over one that came
    // with them.
    if (const Value* type = details.find(QzDeviceMonitoringAlertProductStatusAlertID);
        type && type->string() && *type->string() == "cartridgeRefilled")
        event->setValue(Value(2), kDMACfStatusKey);
    return event;
}

// Returns the saved event, or null if it was dropped; lastError then tells why. A blocked event is
// saved and returned too, but raises no alert. The lock is held even while the user is being
// asked, so a second event waits its turn.
std::shared_ptr<QzEvent> DMEventStoreHelper::newEventInStore(const std::string& classID, const std::shared_ptr<QzDevice>& d,
                                                             const Dictionary& details, std::int64_t icon,
                                                             const std::optional<Dictionary>& record) {
    Log::WriteToLog("Try to acquire lock");
    std::unique_lock hold(m_StoreLock);
    Log::WriteToLog("lock acquired");
    m_Icon = icon;
    m_ReturnCode = 0;
    m_EventDetailsFromSxCF = record;
    device = d;
    m_Event = std::shared_ptr<QzEvent>(newQzEventFromDeviceEvent(classID, d, details));
    Log::WriteNSStringToLog("********** Triggered event ID [%@] **********", {classID});
    int asksLeft = kMaxRecoveryAsks;
    addEventToStoreLocked(asksLeft);
    // Copied under the lock, because the next event may replace m_Event as soon as the lock is
    // free.
    auto result = m_Event;
    hold.unlock();
    Log::WriteToLog("lock released");
    return result;
}

// Returns how many events were saved as solved. Zero can mean an empty argument, no match or a
// failed read; only the log tells the last one apart.
std::size_t DMEventStoreHelper::markEventsSolved(const std::string& classID, const std::string& serialNumber) {
    if (classID.empty() || serialNumber.empty()) return 0;
    std::lock_guard hold(m_StoreLock);
    platform::Error error;
    auto events = store().eventsWithPredicate(
        "eventSourceID == %@ AND eventClass.eventClassID == %@ AND " + std::string(kIsEventUnsolved),
        {Value(serialNumber), Value(classID)}, &error);
    if (!events) {
        Log::WriteNSStringToLog("Resolved [%@]: the unsolved events cannot be read: %@", {classID, error.localizedDescription()});
        return 0;
    }
    std::size_t marked = 0;
    for (const auto& event : *events) {
        QzEventStatus status = event->status();
        // An event is marked solved by moving its location up to its length: location 0 with
        // length 3 becomes 3 and 3.
        status.location = status.length;
        event->setStatus(status);
        // A failed save does not stop the loop: with 3 events and 1 failure the result is 2.
        if (store().saveEvent(event.get(), &error)) {
            ++marked;
            Log::WriteNSStringToLog("Resolved event [%@] of [%@] stored as solved", {event->identifier(), classID});
        } else {
            Log::WriteNSStringToLog("Resolved event [%@] not stored as solved: %@", {event->identifier(), error.localizedDescription()});
        }
    }
    return marked;
}

void DMEventStoreHelper::addEventToStore(const std::string& classID, const std::shared_ptr<QzDevice>& d,
                                         const Dictionary& details, std::int64_t icon) {
    (void)newEventInStore(classID, d, details, icon, std::nullopt);
}

// The caller must hold m_StoreLock. Tries until the event is saved, the error is not a recoverable
// one, or attemptForRecovery gives up; in the last two cases m_Event is cleared while m_Error
// stays.
void DMEventStoreHelper::addEventToStoreLocked(int& asksLeft) {
    for (;;) {
        m_Error.reset();
        platform::Error error;
        QzEventStore& s = store();
        // The add reads the block rules in its own transaction: no second look-up for the request.
        bool blocked = false;
        if (s.addEvent(m_Event.get(), &error, &blocked)) {
            if (!blocked) {
                const auto& source = m_Event->source();
                // Sent only after the save, as the request names the stored event by its
                // identifier. E-mail is added only for a named source whose model is TPS based.
                ActionDispatcher::shared().dispatch({device ? device->serviceInfo() : nullptr, m_Event->classID(), m_Event->identifier(),
                                            source && !source->name().empty() && modelIsTPSBased(source->name())});
                Log::WriteToLog("Successfully dispatched event to Corvid :)");
            }
            return didFinishAddEvent();
        }
        m_Error = error;
        Log::WriteNSStringToLog("Error from Corvid : %@", {error.localizedDescription()});
        if (!recoverable(error.code())) {
            m_Event.reset();
            Log::WriteToLog("DM don't handle this error from Corvid");
            return didFinishAddEvent();
        }
        if (!attemptForRecovery(asksLeft)) {
            m_Event.reset();
            return didFinishAddEvent();
        }
        Log::WriteToLog("Recovery attempt is successful. So re try to add event to Corvid.");
    }
}

void DMEventStoreHelper::didFinishAddEvent() {}

// Icon numbers 1 to 3 lead to the same picture. Other numbers, or a bundle that does not open,
// give an empty path.
std::string DMEventStoreHelper::applicationIconForAlert() const {
    if (m_Icon < 1 || m_Icon > 3) return {};
    auto bundle = platform::Bundle::open(platform::paths::map(kDMMessageCenterTaskBundle));
    return bundle ? bundle->resourcePath("TaskIcon", "png") : std::string();
}

DMDesktopNotifier::Answer DMEventStoreHelper::displayAlert() {
    DMDesktopNotifier::Question q;
    q.summary = "Orvane Device Monitor";
    q.body = replaceOperation(m_Error->localizedDescription());
    if (const Value* suggestion = m_Error->userInfo().find(platform::kErrorRecoverySuggestionKey); suggestion && suggestion->string())
        q.body += "\n" + *suggestion->string();
    if (const Value* options = m_Error->userInfo().find(platform::kErrorRecoveryOptionsKey); options && options->array()) {
        // Action keys count up from 1000 in option order, so two options get 1000 and 1001, and
        // attemptForRecovery subtracts 1000 to get the index back. An option that is not a string
        // still uses up a number, which keeps the later ones aligned.
        int code = 1000;
        for (const auto& o : *options->array()) q.actions.emplace_back(std::to_string(code++), o.stringOr());
    }
    q.icon = applicationIconForAlert();
    // Copied so that settingsLock_ is free while the user decides; otherwise the setters would
    // block until the answer.
    Asker asker;
    {
        std::lock_guard hold(settingsLock_);
        q.timeoutSeconds = recoveryTimeout_;
        asker = asker_;
    }
    return asker ? asker(q) : DMDesktopNotifier::ask(q);
}

// Each question uses up one ask, and a failed recovery leads to the next question. The count lasts
// for the entire add: with 2 left, a failed and then a successful recovery return true with 0
// left, and if the add fails again, the next call drops the event without asking.
bool DMEventStoreHelper::attemptForRecovery(int& asksLeft) {
    while (asksLeft > 0) {
        --asksLeft;
        const auto answer = displayAlert();
        if (answer.outcome != DMDesktopNotifier::Outcome::Chosen) {
            Log::WriteNSStringToLog("The event is dropped: the recovery alert was %@ (%@)",
                                    {std::string(outcomeName(answer.outcome)), answer.reason});
            return false;
        }
        long long code = 0;
        if (!platform::parseInt64(answer.actionKey, code) || code < 1000) {
            Log::WriteNSStringToLog("The event is dropped: unknown recovery answer [%@]", {answer.actionKey});
            return false;
        }
        m_ReturnCode = static_cast<std::uint64_t>(code);
        const auto& attempter = m_Error->recoveryAttempter();
        if (attempter && attempter->attemptRecovery(*m_Error, code - 1000)) return true;
    }
    Log::WriteNSStringToLog("The event is dropped: the store did not recover after %d questions",
                            {static_cast<std::int64_t>(kMaxRecoveryAsks)});
    return false;
}
