/*
 * Turns device events into handler calls. The manager caches one entry per device serial, holding
 * a notification center, a device holder and the observers built from the device's event records.
 * When an event's new value is true, its observer looks up a handler name in the record or the
 * model data, creates the handler, initialises it and runs it. Alert observers use registered
 * classes only, while action observers try a plug-in bundle first. Going through
 * sharedEventManager ensures the built-in handler classes are registered before any lookup.
 */
#include "agent/monitor/DMEventManager.h"

#include <algorithm>

#include "agent/monitor/DMDevice.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"

using Log = QzDeviceMonitor_ActivityLogger;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr std::string_view kGenuineQzEvent = "com.orvane.printer.state.supply.installed.genuineqz";

// Guards the string behind plugInFolder(), which hands out a bare reference, so callers must hold
// this lock while they use it.
std::mutex g_folderLock;
std::string& plugInFolder() {
    static std::string folder;
    return folder;
}

// A missing value or a non-boolean one, such as the integer 1, counts as no. Observers therefore
// stay quiet when an event clears.
bool isNewValueYes(const Dictionary& change) {
    const Value* v = change.find(QzDeviceMonitoringValueNewKey);
    return v && v->isBool() && v->toBool();
}

// Missing or wrongly typed details become an empty dictionary, so an alert can still be handled
// without them.
Dictionary detailsOf(const Dictionary& change) {
    const Value* d = change.find(QzDeviceMonitoringAdditionalEventDetailsKey);
    return d && d->dictionary() ? *d->dictionary() : Dictionary{};
}

// Slot of the record's "pluginPath", else of the model's record for the event.
std::optional<std::string> handlerName(const Dictionary& record, const std::string& eventID,
                                       const std::shared_ptr<QzDevice>& device, std::string_view slot) {
    // The name reference may point into rec, so rec has to be a named local that outlives it, and
    // the string is returned by copy. A slot that is absent, empty or not a string falls through
    // to the model lookup, which still runs for a null device but without a model name.
    const Value rec(record);
    const Value& name = rec[kQzEventInfoPluginPathKey][slot];
    if (name.string() && !name.string()->empty()) return *name.string();
    return modelHandlerNameForEvent(device ? device->modelName() : std::nullopt, eventID, slot);
}

}  // namespace

// Returns a copy made under the lock, so a later change of folder can't alter a path the caller is
// using. Setting an empty folder brings the default back.
std::string DMEventHandlerPlugInFolder() {
    std::lock_guard hold(g_folderLock);
    return plugInFolder().empty() ? platform::paths::bundles() + "/Device Monitor PlugIns" : plugInFolder();
}

void DMSetEventHandlerPlugInFolder(std::string folder) {
    std::lock_guard hold(g_folderLock);
    plugInFolder() = std::move(folder);
}

// Also gives null when the object made is not a DMEventHandler, so callers must check the result.
std::shared_ptr<DMEventHandler> DMMakeEventHandler(const std::string& className) {
    if (className.empty()) return nullptr;
    return std::dynamic_pointer_cast<DMEventHandler>(platform::ClassRegistry::shared().make(className));
}

// ---- observers ----

std::optional<std::string> DMAlertEventObserver::alertEventHandlerClassForEvent(const std::string& eventID,
                                                                                const std::shared_ptr<QzDevice>& device) const {
    auto name = handlerName(m_EventInfo, eventID, device, "1");
    if (!name) return std::nullopt;
    Log::WriteToLog("Event handler is a class....");
    Log::WriteNSStringToLog("Event handler class name [%@]", {*name});
    // An unregistered name ends the lookup here, and the caller then drops the event; no plug-in
    // is loaded for alerts.
    if (!platform::ClassRegistry::shared().classNamed(*name)) return std::nullopt;
    return name;
}

void DMAlertEventObserver::observeValueForEvent(const std::string& eventID, QzDeviceMonitorNotificationCenter& center,
                                                const Dictionary& change, const void*) {
    Log::WriteNSStringToLog("DMAlertEventObserver observeValueForEvent: change:%@", {Value(change)});
    if (eventID.empty() || !isNewValueYes(change)) return;
    Log::WriteNSStringToLog("Received alert event [%@] for device [%@]. \n Event details : [%@]",
                            {eventID, center.deviceURI() ? Value(*center.deviceURI()) : Value(), Value(change)});
    // Read afresh for each event, so a device swapped in by
    // updateQzDeviceInNotificationCenterForDevice is picked up. It may be null, and the alert
    // still goes ahead if a class is found and the handler's init accepts it.
    auto device = device_ ? device_->device() : nullptr;
    auto cls = alertEventHandlerClassForEvent(eventID, device);
    Log::WriteNSStringToLog("DMAlertEventObserver pEventHandlerClass: %@\n pDevice:%@",
                            {cls ? Value(*cls) : Value(), device && device->deviceURI() ? Value(*device->deviceURI()) : Value()});
    if (!cls) return;
    auto handler = DMMakeEventHandler(*cls);
    if (!handler || !handler->initWithDevice(device, eventID, detailsOf(change), m_EventInfo)) return;
    if (eventID == kGenuineQzEvent) {
        Log::WriteToLog("Genuine Qz Event: So lock should be acquired");
        // Held for the whole handleEvent call, so another thread that needs m_Lock waits until
        // this handler returns. Creation and initialisation have already happened outside it.
        std::lock_guard hold(m_Lock);
        handler->handleEvent();
    } else {
        handler->handleEvent();
    }
}

std::shared_ptr<DMEventHandler> DMActionEventObserver::actionEventHandlerForEvent(const std::string& eventID,
                                                                                  const std::shared_ptr<QzDevice>& device) const {
    auto name = handlerName(m_EventInfo, eventID, device, "2");
    if (!name) return nullptr;
    // Model data names plug-ins by folder name only, inside the installed plug-in folder.
    if (!platform::paths::isPlainName(*name)) {
        Log::WriteNSStringToLog("Event handler [%@] is not a plain name: refused", {*name});
        return nullptr;
    }
    // A plug-in wins over a registered class of the same name, since the class is tried only when
    // no bundle opens.
    if (auto bundle = platform::Bundle::open(DMEventHandlerPlugInFolder() + "/" + *name)) {
        Log::WriteToLog("Event handler is a plugin....");
        if (!bundle->isLoaded()) {
            Log::WriteToLog("Event Handling Plugin not loaded so load now.");
            platform::Error error;
            if (!bundle->load(&error)) {
                Log::WriteNSStringToLog("Event Handling Plugin did not load: %@", {error.localizedDescription()});
                return nullptr;
            }
        }
        const std::string principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr();
        // Several classes may share the principal name, so only one belonging to this very bundle
        // is accepted. The first that yields a DMEventHandler is used.
        for (const auto& cls : platform::ClassRegistry::shared().classesNamed(principal))
            if (cls->bundle == bundle)
                if (auto h = std::dynamic_pointer_cast<DMEventHandler>(cls->make())) return h;
        // Once a bundle has opened there is no fallback to a registered class, even if the bundle
        // offers no usable handler.
        return nullptr;
    }
    Log::WriteToLog("Event handler is a class....");
    return DMMakeEventHandler(*name);
}

void DMActionEventObserver::observeValueForEvent(const std::string& eventID, QzDeviceMonitorNotificationCenter& center,
                                                 const Dictionary& change, const void*) {
    Log::WriteNSStringToLog("Received Action Event [%@] for device [%@].\n Event details [%@]",
                            {eventID, center.deviceURI() ? Value(*center.deviceURI()) : Value(), Value(change)});
    auto device = device_ ? device_->device() : nullptr;
    const Value* details = change.find(QzDeviceMonitoringAdditionalEventDetailsKey);
    // Stricter than the alert path: a details dictionary, even an empty one, and a device are both
    // required. The dereference of details below relies on this check.
    if (eventID.empty() || !isNewValueYes(change) || !details || !details->dictionary() || !device) return;
    auto handler = actionEventHandlerForEvent(eventID, device);
    if (!handler || !handler->initWithDevice(device, eventID, *details->dictionary(), m_EventInfo)) return;
    handler->handleEvent();
}

// ---- manager ----

DMEventManager& DMEventManager::sharedEventManager() {
    // Initialised once even with concurrent first calls. The manager is never deleted, so
    // references to it stay valid during program exit.
    static DMEventManager* manager = [] {
        DMRegisterEventHandlerClasses();
        return new DMEventManager;
    }();
    return *manager;
}

// The result points into the cache, so use it before an entry is added or removed.
const DMEventManager::Entry* DMEventManager::find(const std::string& serial) const {
    for (const auto& [s, e] : m_NotificationCenterCache)
        if (s == serial) return &e;
    return nullptr;
}

void DMEventManager::addEventObserversForDevice(const std::shared_ptr<DMDevice>& device) {
    // A serial already in the cache is left untouched. To apply a changed event list, remove the
    // device's observers first and then add them again.
    if (!device || device->rawEventsList().empty() || find(device->uniqueID())) return;
    auto center = QzDeviceMonitorNotificationCenter::initForDeviceWithIdentifier(device->uniqueID());
    if (!center) return;
    Entry entry;
    entry.center = center;
    // One holder shared by all observers of this entry, so a single update reaches every one of
    // them.
    entry.device = std::make_shared<DMObservedDevice>(device->identifier());
    const std::string bundleID = QzDeviceMonitorNotificationCenter::mainBundleIdentifier();
    const platform::Data context(bundleID.begin(), bundleID.end());
    // These four lists run in parallel: index i in each describes the same registration, so they
    // must grow together.
    std::vector<std::shared_ptr<QzDeviceNotificationObserver>> observers;
    std::vector<std::string> ids;
    std::vector<std::int64_t> options;
    std::vector<std::optional<platform::Data>> contexts;
    for (const auto& r : device->rawEventsList()) {
        const Dictionary* record = r.dictionary();
        if (!record) continue;
        const Value rec(*record);
        const std::string id = rec[kQzEventInfoEventIDKey].stringOr();
        if (!device->eventIDsToMonitor().count(id)) continue;
        const platform::Array* types = rec[kQzEventInfoEventTypesKey].array();
        if (!types) continue;
        for (const auto& t : *types) {
            std::shared_ptr<QzDeviceNotificationObserver> observer;
            // Types [1, 2, 3] give two registrations under the same event ID, one alert and one
            // action; the 3 leaves observer null and is skipped, as would be a string "1".
            if (t.isInteger() && t.toInt() == 1) observer = std::make_shared<DMAlertEventObserver>(*record, entry.device);
            else if (t.isInteger() && t.toInt() == 2) observer = std::make_shared<DMActionEventObserver>(*record, entry.device);
            if (!observer) continue;
            observers.push_back(observer);
            ids.push_back(id);
            options.push_back(QzDeviceMonitoringOptionNew);
            contexts.emplace_back(context);
            entry.observers.emplace_back(id, observer);
        }
    }
    if (!observers.empty()) center->addObservers(observers, ids, options, contexts);
    // Cached even when no record produced an observer, so the device still counts as configured
    // and later add calls return early.
    m_NotificationCenterCache.emplace_back(device->uniqueID(), std::move(entry));
}

// Erasing the entry releases its shares of the center, holder and observers; whoever else holds a
// pointer to them keeps them alive.
void DMEventManager::removeEventObserversForDevice(const std::shared_ptr<DMDevice>& device) {
    if (!device) return;
    std::erase_if(m_NotificationCenterCache, [&](const auto& e) { return e.first == device->uniqueID(); });
}

bool DMEventManager::updateQzDeviceInNotificationCenterForDevice(const std::shared_ptr<DMDevice>& device) {
    if (!device) return false;
    const Entry* e = find(device->uniqueID());
    if (!e) return false;
    // The entry is const, but the holder it points to is not, so the device can be replaced
    // without registering the observers again.
    e->device->setQzDevice(device->identifier());
    return true;
}

std::shared_ptr<QzDeviceMonitorNotificationCenter> DMEventManager::notificationCenterForDevice(const std::string& serial) const {
    const Entry* e = find(serial);
    return e ? e->center : nullptr;
}

// Serials come out in the order their devices were added, including those without observers.
std::vector<std::string> DMEventManager::configuredDevices() const {
    std::vector<std::string> out;
    for (const auto& [s, e] : m_NotificationCenterCache) out.push_back(s);
    return out;
}

void DMEventManager::cleanup() { m_NotificationCenterCache.clear(); }

std::vector<std::pair<std::string, std::shared_ptr<QzDeviceNotificationObserver>>> DMEventManager::observersForDevice(
    const std::string& serial) const {
    const Entry* e = find(serial);
    // decltype does not evaluate its operand, so a null e is not dereferenced here and an unknown
    // serial yields an empty list.
    return e ? e->observers : decltype(e->observers){};
}
