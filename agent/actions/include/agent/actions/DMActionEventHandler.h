// The front-panel action handlers: each takes one front-panel event of a device and starts
// what the user asked for on the computer (unload application, help, utility, photo studio).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/DMEventHandler.h"
#include "agent/devices/QzDevice.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// The interface name the event observers look handlers up under in platform::ClassRegistry.
inline constexpr std::string_view kDMActionEventHandlerInterface = kDMEventHandlerInterface;

// Agent settings (defaults domain "com.orvane.devicemonitor") read by the action handlers.
inline constexpr std::string_view kDMActionDefaultsDomain = "com.orvane.devicemonitor";
inline constexpr std::string_view kDMUtilityLauncherKey = "UtilityLauncherPath";        // toolbox launcher
inline constexpr std::string_view kDMImageCaptureApplicationKey = "ImageCaptureApplication";  // desktop id or path
inline constexpr std::string_view kDMPhotoApplicationKey = "PhotoApplication";              // desktop id or path
// The utility launcher in the installation's libexec folder (qx90-utility-launcher).
std::string DMDefaultUtilityLauncher();
inline constexpr std::string_view kDMDefaultImageCaptureApplication = "com.orvane.ImageCapture.desktop";
inline constexpr std::string_view kDMDefaultPhotoApplication = "com.orvane.GlimmerlyStudio.desktop";

// What the handlers ask of the desktop; replaced in tests. Each function may be empty
// (the platform's own service is used then).
struct DMActionServices {
    // Starts an application by path or desktop id, falling back to identifier; true when started.
    std::function<bool(const std::string& path, const std::string& identifier)> launchApplication;
    std::function<bool(const std::string& url)> openURL;
};
void DMSetActionServices(DMActionServices services);

// Contract:
// - A handler lives for one event: made by class name, initWithDevice once, handleEvent
//   once, released. It runs on the dispatch thread of its event and blocks it while a
//   share is mounted or the launcher runs.
// - Every subclass handles only its own front-panel event names (kDMDeviceEventNameKey of
//   the details) and ignores every other name.
class DMActionEventHandler : public DMEventHandler {
public:
    // False (and nothing kept) without a device handle or without details (an empty
    // dictionary: the observer passes no details as none). The signature is the event
    // handlers' contract, so the observers make these like any other handler.
    bool initWithDevice(const std::shared_ptr<QzDevice>& device, const std::string& eventID,
                                const platform::Dictionary& eventDetails, const platform::Dictionary& sxcfEventDetails) override;
    void handleEvent() override;

    const platform::Dictionary& parsedEventDetails() const { return m_ParsedEventDetails; }

protected:
    // The front-panel event's name, "" when the details have none.
    std::string eventName() const;

    platform::Dictionary m_ParsedEventDetails;
    std::shared_ptr<QzDevice> m_DeviceID;
    std::string m_DeviceEvent;
    platform::Dictionary m_EventDetailsFromSxCF;
};

class DMImageUnloadEventHandler : public DMActionEventHandler {
public:
    void handleEvent() override;
    // 0 when handled (the unload application then starts); -98 without a device.
    std::int64_t handleImageUnloadEvent();
    // -98 without a device, else 0; volumeName gets the share's volume name when known.
    std::int64_t mountNetworkVolumeForDevice(const std::shared_ptr<QzDevice>& device, std::string* volumeName);
    void launchUnloadApplicationForDevice(const std::shared_ptr<QzDevice>& device);
    // The mount error of the last mountNetworkVolumeForDevice (code 0 when none).
    std::int64_t lastMountErrorCode() const { return lastMountErrorCode_; }

private:
    std::int64_t lastMountErrorCode_ = 0;
};

class DMHelpEventHandler : public DMActionEventHandler {
public:
    void handleEvent() override;
    void doLaunchHelp();
    // Every "file:///" of entry (any case) as "help:///".
    static std::string helpURLForEntry(const std::string& entry);
};

class DMToolBoxEventHandler : public DMActionEventHandler {
public:
    void handleEvent() override;
    // Runs the utility launcher with "-uri" and the device URI and waits for it; 0.
    std::int64_t doLaunchToolBox();
    // The launcher's exit status of the last run, none before one ran.
    std::optional<int> lastLauncherStatus() const { return lastLauncherStatus_; }

private:
    std::optional<int> lastLauncherStatus_;
};

class DMKioskEventHandler : public DMActionEventHandler {
public:
    void handleEvent() override;
    std::int64_t handleKioskButtonEvent();
};

class DMSendoraEventHandler : public DMActionEventHandler {
public:
    void handleEvent() override;
};

class DMPhotoDeleteEventHandler : public DMActionEventHandler {
public:
    void handleEvent() override;
};

class DMCopyAndPTPEventHandler : public DMActionEventHandler {
public:
    void handleEvent() override;
    std::int64_t handleFrontPanelCopy() { return 0; }
    std::int64_t handlePTPDisconnect() { return 0; }
};

// The base of the scan handlers the model data names; the agent has no scan handler of its own.
class DMScanEventHandler : public DMActionEventHandler {
public:
    void handleEvent() override;
    virtual std::int64_t doFrontPanelScan();
    virtual std::int64_t doFrontPanelFilmScan();
};

// Registers the classes above in platform::ClassRegistry under their own names, each
// conforming to kDMActionEventHandlerInterface. Safe to call more than once.
void DMRegisterActionEventHandlerClasses();
