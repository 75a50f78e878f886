/*
 * Turns the event records of one device into observers on status interfaces and on a shared
 * front-panel monitor, and takes them down when nobody needs them. Registration makes descriptors
 * from records, keeps them in m_eventList and counts interest on each through startMonitoringEvent
 * and stopMonitoringEvent. m_monitoredStatusList mirrors what is attached, by interface, feature
 * and property, and decides whether a stop removes one observer or a whole interface.
 * cleanupADMStatusCache drops the interfaces and that bookkeeping together. Product alerts run
 * beside this through a separate monitor, and supply states can be saved before a stop and
 * replayed afterwards.
 */
#include "agent/monitor/DMDevice.h"

#include <algorithm>
#include <chrono>

#include "agent/monitor/DMNotificationHelper.h"
#include "agent/monitor/DeviceEvent.h"
#include "agent/monitor/DeviceInfoProvider.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMEventMonitorFactory.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/HostNames.h"

using Log = QzDeviceMonitor_ActivityLogger;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Guards both maker slots below. Readers copy the maker under the lock and call it after release,
// so a maker that itself calls one of the setters does not deadlock on this non-recursive mutex.
std::mutex g_makerLock;
DMProductStatusAlertMonitorMaker& alertMonitorMaker() {
    static DMProductStatusAlertMonitorMaker maker;
    return maker;
}
DMEventArbitratorMaker& arbitratorMaker() {
    static DMEventArbitratorMaker maker;
    return maker;
}


// Descriptors hold an absent feature or property as an empty string, while the bookkeeping methods
// expect nullopt for it. Passing an empty string through would record a property with no name.
std::optional<std::string> opt(const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); }

// Gives an empty string for a value that is no dictionary or has no string identifier, so callers
// can compare the result without checking first.
std::string idOf(const Value& record) {
    if (const auto* d = record.dictionary())
        if (const Value* v = d->find(kQzEventInfoEventIDKey); v && v->string()) return *v->string();
    return {};
}

// Elements that are not strings are dropped, so the result can be shorter than the input.
std::vector<std::string> strings(const Array& a) {
    std::vector<std::string> out;
    for (const auto& v : a)
        if (v.string()) out.push_back(*v.string());
    return out;
}

Value stringList(const std::vector<std::string>& list) {
    Array a;
    for (const auto& s : list) a.emplace_back(s);
    return Value(std::move(a));
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

std::shared_ptr<platform::RunLoop> currentLoop() { return platform::RunLoop::current(); }

}  // namespace

// ---- arbitrator and host-name modifier ----

std::shared_ptr<ADMEventArbitrator> DMEventArbitratorForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    DMEventArbitratorMaker maker;
    {
        std::lock_guard hold(g_makerLock);
        maker = arbitratorMaker();
    }
    // An installed maker decides alone: a null result from it is returned as it is, without
    // falling back to the factory.
    if (maker) return maker(record);
    auto factory = ADMCoreFactory::newEventMonitorFactory();
    return factory ? factory->eventArbitratorWithServiceInfo(record) : nullptr;
}

void DMSetEventArbitratorMaker(DMEventArbitratorMaker maker) {
    std::lock_guard hold(g_makerLock);
    arbitratorMaker() = std::move(maker);
}

void DMArchiveHostNameModifier::changeFaxArchiveHostName(const std::optional<Dictionary>& details) {
    if (auto modifier = initWithDetails(details)) modifier->handleFaxArchiveHostNameChange();
}

// Without details there is no modifier, and changeFaxArchiveHostName then does nothing.
std::unique_ptr<DMArchiveHostNameModifier> DMArchiveHostNameModifier::initWithDetails(const std::optional<Dictionary>& details) {
    if (!details) return nullptr;
    return std::unique_ptr<DMArchiveHostNameModifier>(new DMArchiveHostNameModifier(*details));
}

void DMArchiveHostNameModifier::handleFaxArchiveHostNameChange() {
    Log::WriteNSStringToLog("Recieved fax archive host name change notification [%@]", {Value(details_)});
}

// ---- creation and identity ----

void DMDevice::setProductStatusAlertMonitorMaker(DMProductStatusAlertMonitorMaker maker) {
    std::lock_guard hold(g_makerLock);
    alertMonitorMaker() = std::move(maker);
}

// The unique ID is the serial number, or empty when the handle has none. It is set once here;
// setIdentifier swaps the handle but leaves this ID, which also forms part of notification names.
DMDevice::DMDevice(const std::shared_ptr<QzDevice>& handle) : m_identifier(handle) {
    if (handle) m_uniqueID = handle->serialNumber().value_or("");
}

// Only invalidates. Removing the observers would need shared_from_this, which throws once the last
// owner has gone; an orderly stop goes through cleanupADMStatusCache beforehand.
DMDevice::~DMDevice() {
    for (auto& [name, status] : m_ADMStatusCache) status->invalidate();
    if (m_FrontPanelEventMonitor) m_FrontPanelEventMonitor->invalidate();
}

// Returns null without a handle or when the model has no event list. The work is done here and not
// in the constructor because registering the job event calls shared_from_this, which needs an
// owning shared_ptr to exist already.
std::shared_ptr<DMDevice> DMDevice::initWithDevice(const std::shared_ptr<QzDevice>& handle) {
    if (!handle) return nullptr;
    auto list = modelEventDetails(handle->modelName());
    if (!list) return nullptr;
    Log::WriteNSStringToLog("DMDevice::Total events to monitor [%d]", {static_cast<std::int64_t>(list->size())});
    std::shared_ptr<DMDevice> device(new DMDevice(handle));
    // Called for its side effect: it fills m_observerHostName, against which
    // canHandleFrontPanelEvent compares incoming host names.
    device->frontPanelEventObserverHostName();
    // Must come before registerJobEvent, because makeDescriptor searches the raw records first and
    // only then the defaults.
    device->prepareRawEvents(*list);
    device->registerJobEvent();
    return device;
}

// A model list may mix plain event names and full records. A name is replaced by its default
// record and silently dropped if there is none; a dictionary is taken as it stands. Afterwards
// m_RawEventList holds dictionaries only, which makeDescriptor relies on.
void DMDevice::prepareRawEvents(const Array& modelList) {
    m_RawEventList.clear();
    for (const auto& element : modelList) {
        if (const std::string* name = element.string()) {
            if (auto record = defaultEventInfoForEventID(*name)) m_RawEventList.emplace_back(*record);
        } else if (element.dictionary()) {
            m_RawEventList.push_back(element);
        } else {
            Log::WriteToLog(
                "Right now event details is either maintained as NSString or NSDictionary.... event in other format is not "
                "supported.");
        }
    }
    // Front-panel records go last, each side keeping its order.
    std::stable_partition(m_RawEventList.begin(), m_RawEventList.end(),
                          [](const Value& r) { return idOf(r).rfind(kDMFrontPanelEventPrefix, 0) != 0; });
}

std::shared_ptr<ADMServiceInfo> DMDevice::serviceInfo() const { return m_identifier ? m_identifier->serviceInfo() : nullptr; }

void DMDevice::setIdentifier(const std::shared_ptr<QzDevice>& handle) {
    m_identifier = handle;
    Log::WriteNSStringToLog("setIdentifier: uri: %@", {handle && handle->deviceURI() ? Value(*handle->deviceURI()) : Value()});
    // Only an existing alert monitor follows the new handle: it restarts on the new service
    // record, or loses its observers when the handle has none. Status interfaces already in the
    // cache are left untouched.
    if (!productStatusAlertMonitor_) return;
    if (auto record = serviceInfo()) productStatusAlertMonitor_->restartAlertsMonitoringWithServiceInfo(record);
    else productStatusAlertMonitor_->removeAllObservers();
}

std::string DMDevice::description() const {
    const auto uri = m_identifier ? m_identifier->deviceURI() : std::nullopt;
    return "{ Device ID = [" + m_uniqueID + "] Uri = [" + uri.value_or("(null)") + "]}";
}

// Descriptors alone do not make a device active: there must also be a cached status interface or a
// front-panel monitor behind them. An alert monitor is enough by itself, but without a handle the
// answer is false in both cases.
bool DMDevice::isActive() {
    const bool active = m_identifier && ((!m_eventList.empty() && (!m_ADMStatusCache.empty() || m_FrontPanelEventMonitor)) ||
                                         productStatusAlertMonitor_);
    Log::WriteNSStringToLog("Is device [%@] active?: %d (1: YES; 0: NO)", {m_uniqueID, static_cast<std::int64_t>(active)});
    return active;
}

bool DMDevice::updateDeviceID() {
    if (!m_identifier) return false;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = m_identifier->resolveQzDevice();
    // duration_cast truncates, so 1.9 seconds is logged as 1.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    Log::WriteNSStringToLog("Total time taken to update device info is [%d] seconds.", {static_cast<std::int64_t>(secs)});
    return ok;
}

// Registration and deregistration both ask this and drop the scan event from their lists when it
// is false, so the two sides stay in step for a given connection type.
bool DMDevice::canMonitorScanEvent() const {
    if (!m_identifier) return false;
    const auto t = m_identifier->connectivityType();
    return t == kQzConnectivityUSB || t == kQzConnectivityBonjour;
}

// ---- descriptors ----

std::shared_ptr<DMEvent> DMDevice::eventObjectForClassID(std::string_view id) const {
    // Both registration paths look here before they add a descriptor, so a repeated identifier
    // raises the count on the existing one and does not create a second.
    for (const auto& e : m_eventList)
        if (e->identifier() == id) return e;
    return nullptr;
}

// No feature gives an empty result, not the whole list; no property means that any property of the
// feature matches.
std::vector<std::shared_ptr<DMEvent>> DMDevice::filteredEventsOfFeature(const std::optional<std::string>& feature,
                                                                        const std::optional<std::string>& property) const {
    std::vector<std::shared_ptr<DMEvent>> out;
    if (!feature) return out;
    for (const auto& e : m_eventList)
        if (e->feature() == *feature && (!property || e->property() == *property)) out.push_back(e);
    return out;
}

// With fromRawFirst the device's own record wins over the default one for the same identifier, so
// model-specific settings survive. Null means that neither source knows the identifier.
std::shared_ptr<DMEvent> DMDevice::makeDescriptor(const std::string& id, bool fromRawFirst) {
    std::optional<Dictionary> record;
    if (fromRawFirst)
        for (const auto& r : m_RawEventList)
            if (idOf(r) == id) {
                // The dereference holds because prepareRawEvents stores nothing but dictionaries.
                // The first matching record is used.
                record = *r.dictionary();
                break;
            }
    if (!record) record = defaultEventInfoForEventID(id);
    if (!record) return nullptr;
    return DMEventFactory::eventWithInfo(*record);
}

// ---- interfaces and bookkeeping ----

std::shared_ptr<ADMStatus> DMDevice::cachedStatusForInterface(const std::string& name) const {
    auto it = m_ADMStatusCache.find(name);
    return it == m_ADMStatusCache.end() ? nullptr : it->second;
}

std::shared_ptr<ADMStatus> DMDevice::getADMStatusForEvent(const std::shared_ptr<DMEvent>& event) {
    return event ? getADMStatusForInterface(event->interface()) : nullptr;
}

// Opens a status interface on first use and caches it by name; a failed attempt is not cached, so
// the next call tries again. For supplies, covers and trays it also reads the device's
// identifiers, which identifiersOfStatusEvent hands out later. Callers must therefore get the
// status before they ask for identifiers.
std::shared_ptr<ADMStatus> DMDevice::getADMStatusForInterface(const std::string& name) {
    if (auto cached = cachedStatusForInterface(name)) return cached;
    auto status = DeviceInfoProvider::admStatusInterfaceForDevice(serviceInfo(), name);
    if (!status) return nullptr;
    m_ADMStatusCache[name] = status;
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    };
    if (name == "ADMSuppliesStatus") {
        // The identifiers are read out of the status, so it has to be there first. The call blocks
        // meanwhile, and since startMonitoringEvent can lead here, mTrapsLock may be held for that
        // time.
        status->waitForStatus();
        m_suppliesIdentifiers = DeviceInfoProvider::suppliesIdentifiersForStatus(status.get());
        Log::WriteNSStringToLog("Total time taken to retrieve supply Identifiers of the device is [%d] seconds", {seconds()});
        readPrintHeadCountForStatus(status.get());
    } else if (name == "ADMCoversStatus") {
        status->waitForStatus();
        m_coverIdentifiers = DeviceInfoProvider::coverIdentifiersForStatus(status.get());
        Log::WriteNSStringToLog("Total time taken to retrieve cover Identifier(s) of the device is [%d] seconds", {seconds()});
        Log::WriteNSStringToLog("Cover identifiers of the device is : %@", {stringList(m_coverIdentifiers)});
    } else if (name == "ADMTraysStatus") {
        status->waitForStatus();
        m_trayIdentifiers = DeviceInfoProvider::trayIdentifiersForStatus(status.get());
        Log::WriteNSStringToLog("Total time taken to retrieve trays Identifier(s) of the device is [%d] seconds", {seconds()});
        Log::WriteNSStringToLog("Tray identifiers of the device is : %@", {stringList(m_trayIdentifiers)});
    }
    return status;
}

// Chooses whose identifiers to observe. Supplies and trays use the lists read from the device,
// covers do so only for the cover feature itself, and everything else uses what the descriptor
// names. An empty result tells the caller to register by property or feature alone.
std::vector<std::string> DMDevice::identifiersOfStatusEvent(const DMEvent& event) const {
    const std::string& iface = event.interface();
    if (iface == "ADMSuppliesStatus") return m_suppliesIdentifiers;
    if (iface == "ADMTraysStatus") return m_trayIdentifiers;
    if (iface == "ADMCoversStatus" && event.feature() == kDMCoverFeature) return m_coverIdentifiers;
    return strings(event.featureIdentifiers());
}

// Records one attached observer. Each interface maps features to an optional property list, where
// nullopt stands for the feature as a whole. Recording feature F with properties x and then y
// gives F: [x, y]; recording F without a property gives F: nullopt. Without a feature only an
// empty entry for the interface is made.
void DMDevice::cacheStatus(const std::string& iface, const std::optional<std::string>& feature,
                           const std::optional<std::string>& property) {
    auto& entry = m_monitoredStatusList[iface];
    if (!feature) return;
    if (property) {
        auto& slot = entry[*feature];
        if (!slot) slot = std::vector<std::string>{};
        slot->push_back(*property);
    } else {
        entry[*feature] = std::nullopt;
    }
}

// Tells startMonitoringEvent whether an observer is already attached. Without a property the
// feature's presence is enough. With one, the property must be listed: an entry for the feature as
// a whole does not count as a match.
bool DMDevice::isCacheForStatus(const std::string& iface, const std::optional<std::string>& feature,
                                const std::optional<std::string>& property) const {
    if (!feature) return false;
    auto it = m_monitoredStatusList.find(iface);
    if (it == m_monitoredStatusList.end()) return false;
    auto f = it->second.find(*feature);
    if (f == it->second.end()) return false;
    if (!property) return true;
    return f->second && contains(*f->second, *property);
}

// True when the observer about to go is the last one on its interface, so the interface can be
// shut down and not just trimmed. With F: [x] recorded, asking about x gives true; with F: [x, y],
// or with a second feature G, it gives false. The feature is not compared, so ask only about one
// that is recorded, and ask before removeCachedStatus.
bool DMDevice::canRemoveObserverForStatus(const std::string& iface, const std::optional<std::string>& feature,
                                          const std::optional<std::string>& property) const {
    auto it = m_monitoredStatusList.find(iface);
    if (it == m_monitoredStatusList.end() || it->second.size() != 1) return false;
    if (!property) return true;
    const auto& only = it->second.begin()->second;
    (void)feature;
    return only && only->size() == 1;
}

// Removes from the inside out: the property, then the feature once its list is empty, then the
// interface once it has no features. From F: [x, y], removing x leaves F: [y], and removing y then
// erases the interface entry too. canRemoveObserverForStatus counts entries, so empty ones must
// not stay behind.
void DMDevice::removeCachedStatus(const std::string& iface, const std::optional<std::string>& feature,
                                  const std::optional<std::string>& property) {
    auto it = m_monitoredStatusList.find(iface);
    if (it == m_monitoredStatusList.end()) return;
    if (feature) {
        auto f = it->second.find(*feature);
        if (f != it->second.end()) {
            if (property && f->second) {
                auto& list = *f->second;
                if (auto p = std::find(list.begin(), list.end(), *property); p != list.end()) list.erase(p);
                if (list.empty()) it->second.erase(f);
            } else {
                it->second.erase(f);
            }
        }
    }
    if (it->second.empty()) m_monitoredStatusList.erase(it);
}

// Asks whether a scan-type feature other than the given one is still recorded. The given one is
// skipped because stopMonitoringEvent calls this while its entry is still in the list.
bool DMDevice::isScanHostEventPresentForStatus(const std::string& iface, const std::string& feature) const {
    static const std::set<std::string> scanType{
        std::string(kDMDeviceEventNameScan),       std::string(kDMDeviceEventNameFilmScan),
        std::string(kDMDeviceEventNameImageUnload), std::string(kDMDeviceEventNameHelp),
        std::string(kDMDeviceEventNameToolbox),    std::string(kDMDeviceEventNameKiosk),
        std::string(kDMDeviceEventNameSendora),    std::string(kDMDeviceEventNameSendoraSetup),
        std::string(kDMDeviceEventNamePhotoDelete), std::string(kDMDeviceEventNameCopy),
        std::string(kDMDeviceEventNameCardDiconnect)};
    auto it = m_monitoredStatusList.find(iface);
    if (it == m_monitoredStatusList.end()) return false;
    for (const auto& [f, _] : it->second)
        if (f != feature && scanType.count(f)) return true;
    return false;
}

bool DMDevice::isFaxHostEventPresentForStatus(const std::string& iface, const std::string& feature) const {
    auto it = m_monitoredStatusList.find(iface);
    if (it == m_monitoredStatusList.end()) return false;
    for (const auto& [f, _] : it->second)
        if (f != feature && f == kDMDeviceEventNameFaxUploadToHost) return true;
    return false;
}

// Swaps a supplies status for a newly opened one on the same service record and hands back the old
// one if that fails. Other kinds pass through unchanged. The new interface is not put into
// m_ADMStatusCache, so the cached one stays in use elsewhere.
std::shared_ptr<ADMStatus> DMDevice::refreshSuppliesStatus(const std::shared_ptr<ADMStatus>& status) {
    if (!std::dynamic_pointer_cast<ADMSuppliesStatus>(status)) return status;
    auto factory = ADMCoreFactory::newStatusFactory();
    auto fresh = factory ? factory->interfaceForProtocol<ADMSuppliesStatus>(status->serviceInfo()) : nullptr;
    if (!fresh) return status;
    return fresh;
}

// ---- registration of one descriptor ----

int DMDevice::registerAlertEvent(const std::shared_ptr<DMEvent>& event) {
    // This comes before identifiersOfStatusEvent because opening the interface is what fills the
    // identifier lists.
    auto status = getADMStatusForEvent(event);
    if (!status) {
        Log::WriteToLog("RegisterAlertEvent:statusFactory: - Device not rechable.");
        return kDMErrorNoStatusInterface;
    }
    const std::string feature = event->feature(), property = event->property();
    const auto ids = identifiersOfStatusEvent(*event);
    auto self = shared_from_this();
    // Registers as narrowly as the descriptor allows: per identifier, else per property, else for
    // the whole feature. deRegisterAlertEvent walks the same steps with the same tests, so a
    // change here has to be made there as well.
    if (!ids.empty()) {
        // Recorded once for all identifiers. With four supplies, four observers are added below
        // but the property appears once in the list, so one removeCachedStatus matches it.
        cacheStatus(event->interface(), opt(feature), opt(property));
        for (const auto& id : ids) {
            Log::WriteNSStringToLog("Register identifier: [%@] feature: [%@], property: [%@]", {id, feature, property});
            status->addObserver(self, feature, property, id);
        }
    } else if (!property.empty()) {
        cacheStatus(event->interface(), feature, property);
        Log::WriteNSStringToLog("Register feature: [%@], property:[%@]", {feature, property});
        status->addObserver(self, feature, property);
    } else if (!feature.empty()) {
        cacheStatus(event->interface(), feature, std::nullopt);
        Log::WriteNSStringToLog("Register feature: [%@]", {feature});
        status->addObserver(self, feature);
    } else {
        Log::WriteToLog("RegisterAlertEvent:statusFactory: - Nothing to register.");
        return kDMErrorNoFeature;
    }
    // Attaches to whichever run loop is current now. stopMonitoringEvent and cleanupADMStatusCache
    // remove from the loop that is current at their own call, so they need to run with the same
    // loop current as the registration did.
    status->scheduleInRunLoop(currentLoop(), platform::kDefaultRunLoopMode);
    return kDMRegistrationSucceeded;
}

// Detaches one descriptor from an interface that others still use, so the interface stays in the
// cache and on its run loop. The entry in m_monitoredStatusList is not touched here;
// stopMonitoringEvent removes it afterwards.
int DMDevice::deRegisterAlertEvent(const std::shared_ptr<DMEvent>& event) {
    auto status = getADMStatusForEvent(event);
    if (!status) {
        Log::WriteToLog("DeRegisterAlertEvent:statusFactory: - Device not reachable.");
        return kDMErrorNoStatusInterface;
    }
    const std::string feature = event->feature(), property = event->property();
    const auto ids = identifiersOfStatusEvent(*event);
    auto self = shared_from_this();
    if (!ids.empty()) {
        for (const auto& id : ids) {
            Log::WriteNSStringToLog("DeRegister identifier: [%@] feature: [%@], property: [%@]", {id, feature, property});
            status->removeObserver(self, feature, property, std::string_view(id));
        }
    } else if (!property.empty()) {
        Log::WriteNSStringToLog("DeRegister feature: [%@], property:[%@]", {feature, property});
        status->removeObserver(self, feature, property);
    } else if (!feature.empty()) {
        Log::WriteNSStringToLog("DeRegister feature: [%@]", {feature});
        status->removeObserver(self, feature);
    } else {
        Log::WriteToLog("DeRegisterAlertEvent:statusFactory: - Nothing to register.");
        return kDMErrorNoFeature;
    }
    return kDMRegistrationSucceeded;
}

int DMDevice::registerFrontPanelEvent(const std::shared_ptr<DMEvent>& event) {
    Log::WriteNSStringToLog("Register Front Panel Event: [%@]", {event->identifier()});
    if (event->identifier() == kDMJobEventID) {
        if (!m_bCanMonitorJobEvent) {
            Log::WriteToLog("do not monitor job event");
            // Takes back the increment that startMonitoringEvent made just before this call, so a
            // refused job event leaves its count as it was.
            event->decrementMonitoringCount();
            return kDMRegistrationSucceeded;
        }
        // From here on the flag means that the job event is taken. registerJobEvent and
        // registerEvents stop adding it, and cleanupADMStatusCache uses the same flag to know that
        // it has to be stopped.
        m_bCanMonitorJobEvent = false;
        getWarrantyData();
    }
    // One monitor serves all front-panel features and is created by the first of them. The
    // arbitrator is made along with it and is dropped together with it on teardown.
    if (!m_FrontPanelEventMonitor) {
        auto factory = ADMCoreFactory::newEventMonitorFactory();
        m_FrontPanelEventMonitor = factory ? factory->eventMonitorWithServiceInfo(serviceInfo()) : nullptr;
        if (m_FrontPanelEventMonitor) {
            m_FrontPanelEventMonitor->setParameters(Dictionary{{std::string(kDMParameterOperationTimeoutKey), 60.0}});
            eventArbitrator_ = DMEventArbitratorForServiceInfo(serviceInfo());
        }
    }
    if (!m_FrontPanelEventMonitor) return kDMRegistrationSucceeded;
    // The front panel is recorded per feature, without a property. The entry also serves as the
    // list from which stopMonitoringEvent re-adds the remaining features.
    cacheStatus(std::string(kDMFrontPanelInterface), event->feature(), std::nullopt);
    m_FrontPanelEventMonitor->addObserver(shared_from_this(), {event->feature()});
    m_FrontPanelEventMonitor->scheduleInRunLoop(currentLoop(), platform::kDefaultRunLoopMode);
    Log::WriteNSStringToLog("Successfully registered Front Panel Event: [%@]", {event->identifier()});
    return kDMRegistrationSucceeded;
}

// Counts one more interest in the descriptor and attaches an observer only if none is recorded
// yet. The count rises even when nothing is attached, so each start needs its own stop. mTrapsLock
// is held throughout, which keeps the count, the caches and the bookkeeping consistent between
// concurrent starts and stops.
int DMDevice::startMonitoringEvent(const std::shared_ptr<DMEvent>& event) {
    std::lock_guard hold(mTrapsLock);
    if (!event) return kDMRegistrationSucceeded;
    event->incrementMonitoringCount();
    switch (event->type()) {
        case 2:
            // Both tests matter: the entry says that the feature was observed, the monitor that
            // something is there to observe it. The status case below pairs the cached interface
            // with its entry in the same way.
            if (m_FrontPanelEventMonitor && isCacheForStatus(std::string(kDMFrontPanelInterface), event->feature(), std::nullopt))
                return kDMRegistrationSucceeded;
            return registerFrontPanelEvent(event);
        case 1:
            if (cachedStatusForInterface(event->interface()) &&
                isCacheForStatus(event->interface(), event->feature(), opt(event->property())))
                return kDMRegistrationSucceeded;
            return registerAlertEvent(event);
        default:
            Log::WriteToLog(
                "Right now only two kinds of events are monitored in DM and they are front panel events and Device status "
                "events");
            return kDMErrorUnsupportedKind;
    }
}

// Drops one interest and detaches only when the last is gone. A count of 2 goes to 1 and returns;
// a count of 1 goes to 0 and continues. Even then another descriptor may rely on the same
// observer, which is checked before anything is removed. Extra stops are ignored, so the count
// does not go below zero here.
int DMDevice::stopMonitoringEvent(const std::shared_ptr<DMEvent>& event) {
    std::lock_guard hold(mTrapsLock);
    if (!event || event->monitoringCount() <= 0) return kDMRegistrationSucceeded;
    event->decrementMonitoringCount();
    if (event->monitoringCount() >= 1) return kDMRegistrationSucceeded;
    auto self = shared_from_this();
    // Looks for a different descriptor, still counted, that shares the observer. Front-panel
    // observers exist per feature, so the feature alone is compared for type 2; status observers
    // may be per property, so type 1 compares that as well.
    auto others = [&](bool withProperty) {
        for (const auto& e : m_eventList)
            if (e != event && e->feature() == event->feature() && (!withProperty || e->property() == event->property()) &&
                e->monitoringCount() > 0)
                return true;
        return false;
    };
    const std::string fp(kDMFrontPanelInterface);
    if (event->type() == 2 && !others(false)) {
        const std::string feature = event->feature();
        Log::WriteNSStringToLog("Remove action event observer for [%@] event.", {feature});
        if (canRemoveObserverForStatus(fp, feature, std::nullopt)) {
            Log::WriteNSStringToLog("No more events to monitor so remove action event observer for interface [%@]", {fp});
            if (m_FrontPanelEventMonitor) {
                m_FrontPanelEventMonitor->removeObserver(self);
                m_FrontPanelEventMonitor->removeFromRunLoop(currentLoop(), platform::kDefaultRunLoopMode);
                m_FrontPanelEventMonitor->invalidate();
            }
            m_FrontPanelEventMonitor.reset();
            eventArbitrator_.reset();
            // With the monitor gone, nothing observes the job, fax or scan events any more. The
            // flags open again so that a later registration can take the job event and start the
            // fax action anew.
            m_bCanMonitorJobEvent = true;
            m_bCanLaunchFaxArchiver = true;
            resetScanHostState();
        } else {
            Log::WriteNSStringToLog("Deregister event [%@]", {event->identifier()});
            // The monitor removes by observer only: re-add the features that stay.
            if (m_FrontPanelEventMonitor) {
                m_FrontPanelEventMonitor->removeObserver(self);
                std::vector<std::string> keep;
                if (auto it = m_monitoredStatusList.find(fp); it != m_monitoredStatusList.end())
                    for (const auto& [f, _] : it->second)
                        if (f != feature) keep.push_back(f);
                if (!keep.empty()) m_FrontPanelEventMonitor->addObserver(self, keep);
            }
            if (event->identifier() == kDMFaxArchiveEventID) m_bCanLaunchFaxArchiver = true;
            if (event->identifier() == kDMJobEventID) m_bCanMonitorJobEvent = true;
            // Scan destinations are shared by the scan-type features, so they are cleared only
            // when none of the others is still recorded.
            if (canMonitorScanEvent() && !isScanHostEventPresentForStatus(fp, feature)) resetScanHostState();
        }
        // Comes after both branches because canRemoveObserverForStatus, the list of features to
        // keep and the scan check all read the entry while it still exists.
        removeCachedStatus(fp, feature, std::nullopt);
    } else if (event->type() == 1 && !others(true)) {
        const std::string iface = event->interface();
        // For status events the last observer takes the interface with it: it leaves the run loop,
        // is invalidated and drops out of m_ADMStatusCache, so the next registration opens a new
        // one.
        if (canRemoveObserverForStatus(iface, event->feature(), opt(event->property()))) {
            Log::WriteNSStringToLog("No more events to monitor so remove alert event observer for interface [%@]", {iface});
            // Looks only in the cache. getADMStatusForInterface could open a new interface, and
            // wait for it, just to shut it down.
            if (auto status = cachedStatusForInterface(iface)) {
                status->removeObserver(self);
                status->removeFromRunLoop(currentLoop(), platform::kDefaultRunLoopMode);
                status->invalidate();
                m_ADMStatusCache.erase(iface);
            }
        } else {
            deRegisterAlertEvent(event);
        }
        removeCachedStatus(iface, event->feature(), opt(event->property()));
    }
    return kDMRegistrationSucceeded;
}

// ---- requests ----

void DMDevice::registerJobEvent() {
    // Does nothing once the job event is being observed, so it can be called after any
    // registration without raising the count again.
    if (m_bCanMonitorJobEvent) registerEvents({std::string(kDMJobEventID)}, false);
}

// Registers the named events, plus the job event if nobody observes it yet. With all set, the
// events remembered as not auto monitored are added and the saved supply states are replayed.
// Results of single events are not passed on: the return value is success even when an interface
// could not be opened, and unknown identifiers are skipped.
int DMDevice::registerEvents(const std::vector<std::string>& requested, bool all) {
    if (requested.empty()) return kDMRegistrationSucceeded;
    Log::WriteNSStringToLog("Register events for the device [%@]", {m_uniqueID});
    Log::WriteNSStringToLog("m_bCanMonitorJobEvent %d", {static_cast<std::int64_t>(m_bCanMonitorJobEvent)});
    std::vector<std::string> ids = requested;
    if (m_bCanMonitorJobEvent && !contains(ids, kDMJobEventID)) ids.emplace_back(kDMJobEventID);
    Log::WriteNSStringToLog("Whether all event registration? %d (0:NO, 1: YES)", {static_cast<std::int64_t>(all)});
    if (all) {
        for (const auto& id : m_NonAutoMonitoredEventList)
            if (!contains(ids, id)) ids.push_back(id);
        Log::WriteNSStringToLog("Add events that are not auto monitored %@", {stringList(m_NonAutoMonitoredEventList)});
    }
    if (contains(ids, kDMScanEventID) && !canMonitorScanEvent()) std::erase(ids, std::string(kDMScanEventID));

    std::vector<std::shared_ptr<DMEvent>> statusEvents;
    std::vector<std::string> frontPanel;
    for (const auto& id : ids) {
        auto event = eventObjectForClassID(id);
        if (!event) {
            event = makeDescriptor(id, true);
            if (!event) continue;
            m_eventList.push_back(event);
            // Remembers status events that were asked for by name but are not in
            // eventIDsToMonitor_. The calls that cover all events add this list, so such an event
            // is also stopped and started again with the rest.
            if (!eventIDsToMonitor_.count(id) && event->type() == 1 && !contains(m_NonAutoMonitoredEventList, id))
                m_NonAutoMonitoredEventList.push_back(id);
        }
        if (event->type() == 1) statusEvents.push_back(event);
        else if (event->type() == 2) frontPanel.push_back(id);
        startMonitoringEvent(event);
    }
    // Both follow-up steps wait until the loop is done, so they work on descriptors that are
    // already in m_eventList and have been started.
    notifyCurrentStatusOfEvents(statusEvents);
    doPendingTasksInFrontPanelEventRegistration(frontPanel);
    if (all) {
        Log::WriteNSStringToLog("************All the events are registered for the device [%@]************", {m_uniqueID});
        // Replay looks up each saved event in m_eventList, so it has to come after the
        // registration. Only a full registration does it, because replayEvents discards the saved
        // states when it ends.
        replayEvents();
    }
    return kDMRegistrationSucceeded;
}

// Finishes what a front-panel registration leaves open once the observers are in place: it starts
// the fax action and withdraws scan monitoring that has no destination.
void DMDevice::doPendingTasksInFrontPanelEventRegistration(const std::vector<std::string>& ids) {
    static const std::vector<std::string> panel{"com.orvane.printer.frontpanelevent.scan",
                                                "com.orvane.printer.frontpanelevent.filmscan",
                                                "com.orvane.printer.frontpanelevent.imageunload",
                                                "com.orvane.printer.frontpanelevent.help",
                                                "com.orvane.printer.frontpanelevent.toolbox",
                                                "com.orvane.printer.frontpanelevent.kiosk"};
    std::vector<std::string> named;
    for (const auto& id : ids)
        if (contains(panel, id)) named.push_back(id);
    Log::WriteNSStringToLog("front panel events %@", {stringList(named)});
    const bool fax = contains(ids, kDMFaxArchiveEventID);
    Log::WriteNSStringToLog("fax archive event %@", {fax ? Value(std::string(kDMFaxArchiveEventID)) : Value()});
    // The flag keeps the fax action to one launch. Registering the fax event again does not repeat
    // it until stopMonitoringEvent sets the flag back, either for that event or with the whole
    // monitor.
    if (fax && m_bCanLaunchFaxArchiver) {
        if (eventArbitrator_) {
            Dictionary params{{"model-name", m_identifier ? m_identifier->modelName().value_or("") : std::string()}};
            eventArbitrator_->executeActionForEvent(
                DeviceEvent::eventWithName(std::string(kDMDeviceEventNameFaxUploadToHost), std::string(kDMFaxArchiveActionID), params));
        }
        m_bCanLaunchFaxArchiver = false;
    }
    // Undoes the start that the caller has just made: if the count was 0 before, it went to 1 and
    // returns to 0 here, which detaches the observer. The descriptor itself stays in m_eventList.
    if (contains(ids, kDMScanEventID) && m_scanDestinations.empty())
        if (auto scan = eventObjectForClassID(kDMScanEventID)) stopMonitoringEvent(scan);
}

// Acts only on a request for all events, and only while there is a handle. Since the handle is
// released at the end, a second call returns at once. A request without all set is accepted and
// changes nothing.
int DMDevice::deRegisterEvents(const std::vector<std::string>& requested, bool all) {
    if (!all || !m_identifier) return kDMRegistrationSucceeded;
    Log::WriteNSStringToLog("Whether all event de-registration? %d (0:NO, 1: YES)", {static_cast<std::int64_t>(all)});
    std::vector<std::string> ids = requested;
    for (const auto& id : m_NonAutoMonitoredEventList)
        if (!contains(ids, id)) ids.push_back(id);
    Log::WriteNSStringToLog("Add events that are not auto monitored %@", {stringList(m_NonAutoMonitoredEventList)});
    Log::WriteNSStringToLog("De-Register events for the device [%@]", {m_uniqueID});
    if (!canMonitorScanEvent()) std::erase(ids, std::string(kDMScanEventID));
    for (const auto& id : ids) {
        auto event = eventObjectForClassID(id);
        if (!event) continue;
        stopMonitoringEvent(event);
        // A descriptor that nobody counts any more is dropped. One with interest left stays, but
        // forgets its last value, so an old state is not compared with what comes after the stop.
        if (event->monitoringCount() < 1) std::erase(m_eventList, event);
        else event->setLastValue(std::nullopt, std::nullopt);
    }
    Log::WriteNSStringToLog("************All the events are de registered for the device [%@]************", {m_uniqueID});
    Log::WriteToLog("Now cleanup the ADMStatus cache...");
    // Cleanup comes before the handle is released because stopping events asks
    // canMonitorScanEvent, which answers false without a handle and would then skip resetting the
    // scan state.
    cleanupADMStatusCache();
    m_identifier.reset();
    return kDMRegistrationSucceeded;
}

// Registers every record of the model and the remembered extra events, not a named selection.
// Unlike registerEvents it neither notifies current states nor replays saved ones.
int DMDevice::registerAllEvents() {
    Log::WriteNSStringToLog("Register All Events for device [%@]", {m_uniqueID});
    // Works on a copy, so the extra records appended below do not become part of m_RawEventList.
    Array records = m_RawEventList;
    for (const auto& id : m_NonAutoMonitoredEventList)
        if (auto r = defaultEventInfoForEventID(id)) records.emplace_back(*r);
    std::vector<std::string> frontPanel;
    for (const auto& r : records) {
        const auto* d = r.dictionary();
        if (!d) continue;
        const std::string id = idOf(r);
        if (id == kDMScanEventID && !canMonitorScanEvent()) continue;
        const auto kind = eventTypeForEventInfo(*d);
        // Kinds other than status (1) and front panel (2) are skipped before a descriptor is made,
        // so startMonitoringEvent is not called for a kind that it would refuse after counting it.
        if (kind != 1 && kind != 2) continue;
        auto event = eventObjectForClassID(id);
        if (!event) {
            event = DMEventFactory::eventWithInfo(*d);
            if (!event) continue;
            m_eventList.push_back(event);
        }
        startMonitoringEvent(event);
        if (kind == 2) frontPanel.push_back(id);
    }
    // Covers models whose records do not include the job event. If the loop has registered it
    // already, the flag is down and this does nothing.
    registerJobEvent();
    doPendingTasksInFrontPanelEventRegistration(frontPanel);
    return kDMRegistrationSucceeded;
}

// Stops each descriptor once and then clears the interfaces. The handle is kept, unlike in
// deRegisterEvents, so events can be registered again on the same object.
int DMDevice::deRegisterAllEvents() {
    Log::WriteNSStringToLog("De register all events for device [%@]", {m_uniqueID});
    // The loop erases from m_eventList, so it walks a copy. The copy also keeps each descriptor
    // alive until its turn is over.
    const auto copy = m_eventList;
    for (const auto& event : copy) {
        if (event->type() != 1 && event->type() != 2) continue;
        stopMonitoringEvent(event);
        if (event->monitoringCount() < 1) std::erase(m_eventList, event);
        else event->setLastValue(std::nullopt, std::nullopt);
    }
    cleanupADMStatusCache();
    return kDMRegistrationSucceeded;
}

int DMDevice::cleanupADMStatusCache() {
    Log::WriteNSStringToLog("cleanupADMStatusCache:: m_bCanMonitorJobEvent %d", {static_cast<std::int64_t>(m_bCanMonitorJobEvent)});
    // A lowered flag means that the job event is being observed. It is stopped first, while the
    // front-panel monitor and its entries still exist, so that stopMonitoringEvent can detach it
    // properly and raise the flag again.
    if (!m_bCanMonitorJobEvent)
        if (auto job = eventObjectForClassID(kDMJobEventID)) {
            stopMonitoringEvent(job);
            if (job->monitoringCount() < 1) std::erase(m_eventList, job);
        }
    auto self = shared_from_this();
    for (auto& [name, status] : m_ADMStatusCache) {
        status->removeObserver(self);
        status->removeFromRunLoop(currentLoop(), platform::kDefaultRunLoopMode);
        status->invalidate();
    }
    m_ADMStatusCache.clear();
    // Has to be emptied together with the interfaces. A leftover entry would be counted by
    // canRemoveObserverForStatus, and a later stop of the only real observer would then find two
    // entries and keep the interface open.
    m_monitoredStatusList.clear();
    if (m_FrontPanelEventMonitor) {
        m_FrontPanelEventMonitor->removeObserver(self);
        m_FrontPanelEventMonitor->removeFromRunLoop(currentLoop(), platform::kDefaultRunLoopMode);
        m_FrontPanelEventMonitor->invalidate();
    }
    m_FrontPanelEventMonitor.reset();
    eventArbitrator_.reset();
    // An empty name makes frontPanelEventObserverHostName read the system's host name again on its
    // next call.
    m_observerHostName.clear();
    m_RetryTimerInterval = 0;
    return kDMRegistrationSucceeded;
}

// ---- front panel and host name ----

bool DMDevice::canHandleFrontPanelEvent(const Dictionary& properties) const {
    const Value* io = properties.find(kDMDeviceEventIOTypeKey);
    const bool networkTrap = io && io->string() && *io->string() == kDMDeviceEventIOTypeNetwork;
    const bool usb = m_identifier && m_identifier->connectivityType() == kQzConnectivityUSB;
    Log::WriteNSStringToLog("Is network device? : [%d] ::::: Or network trap? : [%d]. (1: YES; 0:NO)",
                            {static_cast<std::int64_t>(!usb), static_cast<std::int64_t>(networkTrap)});
    // Decides whether a front-panel event is meant for this computer. A USB device is accepted
    // outright unless the event came as a network trap. Otherwise the first available evidence
    // decides: the host name, then the IP address. A host name that differs ends the matter, even
    // if the address would match. With neither, USB is accepted and network is refused, so a
    // network trap on a USB device that names no target is still handled.
    bool handle = false;
    if (usb && !networkTrap) {
        handle = true;
    } else if (const Value* host = properties.find(kDMDeviceEventHostnameKey); host && host->string()) {
        Log::WriteNSStringToLog("Comparing the host name got from STM/System : [%@] with Device's target host [%@]",
                                {*host->string(), m_observerHostName});
        // The comparison is exact, including upper and lower case.
        handle = *host->string() == m_observerHostName;
    } else if (const Value* ip = properties.find(kDMDeviceEventIPAddressKey); ip && ip->string() && primaryIPv4Address()) {
        handle = *ip->string() == *primaryIPv4Address();
    } else {
        handle = usb;
    }
    Log::WriteNSStringToLog("Should handle front panel event? : %d (0: NO; 1: YES)", {static_cast<std::int64_t>(handle)});
    return handle;
}

// Without a monitor there is nothing to acknowledge to. A failed acknowledgement is only logged;
// the caller learns nothing of it.
void DMDevice::acknowledgeActionEvent(const std::shared_ptr<IDMDeviceEvent>& event, ADMDeviceEventMonitor* monitor) {
    if (!monitor) return;
    platform::Error error;
    const bool ok = monitor->acknowledgeEvent(event, &error);
    Log::WriteNSStringToLog("Is action event acknowledged? %d (0:NO, 1:YES) :: Error in acknowledging the action event %@",
                            {static_cast<std::int64_t>(ok), ok ? Value() : Value(error.localizedDescription())});
}

void DMDevice::getWarrantyData() {
    Log::WriteNSStringToLog("Read the warranty data for device [%@]", {m_uniqueID});
    // Reads only an interface that is already cached. Opening one would wait for the device, and
    // registerFrontPanelEvent calls this while startMonitoringEvent holds mTrapsLock. Without a
    // cached supplies status a null value is logged.
    auto supplies = cachedStatusForInterface("ADMSuppliesStatus");
    const Value warranty = supplies ? supplies->valueForFeature(kDMSupplyFeature, "warranty") : Value();
    Log::WriteNSStringToLog("******** Cached Warranty data is [%@] ********", {warranty});
}

// The name is read once and then kept, so a changed system name shows up only through
// handleHostNameChange or after a cleanup has emptied the field.
std::string DMDevice::frontPanelEventObserverHostName() {
    if (m_observerHostName.empty()) m_observerHostName = platform::system::HostNames::localHostName();
    return m_observerHostName;
}

void DMDevice::handleHostNameChange(const std::string& newHostName) {
    if (!m_identifier) return;
    Log::WriteToLog("SSM device. So change the scan host name and fax upload host name (if applicable)");
    Dictionary details{{"Previous Host Name", frontPanelEventObserverHostName()},
                       {"New Host Name", newHostName},
                       {"Device ServiceInfo", m_identifier->deviceURI().value_or("")}};
    DMArchiveHostNameModifier::changeFaxArchiveHostName(details);
    // Set last, because the details above still need the old value as the previous host name.
    m_observerHostName = newHostName;
}

// Returns the scan state to its starting point: no destinations, no stored error and status 5.
// With the error gone, handleScanSubscriptionStatusRequest reports the host as subscribed again.
void DMDevice::resetScanHostState() {
    m_bCanDownloadScanLink = true;
    m_scanDestinations.clear();
    m_scanSubscriptionStatus = 5;
    m_lastSubscriptionError.reset();
}

// Has the same effect as resetScanHostState: the destinations held in this object are cleared.
void DMDevice::preserveScanHostDestinationsOnDevice() { resetScanHostState(); }

void DMDevice::handleScanSubscriptionStatusRequest(bool request) {
    if (!request) return;
    Log::WriteToLog("SSM device. So handle get scan subscription status request from the SSM");
    Log::WriteNSStringToLog("Last Error on scan subscription %@",
                            {m_lastSubscriptionError ? Value(m_lastSubscriptionError->localizedDescription()) : Value()});
    Dictionary info{{"ScanHostSubscriptionStatus", m_scanSubscriptionStatus}};
    // An error counts as a failure only while no destination is left. With an error stored but one
    // destination present, the reply still says subscribed and carries no error fields.
    const bool failed = m_lastSubscriptionError && m_scanDestinations.empty();
    info.set("IsScanHostSubscribed", !failed);
    if (failed) {
        info.set("ScanSubscriptionErrorCode", m_lastSubscriptionError->code());
        info.set("ScanSubscriptionErrorDescription", Value(m_lastSubscriptionError->userInfo()));
    }
    // The device's unique ID is part of the notification name, so a listener hears only the device
    // it asked about.
    DMNotificationHelper::postDistributedNotificationName(std::string(kSSMScanSubscriptionResponse) + m_uniqueID, "", info);
}

// ---- alert monitoring ----

std::shared_ptr<DMProductStatusAlertMonitor> DMDevice::alertMonitor() {
    // Creates the monitor on first use and keeps it. Without an installed maker, or if the maker
    // returns null, the result is null and the next call tries again.
    if (productStatusAlertMonitor_) return productStatusAlertMonitor_;
    DMProductStatusAlertMonitorMaker maker;
    {
        std::lock_guard hold(g_makerLock);
        maker = alertMonitorMaker();
    }
    if (maker) productStatusAlertMonitor_ = maker(serviceInfo(), m_uniqueID);
    return productStatusAlertMonitor_;
}

void DMDevice::startAlertsMonitoring(const std::vector<std::string>& alertIDs,
                                     const std::shared_ptr<DMProductStatusAlertObserver>& observer,
                                     const std::shared_ptr<platform::DispatchQueue>& queue) {
    // Adding an observer is what brings the monitor into being; the stop and restart methods below
    // act only on one that already exists.
    if (auto m = alertMonitor()) m->addObserver(observer, queue, alertIDs);
}

void DMDevice::stopAlertsMonitoringForObserver(const std::shared_ptr<DMProductStatusAlertObserver>& observer) {
    // The monitor is kept even after its last observer leaves, so isActive still counts it.
    // stopAlertsMonitoring is the call that gives it up.
    if (productStatusAlertMonitor_) productStatusAlertMonitor_->removeObserver(observer);
}

void DMDevice::stopAlertsMonitoring() {
    if (productStatusAlertMonitor_) productStatusAlertMonitor_->removeAllObservers();
    productStatusAlertMonitor_.reset();
}

void DMDevice::restartAlertsMonitoringWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    if (productStatusAlertMonitor_) productStatusAlertMonitor_->restartAlertsMonitoringWithServiceInfo(record);
}

// ---- supply states across a stop ----

void DMDevice::cacheCurrentStatusOfPlayBackEvents() {
    // An empty list differs from no list: it tells replayEvents that a snapshot was taken, even if
    // no event qualifies. A new snapshot replaces the previous one.
    m_PlayBackEvents = std::vector<std::shared_ptr<DMEvent>>{};
    Log::WriteToLog("Cache current status of supply related events…");
    Log::WriteNSStringToLog("Non auto monitored events are [%@]", {stringList(m_NonAutoMonitoredEventList)});
    auto supplyProperty = [](const std::string& p) {
        return p == kDMSupplyStateProp || p == kDMSupplySubstateProp || p == kDMSupplyAdditionalInkLevelInfoProp;
    };
    for (const auto& id : m_NonAutoMonitoredEventList) {
        auto e = eventObjectForClassID(id);
        if (e && e->feature() == kDMSupplyFeature && supplyProperty(e->property())) {
            Log::WriteNSStringToLog("Cached non auto monitored supply event [%@]", {id});
            // Keeps the live descriptor itself, not a copy. Once deregistration has dropped it
            // from m_eventList, it survives here with its last values, while a later registration
            // makes a new object to compare with. The snapshot must therefore be taken before the
            // events are deregistered.
            m_PlayBackEvents->push_back(e);
        }
    }
    for (const auto& r : m_RawEventList) {
        const auto* d = r.dictionary();
        if (!d) continue;
        const Value* f = d->find(kQzEventInfoFeatureKey);
        const Value* p = d->find(kQzEventInfoPropertyKey);
        if (!f || f->stringOr() != kDMSupplyFeature || !p || !supplyProperty(p->stringOr())) continue;
        // Raw records get a separate descriptor whose value is saved on the spot. This needs the
        // status interface still in the cache, which is another reason to run before
        // cleanupADMStatusCache.
        auto e = DMEventFactory::eventWithInfo(*d);
        if (!e) continue;
        m_PlayBackEvents->push_back(e);
        saveCurrentValueOfEvent(e, cachedStatusForInterface(e->interface()).get());
    }
}

// Compares the saved supply states with the current ones and posts the differences in a single
// notification. Saved events that were not registered again are skipped, and nothing is posted
// when no entry results.
void DMDevice::replayEvents() {
    if (!m_PlayBackEvents) return;
    Array entries;
    for (const auto& p : *m_PlayBackEvents) {
        auto e = eventObjectForClassID(p->identifier());
        if (!e) continue;
        // A supplies event is compared once for each supply identifier, for instance four times
        // with four cartridges. Other interfaces get a single pass.
        std::vector<std::optional<std::string>> ids;
        if (e->interface() == "ADMSuppliesStatus")
            for (const auto& s : m_suppliesIdentifiers) ids.emplace_back(s);
        else
            ids.emplace_back(std::string());
        auto supplies = cachedStatusForInterface("ADMSuppliesStatus");
        for (const auto& id : ids) {
            const Value cur = e->lastValueOfIdentifier(id);
            const Value old = p->lastValueOfIdentifier(id);
            // A missing or non-boolean value counts as not true here; the missing case is told
            // apart again further down.
            const bool curYes = cur.isBool() && cur.toBool();
            const bool oldYes = old.isBool() && old.toBool();
            const std::string eid = e->identifier();
            if (eid == "com.orvane.printer.state.supply.status.installed" ||
                eid == "com.orvane.printer.state.supply.installed.any") {
                // The two installed events are reported if either side was true, and they carry
                // only the new value. A supply that was installed before and is gone now, old true
                // and current false, is therefore still reported.
                if (curYes || oldYes) {
                    Dictionary entry{{std::string(kEventClassIDKey), eid}};
                    if (!cur.isNull()) entry.set(std::string(QzDeviceMonitoringValueNewKey), cur);
                    entries.emplace_back(std::move(entry));
                }
                continue;
            }
            // The other states are posted only when they have just become true. Old false and
            // current true gives an entry; true and true, true and false, or a value missing on
            // either side gives none.
            if (cur.isNull() || old.isNull() || !curYes || oldYes) continue;
            Dictionary details{{std::string(kIsSetupAssistantRunning), m_bIsSetupAssistantRunning}};
            if (e->interface() == "ADMSuppliesStatus") addSupplyDetails(details, *e, id, supplies, false);
            Dictionary entry{{std::string(kEventClassIDKey), eid},
                             {std::string(QzDeviceMonitoringValueNewKey), cur},
                             {std::string(QzDeviceMonitoringValueOldKey), old},
                             {std::string(QzDeviceMonitoringValueConnectionKey), true}};
            if (!details.empty()) entry.set(std::string(QzDeviceMonitoringAdditionalEventDetailsKey), Value(details));
            entries.emplace_back(std::move(entry));
        }
    }
    if (!entries.empty()) {
        Log::WriteToLog("Replay supply related events if any…");
        DMNotificationHelper::postDistributedNotificationName(QzEventStatusUpdatedNotificationName(m_uniqueID), "",
                                                              Dictionary{{std::string(kEventsStatusList), Value(entries)}});
    }
    // The snapshot is used up whether or not anything was posted, so a later full registration
    // does not replay the same states again.
    m_PlayBackEvents.reset();
}
