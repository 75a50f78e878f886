/*
 * Turns changes in a device's alert list into reports for the observers that asked for those
 * alerts, and relays reports to a peer in another process. A source wraps the device's status
 * interface and calls back with the current identifiers; the monitor passes them to its own queue,
 * where sequence numbers decide which alerts are new. The observer maps are changed outside that
 * queue and reach it as immutable copies, while the last reported number is read and written in
 * queue tasks. Observing starts with the first observer and stops with the last. The distant
 * handler is one such observer: it forwards each report and announces on the main run loop when
 * its peer is gone.
 */
#include "agent/lifecycle/WZTProductStatusAlertMonitor.h"

#include <algorithm>

#include "agent/lifecycle/QzDeviceMonitor.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ipc/Bus.h"

namespace agent {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// ---- the umbrella's alerts interface ----

Dictionary WZTAlertRecordFromStatus(const ADMAlertsStatus& status, const std::string& alert) {
    // Severity travels as text, so 3 becomes "3". A status without one leaves the key out of the
    // record.
    std::optional<std::string> severity;
    if (auto s = status.alertSeverityForIdentifier(alert)) severity = std::to_string(*s);
    return WZTAlertRecord(status.alertTypeForIdentifier(alert), severity, status.alertDetailsForIdentifier(alert));
}

// Brings two shapes of action data into one: a "userActions" array is filtered down to its
// strings, and a lone "userAction" string becomes a list of one. The lone string is looked at only
// when there is no array, so an array without strings gives no "userActions" key at all. Details
// of an unexpected type are left out rather than converted.
Dictionary WZTAlertRecord(const std::optional<std::string>& type, const std::optional<std::string>& severity,
                          const Dictionary& details) {
    Dictionary record;
    if (type) record.set("ID", Value(*type));
    if (severity) record.set("severity", Value(*severity));
    if (const Value* actions = details.find("userActions"); actions && actions->array()) {
        Array list;
        for (const Value& a : *actions->array())
            if (a.isString()) list.push_back(a);
        if (!list.empty()) record.set("userActions", Value(std::move(list)));
    } else if (const Value* action = details.find("userAction"); action && action->isString()) {
        record.set("userActions", Value(Array{*action}));
    }
    if (const Value* c = details.find("supplyColorName"); c && c->isString()) record.set("supplyColor", *c);
    if (const Value* t = details.find("supplyType"); t && (t->isString() || t->isNumber())) record.set("supplyType", *t);
    return record;
}

namespace {

// Adapts the status interface to the alert source the monitor expects. It registers itself as the
// status observer through shared_from_this, so it must be owned by a shared_ptr before observe()
// is called.
class UmbrellaAlertSource final : public WZTAlertSource, public ADMStatusObserver,
                                  public std::enable_shared_from_this<UmbrellaAlertSource> {
public:
    explicit UmbrellaAlertSource(std::shared_ptr<ADMAlertsStatus> status) : status_(std::move(status)) {}
    ~UmbrellaAlertSource() override { stopObserving(); }
    std::vector<std::string> alertsIdentifiers() override { return status_->alertsIdentifiers(); }
    std::optional<std::string> localizationID(const std::string& a) override {
        return status_->alertLocalizationIDForIdentifier(a);
    }
    std::optional<std::uint64_t> sequenceNumber(const std::string& a) override {
        return status_->alertSequenceNumberForIdentifier(a);
    }
    Dictionary record(const std::string& a) override { return WZTAlertRecordFromStatus(*status_, a); }
    void observe(std::function<void(const Value&)> onChange) override {
        // The callback is stored before registration, so a change that arrives right after
        // addObserver finds it set.
        onChange_ = std::move(onChange);
        status_->addObserver(shared_from_this(), kDMDeviceAlertsIdentifiersFeature);
        status_->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
        scheduled_ = true;
    }
    void stopObserving() override {
        // Without this flag a stop with no observe() before it would try to undo a registration
        // that was never made.
        if (!scheduled_) return;
        scheduled_ = false;
        status_->removeObserver(shared_from_this(), kDMDeviceAlertsIdentifiersFeature);
        status_->removeFromRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    }
    void statusInterface(ADMStatus&, const std::string& feature, const Value& value) override {
        if (feature == kDMDeviceAlertsIdentifiersFeature && onChange_) onChange_(value);
    }

private:
    std::shared_ptr<ADMAlertsStatus> status_;
    std::function<void(const Value&)> onChange_;
    bool scheduled_ = false;
};

}  // namespace

// Any step that cannot be completed yields null. The monitor accepts a null source: it still keeps
// its observers, but has nothing to report until a restart supplies a source.
std::shared_ptr<WZTAlertSource> WZTAlertSourceForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return nullptr;
    auto factory = ADMCoreFactory::newStatusFactory();
    if (!factory) return nullptr;
    auto status = factory->interfaceForProtocol<ADMAlertsStatus>(record);
    if (!status) return nullptr;
    return std::make_shared<UmbrellaAlertSource>(std::move(status));
}

// ---- the monitor ----

std::shared_ptr<WZTProductStatusAlertMonitor> WZTProductStatusAlertMonitor::initWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& record, const std::string& serialNumber, SourceMaker maker) {
    auto m = std::shared_ptr<WZTProductStatusAlertMonitor>(new WZTProductStatusAlertMonitor);
    // The maker is kept, not just called, because restartAlertsMonitoringWithServiceInfo uses it
    // again for the new record. Tests or other callers can pass their own; an empty one selects
    // the status interface.
    m->maker_ = maker ? std::move(maker) : SourceMaker(WZTAlertSourceForServiceInfo);
    m->alertStatus_ = m->maker_(record);
    m->deviceSerialNumber_ = serialNumber;
    m->queue_ = platform::DispatchQueue::create(std::string(kWZTProductStatusAlertQueueLabel));
    return m;
}

WZTProductStatusAlertMonitor::~WZTProductStatusAlertMonitor() {
    if (observing_ && alertStatus_) alertStatus_->stopObserving();
}

// Adds to what the observer already watches: new identifiers are merged in, and one listed twice
// is stored once, so an alert is not reported to it twice. A later non-null queue replaces the
// earlier one, while a null queue leaves it as it was. An observer of another type or an empty
// list changes nothing.
void WZTProductStatusAlertMonitor::addObserver(const std::shared_ptr<DMProductStatusAlertObserver>& given,
                                               const std::shared_ptr<platform::DispatchQueue>& queue,
                                               const std::vector<std::string>& alertIDs) {
    auto observer = std::dynamic_pointer_cast<WZTProductStatusAlertsObserver>(given);
    if (!observer || alertIDs.empty()) return;
    // Read before the loop fills the map, since only the step from no observers to some may start
    // observing.
    const bool hadObservers = !alertIDToObserversMap_.empty();
    for (const auto& id : alertIDs) {
        auto& set = alertIDToObserversMap_[id];
        if (std::find(set.begin(), set.end(), observer) == set.end()) set.push_back(observer);
    }
    if (queue) observerToQueueMap_[observer] = queue;
    if (!hadObservers) startAlertsObserving();
    // Dropping the copies makes the next change take fresh ones. Tasks already queued hold their
    // own references and finish with the observers they started with.
    alertIDToObserversMapCopy_.reset();
    observerToQueueMapCopy_.reset();
}

void WZTProductStatusAlertMonitor::removeObserver(const std::shared_ptr<DMProductStatusAlertObserver>& given) {
    if (auto observer = std::dynamic_pointer_cast<WZTProductStatusAlertsObserver>(given)) {
        for (auto it = alertIDToObserversMap_.begin(); it != alertIDToObserversMap_.end();) {
            std::erase(it->second, observer);
            // Identifiers left without observers are erased, so that an empty map means nobody is
            // watching; the check below and addObserver both rely on this.
            it = it->second.empty() ? alertIDToObserversMap_.erase(it) : std::next(it);
        }
        observerToQueueMap_.erase(observer);
        alertIDToObserversMapCopy_.reset();
        observerToQueueMapCopy_.reset();
    }
    if (alertIDToObserversMap_.empty() && observing_) stopAlertsObserving();
}

// The observers are gathered into a set first, because removeObserver edits the map being walked,
// and one observer may stand under several identifiers. With none at all, the null call still
// reaches the check that stops observing.
void WZTProductStatusAlertMonitor::removeAllObservers() {
    std::set<std::shared_ptr<WZTProductStatusAlertsObserver>> all;
    for (auto& [id, set] : alertIDToObserversMap_) all.insert(set.begin(), set.end());
    for (auto& o : all) removeObserver(o);
    if (all.empty()) removeObserver(nullptr);
}

void WZTProductStatusAlertMonitor::restartAlertsMonitoringWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    const bool any = !alertIDToObserversMap_.empty();
    // The old source must be stopped before it is replaced, as stopAlertsObserving acts on
    // whatever alertStatus_ holds.
    if (any && observing_) stopAlertsObserving();
    alertStatus_ = maker_(record);
    // Numbers from the old source say nothing about the new one, so counting starts over. This is
    // queued ahead of the task in startAlertsObserving that sets the new starting number.
    queue_->async([last = last_] { *last = 0; });
    if (any) startAlertsObserving();
}

void WZTProductStatusAlertMonitor::startAlertsObserving() {
    // Set even when there is no source, so that a later restart or removal still treats the
    // monitor as observing.
    observing_ = true;
    auto source = alertStatus_;
    if (!source) return;
    // Alerts already listed when watching starts are never reported.
    queue_->async([source, last = last_] {
        // The highest listed number becomes the mark to beat: with alerts 3 and 8 present it is 8,
        // so a later 9 is reported and 8 is not.
        for (const auto& id : source->alertsIdentifiers())
            if (auto n = source->sequenceNumber(id); n && *n > *last) *last = *n;
    });
    // The monitor owns the source and the source keeps this callback, so a strong pointer here
    // would form a cycle and neither would be freed.
    std::weak_ptr<WZTProductStatusAlertMonitor> weak = weak_from_this();
    source->observe([weak](const Value& identifiers) {
        if (auto self = weak.lock()) self->statusInterfaceFeatureDidChange(identifiers);
    });
}

void WZTProductStatusAlertMonitor::stopAlertsObserving() {
    observing_ = false;
    if (alertStatus_) alertStatus_->stopObserving();
}

void WZTProductStatusAlertMonitor::statusInterfaceFeatureDidChange(const Value& identifiers) {
    // The copies are made on the first change after the observers were edited and shared by later
    // changes, so a run of changes copies the maps once.
    if (!alertIDToObserversMapCopy_ || !observerToQueueMapCopy_) {
        alertIDToObserversMapCopy_ = std::make_shared<const std::map<std::string, ObserverSet>>(alertIDToObserversMap_);
        observerToQueueMapCopy_ = std::make_shared<const decltype(observerToQueueMap_)>(observerToQueueMap_);
    }
    std::vector<std::string> ids;
    if (const Array* list = identifiers.array())
        for (const Value& v : *list)
            if (v.isString()) ids.push_back(v.stringOr());
    auto source = alertStatus_;
    if (!source) return;
    // The task captures everything it needs by value and not the monitor itself, so it can still
    // run after the monitor is gone.
    queue_->async([ids = std::move(ids), source, observers = alertIDToObserversMapCopy_,
                   queues = observerToQueueMapCopy_, last = last_, serial = deviceSerialNumber_] {
        std::map<std::shared_ptr<WZTProductStatusAlertsObserver>, Dictionary> reports;
        const std::uint64_t start = *last;
        std::uint64_t newest = start;
        for (const auto& id : ids) {
            const auto stringID = source->localizationID(id);
            if (!stringID) continue;
            auto wanted = observers->find(*stringID);
            const auto number = source->sequenceNumber(id);
            // Each number is compared with the mark from before this list, not with the growing
            // newest. With a mark of 5 and a list numbered 7, 6, both are reported and the mark
            // becomes 7. Comparing with newest would lose 6. Alerts nobody asked for are skipped
            // before they can raise the mark.
            if (!number || *number <= start || wanted == observers->end()) continue;
            newest = std::max(newest, *number);
            Dictionary record = source->record(id);
            record.set("localizationID", Value(*stringID));
            record.set("sequenceNumber", Value(static_cast<std::int64_t>(*number)));
            // Observers register by localization ID, not by the source's own identifier, and
            // reports are keyed the same way. Two alerts in one list that share a localization ID
            // therefore end up as one entry, the later one.
            for (auto& o : wanted->second) reports[o].set(*stringID, Value(record));
        }
        *last = newest;
        // An observer gets one call for the whole list. It runs on the observer's queue if one was
        // given, otherwise here on the monitor's queue, where a slow observer holds up later
        // changes.
        for (auto& [observer, alerts] : reports) {
            auto q = queues->find(observer);
            if (q != queues->end() && q->second)
                q->second->async([o = observer, serial, a = alerts] { o->device(serial, a); });
            else
                observer->device(serial, alerts);
        }
    });
}

// Waits for the work queued so far on the monitor's queue. Reports passed on to an observer's own
// queue may still be pending.
void WZTProductStatusAlertMonitor::drain() { queue_->sync([] {}); }

// Reads through the queue, so changes queued before the call are already counted.
std::uint64_t WZTProductStatusAlertMonitor::lastAlertSequenceNumber() {
    std::uint64_t out = 0;
    queue_->sync([&] { out = *last_; });
    return out;
}

// ---- the distant handler ----

std::shared_ptr<WZTDistantProductStatusAlertHandler> WZTDistantProductStatusAlertHandler::initWithDistantObserver(
    std::shared_ptr<QzDistantAlertObserver> observer, std::set<std::string> alerts) {
    if (!observer) return nullptr;
    auto h = std::shared_ptr<WZTDistantProductStatusAlertHandler>(new WZTDistantProductStatusAlertHandler);
    h->distantAlertObserver_ = observer;
    h->monitoredAlertIDs_ = std::move(alerts);
    // The handler holds the subscription, so the callback holds the handler weakly and does
    // nothing once it is gone.
    std::weak_ptr<WZTDistantProductStatusAlertHandler> weak = h;
    h->deathObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kQzDistantObserverConnectionDidDieNotification, observer, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->distantHandlerConnectionDidDie();
        });
    // Watching begins after the subscription is in place, so a death noticed straight away is
    // still heard.
    observer->watch();
    return h;
}

// Returns a shared copy taken under the lock, so device() can make its call to the peer without
// holding the lock and the observer lives until that call ends.
std::shared_ptr<QzDistantAlertObserver> WZTDistantProductStatusAlertHandler::distantAlertObserver() const {
    std::lock_guard hold(lock_);
    return distantAlertObserver_;
}

void WZTDistantProductStatusAlertHandler::device(const std::string& serialNumber, const Dictionary& alerts) {
    auto observer = distantAlertObserver();
    if (!observer) return;
    platform::Error error;
    if (observer->device(serialNumber, alerts, &error)) return;
    // A peer that timed out or went away: the report is dropped; the death notice covers the rest.
    const auto code = error.code();
    // These four codes keep the observer for the next report. Other errors drop it and announce
    // the death at once, after which device() returns early.
    if (code == platform::kIPCNoReplyError || code == platform::kIPCDisconnectedError ||
        code == platform::kIPCNameHasNoOwnerError || code == platform::kIPCServiceUnknownError)
        return;
    {
        // The lock ends with this block, before postDeath, which may run listeners on this very
        // thread that call distantAlertObserver().
        std::lock_guard hold(lock_);
        distantAlertObserver_.reset();
    }
    postDeath();
}

void WZTDistantProductStatusAlertHandler::distantHandlerConnectionDidDie() {
    deathObserver_.reset();
    postDeath();
}

// Listeners are called on the main run loop whichever thread found the peer gone: directly when
// already there, otherwise as a queued step. The captured pointer keeps the handler alive until
// then.
void WZTDistantProductStatusAlertHandler::postDeath() {
    auto self = shared_from_this();
    auto post = [self] {
        platform::NotificationCenter::defaultCenter().post(kDistantAlertHandlerConnectionDidDieNotificationName, self);
    };
    if (platform::RunLoop::main()->isCurrent())
        post();
    else
        platform::RunLoop::main()->perform(post);
}

}  // namespace agent
