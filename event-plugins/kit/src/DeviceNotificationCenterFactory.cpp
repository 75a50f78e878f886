/*
 * Hands out one notification centre per device identifier, building it on first request and
 * returning the cached one afterwards. One lock spans lookup, creation and insertion, so threads
 * asking for the same device at once share a centre.
 */
#include "event-plugins/kit/DeviceNotificationCenterFactory.h"

DeviceNotificationCenterFactory& DeviceNotificationCenterFactory::sharedNotificationCenter() {
    static auto* factory = new DeviceNotificationCenterFactory;  // never freed, nor its centres
    return *factory;
}

std::shared_ptr<DeviceNotificationCenter> DeviceNotificationCenterFactory::notificationCenterForDevice(std::string_view deviceID) {
    std::lock_guard hold(lock_);
    if (auto it = mNotificationCenterCache.find(deviceID); it != mNotificationCenterCache.end()) return it->second;
    auto centre = DeviceNotificationCenter::initForDeviceWithIdentifier(deviceID);
    // A failed creation is not cached, so the next request tries again.
    if (centre) mNotificationCenterCache.emplace(std::string(deviceID), centre);
    return centre;
}

std::size_t DeviceNotificationCenterFactory::cachedCount() {
    std::lock_guard hold(lock_);
    return mNotificationCenterCache.size();
}
