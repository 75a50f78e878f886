/*
 * Builds the rows of the device list tree: group rows fed by a data source or a smart groups
 * manager, and the smart group and device rows that hang below them. The group builders set a
 * localized title and call update(), so a group comes back with its children loaded. The row
 * builders just attach the given object and the parent; a smart group row stays empty until its
 * own update() runs.
 */
#include "utility/devicelist/WZTDeviceSelectionFactory.h"

#include "utility/views/WZTUtilityResources.h"

std::shared_ptr<WZTDeviceSelectionDeviceDataSourceItem> WZTDeviceSelectionFactory::newGroupItemWithDeviceDataSource(
    const std::shared_ptr<WZTDeviceDataSourceProtocol>& dataSource) const {
    auto item = std::make_shared<WZTDeviceSelectionDeviceDataSourceItem>(dataSource);
    item->setTitle(utility::localizedString(kWZTPrintersGroupStringKey));
    // Has to wait until make_shared has returned, since update() calls shared_from_this() to give
    // the children their parent.
    item->update();
    return item;
}

std::shared_ptr<WZTDeviceSelectionSmartGroupsManagerItem> WZTDeviceSelectionFactory::newGroupItemWithSmartGroupsManager(
    const std::shared_ptr<WZTSmartGroupsManager>& manager) const {
    auto item = std::make_shared<WZTDeviceSelectionSmartGroupsManagerItem>(manager);
    item->setTitle(utility::localizedString(kWZTSmartGroupsStringKey));
    item->update();
    return item;
}

std::shared_ptr<WZTDeviceSelectionSmartGroupItem> WZTDeviceSelectionFactory::newSmartGroupItemWithSmartGroup(
    const std::shared_ptr<WZTSmartGroup>& group, const WZTDeviceSelectionItemPtr& parent) const {
    auto item = std::make_shared<WZTDeviceSelectionSmartGroupItem>(group);
    item->setParentItem(parent);
    return item;
}

WZTDeviceSelectionItemPtr WZTDeviceSelectionFactory::newDeviceItemWithDeviceInfo(
    const std::shared_ptr<WZTDeviceInfo>& device, const WZTDeviceSelectionItemPtr& parent) const {
    auto item = std::make_shared<WZTDeviceSelectionItem>(kWZTDeviceSelectionItemTypeDevice);
    item->setDeviceInfo(device);
    item->setParentItem(parent);
    return item;
}
