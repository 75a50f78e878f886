/*
 * Keeps device handles in nested lists, by serial number and then by connection type, so that
 * another connection to the same printer can be found when one goes away. A second map leads from
 * a device URI to its serial number, which lets lookups and removals work without asking a device
 * that may be gone. addDevice() fills both structures, filterCacheWithDevice() goes through the
 * map to the list, and the membership test and removal rely on it. With no lock, the calls must
 * stay on one thread.
 */
#include "agent/devices/QzDeviceManager.h"

#include <algorithm>

#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"

using Log = QzDeviceMonitor_ActivityLogger;

std::int64_t QzConnectivityCodeForConnectionType(const std::optional<std::string>& type) {
    if (!type) return kQzConnectivityUnknown;
    if (*type == kUSBConnectionType) return kQzConnectivityUSB;
    if (*type == kRendezvousConnectionType) return kQzConnectivityBonjour;
    if (*type == kSocketConnectionType) return kQzConnectivityIP;
    return kQzConnectivityUnknown;
}

QzDeviceManager& QzDeviceManager::sharedDeviceManager() {
    static QzDeviceManager* manager = new QzDeviceManager;  // never destroyed
    return *manager;
}

// With create false it changes nothing and gives null when either level is missing; with create
// true it adds what is missing and never gives null. The pointer leads into the cache's vectors,
// so it must not be kept across a later insertion or cleanup().
std::vector<std::shared_ptr<QzDevice>>* QzDeviceManager::listFor(const std::string& serial, const std::string& type,
                                                                 bool create) {
    auto entry = std::find_if(m_DeviceCache.begin(), m_DeviceCache.end(), [&](auto& e) { return e.first == serial; });
    if (entry == m_DeviceCache.end()) {
        if (!create) return nullptr;
        m_DeviceCache.emplace_back(serial, Lists{});
        // Fetched again because emplace_back may move the vector's storage and invalidate the old
        // iterator.
        entry = m_DeviceCache.end() - 1;
    }
    auto list = std::find_if(entry->second.begin(), entry->second.end(), [&](auto& l) { return l.first == type; });
    if (list == entry->second.end()) {
        if (!create) return nullptr;
        entry->second.emplace_back(type, std::vector<std::shared_ptr<QzDevice>>{});
        list = entry->second.end() - 1;
    }
    return &list->second;
}

std::string QzDeviceManager::describeCache() const {
    platform::Dictionary cache;
    for (const auto& [serial, lists] : m_DeviceCache) {
        platform::Dictionary byType;
        for (const auto& [type, devices] : lists) {
            platform::Array uris;
            // A handle without a URI shows up as an empty string, so the logged list keeps its
            // length.
            for (const auto& d : devices) uris.push_back(d->deviceURI().value_or(""));
            byType.set(type, uris);
        }
        cache.set(serial, byType);
    }
    return platform::Value(cache).description();
}

void QzDeviceManager::addDevice(const std::shared_ptr<QzDevice>& device) {
    if (!device) return;
    auto uri = device->deviceURI();
    // May wait for the device when the handle has no serial number yet.
    auto serial = device->serialNumber();
    if (uri && serial) {
        auto it = std::find_if(URIToSerialNumberMap.begin(), URIToSerialNumberMap.end(),
                               [&](auto& e) { return e.first == *uri; });
        if (it != URIToSerialNumberMap.end())
            it->second = *serial;
        else
            URIToSerialNumberMap.emplace_back(*uri, *serial);
    }
    // The serial number is the cache's outer key, so a device without one can't be filed.
    if (!serial) return;
    auto* list = listFor(*serial, device->connectionType().value_or(""), true);
    // Handles are compared by URI, not by pointer: a second handle for a listed URI is dropped and
    // the first stays.
    const bool known = std::any_of(list->begin(), list->end(), [&](auto& d) { return d->deviceURI() == uri; });
    if (!known) list->push_back(device);
    Log::WriteNSStringToLog("QzDeviceManager:: Added device [%@]", {describeCache()});
}

// Finds the cached handles with the device's URI and connection type. They may be other objects
// than the one passed in. Gives an empty list when the URI was never mapped or the device lacks a
// URI or type.
std::vector<std::shared_ptr<QzDevice>> QzDeviceManager::filterCacheWithDevice(const std::shared_ptr<QzDevice>& device) {
    if (!device) return {};
    auto uri = device->deviceURI();
    auto type = device->connectionType();
    if (!uri || !type) return {};
    auto it = std::find_if(URIToSerialNumberMap.begin(), URIToSerialNumberMap.end(),
                           [&](auto& e) { return e.first == *uri; });
    if (it == URIToSerialNumberMap.end()) return {};
    auto* list = listFor(it->second, *type, false);
    if (!list) return {};
    std::vector<std::shared_ptr<QzDevice>> found;
    for (const auto& d : *list)
        if (d->deviceURI() == uri) found.push_back(d);
    return found;
}

bool QzDeviceManager::containsDevice(const std::shared_ptr<QzDevice>& device) {
    return !filterCacheWithDevice(device).empty();
}

void QzDeviceManager::removeDevice(const std::shared_ptr<QzDevice>& device) {
    auto found = filterCacheWithDevice(device);
    if (found.empty()) return;
    // The dereferences here and below rely on the lookup above: it finds something only for a
    // device with a URI and a type, a mapped URI and an existing list.
    const std::string uri = *device->deviceURI();
    auto it = std::find_if(URIToSerialNumberMap.begin(), URIToSerialNumberMap.end(),
                           [&](auto& e) { return e.first == uri; });
    auto* list = listFor(it->second, *device->connectionType(), false);
    list->erase(std::remove_if(list->begin(), list->end(),
                               [&](auto& d) { return std::find(found.begin(), found.end(), d) != found.end(); }),
                list->end());
    // Comes last because the iterator supplied the serial number for the list above; listFor()
    // works on the other container and leaves it valid.
    URIToSerialNumberMap.erase(it);
    Log::WriteNSStringToLog("QzDeviceManager:: Removed device. Updated Device cache is [%@]", {describeCache()});
}

std::shared_ptr<QzDevice> QzDeviceManager::nextDeviceForID(const std::string& serialNumber) {
    // The order of this array is the order of preference. Handles filed under another or an empty
    // connection type are not considered.
    for (std::string_view type : {kUSBConnectionType, kRendezvousConnectionType, kSocketConnectionType}) {
        auto* list = listFor(serialNumber, std::string(type), false);
        // Removal can leave an empty list behind, and front() on an empty vector is undefined, so
        // finding the list is not enough.
        if (list && !list->empty()) {
            Log::WriteToLog("Device is connected via other connection type(s).");
            return list->front();
        }
    }
    Log::WriteToLog("Device is not connected via other connection type(s).");
    return nullptr;
}

bool QzDeviceManager::shouldSwitchMonitoringFrom(const std::shared_ptr<QzDevice>& current,
                                                 const std::shared_ptr<QzDevice>& next) {
    const std::string from = current ? current->connectionType().value_or("") : "";
    const std::string to = next ? next->connectionType().value_or("") : "";
    // IP to Bonjour and Bonjour to USB give true; Bonjour to IP and USB to USB give false. A
    // missing current device counts as an empty type, from which only USB is worth a switch.
    const bool result = from != to && (to == kUSBConnectionType ||
                                       (from == kSocketConnectionType && to == kRendezvousConnectionType));
    Log::WriteNSStringToLog("shouldSwitchMonitoringFrom [%@] to [%@]? %d (0: NO, 1: YES)", {from, to, result ? 1 : 0});
    return result;
}

// Both structures are emptied together, as a URI left in the map would point to a serial number
// with no lists.
void QzDeviceManager::cleanup() {
    m_DeviceCache.clear();
    URIToSerialNumberMap.clear();
}
