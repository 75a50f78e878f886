// DeviceNotificationCenterFactory: the plug-in's device notification centres, one per device.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "event-plugins/kit/QzKitPrefix.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"

// The plug-in's copy of the device notification centre under its prefixed name: the
// monitoring-common centre, linked into each plug-in with its symbols kept local.
using QZKIT_CLASS(DeviceNotificationCenter) = QzDeviceMonitorNotificationCenter;
using DeviceNotificationCenter = QZKIT_CLASS(DeviceNotificationCenter);

// Contract: one factory per plug-in (sharedNotificationCenter), never freed; any thread.
// Centres are made on first request per device identifier (the serial number) and kept for
// the rest of the process; a centre that cannot be made is not cached.
class QZKIT_CLASS(DeviceNotificationCenterFactory) {
public:
    static QZKIT_CLASS(DeviceNotificationCenterFactory)& sharedNotificationCenter();
    QZKIT_CLASS(DeviceNotificationCenterFactory)(const QZKIT_CLASS(DeviceNotificationCenterFactory)&) = delete;
    QZKIT_CLASS(DeviceNotificationCenterFactory)& operator=(const QZKIT_CLASS(DeviceNotificationCenterFactory)&) = delete;

    std::shared_ptr<DeviceNotificationCenter> notificationCenterForDevice(std::string_view deviceID);
    std::size_t cachedCount();

private:
    QZKIT_CLASS(DeviceNotificationCenterFactory)() = default;
    std::mutex lock_;  // guards mNotificationCenterCache
    std::map<std::string, std::shared_ptr<DeviceNotificationCenter>, std::less<>> mNotificationCenterCache;
};
using DeviceNotificationCenterFactory = QZKIT_CLASS(DeviceNotificationCenterFactory);
