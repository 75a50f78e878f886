// The front-panel action handlers and their registration by class name.
#include "agent/actions/DMActionEventHandler.h"

#include <chrono>
#include <mutex>

#include "agent/actions/NetworkVolumeManager.h"
#include "DMFrontPanelNames.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Workspace.h"

using platform::Dictionary;
using platform::Value;
using Log = QzDeviceMonitor_ActivityLogger;

namespace {

// Acts on events from a device's front panel: it mounts the memory card's share and starts an
// unload application, opens a help page, runs a utility launcher or starts a photo application.
// The handler classes are registered by name with a factory. A handler needs initWithDevice before
// handleEvent, because the event name is read from the parsed details stored there. Handlers with
// work to do compare that name with the ones they serve and ignore others. Application launches
// and URLs go to the shared gServices hooks when set, otherwise to the platform workspace.
std::mutex gServicesLock;  // guards gServices
DMActionServices gServices;

// Hands out a copy, so the lock is released before a hook runs; a hook may then call
// DMSetActionServices itself without blocking on this non-recursive mutex.
DMActionServices services() {
    std::lock_guard lock(gServicesLock);
    return gServices;
}

// Tries the path first and the identifier second, skipping whichever is empty; with both empty it
// returns false. A hook takes over completely: its false is final and the workspace is not tried.
bool launchApplication(const std::string& path, const std::string& identifier) {
    if (auto hook = services().launchApplication) return hook(path, identifier);
    if (!path.empty() && platform::system::Workspace::launchApplication(path)) return true;
    return !identifier.empty() && platform::system::Workspace::launchApplication(identifier);
}

bool openURL(const std::string& url) {
    if (auto hook = services().openURL) return hook(url);
    return platform::system::Workspace::openURL(url);
}

std::string setting(std::string_view key, std::string_view fallback) {
    platform::UserDefaults defaults{std::string(kDMActionDefaultsDomain)};
    const std::string value = defaults.stringForKey(key);
    return value.empty() ? std::string(fallback) : value;
}

bool nameIs(const std::string& name, std::string_view designed) { return name == designed; }

// The factory makes a new T on each call, so two handlers made by it share no members. T must have
// a default constructor and derive from platform::Object.
template <class T>
void registerHandler(const char* name, const char* superclass) {
    platform::ClassRegistry::shared().registerClass(platform::ClassDescription{
        name, superclass, {std::string(kDMActionEventHandlerInterface)},
        [] { return std::static_pointer_cast<platform::Object>(std::make_shared<T>()); }});
}

}  // namespace

// Replaces all hooks at once; a member left empty brings back the workspace call for that action.
void DMSetActionServices(DMActionServices s) {
    std::lock_guard lock(gServicesLock);
    gServices = std::move(s);
}

bool DMActionEventHandler::initWithDevice(const std::shared_ptr<QzDevice>& device, const std::string& eventID,
                                          const Dictionary& eventDetails, const Dictionary& sxcfEventDetails) {
    Log::WriteNSStringToLog("DMActionEventHandler.... init");
    // A null device or empty details are refused before any field is written. sxcfEventDetails may
    // be empty, as it is stored unchecked.
    if (!device || eventDetails.empty()) return false;
    m_ParsedEventDetails = parsedDictionary(eventDetails);
    m_DeviceID = device;
    m_DeviceEvent = eventID;
    m_EventDetailsFromSxCF = sxcfEventDetails;
    return true;
}

void DMActionEventHandler::handleEvent() { Log::WriteNSStringToLog("This should be implemented by Sub classes."); }

// The name comes from the parsed details, not from the eventID kept in m_DeviceEvent. A missing or
// non-string entry gives an empty string.
std::string DMActionEventHandler::eventName() const {
    const Value* v = m_ParsedEventDetails.find(DMFrontPanelNameText(DMFrontPanelName::EventNameKey));
    return v && v->string() ? *v->string() : std::string();
}

// ---- Image unload ----

void DMImageUnloadEventHandler::handleEvent() {
    if (nameIs(eventName(), DMFrontPanelNameText(DMFrontPanelName::ImageUnload))) handleImageUnloadEvent();
}

// The only result other than 0 is -98 for a null device, so the unload application is also started
// after a mount that failed.
std::int64_t DMImageUnloadEventHandler::handleImageUnloadEvent() {
    Log::WriteNSStringToLog("Device prefers Unload in Vanila flavour.");
    std::string volume;
    const std::int64_t result = mountNetworkVolumeForDevice(m_DeviceID, &volume);
    if (result == 0) launchUnloadApplicationForDevice(m_DeviceID);
    return result;
}

// Returns -98 for a null device and 0 otherwise; how the mount went shows only in
// lastMountErrorCode_, which is reset on entry so that no old code survives. volumeName may be
// null and is written only when the manager knows a name.
std::int64_t DMImageUnloadEventHandler::mountNetworkVolumeForDevice(const std::shared_ptr<QzDevice>& device,
                                                                    std::string* volumeName) {
    lastMountErrorCode_ = 0;
    if (!device) return -98;
    const auto ip = device->deviceIPAddress();
    const auto uri = device->deviceURI();
    const auto model = device->modelName();
    // A network mount needs address, URI and model together; when one is missing, the device is
    // treated like a USB one and the 0 lets the launch go on.
    if (!ip || !uri || !model || device->connectivityType() == kQzConnectivityUSB) {
        Log::WriteNSStringToLog("Device is in USB. Will attempt to launch Unload Application hoping that volume is mounted.\n");
        return 0;
    }
    Log::WriteNSStringToLog("Device is in network. Attempting to mount its volume.\n");
    // Taken before the manager is built, because its constructor may already wait for the address
    // to resolve and that time belongs in the total. The cast below drops fractions, so 2.9
    // seconds are logged as 2.
    const auto start = std::chrono::steady_clock::now();
    NetworkVolumeManager manager(uri, model);
    const bool mounted = manager.mountNetworkVolume();
    // A share that was mounted before is reported through the error code too, because
    // mountNetworkVolume then returns false with kNVMErrorMountedAlready.
    lastMountErrorCode_ = mounted || !manager.lastError() ? 0 : manager.lastError()->code();
    Log::WriteNSStringToLog("error after kSmXServiceMountNetworkVolumeForDevice : %d\n", {lastMountErrorCode_});
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    Log::WriteNSStringToLog("Total time consumed to load the network volume = [%d]",
                            {static_cast<std::int64_t>(seconds.count())});
    if (auto name = manager.volumeName(); name && volumeName) *volumeName = *name;
    return 0;
}

// Starts the model's own unload application if its identifier and path are both known, otherwise
// the configured image capture application. If the model's own one does not start, image capture
// is tried once in its place. The outcome is only logged.
void DMImageUnloadEventHandler::launchUnloadApplicationForDevice(const std::shared_ptr<QzDevice>& device) {
    const auto model = device ? device->modelName() : std::nullopt;
    auto identifier = modelUnloadApplicationIdentifier(model);
    auto path = modelUnloadApplicationPath(model);
    const std::string imageCapture = setting(kDMImageCaptureApplicationKey, kDMDefaultImageCaptureApplication);
    const bool custom = identifier && path;
    if (custom) {
        Log::WriteNSStringToLog("Device has a custom unload app info : Creator %@ Path %@\n", {*identifier, *path});
    } else {
        Log::WriteNSStringToLog("Device do not have a custom unload app info :\n");
        identifier = std::string();
        path = imageCapture;
    }
    if (launchApplication(*path, *identifier)) {
        Log::WriteNSStringToLog("Successfully launched [%@] for image capturing.\n", {*path});
        return;
    }
    // Without a custom application, image capture is what has just failed, so a second try would
    // only repeat it.
    if (!custom) return;
    Log::WriteNSStringToLog("Failed to launch [%@] .\n ", {*path});
    Log::WriteNSStringToLog("Launching Image Capture as a Error Recovery Measure.");
    if (launchApplication(imageCapture, std::string())) {
        Log::WriteNSStringToLog("Successfully launched the image capture.\n");
    } else {
        Log::WriteNSStringToLog("Failed to launch image capture.\n");
    }
}

// ---- Help ----

void DMHelpEventHandler::handleEvent() {
    if (nameIs(eventName(), DMFrontPanelNameText(DMFrontPanelName::Help))) doLaunchHelp();
}

std::string DMHelpEventHandler::helpURLForEntry(const std::string& entry) {
    static constexpr std::string_view from = "file:///";
    std::string out;
    for (std::size_t i = 0; i < entry.size();) {
        // The length test keeps entry[i + k] inside the string: the prefix has 8 characters, so in
        // a 10-character entry no match is tried past index 2.
        bool match = entry.size() - i >= from.size();
        for (std::size_t k = 0; match && k < from.size(); ++k) {
            char c = entry[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == from[k];
        }
        if (match) {
            out += "help:///";
            i += from.size();
        } else {
            out += entry[i++];
        }
    }
    return out;
}

// Looks up the event's application ID in the model's help table and opens the entry found there as
// a help URL. A missing ID, table or entry ends the event without opening anything.
void DMHelpEventHandler::doLaunchHelp() {
    Log::WriteNSStringToLog("inside DMHelpEventHandler %@", {Value(m_ParsedEventDetails)});
    const Value* app = m_ParsedEventDetails.find(DMFrontPanelNameText(DMFrontPanelName::ApplicationIDKey));
    if (!app || !app->string() || app->string()->empty()) return;
    const auto table = modelHelpPaths(m_DeviceID ? m_DeviceID->modelName() : std::nullopt);
    if (!table) {
        Log::WriteNSStringToLog("Loading help file from index [%@]. But Device Help Table returned NULL", {*app});
        return;
    }
    const Value* entry = table->find(*app->string());
    if (!entry || !entry->string()) {
        Log::WriteNSStringToLog("Failed to locate help file for index - [%@]", {*app});
        return;
    }
    const std::string url = helpURLForEntry(*entry->string());
    Log::WriteNSStringToLog("Trying to lauch Help Book : [%@], found in Help Info Dict", {url});
    if (!openURL(url)) Log::WriteNSStringToLog("Help Launch failed \n");
}

// ---- Toolbox ----

std::string DMDefaultUtilityLauncher() { return platform::paths::libexec() + "/qx90-utility-launcher"; }

void DMToolBoxEventHandler::handleEvent() {
    if (nameIs(eventName(), DMFrontPanelNameText(DMFrontPanelName::Toolbox))) doLaunchToolBox();
}

// Blocks until the launcher exits. The return value is 0 in every case; the launcher's own result
// goes to lastLauncherStatus_, which keeps its earlier value when there is no device URI.
std::int64_t DMToolBoxEventHandler::doLaunchToolBox() {
    const auto uri = m_DeviceID ? m_DeviceID->deviceURI() : std::nullopt;
    if (!uri) return 0;
    const std::string launcher = setting(kDMUtilityLauncherKey, DMDefaultUtilityLauncher());
    // One argument vector, no shell: the URI reaches the launcher exactly as it is.
    const std::vector<std::string> argv{launcher, "-uri", *uri};
    // Stays -1 when the launcher cannot be started, and becomes -1 again when waiting yields no
    // status.
    int status = -1;
    if (auto pid = platform::process::spawn(launcher, argv)) status = platform::process::wait(*pid).value_or(-1);
    lastLauncherStatus_ = status;
    Log::WriteNSStringToLog("Sent AE to Tindrel for device : [%@]. AE response : [%d].", {*uri, status});
    Log::WriteNSStringToLog("Tindrel Command : [%@].", {launcher + " -uri " + *uri});
    return 0;
}

// ---- Kiosk ----

void DMKioskEventHandler::handleEvent() {
    if (nameIs(eventName(), DMFrontPanelNameText(DMFrontPanelName::Kiosk))) handleKioskButtonEvent();
}

// The setting is used as a path with no identifier to fall back on, and 0 is returned whether or
// not the launch worked.
std::int64_t DMKioskEventHandler::handleKioskButtonEvent() {
    launchApplication(setting(kDMPhotoApplicationKey, kDMDefaultPhotoApplication), std::string());
    return 0;
}

// ---- Events that need nothing of the computer ----

void DMSendoraEventHandler::handleEvent() {}
// These empty bodies replace the base handleEvent, so the events are accepted without its log line
// about subclasses.
void DMPhotoDeleteEventHandler::handleEvent() {}

void DMCopyAndPTPEventHandler::handleEvent() {
    const std::string name = eventName();
    if (nameIs(name, DMFrontPanelNameText(DMFrontPanelName::Copy))) {
        handleFrontPanelCopy();
    } else if (nameIs(name, DMFrontPanelNameText(DMFrontPanelName::CardDisconnect))) {
        handlePTPDisconnect();
    }
}

// ---- Scan base ----

void DMScanEventHandler::handleEvent() {
    const std::string name = eventName();
    if (nameIs(name, DMFrontPanelNameText(DMFrontPanelName::Scan))) {
        doFrontPanelScan();
    } else if (nameIs(name, DMFrontPanelNameText(DMFrontPanelName::FilmScan))) {
        doFrontPanelFilmScan();
    }
}

std::int64_t DMScanEventHandler::doFrontPanelScan() {
    Log::WriteNSStringToLog("Subclasses should implement their event handling procedure");
    return 0;
}

std::int64_t DMScanEventHandler::doFrontPanelFilmScan() {
    Log::WriteNSStringToLog("Subclasses should implement their event handling procedure");
    return 0;
}

void DMRegisterActionEventHandlerClasses() {
    // Further calls do nothing, so the function may be called again, even from several threads at
    // once, without registering a class twice.
    static std::once_flag once;
    std::call_once(once, [] {
        registerHandler<DMActionEventHandler>("DMActionEventHandler", "");
        registerHandler<DMImageUnloadEventHandler>("DMImageUnloadEventHandler", "DMActionEventHandler");
        registerHandler<DMHelpEventHandler>("DMHelpEventHandler", "DMActionEventHandler");
        registerHandler<DMToolBoxEventHandler>("DMToolBoxEventHandler", "DMActionEventHandler");
        registerHandler<DMKioskEventHandler>("DMKioskEventHandler", "DMActionEventHandler");
        registerHandler<DMSendoraEventHandler>("DMSendoraEventHandler", "DMActionEventHandler");
        registerHandler<DMPhotoDeleteEventHandler>("DMPhotoDeleteEventHandler", "DMActionEventHandler");
        registerHandler<DMCopyAndPTPEventHandler>("DMCopyAndPTPEventHandler", "DMActionEventHandler");
        registerHandler<DMScanEventHandler>("DMScanEventHandler", "DMActionEventHandler");
    });
}

// Registered with the program so the event observers find them by name.
namespace {
// The comma expression runs the registration while globals are initialized and then yields true;
// the bool exists only to carry that call. The registry must therefore be usable that early.
const bool gRegistered = (DMRegisterActionEventHandlerClasses(), true);
}
