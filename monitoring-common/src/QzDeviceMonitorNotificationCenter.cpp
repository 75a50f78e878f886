/*
 * Relays a device's event messages between processes to observers in this one. A centre is made by
 * a factory, which fills in what it knows and then listens for the serial number's notifications.
 * Adding or removing observers updates a local table and posts the change as a distributed
 * notification. Incoming events run on a shared concurrent queue, where dispatchEvent calls the
 * observers registered for the event ID. m_Lock guards the device records and m_ObserverLock the
 * table; where both are held, m_ObserverLock is taken first.
 */
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "core/services/ADMServiceInfo.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDevice.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzDeviceSerialNumberRead.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

using platform::Array;
using platform::Dictionary;
using platform::DistributedNotification;
using platform::DistributedNotificationCenter;
using platform::Value;
using Log = QzDeviceMonitor_ActivityLogger;

namespace {

// Dispatches in flight, so the process can let them end before it exits.
struct DispatchCount {
    std::mutex lock;
    std::condition_variable idle;
    // Counts queued dispatches as well as those already executing; guarded by lock.
    std::size_t running = 0;
};

DispatchCount& dispatchCount() {
    static DispatchCount* count = new DispatchCount;  // outlives every worker
    return *count;
}

// One queue serves all centres in the process and is made on first use.
std::shared_ptr<platform::DispatchQueue> dispatchQueue() {
    static std::shared_ptr<platform::DispatchQueue> queue = [] {
        auto q = platform::DispatchQueue::create("com.orvane.monitoring.event-dispatch",
                                                 platform::DispatchQueue::Kind::Concurrent);
        // Registered after the pool exists, so it runs before the pool goes away.
        std::atexit([] { QzDeviceMonitorNotificationCenter::waitForDispatches(5.0); });
        return q;
    }();
    return queue;
}

std::mutex gBundleIdentifierLock;
std::string gBundleIdentifier;

// A key holding null is treated like a missing key.
const Value* present(const Dictionary& d, std::string_view key) {
    const Value* v = d.find(key);
    return (v && !v->isNull()) ? v : nullptr;
}

}  // namespace

QzDeviceMonitorNotificationCenter::QzDeviceMonitorNotificationCenter(std::string serial)
    : m_DeviceID(std::move(serial)) {}

QzDeviceMonitorNotificationCenter::~QzDeviceMonitorNotificationCenter() {
    // The listeners go first, so no new message is taken in while the table is being torn down.
    for (auto& l : listeners_) l.reset();
    // Reads the table's keys for its message and takes m_ObserverLock itself, so it runs before
    // the lock below and before the table is cleared.
    removeAllObserver();
    std::lock_guard lock(m_ObserverLock);
    m_ObserverInfo.clear();
}

std::shared_ptr<QzDeviceMonitorNotificationCenter> QzDeviceMonitorNotificationCenter::initForDeviceWithIdentifier(
    std::string_view serialNumber) {
    if (serialNumber.empty()) return nullptr;
    std::shared_ptr<QzDeviceMonitorNotificationCenter> center(
        new QzDeviceMonitorNotificationCenter(std::string(serialNumber)));
    // Listening starts before the probe, or a quick answer could be missed. This factory knows
    // just the serial number, so it has to ask for the URIs.
    center->startListeningToMessages();
    center->probeDeviceIDList();
    return center;
}

std::shared_ptr<QzDeviceMonitorNotificationCenter> QzDeviceMonitorNotificationCenter::initForQzDevice(
    const std::shared_ptr<QzDevice>& device) {
    if (!device) return nullptr;
    auto serial = device->serialNumber();
    if (!serial || serial->empty()) return nullptr;
    std::shared_ptr<QzDeviceMonitorNotificationCenter> center(new QzDeviceMonitorNotificationCenter(*serial));
    {
        std::lock_guard lock(center->m_Lock);
        // Filled in before listening starts, so a list that arrives later replaces these values
        // and is not overwritten by them.
        center->m_Device = device;
        center->m_DeviceServiceInfo = device->serviceInfo();
        if (auto uri = device->deviceURI()) center->m_DeviceIDList.push_back(*uri);
    }
    center->startListeningToMessages();
    return center;
}

std::shared_ptr<QzDeviceMonitorNotificationCenter> QzDeviceMonitorNotificationCenter::initForDevice(
    const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return nullptr;
    const auto start = std::chrono::steady_clock::now();
    // Blocks the caller while the serial number is read from the device; without one there is no
    // centre.
    auto serial = QzReadDeviceSerialNumber(record, 60.0);
    // The cast cuts off fractions, so 1.9 seconds is logged as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    Log::WriteNSStringToLog("Total time taken to retrieve serial number of the device is [%ld] seconds",
                            {static_cast<long long>(seconds.count())});
    if (!serial) return nullptr;
    std::shared_ptr<QzDeviceMonitorNotificationCenter> center(new QzDeviceMonitorNotificationCenter(*serial));
    {
        std::lock_guard lock(center->m_Lock);
        center->m_DeviceServiceInfo = record;
        if (auto uri = record->uri()) center->m_DeviceIDList.push_back(*uri);
    }
    center->startListeningToMessages();
    return center;
}

void QzDeviceMonitorNotificationCenter::startListeningToMessages() {
    auto& dnc = DistributedNotificationCenter::defaultCenter();
    // Needs an owning shared_ptr, which is why the factories call this after construction and the
    // constructor does not. The weak pointer keeps the listeners from holding the centre alive.
    std::weak_ptr<QzDeviceMonitorNotificationCenter> weak = weak_from_this();
    const uid_t self = ::getuid();
    // Messages from another user's processes, or with no known sender, are ignored by both
    // listeners.
    auto own = [self](const DistributedNotification& n) { return n.senderUID && *n.senderUID == self; };
    listeners_.push_back(dnc.addObserver(QzDeviceIDListNotificationName(m_DeviceID), std::nullopt,
                                         [weak, own](const DistributedNotification& n) {
                                             if (!own(n)) return;
                                             if (auto c = weak.lock()) c->deviceIDListListener(n);
                                         }));
    listeners_.push_back(dnc.addObserver(QzEventStatusUpdatedNotificationName(m_DeviceID), std::nullopt,
                                         [weak, own](const DistributedNotification& n) {
                                             if (!own(n)) return;
                                             if (auto c = weak.lock()) c->deviceStatusUpdateListener(n);
                                         }));
}

void QzDeviceMonitorNotificationCenter::probeDeviceIDList() {
    postDistributedNotificationName(kMsg_ProbeDevice, mainBundleIdentifier(),
                                    Dictionary{{std::string(kDeviceUniqueIDKey), m_DeviceID}});
}

void QzDeviceMonitorNotificationCenter::postDistributedNotificationName(std::string_view name, std::string_view object,
                                                                      const std::optional<Dictionary>& info) {
    // A missing info dictionary means nothing is posted, but an empty one is still sent.
    if (name.empty() || !info) return;
    platform::Error error;
    // A failed post is logged and not reported to the caller, so addObserver still returns true
    // after one.
    if (!DistributedNotificationCenter::defaultCenter().post(name, object, *info,
                                                             DistributedNotificationCenter::kDeliverImmediately, &error))
        Log::WriteNSStringToLog("Posting %@ failed: %@", {std::string(name), error.localizedDescription()});
}

void QzDeviceMonitorNotificationCenter::setMainBundleIdentifier(std::string identifier) {
    std::lock_guard lock(gBundleIdentifierLock);
    gBundleIdentifier = std::move(identifier);
}

std::string QzDeviceMonitorNotificationCenter::mainBundleIdentifier() {
    std::lock_guard lock(gBundleIdentifierLock);
    // Until an identifier is set, the program's short name stands in for it.
    if (gBundleIdentifier.empty()) return program_invocation_short_name;
    return gBundleIdentifier;
}

// ---- Records ----

std::optional<std::string> QzDeviceMonitorNotificationCenter::deviceURI() const {
    std::lock_guard lock(m_Lock);
    // Reads the record under m_Lock because deviceIDListListener may replace it from another
    // thread.
    return m_DeviceServiceInfo ? m_DeviceServiceInfo->uri() : std::nullopt;
}

std::optional<std::string> QzDeviceMonitorNotificationCenter::deviceModelName() const {
    std::lock_guard lock(m_Lock);
    return m_DeviceServiceInfo ? m_DeviceServiceInfo->modelName() : std::nullopt;
}

std::shared_ptr<ADMServiceInfo> QzDeviceMonitorNotificationCenter::deviceServiceInfo() const {
    std::lock_guard lock(m_Lock);
    return m_DeviceServiceInfo;
}

std::vector<std::string> QzDeviceMonitorNotificationCenter::deviceIDList() const {
    std::lock_guard lock(m_Lock);
    return m_DeviceIDList;
}

std::shared_ptr<QzDevice> QzDeviceMonitorNotificationCenter::qzDevice() const {
    std::lock_guard lock(m_Lock);
    return m_Device;
}

void QzDeviceMonitorNotificationCenter::setQzDevice(const std::shared_ptr<QzDevice>& device) {
    if (!device) return;
    std::lock_guard lock(m_Lock);
    // Swaps the device alone; the service record and the URI list keep their values.
    m_Device = device;
}

// The event IDs are a single string from addObserver and removeObserver, and an array from the
// calls that handle several, so a receiver meets both shapes.
Dictionary QzDeviceMonitorNotificationCenter::subscriptionRecord(Value eventClassIDs) const {
    Dictionary record{{std::string(kDeviceUniqueIDKey), m_DeviceID},
                      {std::string(kEventClassIDKey), std::move(eventClassIDs)}};
    return record;
}

// ---- Listeners ----

void QzDeviceMonitorNotificationCenter::deviceIDListListener(const DistributedNotification& notification) {
    std::lock_guard lock(m_Lock);
    const Value* list = notification.userInfo.find(kDeviceIDList);
    if (list && list->array()) {
        std::vector<std::string> uris;
        for (const Value& v : *list->array())
            if (const std::string* s = v.string()) uris.push_back(*s);
        // An empty list only ends the wait: there is no URI to make a record of.
        if (!uris.empty()) {
            // The first URI names the device's new service record, while the whole list is kept
            // for deviceIDList.
            Dictionary spec{{"URI", uris.front()}};
            if (m_DeviceServiceInfo)
                if (auto model = m_DeviceServiceInfo->modelName()) spec.set("modelName", *model);
            // If no record can be made, the old one stays although the URI list is still replaced.
            if (auto record = ADMServiceInfo::serviceInfoWithSpec(spec)) m_DeviceServiceInfo = std::move(record);
            m_DeviceIDList = std::move(uris);
        }
    }
    // Set for any list message, even one without a usable list, and ends the loop in
    // uriOfDeviceWithIdentifier.
    m_bShouldStopRunning = true;
}

void QzDeviceMonitorNotificationCenter::deviceStatusUpdateListener(const DistributedNotification& notification) {
    Log::WriteToLog("******** YES event(s) received ********");
    const Dictionary& info = notification.userInfo;
    if (info.empty()) return;
    Array events;
    // A message carries either a list of events or one event as its whole user info. Entries that
    // are not dictionaries are dropped here, so the worker can dereference each one.
    const Value* list = info.find(kEventsStatusList);
    if (list && list->array()) {
        for (const Value& v : *list->array())
            if (v.dictionary()) events.push_back(v);
    } else {
        events.push_back(info);
    }
    auto queue = dispatchQueue();
    for (Value& event : events) {
        // Logged before the move below empties the event.
        Log::WriteNSStringToLog("%@", {event});
        {
            std::lock_guard lock(dispatchCount().lock);
            // Counted before queuing, so waitForDispatches cannot see zero while a block is still
            // waiting to start.
            ++dispatchCount().running;
        }
        // The block owns the centre and its event, so both last until it has run. The queue is
        // concurrent, so events of one message may overlap or reach observers in another order.
        queue->async([self = shared_from_this(), event = std::move(event)]() mutable {
            self->dispatchEvent(*event.dictionary());
            self.reset();  // the centre may end here, before the count says idle
            auto& count = dispatchCount();
            std::lock_guard lock(count.lock);
            if (--count.running == 0) count.idle.notify_all();
        });
    }
}

bool QzDeviceMonitorNotificationCenter::waitForDispatches(double seconds) {
    auto& count = dispatchCount();
    std::unique_lock lock(count.lock);
    // True once nothing is queued or running, false if the time runs out first; a count of zero
    // returns at once.
    return count.idle.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count.running == 0; });
}

void QzDeviceMonitorNotificationCenter::dispatchEvent(const Dictionary& event) {
    Log::WriteNSStringToLog("QzDeviceMonitorNotificationCenter dispatchEvent eventInfo:%@", {Value(event)});
    const Value* idValue = event.find(kEventClassIDKey);
    // An event without a textual ID cannot be matched to observers and is dropped.
    if (!idValue || !idValue->string()) return;
    const std::string& eventID = *idValue->string();
    const Value* initialValue = present(event, QzDeviceMonitoringValueInitialKey);
    const Value* newValue = present(event, QzDeviceMonitoringValueNewKey);
    const Value* oldValue = present(event, QzDeviceMonitoringValueOldKey);
    const Value* connection = present(event, QzDeviceMonitoringValueConnectionKey);
    const Value* details = present(event, QzDeviceMonitoringAdditionalEventDetailsKey);

    std::vector<Entry> snapshot;
    {
        std::lock_guard lock(m_ObserverLock);
        auto* list = listFor(eventID);
        if (!list) return;
        // Observers are called from this copy with the lock released, so they may add or remove
        // observers themselves. The copied entries keep the observers alive, and one removed
        // meanwhile can still receive this event.
        snapshot = *list;
    }
    for (const Entry& entry : snapshot) {
        Dictionary change;
        // Each part is passed on only if the observer asked for it and the event has it. Asking
        // for new and old when the event holds just a new value gives a change with the new value
        // alone.
        if ((entry.options & QzDeviceMonitoringOptionNew) && newValue)
            change.set(std::string(QzDeviceMonitoringValueNewKey), *newValue);
        if ((entry.options & QzDeviceMonitoringOptionOld) && oldValue)
            change.set(std::string(QzDeviceMonitoringValueOldKey), *oldValue);
        if ((entry.options & QzDeviceMonitoringOptionConnection) && connection)
            change.set(std::string(QzDeviceMonitoringValueConnectionKey), *connection);
        // The initial value travels under the "new" key and, coming later, replaces a new value
        // set above.
        if ((entry.options & QzDeviceMonitoringOptionInitial) && initialValue)
            change.set(std::string(QzDeviceMonitoringValueNewKey), *initialValue);
        // Additional details go to every observer whatever its options, and are enough by
        // themselves to cause a call.
        if (details) change.set(std::string(QzDeviceMonitoringAdditionalEventDetailsKey), *details);
        Log::WriteNSStringToLog("QzDeviceMonitorNotificationCenter dispatchEvent pChangeDict:%@", {Value(change)});
        // Nothing this observer asked for was in the event, so it is not called.
        if (change.empty()) continue;
        // The context points into the local copy and is valid just during the call; an observer
        // that needs it later must copy the bytes.
        entry.observer->observeValueForEvent(eventID, *this, change,
                                             entry.context ? entry.context->data() : nullptr);
    }
}

// ---- Observer table ----

std::vector<QzDeviceMonitorNotificationCenter::Entry>* QzDeviceMonitorNotificationCenter::listFor(std::string_view id) {
    for (auto& [key, list] : m_ObserverInfo)
        if (key == id) return &list;
    return nullptr;
}

std::vector<QzDeviceMonitorNotificationCenter::Entry>::iterator QzDeviceMonitorNotificationCenter::findEntry(
    std::vector<Entry>& list, const QzDeviceNotificationObserver* o) {
    // Observers are matched by address, so two equal but separate objects are two registrations.
    return std::find_if(list.begin(), list.end(), [o](const Entry& e) { return e.observer.get() == o; });
}

bool QzDeviceMonitorNotificationCenter::addObserver(const std::shared_ptr<QzDeviceNotificationObserver>& observer,
                                                    std::string_view eventClassID, std::int64_t options,
                                                    const void* context) {
    if (!observer || eventClassID.empty()) return false;
    std::lock_guard lock(m_ObserverLock);
    auto* list = listFor(eventClassID);
    if (list) {
        auto it = findEntry(*list, observer.get());
        if (it != list->end()) {
            // Registering again widens the options, so 1 followed by 4 leaves 5. The first context
            // stays, nothing is posted, and the result is false although the options may have
            // changed.
            it->options |= options;
            return false;
        }
    } else {
        m_ObserverInfo.emplace_back(std::string(eventClassID), std::vector<Entry>{});
        list = &m_ObserverInfo.back().second;
    }
    Entry entry{observer, options, std::nullopt};
    if (context) {
        QzEventContext bytes;
        // Copies the bytes, so the caller's buffer may go away afterwards; it must hold at least
        // bytes.size() bytes.
        std::memcpy(bytes.data(), context, bytes.size());
        entry.context = bytes;
    }
    list->push_back(std::move(entry));
    Dictionary record = subscriptionRecord(std::string(eventClassID));
    // The getters take m_Lock while m_ObserverLock is held. Code that holds m_Lock must therefore
    // not ask for m_ObserverLock, or two threads could block each other.
    if (auto model = deviceModelName()) record.set(std::string(kWZTUserInfoDeviceModelNameKey), *model);
    if (auto uri = deviceURI()) record.set(std::string(kDeviceURIKey), *uri);
    postDistributedNotificationName(kMsg_AddEventObserver, mainBundleIdentifier(), record);
    return true;
}

bool QzDeviceMonitorNotificationCenter::addObservers(
    const std::vector<std::shared_ptr<QzDeviceNotificationObserver>>& observers,
    const std::vector<std::string>& eventClassIDs, const std::vector<std::int64_t>& options,
    const std::vector<std::optional<platform::Data>>& contexts) {
    if (observers.empty() || eventClassIDs.empty()) return false;
    // Lists of other lengths would be read past their end.
    const std::size_t n = eventClassIDs.size();
    if (observers.size() != n || options.size() != n || (!contexts.empty() && contexts.size() != n)) return false;
    // All pairs are checked before the table is touched, so a refused call changes nothing.
    for (std::size_t i = 0; i < n; ++i)
        if (!observers[i] || eventClassIDs[i].empty()) return false;
    std::lock_guard lock(m_ObserverLock);
    Array ids;
    for (std::size_t i = 0; i < n; ++i) {
        // Every ID goes into the message, including repeats and pairs already registered. Observer
        // i belongs to ID i, so two observers of one event list its ID twice.
        ids.push_back(eventClassIDs[i]);
        auto* list = listFor(eventClassIDs[i]);
        if (list) {
            auto it = findEntry(*list, observers[i].get());
            if (it != list->end()) {
                it->options |= options[i];
                continue;
            }
        } else {
            m_ObserverInfo.emplace_back(eventClassIDs[i], std::vector<Entry>{});
            list = &m_ObserverInfo.back().second;
        }
        Entry entry{observers[i], options[i], std::nullopt};
        // A context shorter than 8 bytes is left out and its observer is registered without one.
        if (!contexts.empty() && contexts[i] && contexts[i]->size() >= 8) {
            QzEventContext bytes;
            std::memcpy(bytes.data(), contexts[i]->data(), bytes.size());
            entry.context = bytes;
        }
        list->push_back(std::move(entry));
    }
    Dictionary record = subscriptionRecord(std::move(ids));
    if (auto model = deviceModelName()) record.set(std::string(kWZTUserInfoDeviceModelNameKey), *model);
    record.set(std::string(kContextInfoKey), mainBundleIdentifier());
    if (auto uri = deviceURI()) record.set(std::string(kDeviceURIKey), *uri);
    postDistributedNotificationName(kMsg_AddEventObserver, mainBundleIdentifier(), record);
    // True even if each pair was already there, unlike addObserver.
    return true;
}

void QzDeviceMonitorNotificationCenter::removeObserver(const std::shared_ptr<QzDeviceNotificationObserver>& observer,
                                                       std::string_view eventClassID) {
    if (!observer || eventClassID.empty()) return;
    std::lock_guard lock(m_ObserverLock);
    auto* list = listFor(eventClassID);
    if (!list) return;
    auto it = findEntry(*list, observer.get());
    // An observer that was not registered for this event causes no message.
    if (it == list->end()) return;
    Dictionary record = subscriptionRecord(std::string(eventClassID));
    if (auto uri = deviceURI()) record.set(std::string(kDeviceURIKey), *uri);
    postDistributedNotificationName(kMsg_RemoveEventObserver, mainBundleIdentifier(), record);
    // The list may become empty but its event ID stays in the table, so removeAllObserver still
    // names it.
    list->erase(it);
}

void QzDeviceMonitorNotificationCenter::removeObservers(
    const std::vector<std::shared_ptr<QzDeviceNotificationObserver>>& observers,
    const std::vector<std::string>& eventClassIDs) {
    // Lists of different lengths are refused as a whole, because observers and IDs are paired by
    // position.
    if (observers.empty() || eventClassIDs.empty() || observers.size() != eventClassIDs.size()) return;
    std::lock_guard lock(m_ObserverLock);
    Array ids;
    for (std::size_t i = 0; i < eventClassIDs.size(); ++i) {
        // The message names each ID given, whether or not its observer was found in the table.
        ids.push_back(eventClassIDs[i]);
        if (auto* list = listFor(eventClassIDs[i])) {
            auto it = findEntry(*list, observers[i].get());
            if (it != list->end()) list->erase(it);
        }
    }
    Dictionary record = subscriptionRecord(std::move(ids));
    record.set(std::string(kContextInfoKey), mainBundleIdentifier());
    if (auto uri = deviceURI()) record.set(std::string(kDeviceURIKey), *uri);
    postDistributedNotificationName(kMsg_RemoveEventObserver, mainBundleIdentifier(), record);
}

void QzDeviceMonitorNotificationCenter::removeAllObserver() {
    std::lock_guard lock(m_ObserverLock);
    Array ids;
    // Takes the IDs from the table's keys, one per event ID however many observers it has; with no
    // keys the message goes out with an empty list.
    for (const auto& [key, list] : m_ObserverInfo) ids.push_back(key);
    Dictionary record = subscriptionRecord(std::move(ids));
    if (auto uri = deviceURI()) record.set(std::string(kDeviceURIKey), *uri);
    record.set(std::string(kContextInfoKey), mainBundleIdentifier());
    postDistributedNotificationName(kMsg_RemoveEventObserver, mainBundleIdentifier(), record);
}

// ---- Waiting for a device's URIs ----

std::optional<std::vector<std::string>> QzDeviceMonitorNotificationCenter::uriOfDeviceWithIdentifier(
    std::string_view serialNumber) {
    auto center = initForDeviceWithIdentifier(serialNumber);
    if (!center) return std::nullopt;
    center->probeDeviceIDList();
    std::weak_ptr<QzDeviceMonitorNotificationCenter> weak = center;
    // Gives up after 5 seconds by raising the same flag an answer raises, so the loop has one
    // condition to watch. The weak pointer keeps the timer from holding the centre.
    auto timer = platform::Timer::createWithDelay(platform::secondsToDuration(5.0), false, [weak](platform::Timer&) {
        Log::WriteToLog("Timer fired.");
        if (auto c = weak.lock()) c->m_bShouldStopRunning = true;
    });
    auto loop = platform::RunLoop::current();
    loop->addTimer(timer, platform::kDefaultRunLoopMode);
    while (!center->shouldStopRunning()) loop->runMode(platform::kDefaultRunLoopMode, 0.1);
    // When the answer came first the timer is still pending and would otherwise stay in the
    // caller's run loop.
    if (timer->isValid()) timer->invalidate();
    auto list = center->deviceIDList();
    // A timeout and an answer without URIs look the same to the caller.
    if (list.empty()) return std::nullopt;
    Array logged(list.begin(), list.end());
    Log::WriteNSStringToLog("Device ID list notification handled and the URI list is : %@", {Value(std::move(logged))});
    return list;
}
