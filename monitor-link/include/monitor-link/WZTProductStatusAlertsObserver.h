// WZTProductStatusAlertsObserver: what a program implements to hear of a device's product-status alerts.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

// Contract: device() is one-way: the agent does not wait for it. It runs on the first run
// loop registered with the manager's addRunLoop (the main run loop when none is), in the
// registered modes (the common modes when none is).
class WZTProductStatusAlertsObserver {
public:
    virtual ~WZTProductStatusAlertsObserver() = default;
    // serialNumber: the device; alerts: alert string identifier to the alert's data map
    // (keys kDMMDeviceAlert...Key).
    virtual void device(const std::string& serialNumber, const platform::Dictionary& alerts) = 0;
};

// The selector the agent calls on an observer, and the shape of an observer by reference:
// {"busName": s, "path": s}, the bus name and object path that serve it.
inline constexpr std::string_view kWZTDeviceDidTriggerAlertsSelector = "device:didTriggerAlerts:";
inline constexpr std::string_view kWZTObserverBusNameKey = "busName";
inline constexpr std::string_view kWZTObserverPathKey = "path";
inline constexpr std::string_view kWZTObserverObjectPath = "/com/orvane/devicemonitoring/AlertsObserver";
