// WZTDeviceSelectionItem: one row of the device list tree (a group, a smart group or a device),
// and its container subclasses: the Printers group (WZTDeviceSelectionDeviceDataSourceItem), the
// Smart Groups group (WZTDeviceSelectionSmartGroupsManagerItem) and a smart group
// (WZTDeviceSelectionSmartGroupItem).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "utility/devicelist/WZTDeviceListConstants.h"

class WZTDeviceDataSourceProtocol;
class WZTDeviceInfo;
class WZTSmartGroup;
class WZTSmartGroupsManager;
class WZTDeviceSelectionItem;

using WZTDeviceSelectionItemPtr = std::shared_ptr<WZTDeviceSelectionItem>;
using WZTDeviceSelectionItems = std::vector<WZTDeviceSelectionItemPtr>;

// Contract:
// - Main thread only.
// - Items are always held by shared_ptr (make them with WZTDeviceSelectionFactory or
//   std::make_shared); a parent owns its children, a child's parent is a weak reference.
// - The type is fixed at creation. Equality (isEqual) is what keeps item objects across a
//   rebuild: the same object; otherwise an item of the receiver's class (or a subclass) with
//   the same type and the identical parent object, and then type 1 compares titles, type 2 the
//   smart groups (smart group equality), type 3 the device records (record equality).
// - A rebuild (update) keeps every current child that is equal to a new one; a kept device
//   item takes the fresh record (records never change in place, so a deleted queue's flag or
//   a new name reaches the row). The replaced child array stays alive until the current run
//   loop's next pass (or the container's next rebuild), so an outline that still points at an
//   old row during the change notice does not see it freed.
class WZTDeviceSelectionItem : public std::enable_shared_from_this<WZTDeviceSelectionItem> {
public:
    WZTDeviceSelectionItem() : WZTDeviceSelectionItem(kWZTDeviceSelectionItemTypeGroup) {}
    explicit WZTDeviceSelectionItem(long long type) : type_(type) {}
    virtual ~WZTDeviceSelectionItem();
    WZTDeviceSelectionItem(const WZTDeviceSelectionItem&) = delete;
    WZTDeviceSelectionItem& operator=(const WZTDeviceSelectionItem&) = delete;

    long long type() const { return type_; }

    // Type 2: the smart group's name; otherwise the "title" property, else the record's name.
    virtual std::string title() const;
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    // Without a record: the title. A device: "PrinterName: …\nModelName: …\n[ConnectionType: …\n]uri"
    // with the labels localized.
    std::string tooltip() const;

    const std::shared_ptr<WZTDeviceInfo>& deviceInfo() const { return device_; }
    void setDeviceInfo(std::shared_ptr<WZTDeviceInfo> device) { device_ = std::move(device); }
    const std::shared_ptr<WZTSmartGroup>& smartGroup() const { return smartGroup_; }
    void setSmartGroup(std::shared_ptr<WZTSmartGroup> group) { smartGroup_ = std::move(group); }

    // Not owned; empty for the two group items.
    WZTDeviceSelectionItemPtr parentItem() const { return parent_.lock(); }
    void setParentItem(const WZTDeviceSelectionItemPtr& parent) { parent_ = parent; }
    bool hasParent(const WZTDeviceSelectionItem* parent) const;

    // Children.
    const WZTDeviceSelectionItems& items() const { return items_; }
    void setItems(WZTDeviceSelectionItems items);
    std::size_t numberOfItems() const { return items_.size(); }
    // By equality; nothing when absent.
    std::optional<std::size_t> indexOfItem(const WZTDeviceSelectionItemPtr& item) const;
    std::optional<std::size_t> indexOfItem(const WZTDeviceSelectionItem& item) const;
    WZTDeviceSelectionItemPtr itemAtIndex(std::size_t index) const;
    // Inserts at index (at most numberOfItems(); else nothing). Containers carry it further.
    virtual void insertItem(const WZTDeviceSelectionItemPtr& item, std::size_t index);
    // Removes the child at index (nothing past the end). Containers carry it further.
    virtual void removeItemAtIndex(std::size_t index);
    // The first child whose title equals title exactly.
    WZTDeviceSelectionItemPtr itemWithTitle(const std::string& title) const;
    // The first child whose record equals device.
    WZTDeviceSelectionItemPtr itemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) const;

    // Rebuilds the children from their source; the plain item has none.
    virtual void update() {}

    bool isEqual(const WZTDeviceSelectionItem& other) const;
    bool operator==(const WZTDeviceSelectionItem& other) const { return isEqual(other); }

    // The properties as plain values: "title", "device" (the record's dictionary), "smartGroup"
    // (its stored form), "items" (the children's properties); description() is their text.
    platform::Dictionary properties() const;
    std::string description() const;

protected:
    // Whether other is of this item's class or a subclass of it.
    virtual bool isKindOfReceiverClass(const WZTDeviceSelectionItem& other) const;
    // Replaces the children; the old array stays alive as the contract says.
    void replaceItems(WZTDeviceSelectionItems items);

private:
    const long long type_;
    std::optional<std::string> title_;
    std::shared_ptr<WZTDeviceInfo> device_;
    std::shared_ptr<WZTSmartGroup> smartGroup_;
    std::weak_ptr<WZTDeviceSelectionItem> parent_;
    WZTDeviceSelectionItems items_;
    WZTDeviceSelectionItems retired_;  // the previous children, until the next loop pass
};

// The Printers group (type 1): one device item per record of the device data source, in its
// order. Removing a child asks the data source to remove the record; the children change
// only when the data source's list-change notice rebuilds them.
class WZTDeviceSelectionDeviceDataSourceItem : public WZTDeviceSelectionItem {
public:
    explicit WZTDeviceSelectionDeviceDataSourceItem(std::weak_ptr<WZTDeviceDataSourceProtocol> dataSource)
        : WZTDeviceSelectionItem(kWZTDeviceSelectionItemTypeGroup), dataSource_(std::move(dataSource)) {}
    std::shared_ptr<WZTDeviceDataSourceProtocol> deviceDataSource() const { return dataSource_.lock(); }

    void update() override;
    void removeItemAtIndex(std::size_t index) override;

protected:
    bool isKindOfReceiverClass(const WZTDeviceSelectionItem& other) const override;

private:
    std::weak_ptr<WZTDeviceDataSourceProtocol> dataSource_;
};

// The Smart Groups group (type 1): one smart group item per group of the manager, in its order;
// a rebuild also rebuilds every smart group item. Inserting and removing children is mirrored
// into the manager at the same index (how a drag reorders the stored list).
class WZTDeviceSelectionSmartGroupsManagerItem : public WZTDeviceSelectionItem {
public:
    explicit WZTDeviceSelectionSmartGroupsManagerItem(std::weak_ptr<WZTSmartGroupsManager> manager)
        : WZTDeviceSelectionItem(kWZTDeviceSelectionItemTypeGroup), manager_(std::move(manager)) {}
    std::shared_ptr<WZTSmartGroupsManager> smartGroupsManager() const { return manager_.lock(); }

    void update() override;
    // Only an item with a smart group, at most at numberOfItems().
    void insertItem(const WZTDeviceSelectionItemPtr& item, std::size_t index) override;
    void removeItemAtIndex(std::size_t index) override;

protected:
    bool isKindOfReceiverClass(const WZTDeviceSelectionItem& other) const override;

private:
    std::weak_ptr<WZTSmartGroupsManager> manager_;
};

// A smart group (type 2): one device item per member, in the device data source's order.
class WZTDeviceSelectionSmartGroupItem : public WZTDeviceSelectionItem {
public:
    explicit WZTDeviceSelectionSmartGroupItem(std::shared_ptr<WZTSmartGroup> group);

    void update() override;

protected:
    bool isKindOfReceiverClass(const WZTDeviceSelectionItem& other) const override;
};
