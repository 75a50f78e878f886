// QzDeviceManager: every device handle the agent has met, by serial number and connection type.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/devices/QzDevice.h"

// Contract: one per process, never destroyed; used on the main thread only (no lock).
// Within one list no two handles have the same device URI.
class QzDeviceManager {
public:
    static QzDeviceManager& sharedDeviceManager();

    void addDevice(const std::shared_ptr<QzDevice>& device);
    void removeDevice(const std::shared_ptr<QzDevice>& device);
    bool containsDevice(const std::shared_ptr<QzDevice>& device);
    // USB is preferred over any network connection, Bonjour over plain IP.
    static bool shouldSwitchMonitoringFrom(const std::shared_ptr<QzDevice>& current,
                                           const std::shared_ptr<QzDevice>& next);
    // The first handle over USB, else Bonjour, else IP; none when there is none.
    std::shared_ptr<QzDevice> nextDeviceForID(const std::string& serialNumber);
    void cleanup();
    std::vector<std::shared_ptr<QzDevice>> filterCacheWithDevice(const std::shared_ptr<QzDevice>& device);

    QzDeviceManager(const QzDeviceManager&) = delete;
    QzDeviceManager& operator=(const QzDeviceManager&) = delete;

private:
    QzDeviceManager() = default;
    using Lists = std::vector<std::pair<std::string, std::vector<std::shared_ptr<QzDevice>>>>;
    std::vector<std::shared_ptr<QzDevice>>* listFor(const std::string& serial, const std::string& type, bool create);
    std::string describeCache() const;

    std::vector<std::pair<std::string, Lists>> m_DeviceCache;  // insertion-ordered
    std::vector<std::pair<std::string, std::string>> URIToSerialNumberMap;
};
