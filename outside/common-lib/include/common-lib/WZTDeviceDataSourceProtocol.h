// WZTDeviceDataSourceProtocol: the shared list of the user's devices, as records.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "common-lib/WZTDeviceInfo.h"

// User info of kWZTDeviceDataSourceDidAddDeviceNotification: an array of the added records'
// dictionaries (infoDictionary), in the order they were added.
inline constexpr std::string_view kWZTDeviceDataSourceAddedDevicesKey = "WZTDeviceDataSourceAddedDevicesKey";

// Contract:
// - The list holds one record per device (records are equal by normalised URI).
// - Changes are told on the default notification centre with the data source as object:
//   kWZTDeviceDataSourceDeviceListDidChangeNotification after any change of the list,
//   then kWZTDeviceDataSourceDidAddDeviceNotification for records addDevices() added.
// - Main thread (the loop the list was started on).
class WZTDeviceDataSourceProtocol {
public:
    virtual ~WZTDeviceDataSourceProtocol() = default;

    virtual std::size_t deviceCount() const = 0;
    // The record at index; nothing past the end.
    virtual std::shared_ptr<WZTDeviceInfo> deviceAtIndex(std::size_t index) const = 0;
    // Adds the records the list does not hold yet; answers the records added, as listed.
    virtual std::vector<std::shared_ptr<WZTDeviceInfo>> addDevices(
        const std::vector<std::shared_ptr<WZTDeviceInfo>>& devices) = 0;
    // Removes the records, except those of a print queue that still exists.
    virtual void removeDevices(const std::vector<std::shared_ptr<WZTDeviceInfo>>& devices) = 0;
    // The user is about to open the device: the list is brought up to date first.
    virtual void informAboutSelectedDevice(const std::shared_ptr<WZTDeviceInfo>& device) = 0;
};
