// The protocols between the universal monitor, its poller and its alert window.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// What the poller and the checker's callbacks drive of an alert window. Main thread.
class WZTAlertWindowControlling {
public:
    virtual ~WZTAlertWindowControlling() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void updateAlert(const std::vector<std::string>& titles, const std::vector<std::string>& explanations) = 0;
};

// What the poller calls on its host, the monitor. Main thread.
class WZTMonitorHostProtocol {
public:
    virtual ~WZTMonitorHostProtocol() = default;
    virtual void setDeviceState(const std::string& state) = 0;
    virtual void setSuppliesState(const std::string& state) = 0;
    virtual void updateWindowTitle() = 0;
    // The alert window, or null (none configured, or the monitor is paused).
    virtual WZTAlertWindowControlling* alertWindowController() = 0;
    virtual void postDeviceStatusDidChangeNotificationWithUserInfo(const platform::Dictionary& userInfo) = 0;
};

// What the host calls on its poller. Main thread.
class WZTMonitorProtocol {
public:
    virtual ~WZTMonitorProtocol() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isStarted() const = 0;
};
