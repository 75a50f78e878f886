// DMEventManager and the two observers: one notification centre per monitored device, with
// one observer per monitored event of the model, which run the handler the model data names.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/monitor/QzDeviceHandle.h"
#include "agent/devices/DMEventHandler.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class DMDevice;


// The built-in handler classes, registered once.
void DMRegisterEventHandlerClasses();
// A new handler of the class registered under name (from the program or a loaded bundle).
std::shared_ptr<DMEventHandler> DMMakeEventHandler(const std::string& className);
// Where handler plug-ins (bundles named by model data) are installed; settable for tests.
std::string DMEventHandlerPlugInFolder();
void DMSetEventHandlerPlugInFolder(std::string folder);

// The device handle a centre's observers use; replaced on a connection switch.
class DMObservedDevice {
public:
    explicit DMObservedDevice(std::shared_ptr<QzDevice> d) : device_(std::move(d)) {}
    std::shared_ptr<QzDevice> device() const {
        std::lock_guard hold(lock_);
        return device_;
    }
    void setQzDevice(std::shared_ptr<QzDevice> d) {
        std::lock_guard hold(lock_);
        device_ = std::move(d);
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<QzDevice> device_;
};

class DMAlertEventObserver : public QzDeviceNotificationObserver {
public:
    DMAlertEventObserver(platform::Dictionary eventInfo, std::shared_ptr<DMObservedDevice> device)
        : m_EventInfo(std::move(eventInfo)), device_(std::move(device)) {}
    void observeValueForEvent(const std::string& eventClassID, QzDeviceMonitorNotificationCenter& center,
                              const platform::Dictionary& change, const void* context) override;
    std::optional<std::string> alertEventHandlerClassForEvent(const std::string& eventClassID,
                                                              const std::shared_ptr<QzDevice>& device) const;
    const platform::Dictionary& eventInfo() const { return m_EventInfo; }

private:
    const platform::Dictionary m_EventInfo;
    std::shared_ptr<DMObservedDevice> device_;
    std::mutex m_Lock;  // one genuine-supply handler at a time
};

class DMActionEventObserver : public QzDeviceNotificationObserver {
public:
    DMActionEventObserver(platform::Dictionary eventInfo, std::shared_ptr<DMObservedDevice> device)
        : m_EventInfo(std::move(eventInfo)), device_(std::move(device)) {}
    void observeValueForEvent(const std::string& eventClassID, QzDeviceMonitorNotificationCenter& center,
                              const platform::Dictionary& change, const void* context) override;
    // The handler for the event: a plug-in's principal class or a class by name; none when
    // the name is missing, not a plain name, or names neither.
    std::shared_ptr<DMEventHandler> actionEventHandlerForEvent(const std::string& eventClassID,
                                                               const std::shared_ptr<QzDevice>& device) const;
    const platform::Dictionary& eventInfo() const { return m_EventInfo; }

private:
    const platform::Dictionary m_EventInfo;
    std::shared_ptr<DMObservedDevice> device_;
};

class DMEventManager {
public:
    static DMEventManager& sharedEventManager();

    void addEventObserversForDevice(const std::shared_ptr<DMDevice>& device);
    void removeEventObserversForDevice(const std::shared_ptr<DMDevice>& device);
    bool updateQzDeviceInNotificationCenterForDevice(const std::shared_ptr<DMDevice>& device);
    std::shared_ptr<QzDeviceMonitorNotificationCenter> notificationCenterForDevice(const std::string& serial) const;
    std::vector<std::string> configuredDevices() const;
    void cleanup();

    // What a device's centre was given: (event class identifier, observer) in order.
    std::vector<std::pair<std::string, std::shared_ptr<QzDeviceNotificationObserver>>> observersForDevice(
        const std::string& serial) const;

private:
    DMEventManager() = default;
    struct Entry {
        std::shared_ptr<QzDeviceMonitorNotificationCenter> center;
        std::shared_ptr<DMObservedDevice> device;
        std::vector<std::pair<std::string, std::shared_ptr<QzDeviceNotificationObserver>>> observers;
    };
    std::vector<std::pair<std::string, Entry>> m_NotificationCenterCache;  // main thread only
    const Entry* find(const std::string& serial) const;
};
