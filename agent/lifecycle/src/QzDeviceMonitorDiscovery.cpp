// Discovery, registration and the distributed requests subscribers send to the agent.
#include <unistd.h>

#include <algorithm>
#include <random>

#include "agent/devices/DMDeviceDateHelper.h"
#include "agent/devices/DeviceServiceInfoImplementation.h"
#include "agent/devices/QzDeviceManager.h"
#include "agent/lifecycle/QzDeviceMonitor.h"
#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DMEventManager.h"
#include "agent/monitor/DMNotificationHelper.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMCoreFactory.h"
#include "monitoring-common/QzAPrefrence.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

namespace agent {

using platform::Array;
using platform::Dictionary;
using platform::RunLoop;
using platform::Value;

namespace {

// Feature names as they stand in the store's sets of monitored features. This one is treated apart
// throughout: on USB it counts only while the agent itself watches the scan button at that
// location.
constexpr std::string_view kScanToComputer = "scanToComputerSettings";
constexpr std::string_view kProductResearch = "productResearchSettings";
constexpr std::string_view kSelfProbeName = "com.orvane.devicemonitor.SenderProbe";

// An absent key and a value of another type both give nullopt. An empty string is still returned
// as a value, so a caller that cannot use one has to test for it.
std::optional<std::string> stringAt(const Dictionary& info, std::string_view key) {
    const Value* v = info.find(std::string(key));
    if (!v || !v->isString()) return std::nullopt;
    return v->stringOr();
}

std::vector<std::string> toVector(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 may have. The change is made byte by byte.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// Turns a raw bus message into a typed request without touching the monitor's state. A name that
// matches no branch returns early with the default kind and just the user info filled in.
QzAgentRequest decodeAgentRequest(const std::string& name, const Dictionary& info, bool ownSender) {
    QzAgentRequest r;
    r.userInfo = info;
    if (name == kMsg_AddEventObserver)
        r.kind = QzAgentRequest::Kind::AddEventObserver;
    else if (name == kMsg_RemoveEventObserver)
        r.kind = QzAgentRequest::Kind::RemoveEventObserver;
    else if (name == kMsg_ProbeDevice)
        r.kind = QzAgentRequest::Kind::ProbeDevice;
    else if (name == kQzComputerNameModifiedNotification)
        r.kind = QzAgentRequest::Kind::HostNameChanged;
    else if (name == kQzNetworkedDevicesNotification)
        r.kind = QzAgentRequest::Kind::NetworkDeviceList;
    else
        return r;
    // The event IDs may come as one string or as an array. Entries that are not strings are
    // skipped, so ["a", 3, "b"] gives "a" and "b"; a missing key or another type leaves the list
    // empty.
    if (const Value* ids = info.find(std::string(kEventClassIDKey))) {
        if (ids->isString()) {
            r.eventIDs.push_back(ids->stringOr());
        } else if (const Array* list = ids->array()) {
            for (const Value& v : *list)
                if (v.isString()) r.eventIDs.push_back(v.stringOr());
        }
    }
    // "Context Info" is only a claim; the agent's own connection must have sent it too.
    const auto context = stringAt(info, kContextInfoKey);
    r.allEvents = ownSender && context && *context == QzDeviceMonitorNotificationCenter::mainBundleIdentifier();
    r.serialNumber = stringAt(info, kDeviceUniqueIDKey);
    r.deviceURI = stringAt(info, kDeviceURIKey);
    r.modelName = stringAt(info, kWZTUserInfoDeviceModelNameKey);
    r.newHostName = stringAt(info, "New Host Name");
    // An empty serial number is made to look missing because the handlers test just for presence.
    // Otherwise it would be looked up, and perhaps stored, in registered_ under an empty key.
    if (r.serialNumber && r.serialNumber->empty()) r.serialNumber.reset();
    return r;
}

// ---- discovery ----

void QzDeviceMonitor::startDeviceDiscovery() {
    // The environment can supply its own discovery; otherwise the data channel factory serves as
    // one. If neither gives an object, discovery is left off without an error.
    discoveryProvider_ = environment_.newDiscovery ? environment_.newDiscovery()
                                                   : std::shared_ptr<ADMDiscovery>(ADMCoreFactory::newDataChannelFactory());
    if (!discoveryProvider_) return;
    // The USB location is the key under which discoveryDidFindService files a USB device. A USB
    // record without it is ignored there, so this must be asked for before discovery is scheduled.
    discoveryProvider_->setParametersToResolve(std::vector<std::string>{std::string(kUSBLocationIDParam)},
                                               kUSBConnectionType);
    // With the serial number in the network record, discoveryDidFindService can go straight to the
    // settings instead of querying the device first.
    discoveryProvider_->setParametersToResolve(std::vector<std::string>{std::string(kSerialNumberParam)},
                                               kRendezvousConnectionType);
    discoveryProvider_->setParameters(Dictionary{{std::string(kDMSkipReachabilityCheckProp), Value(true)}});
    // The provider gets a weak reference, so it does not keep the monitor alive. The delegate and
    // run loop are set before scheduling, so the first results already have somewhere to go.
    discoveryProvider_->setDelegate(weak_from_this());
    discoveryProvider_->scheduleInRunLoop(RunLoop::main(), platform::kDefaultRunLoopMode);
    const std::vector<std::string> types{std::string(kUSBConnectionType), std::string(kRendezvousConnectionType)};
    // The factory can also be narrowed to the print channel. Any other discovery takes the
    // connection types alone.
    if (auto factory = std::dynamic_pointer_cast<ADMDataChannelFactory>(discoveryProvider_))
        factory->scheduleDiscoveryForConnectionTypes(types, {std::string(kDMPrintChannelName)});
    else
        discoveryProvider_->scheduleDiscoveryForConnectionTypes(types);
}

// The connection state and scan timers are cleared before the provider is tested, so they go even
// when no discovery was made. Entries in registered_ stay. Serial lookups still under way find
// connected_ without their handle and give up.
void QzDeviceMonitor::stopDeviceDiscovery() {
    connected_.clear();
    scanButtonOverUSB_.clear();
    for (auto& [location, timer] : scanTimers_) timer->invalidate();
    scanTimers_.clear();
    scanTimerSerials_.clear();
    stopScannerBrowser();
    if (!discoveryProvider_) return;
    discoveryProvider_->stop();
    discoveryProvider_->removeFromRunLoop(RunLoop::main(), platform::kDefaultRunLoopMode);
    discoveryProvider_->setDelegate({});
    discoveryProvider_.reset();
}

// Emptying connected_ and beginning again makes devices that are already attached come through
// discoveryDidFindService once more, where they are matched with the current settings.
void QzDeviceMonitor::restartDeviceDiscovery() {
    if (!monitoringRunning_) return;
    stopDeviceDiscovery();
    startDeviceDiscovery();
}

// Gives nullopt for a missing handle, missing parameters or a location that is not a number.
// Callers also use the result to tell USB from network handles, since the scan button rules depend
// on a location.
std::optional<std::int64_t> QzDeviceMonitor::usbLocation(const std::shared_ptr<QzDevice>& handle) const {
    if (!handle) return std::nullopt;
    auto params = handle->connectionParameters();
    if (!params) return std::nullopt;
    const Value* v = params->find(std::string(kUSBLocationIDParam));
    if (!v || !v->isNumber()) return std::nullopt;
    return v->toInt(0);
}

// Files the new connection in connected_, then finds its serial number, then matches it with the
// settings. USB connections are keyed by location number and others by URI, so both kinds share
// one map without clashing.
void QzDeviceMonitor::discoveryDidFindService(const std::shared_ptr<ADMDiscovery>&,
                                              const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return;
    const std::string uri = record->uri().value_or("");
    log("Connected device...[" + uri + "]");
    const bool usb = record->connectionType() == std::string(kUSBConnectionType);
    const auto params = record->connectionParams();
    ConnectedKey key;
    bool hasSerial = false;
    if (usb) {
        const Value* loc = params ? params->find(std::string(kUSBLocationIDParam)) : nullptr;
        // Scan timers, watched buttons and the removal path all work by location, so a USB record
        // without one could not be followed.
        if (!loc || !loc->isNumber()) return;
        key = loc->toInt(0);
    } else {
        key = uri;
        const Value* sn = params ? params->find(std::string(kSerialNumberParam)) : nullptr;
        hasSerial = sn && sn->isString() && !sn->stringOr().empty();
    }
    std::shared_ptr<QzDevice> handle = environment_.makeHandle
                                           ? environment_.makeHandle(record)
                                           : std::shared_ptr<QzDevice>(DeviceServiceInfoImplementation::initWithService(record));
    if (!handle) return;
    // A later connection at the same key replaces the earlier handle. A lookup still running for
    // the old one notices this by comparing handles.
    connected_[key] = handle;
    // The network record already named a serial number, so no query is needed and the settings are
    // resolved at once.
    if (!usb && hasSerial) {
        resolveSettingsForDevice(handle);
        return;
    }
    // The serial number may need a device query: off the main thread.
    std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
    platform::DispatchQueue::global()->async([weak, handle, key, usb] {
        auto serial = handle->serialNumber();
        // The result returns to the main run loop, where discovery and the scan timers also run,
        // before connected_ is touched. The weak reference is locked there because the monitor may
        // have gone during the query.
        RunLoop::main()->perform([weak, handle, key, usb, serial] {
            auto self = weak.lock();
            if (!self) return;
            if (!serial) {
                self->connected_.erase(key);
                return;
            }
            auto it = self->connected_.find(key);
            // The device may have been unplugged, or unplugged and replaced, during the query.
            // Comparing the handle as well as the key keeps a late answer from registering a
            // connection that has ended.
            if (it == self->connected_.end() || it->second != handle) return;
            // This comes before the scan button decision. A USB device whose sole feature is scan
            // to computer is held back here, and decideScanButton or its timeout resolves it again
            // once the agent has the button.
            self->resolveSettingsForDevice(handle);
            if (!usb) return;
            auto features = self->store_->serialNumberToMonitoredFeaturesMap.find(*serial);
            if (features == self->store_->serialNumberToMonitoredFeaturesMap.end() ||
                !features->second.count(std::string(kScanToComputer)))
                return;
            // The key holds a number here because the USB branch above set it, so std::get cannot
            // throw.
            self->decideScanButton(std::get<std::int64_t>(key), *serial, handle);
        });
    });
}

// Removes the timer and the serial number kept for it together, so the two maps stay in step. The
// location is passed by value because one caller hands in the key of the very entry erased here.
// An unknown location does nothing.
void QzDeviceMonitor::dropScanTimer(std::int64_t location) {
    auto it = scanTimers_.find(location);
    if (it == scanTimers_.end()) return;
    it->second->invalidate();
    scanTimers_.erase(it);
    scanTimerSerials_.erase(location);
}

// The browser is needed while a location still has a timer entry or while the agent watches a
// button, since a scanner listed later may change who watches it.
bool QzDeviceMonitor::shouldStopScannerBrowser() const { return scanTimers_.empty() && scanButtonOverUSB_.empty(); }

void QzDeviceMonitor::stopScannerBrowser() {
    if (!scannerBrowser_) return;
    // Dropped, not only stopped: a browser made again at the next need lists afresh.
    scannerBrowser_->setDelegate({});
    scannerBrowser_->stop();
    scannerBrowser_.reset();
}

void QzDeviceMonitor::stopScannerBrowserIfNotNeeded() {
    if (scannerBrowser_ && scannerBrowser_->isBrowsing() && shouldStopScannerBrowser()) stopScannerBrowser();
}

// A handler from the environment takes the place of the connection's call; with neither present
// the request is dropped.
void QzDeviceMonitor::disableScanningToComputer(const std::string& serial) {
    if (environment_.disableScanningToComputer)
        environment_.disableScanningToComputer(serial);
    else if (connection_)
        connection_->postDisableScanningToComputerUnlessConfiguredForNetworkConnections(serial);
}

// Who watches the scan button of a USB device whose scan to computer is on: the scanner's
// module when it says so, else the agent. Without the scanner listed yet, the browser gets
// the scan wait's time to show it.
void QzDeviceMonitor::decideScanButton(std::int64_t location, const std::string& serial,
                                       const std::shared_ptr<QzDevice>& handle) {
    // A browser that already lists the scanner allows an answer at once, without starting a timer.
    if (scannerBrowser_) {
        for (const QzScanner& scanner : scannerBrowser_->devices()) {
            if (scanner.usbLocationID != location) continue;
            if (com_qz_ch_moduleMonitorsButtonPress(scanner.device)) {
                disableScanningToComputer(serial);
                stopScannerBrowserIfNotNeeded();
                return;
            }
            // The device was resolved before this decision and left out the button then:
            // resolve or update it now that the agent watches it.
            const bool changed = scanButtonOverUSB_[location] != serial;
            // The comparison above inserts an empty entry for a new location, so a first decision
            // counts as a change and a repeat for the same serial number stops below. The entry is
            // written before the update because eventIDsToMonitorForDevice leaves out scan to
            // computer while the location is absent.
            scanButtonOverUSB_[location] = serial;
            if (!changed) return;
            if (auto device = deviceFromID(serial))
                updateRegisteredEventsForDevice(device);
            else
                resolveSettingsForDevice(handle);
            return;
        }
    }
    // The browser is made at the first need and shared by later locations. If none can be made,
    // the timer below still runs and the agent takes the button when it fires.
    if (!scannerBrowser_) {
        scannerBrowser_ = environment_.newScannerBrowser ? environment_.newScannerBrowser(kQzScannerBrowserLocalScanners)
                                                         : QzUdevScannerBrowserCreate(kQzScannerBrowserLocalScanners);
        if (scannerBrowser_) {
            scannerBrowser_->setDelegate(std::weak_ptr<QzScannerBrowserDelegate>(weak_from_this()));
            scannerBrowser_->start();
        }
    }
    // A location has one timer at most. Without this, replacing the map entry would leave the
    // earlier timer running, and it could fire for a device that is no longer there.
    dropScanTimer(location);
    std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
    // The timer holds the handle itself but the monitor weakly: the device can still be resolved
    // on timeout, while a waiting timer does not prolong the monitor's life.
    auto timer = platform::Timer::createWithDelay(
        platform::TestClock::scaled(platform::secondsToDuration(kQzScanDiscoveryTimeoutSeconds)), false,
        [weak, location, serial, handle](auto&) {
            if (auto me = weak.lock()) me->scanDiscoveryDidTimeOut(location, serial, handle);
        });
    RunLoop::main()->addTimer(timer, platform::kCommonRunLoopModes);
    scanTimers_[location] = timer;
    scanTimerSerials_[location] = serial;
}

// Settles who watches the button once a scanner appears, whether during the wait, after the
// timeout or for a device registered earlier. Callbacks from a browser other than the current one,
// and scanners without a USB location, are ignored.
void QzDeviceMonitor::deviceBrowserDidAddDevice(QzScannerBrowser& browser, const QzScanner& scanner, bool) {
    if (&browser != scannerBrowser_.get() || !scanner.usbLocationID) return;
    const std::int64_t location = *scanner.usbLocationID;
    std::shared_ptr<QzDevice> handle;
    std::shared_ptr<DMDevice> device;
    std::string serial;
    if (auto timer = scanTimers_.find(location); timer != scanTimers_.end()) {
        // A timer that has fired stays in scanTimers_ but is no longer valid. In that case the
        // timeout may already have registered the device with the button, so it is looked up for
        // an update; otherwise the wait simply ends here.
        const bool fired = !timer->second->isValid();
        if (auto c = connected_.find(ConnectedKey(location)); c != connected_.end()) handle = c->second;
        serial = scanTimerSerials_[location];
        if (fired && handle) device = deviceFromID(handle->serialNumber().value_or(serial));
        dropScanTimer(location);
    } else {
        // No timer entry means the location may belong to a device registered earlier. It must sit
        // at this location and still have scan to computer on; if none matches, the scanner is of
        // no interest.
        for (const auto& [sn, d] : registered_) {
            if (usbLocation(d->identifier()) != location) continue;
            auto features = store_->serialNumberToMonitoredFeaturesMap.find(sn);
            if (features == store_->serialNumberToMonitoredFeaturesMap.end() ||
                !features->second.count(std::string(kScanToComputer)))
                continue;
            device = d;
            handle = d->identifier();
            serial = sn;
            break;
        }
        if (!device) return;
    }
    if (serial.empty() && handle) serial = handle->serialNumber().value_or("");
    if (serial.empty()) return;
    // When the module handles button presses, the agent gives up its own watch. The erase reports
    // whether there was one, so the device's events are updated only if something really changed.
    if (com_qz_ch_moduleMonitorsButtonPress(scanner.device)) {
        disableScanningToComputer(serial);
        if (device && scanButtonOverUSB_.erase(location)) updateRegisteredEventsForDevice(device);
    } else {
        const bool changed = scanButtonOverUSB_[location] != serial;
        // As in decideScanButton, the entry is stored before the update so that the event list
        // worked out next includes the scan feature.
        scanButtonOverUSB_[location] = serial;
        if (changed) {
            // A registered device just needs its events updated. One that was held back for want
            // of the button has no entry yet, and is resolved from its handle instead.
            if (!device) device = deviceFromID(serial);
            if (device)
                updateRegisteredEventsForDevice(device);
            else if (handle)
                resolveSettingsForDevice(handle);
        }
    }
    // This runs inside the browser's own callback, so releasing the browser is put off to the next
    // turn of the run loop. The test is repeated there because a new wait or watch may have begun
    // meanwhile.
    if (shouldStopScannerBrowser()) {
        std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
        RunLoop::main()->perform([weak] {
            if (auto self = weak.lock(); self && self->shouldStopScannerBrowser()) self->stopScannerBrowser();
        });
    }
}

void QzDeviceMonitor::scanDiscoveryDidTimeOut(std::int64_t location, const std::string& serial,
                                              const std::shared_ptr<QzDevice>& handle) {
    // No scanner decided the matter in time, so the agent takes the button. The fired timer stays
    // in scanTimers_, which is how deviceBrowserDidAddDevice recognises a scanner that shows up
    // late.
    scanButtonOverUSB_[location] = serial;
    if (auto device = deviceFromID(serial))
        updateRegisteredEventsForDevice(device);
    else
        resolveSettingsForDevice(handle);
}

// Undoes discoveryDidFindService: it finds the handle stored for the connection, clears what is
// kept under its key, then takes the device off that connection.
void QzDeviceMonitor::discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>&,
                                                const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return;
    const std::string uri = record->uri().value_or("");
    log("Disconnected device...[" + uri + "]");
    std::shared_ptr<QzDevice> handle;
    if (record->connectionType() == std::string(kUSBConnectionType)) {
        std::optional<std::int64_t> location;
        auto params = record->connectionParams();
        if (const Value* loc = params ? params->find(std::string(kUSBLocationIDParam)) : nullptr; loc && loc->isNumber())
            location = loc->toInt(0);
        if (location) {
            auto it = connected_.find(ConnectedKey(*location));
            if (it != connected_.end()) handle = it->second;
        } else {
            // A removal record may come without a location. The USB handles are then searched for
            // the same service info, and the location is taken back from the matching key.
            for (auto& [key, h] : connected_)
                if (std::holds_alternative<std::int64_t>(key) && h->serviceInfo() &&
                    h->serviceInfo()->isEqualToServiceInfo(record)) {
                    location = std::get<std::int64_t>(key);
                    handle = h;
                    break;
                }
        }
        if (location) {
            // The local handle was copied first, so it outlives the erased map entry and can still
            // be deregistered below.
            dropScanTimer(*location);
            scanButtonOverUSB_.erase(*location);
            connected_.erase(ConnectedKey(*location));
            stopScannerBrowserIfNotNeeded();
        }
    } else {
        auto it = connected_.find(ConnectedKey(uri));
        if (it != connected_.end()) {
            handle = it->second;
            connected_.erase(it);
        }
    }
    if (!handle) return;
    // The handle leaves the manager first, because doDeregisterDevice asks the manager for another
    // connection to the same device and should not be given the one that just ended.
    QzDeviceManager::sharedDeviceManager().removeDevice(handle);
    doDeregisterDevice(handle);
}

// ---- settings and registration ----

void QzDeviceMonitor::resolveSettingsForDevice(const std::shared_ptr<QzDevice>& handle) {
    // The step from a connected handle to a registered device. It can be called again for the same
    // handle, which the scan button decisions rely on. Without a service, URI or serial number
    // nothing can be matched.
    if (!handle || !handle->serviceInfo()) return;
    const auto uri = handle->deviceURI();
    const auto serial = handle->serialNumber();
    if (!uri || !serial) return;
    auto& monitored = store_->serialNumberToMonitoredFeaturesMap;
    // Older settings are keyed by an identifier drawn from the URI and move to the serial number
    // when the device is first seen. Disabled features go first, then monitored ones are added:
    // {A, B} with A disabled and C monitored becomes {B, C}. A feature in both lists ends up
    // monitored.
    if (store_->hasUnresolvedLegacySettings()) {
        if (auto identifier = deviceURIIdentifier(*uri)) {
            if (auto d = store_->URIIdentifierToDisabledFeaturesMap.find(*identifier);
                d != store_->URIIdentifierToDisabledFeaturesMap.end()) {
                if (auto m = monitored.find(*serial); m != monitored.end()) {
                    for (const auto& f : d->second) m->second.erase(f);
                    // An emptied set is removed with its key, because other code takes an entry in
                    // this map, or the map being non-empty, as a sign that something is monitored.
                    if (m->second.empty()) monitored.erase(m);
                }
                // Each moved entry is erased so that the next connection does not apply it again
                // over newer choices.
                store_->URIIdentifierToDisabledFeaturesMap.erase(d);
            }
            if (auto m = store_->URIIdentifierToMonitoredFeaturesMap.find(*identifier);
                m != store_->URIIdentifierToMonitoredFeaturesMap.end()) {
                monitored[*serial].insert(m->second.begin(), m->second.end());
                store_->URIIdentifierToMonitoredFeaturesMap.erase(m);
            }
            if (connection_) connection_->postResolveLegacySettings(*identifier, *serial);
        }
    }
    auto it = monitored.find(*serial);
    if (it == monitored.end() || it->second.empty()) return;
    if (connection_) connection_->postUpdateURI(*uri, handle->serviceInfo()->modelName(), *serial);
    // A USB device wanted for nothing but its scan button is not registered while the agent does
    // not watch that button. With {scan} alone it stops here; with a second feature it goes on,
    // and eventIDsToMonitorForDevice leaves out the scan events. Network devices have no location
    // and pass.
    if (it->second.size() == 1 && it->second.count(std::string(kScanToComputer))) {
        auto location = usbLocation(handle);
        if (location && !scanButtonOverUSB_.count(*location)) return;
    }
    // The manager's list supplies the other connection that doDeregisterDevice falls back on, so
    // the handle is added even if the device stays on its present one.
    QzDeviceManager::sharedDeviceManager().addDevice(handle);
    doRegisterDevice(handle);
}

std::shared_ptr<DMDevice> QzDeviceMonitor::newDeviceFromQzDevice(const std::shared_ptr<QzDevice>& handle) {
    auto device = DMDevice::initWithDevice(handle);
    if (!device) return nullptr;
    const auto serial = handle->serialNumber().value_or("");
    // Stored under the serial number so that later connections and requests find this same object.
    registered_[serial] = device;
    const auto model = handle->modelName().value_or("");
    // These two models get their date and time set when a device object is first made for them
    // over USB. A later connection for the same object does not repeat it.
    if (handle->connectivityType() == kQzConnectivityUSB &&
        (model == "Quelm 4100 series" || model == "Glimmerly Pro K2200 series")) {
        log("Set date and time to the device.");
        DMDeviceDateHelper::changeDateForDevice(handle->serviceInfo());
    }
    device->setIsSetupAssistantRunning(connection_ && connection_->isSetupRunning());
    // Having no events to monitor is not a failure here: nullopt becomes an empty set and the
    // device is still registered.
    device->setEventIDsToMonitor(eventIDsToMonitorForDevice(handle).value_or(std::set<std::string>{}));
    return device;
}

// Handles three cases: an unknown device gets a new object, an active one may switch to this
// connection, and a known but inactive one is given the handle and started again.
void QzDeviceMonitor::doRegisterDevice(const std::shared_ptr<QzDevice>& handle) {
    const auto serial = handle ? handle->serialNumber() : std::nullopt;
    if (!serial) return;
    auto device = deviceFromID(*serial);
    bool isSwitch = false;
    if (!device) {
        device = newDeviceFromQzDevice(handle);
        if (!device) return;
    } else if (device->isActive()) {
        // An active device keeps its connection when the manager sees no reason to switch and
        // event monitoring is on. If monitoring is off, it takes the new handle whatever the
        // manager's answer.
        if (!QzDeviceManager::shouldSwitchMonitoringFrom(device->identifier(), handle) &&
            device->isEventsMonitoringEnabled())
            return;
        isSwitch = true;
    } else {
        if (device->identifier()) return;
        device->setIdentifier(handle);
    }
    device->setIsEventsMonitoringEnabled(true);
    // A stored snooze is requested again for the device on this connection. A missing value, one
    // that is not an array, or an empty array asks for nothing.
    if (auto snoozed = QzAPrefrence::snoozedEventsForSource(*serial); snoozed && snoozed->array() &&
                                                                      !snoozed->array()->empty())
        requestAction(handle, "com.orvane.printer.state.connection", "com.orvane.devicemonitor.action.alert.snooze",
                      Dictionary{{"serial-number", Value(*serial)}});
    // The switch starts product research and registers the events itself, so the steps below must
    // not run as well.
    if (isSwitch) {
        restartEventsMonitorForDevice(device, handle);
        return;
    }
    startProductResearchMonitoring(device);
    DMEventManager::sharedEventManager().addEventObserversForDevice(device);
}

// Starts the alerts only if a handler is set and the serial number has the product research
// feature. Callers may therefore use it after any registration without testing first.
void QzDeviceMonitor::startProductResearchMonitoring(const std::shared_ptr<DMDevice>& device) {
    if (!distantAlertHandler_ || !device) return;
    auto it = store_->serialNumberToMonitoredFeaturesMap.find(device->uniqueID());
    if (it == store_->serialNumberToMonitoredFeaturesMap.end() || !it->second.count(std::string(kProductResearch)))
        return;
    device->startAlertsMonitoring(toVector(distantAlertIDs_), distantAlertHandler_, nullptr);
}

void QzDeviceMonitor::restartEventsMonitorForDevice(const std::shared_ptr<DMDevice>& device,
                                                    const std::shared_ptr<QzDevice>& handle) {
    log("Monitoring has to be switched to other connection....");
    // Subscribers learn the new URI under a notification name built from the device's unique ID.
    // handleProbeDevice answers in the same form.
    DMNotificationHelper::postDistributedNotificationName(
        QzDeviceIDListNotificationName(device->uniqueID()), "",
        Dictionary{{std::string(kDeviceIDList), Value(Array{Value(handle->deviceURI().value_or(""))})}});
    // Events are deregistered while the device still holds the old handle, then registered on the
    // new one. Setting the handle first would direct the deregistration at the wrong connection.
    device->deRegisterAllEvents();
    device->setIdentifier(handle);
    startProductResearchMonitoring(device);
    device->registerAllEvents();
    DMEventManager::sharedEventManager().updateQzDeviceInNotificationCenterForDevice(device);
}

std::shared_ptr<DMDevice> QzDeviceMonitor::deviceFromID(const std::string& serial) const {
    auto it = registered_.find(serial);
    return it == registered_.end() ? nullptr : it->second;
}

std::shared_ptr<DMDevice> QzDeviceMonitor::deviceFromURI(const std::string& uri) const {
    const std::string wanted = lower(uri);
    for (const auto& [serial, device] : registered_) {
        auto handle = device->identifier();
        if (handle && handle->deviceURI() && lower(*handle->deviceURI()) == wanted) return device;
    }
    return nullptr;
}

void QzDeviceMonitor::doDeregisterDevice(const std::shared_ptr<QzDevice>& handle) {
    auto uri = handle ? handle->deviceURI() : std::nullopt;
    if (!uri) return;
    // The search goes by the handle each device uses now. If the connection that ended was a spare
    // one, no device matches and the active connection is left alone.
    auto device = deviceFromURI(*uri);
    if (!device) return;
    auto next = QzDeviceManager::sharedDeviceManager().nextDeviceForID(device->uniqueID());
    // Another reachable connection to the same device takes over, so a device attached by USB and
    // network goes on being monitored when the cable is pulled.
    if (next && next->isReachable()) {
        restartEventsMonitorForDevice(device, next);
        return;
    }
    log("Device is registered... so de register it now...");
    device->stopAlertsMonitoring();
    DMEventManager::sharedEventManager().removeEventObserversForDevice(device);
    device->setIsEventsMonitoringEnabled(false);
    // The object stays in registered_, so doRegisterDevice finds it again at the next connection;
    // stopMonitoringDeviceWithSerialNumber is what erases it.
    device->deRegisterAllEvents();
}

// Joins the event IDs of the monitored features. The result is nullopt, not an empty set, when
// there is no serial number, no settings or no event left, and callers take that as a sign to stop
// monitoring.
std::optional<std::set<std::string>> QzDeviceMonitor::eventIDsToMonitorForDevice(const std::shared_ptr<QzDevice>& handle) {
    const auto serial = handle ? handle->serialNumber() : std::nullopt;
    if (!serial) return std::nullopt;
    auto it = store_->serialNumberToMonitoredFeaturesMap.find(*serial);
    if (it == store_->serialNumberToMonitoredFeaturesMap.end()) return std::nullopt;
    const auto location = usbLocation(handle);
    std::set<std::string> ids;
    for (const auto& feature : it->second) {
        // For a USB location the agent does not watch, the scan feature adds nothing: {scan,
        // research} then yields the research events alone. A network handle has no location, so
        // its scan feature counts.
        if (feature == kScanToComputer && location && !scanButtonOverUSB_.count(*location)) continue;
        auto f = featureNameToEventIDsMap().find(feature);
        if (f != featureNameToEventIDsMap().end()) ids.insert(f->second.begin(), f->second.end());
    }
    if (ids.empty()) return std::nullopt;
    return ids;
}

// A negative change means a feature was turned off, a positive one that it was turned on, and zero
// just restarts the idle timeout.
void QzDeviceMonitor::noteSettingsDidChange(int change, const std::string& feature, const std::string& serial) {
    // The store has already updated the serial number's set.
    if (change < 0) {
        if (auto device = deviceFromID(serial))
            updateRegisteredEventsForDevice(device);
        else if (!store_->serialNumberToMonitoredFeaturesMap.count(serial))
            stopMonitoringDeviceWithSerialNumber(serial);
    } else if (change == 0) {
        restartIdleTimeout();
    } else {
        // Something is to be monitored again, so a pending idle timeout must not run out.
        if (idleTimeoutTimer_) idleTimeoutTimer_->invalidate();
        idleTimeoutTimer_.reset();
        auto it = store_->serialNumberToMonitoredFeaturesMap.find(serial);
        // The set already holds the new feature, so {A} after turning on A is the first one and
        // {A, B} is not. A device without features was passed over when it was found, and only a
        // fresh discovery brings it round again.
        const bool first = it == store_->serialNumberToMonitoredFeaturesMap.end() ||
                           (it->second.size() == 1 && it->second.count(feature));
        if (monitoringRunning_ && first) restartDeviceDiscovery();
        if (auto device = deviceFromID(serial)) updateRegisteredEventsForDevice(device);
    }
}

bool QzDeviceMonitor::updateRegisteredEventsForDevice(const std::shared_ptr<DMDevice>& device) {
    if (monitoringRunning_) {
        // The released centre's "Remove Event Observer" comes back and re-registers.
        DMEventManager::sharedEventManager().removeEventObserversForDevice(device);
        return true;
    }
    // With monitoring stopped there are no observers to renew, so the event list is replaced
    // directly. Having nothing left to monitor drops the device.
    auto ids = eventIDsToMonitorForDevice(device->identifier());
    if (ids)
        device->setEventIDsToMonitor(*ids);
    else
        stopMonitoringDeviceWithSerialNumber(device->uniqueID());
    return true;
}

void QzDeviceMonitor::stopMonitoringDeviceWithSerialNumber(const std::string& serial) {
    // The idle timeout starts only when no serial number and no older URI entry has monitored
    // features, and not if it is already running.
    if (!idleTimeoutTimer_ && store_->serialNumberToMonitoredFeaturesMap.empty() &&
        store_->URIIdentifierToMonitoredFeaturesMap.empty())
        startIdleTimeout();
    if (monitoringRunning_) {
        auto& cache = QzDeviceManager::sharedDeviceManager();
        // Each handle leaves the manager before the next lookup, which is what ends the loop. With
        // USB and network attached, the first pass may move the device to the other connection;
        // the second removes that too and finds none to fall back on.
        while (auto next = cache.nextDeviceForID(serial)) {
            cache.removeDevice(next);
            doDeregisterDevice(next);
        }
    }
    registered_.erase(serial);
}

// Ends the agent's watch on the scan button for this serial number. A registered device leads to
// its location directly; otherwise the locations still waiting for a scanner are searched.
void QzDeviceMonitor::noteScanningToComputerDisabledForDeviceWithSerialNumber(const std::string& serial) {
    if (auto device = deviceFromID(serial)) {
        if (auto location = usbLocation(device->identifier())) {
            dropScanTimer(*location);
            scanButtonOverUSB_.erase(*location);
        }
    } else {
        for (auto& [location, waitedFor] : scanTimerSerials_) {
            auto timer = scanTimers_.find(location);
            if (waitedFor == serial && timer != scanTimers_.end() && timer->second->isValid()) {
                // This erases the map entry the loop stands on, so the loop must be left at once.
                // Timers that have already fired are not valid and are passed over.
                dropScanTimer(location);
                break;
            }
        }
    }
    stopScannerBrowserIfNotNeeded();
}

// ---- distributed requests ----

void QzDeviceMonitor::learnOwnSenderName() {
    // Our own notices carry our sending connection's unique name: learn it from a probe
    // only this process can word.
    std::random_device rd;
    // Two random numbers and the process ID make up the token the observer listens for. The
    // observer is added before the probe is posted, so the answer cannot be missed.
    selfProbeToken_ = std::to_string(rd()) + "-" + std::to_string(rd()) + "-" + std::to_string(::getpid());
    std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
    selfProbe_ = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        std::string(kSelfProbeName), selfProbeToken_, [weak](const platform::DistributedNotification& n) {
            auto self = weak.lock();
            // The user ID must match as well, so a message from another account cannot set the
            // name that receiveNotification's ownSender flag rests on.
            if (!self || n.senderUID != ::getuid()) return;
            self->ownSenderName_ = n.senderName;
            self->selfProbe_.reset();
        });
    (void)platform::DistributedNotificationCenter::defaultCenter().post(
        kSelfProbeName, selfProbeToken_, Dictionary{}, platform::DistributedNotificationCenter::kDeliverImmediately);
}

void QzDeviceMonitor::subscribeDistributed() {
    if (ownSenderName_.empty()) learnOwnSenderName();
    std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
    for (std::string_view name : {kMsg_ProbeDevice, kQzComputerNameModifiedNotification, kMsg_AddEventObserver,
                                  kMsg_RemoveEventObserver, kQzScanSubscriptionStatusNotification,
                                  kQzNetworkedDevicesNotification}) {
        distributed_.push_back(DMNotificationHelper::addDistributedObserver(
            name, std::nullopt, [weak](const platform::DistributedNotification& n) {
                auto self = weak.lock();
                if (!self) return;
                // Until the probe has come back the learned name is empty. Testing for that keeps
                // an empty sender name from matching, so early requests count as foreign and
                // cannot act on all events.
                const bool own = !self->ownSenderName_.empty() && n.senderName == self->ownSenderName_;
                self->receiveNotification(n.name, n.userInfo, own);
            }));
    }
}

// Decodes once and passes the typed request on. Ignored messages do not replace lastRequest_, so
// it holds the latest request that was recognised.
void QzDeviceMonitor::receiveNotification(const std::string& name, const Dictionary& info, bool ownSender) {
    const QzAgentRequest r = decodeAgentRequest(name, info, ownSender);
    if (r.kind != QzAgentRequest::Kind::Ignored) lastRequest_ = r;
    switch (r.kind) {
        case QzAgentRequest::Kind::AddEventObserver: startEventMonitoring(r); break;
        case QzAgentRequest::Kind::RemoveEventObserver: stopEventMonitoring(r); break;
        case QzAgentRequest::Kind::ProbeDevice: handleProbeDevice(r); break;
        case QzAgentRequest::Kind::HostNameChanged: handleHostNameChangedFromSTM(r); break;
        case QzAgentRequest::Kind::NetworkDeviceList: handleNetworkDeviceListRequest(); break;
        case QzAgentRequest::Kind::Ignored: break;
    }
}

namespace {
std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
    return out;
}
}  // namespace

void QzDeviceMonitor::startEventMonitoring(const QzAgentRequest& r) {
    log("Request is made to start monitoring the event/s [" + joined(r.eventIDs) + "] ");
    if (!r.serialNumber) return;
    auto device = deviceFromID(*r.serialNumber);
    if (!device) {
        // A device not yet registered can be built from the request alone, but that needs a URI.
        // For a known device the serial number is enough.
        if (!r.deviceURI) return;
        // Any program on the bus may name serial numbers: past the bound, no new ones are kept.
        if (registered_.size() >= kMostRegisteredDevices) {
            log("No device object for [" + *r.serialNumber + "]: " + std::to_string(registered_.size()) +
                " devices are registered");
            return;
        }
        auto handle = DeviceServiceInfoImplementation::initWithDeviceURI(*r.deviceURI, r.modelName);
        if (!handle || !handle->isReachable()) return;
        device = DMDevice::initWithDevice(handle);
        if (!device) return;
        // The device is kept under the serial number the request gave, so a later add, remove or
        // probe with the same number finds it. Its handle is not added to the manager here.
        registered_[*r.serialNumber] = device;
        device->setIsSetupAssistantRunning(connection_ && connection_->isSetupRunning());
        device->setEventIDsToMonitor(eventIDsToMonitorForDevice(handle).value_or(std::set<std::string>{}));
    }
    device->registerEvents(r.eventIDs, r.allEvents);
}

void QzDeviceMonitor::stopEventMonitoring(const QzAgentRequest& r) {
    log("Request is made to stop monitoring the event [" + joined(r.eventIDs) + "]");
    if (!r.serialNumber) return;
    auto device = deviceFromID(*r.serialNumber);
    if (!device) return;
    // The handle is held before deregistering because the device may let go of it in that step; it
    // is set again below when monitoring goes on.
    auto kept = device->identifier();
    device->deRegisterEvents(r.eventIDs, r.allEvents);
    // A subscriber's own removal ends here. The rest is for the agent's request for all events,
    // which completes the renewal begun in updateRegisteredEventsForDevice with a freshly computed
    // event list.
    if (!r.allEvents) return;
    auto ids = eventIDsToMonitorForDevice(kept);
    if (ids) {
        // If the connection ended in the meantime the manager no longer has the handle, and
        // registering on it again would revive a device that is gone.
        if (!kept || !QzDeviceManager::sharedDeviceManager().containsDevice(kept)) return;
        device->setEventIDsToMonitor(*ids);
        device->setIdentifier(kept);
        DMEventManager::sharedEventManager().addEventObserversForDevice(device);
        startProductResearchMonitoring(device);
    } else {
        stopMonitoringDeviceWithSerialNumber(*r.serialNumber);
    }
}

// Tells the sender which URI the device is using now. An unknown device, or one without a handle,
// gets no answer.
void QzDeviceMonitor::handleProbeDevice(const QzAgentRequest& r) {
    if (!r.serialNumber) return;
    auto device = deviceFromID(*r.serialNumber);
    auto handle = device ? device->identifier() : nullptr;
    if (!handle) return;
    const auto serial = handle->serialNumber().value_or(*r.serialNumber);
    DMNotificationHelper::postDistributedNotificationName(
        QzDeviceIDListNotificationName(serial), "",
        Dictionary{{std::string(kDeviceIDList), Value(Array{Value(handle->deviceURI().value_or(""))})}});
}

void QzDeviceMonitor::handleHostNameChangedFromSTM(const QzAgentRequest& r) {
    log("Handle Host Name Changed Notification From STM");
    if (!r.deviceURI) return;
    auto device = deviceFromURI(*r.deviceURI);
    if (!device) return;
    device->setFrontPanelEventObserverHostName(r.newHostName);
    // The request is const, so the service entry is added to a copy. It holds the URI as the
    // device's handle spells it, which may differ in case from the one sent.
    Dictionary copy = r.userInfo;
    if (auto handle = device->identifier(); handle && handle->deviceURI())
        copy.set("Device ServiceInfo", Value(*handle->deviceURI()));
    DMArchiveHostNameModifier::changeFaxArchiveHostName(copy);
}

// USB devices and those without an address are left out. The result is posted even when the list
// is empty, so the requester gets an answer either way.
void QzDeviceMonitor::handleNetworkDeviceListRequest() {
    Array addresses;
    for (const auto& [serial, device] : registered_) {
        auto handle = device->identifier();
        if (!handle || handle->connectivityType() == kQzConnectivityUSB) continue;
        if (auto address = handle->deviceIPAddress(); address && !address->empty()) addresses.push_back(Value(*address));
    }
    DMNotificationHelper::postDistributedNotificationName(kQzNetworkedDevicesResultNotification, "",
                                                          Dictionary{{"Devices", Value(std::move(addresses))}});
}

void QzDeviceMonitor::handleHostNameChange(const std::string& localHostName) {
    log("Host name is changed in System Preference");
    // An empty name is ignored so that it is not passed on as the new host name. A real one goes
    // to every registered device, connected or not.
    if (localHostName.empty()) return;
    log("Modified local host name to [" + localHostName + "]");
    for (auto& [serial, device] : registered_) device->handleHostNameChange(localHostName);
}

}  // namespace agent
