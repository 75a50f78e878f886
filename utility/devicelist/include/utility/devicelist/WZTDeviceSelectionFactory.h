// WZTDeviceSelectionFactory: makes the items of the device list tree.
#pragma once

#include <memory>

#include "utility/devicelist/WZTDeviceSelectionItem.h"

// Stateless; made for each build. Every item it answers is new and owned by the caller.
// Main thread (titles come from the utility's string table).
class WZTDeviceSelectionFactory {
public:
    // The Printers group item titled "PrintersGroupString" (localized), its children built.
    [[nodiscard]] std::shared_ptr<WZTDeviceSelectionDeviceDataSourceItem> newGroupItemWithDeviceDataSource(
        const std::shared_ptr<WZTDeviceDataSourceProtocol>& dataSource) const;
    // The Smart Groups group item titled "SmartGroupsString" (localized), its children built.
    [[nodiscard]] std::shared_ptr<WZTDeviceSelectionSmartGroupsManagerItem> newGroupItemWithSmartGroupsManager(
        const std::shared_ptr<WZTSmartGroupsManager>& manager) const;
    // A smart group item with that parent (children not built).
    [[nodiscard]] std::shared_ptr<WZTDeviceSelectionSmartGroupItem> newSmartGroupItemWithSmartGroup(
        const std::shared_ptr<WZTSmartGroup>& group, const WZTDeviceSelectionItemPtr& parent) const;
    // A device item (type 3) with that record and parent.
    [[nodiscard]] WZTDeviceSelectionItemPtr newDeviceItemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device,
                                                                        const WZTDeviceSelectionItemPtr& parent) const;
};
