// WZTDeviceSelectionDataSource: the device list model: a Printers group listing the user's
// devices and a Smart Groups group listing the smart groups with their matching devices.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "utility/devicelist/WZTDeviceSelectionItem.h"
#include "utility/devicelist/WZTDeviceSelectionUIServices.h"

class WZTDeviceSelection;
class WZTDeviceSelectionDataSource;
namespace platform {
class UserDefaults;
}

// What the outline and the pane ask of the model. Main thread.
class WZTDeviceSelectionDataSourceProtocol {
public:
    virtual ~WZTDeviceSelectionDataSourceProtocol();

    // The top-level items: index 0 the Printers group, index 1 the Smart Groups group.
    virtual WZTDeviceSelectionItemPtr printersGroupItem() const = 0;
    virtual WZTDeviceSelectionItemPtr smartGroupsGroupItem() const = 0;
    virtual std::size_t numberOfItems() const = 0;
    virtual std::optional<std::size_t> indexOfItem(const WZTDeviceSelectionItemPtr& item) const = 0;
    virtual WZTDeviceSelectionItemPtr itemAtIndex(std::size_t index) const = 0;

    // The outline's saved expansion state: {"persistentObjectType": 0} the Printers group, 1 the
    // Smart Groups group, 2 with "persistentObjectName" a smart group (by title); anything else
    // maps to nothing.
    virtual WZTDeviceSelectionItemPtr itemForPersistentObject(const platform::Value& object) const = 0;
    virtual std::optional<platform::Dictionary> persistentObjectForItem(const WZTDeviceSelectionItemPtr& item) const = 0;

    // A smart group item; a Printers device item whose record has no print queue or whose queue
    // was deleted (kWZTDeviceInfoIsQueueRemovedKey). Nothing else.
    virtual bool canRemoveItem(const WZTDeviceSelectionItemPtr& item) const = 0;
    // Removes an item canRemoveItem allows; anything else is ignored.
    virtual void removeItem(const WZTDeviceSelectionItemPtr& item) = 0;

    // The device item of that record inside the named smart group when it has one there,
    // else the Printers item of the record, else nothing.
    virtual WZTDeviceSelectionItemPtr itemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device,
                                                         const std::optional<std::string>& smartGroup) const = 0;
    // Adds the record to the device data source; the Printers item of the added record, or
    // nothing when nothing was added.
    virtual WZTDeviceSelectionItemPtr addItemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) = 0;
};

// The model's delegate (the device list pane). Optional callbacks; main thread.
class WZTDeviceSelectionDataSourceDelegate {
public:
    virtual ~WZTDeviceSelectionDataSourceDelegate();
    // The item's children changed: reload it.
    virtual void deviceSelectionDataSourceDidChangeItem(WZTDeviceSelectionDataSource& model,
                                                        const WZTDeviceSelectionItemPtr& item);
    // Devices were newly added (their Printers items): blink them.
    virtual void deviceSelectionDataSourceDidAddDeviceItems(WZTDeviceSelectionDataSource& model,
                                                            const WZTDeviceSelectionItems& items);
};

// Contract:
// - Main thread only (the run loop the device selection was started on).
// - Made by the pane, which owns it. Making it starts the device selection (the library's
//   shared one unless another is given) and makes the smart groups manager, which reads the
//   stored groups and matches them; both groups build their children at once.
// - It observes the device data source's list-change and added-device notices (sender: the
//   data source). A list change re-matches the groups, rebuilds both groups and tells the
//   delegate about the Printers group, then the Smart Groups group. An added-device notice
//   (user info kWZTDeviceDataSourceAddedDevicesKey: the records' dictionaries) makes a printer
//   connection for each added record that has a Printers item, releases it at once, and tells
//   the delegate the collected items.
// - Rebuilds keep the item objects equal to the new ones (WZTDeviceSelectionItem), so the
//   outline keeps its selection, expansion and blink.
// - The manager stores the groups on every change; releasing the model stores them once more,
//   stops the device selection it started and closes the editor.
class WZTDeviceSelectionDataSource final : public WZTDeviceSelectionDataSourceProtocol,
                                           public WZTDeviceSelectionUIServicesDelegate {
public:
    struct Configuration {
        // The device selection; empty: WZTDeviceSelection::currentDeviceSelection(), unless
        // deviceDataSource is given (a list of its own, without the windows).
        std::shared_ptr<WZTDeviceSelection> deviceSelection;
        // The list of devices; empty: the device selection's.
        std::shared_ptr<WZTDeviceDataSourceProtocol> deviceDataSource;
        // Where the manager keeps "SmartGroups"; empty: kWZTDeviceListDefaultsDomain.
        std::shared_ptr<platform::UserDefaults> defaults;
        // The sender of the data source's notices; empty: the data source's address (or the
        // device selection's when the list is the selection's).
        const void* notificationSender = nullptr;
    };

    WZTDeviceSelectionDataSource();
    explicit WZTDeviceSelectionDataSource(Configuration configuration);
    ~WZTDeviceSelectionDataSource() override;
    WZTDeviceSelectionDataSource(const WZTDeviceSelectionDataSource&) = delete;
    WZTDeviceSelectionDataSource& operator=(const WZTDeviceSelectionDataSource&) = delete;

    // WZTDeviceSelectionDataSourceProtocol
    WZTDeviceSelectionItemPtr printersGroupItem() const override { return printers_; }
    WZTDeviceSelectionItemPtr smartGroupsGroupItem() const override { return smartGroups_; }
    std::size_t numberOfItems() const override { return 2; }
    std::optional<std::size_t> indexOfItem(const WZTDeviceSelectionItemPtr& item) const override;
    WZTDeviceSelectionItemPtr itemAtIndex(std::size_t index) const override;
    WZTDeviceSelectionItemPtr itemForPersistentObject(const platform::Value& object) const override;
    std::optional<platform::Dictionary> persistentObjectForItem(const WZTDeviceSelectionItemPtr& item) const override;
    bool canRemoveItem(const WZTDeviceSelectionItemPtr& item) const override;
    void removeItem(const WZTDeviceSelectionItemPtr& item) override;
    WZTDeviceSelectionItemPtr itemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device,
                                                 const std::optional<std::string>& smartGroup) const override;
    WZTDeviceSelectionItemPtr addItemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) override;

    // Empty when the model runs on a list of its own.
    const std::shared_ptr<WZTDeviceSelection>& deviceSelection() const { return selection_; }
    const std::shared_ptr<WZTDeviceDataSourceProtocol>& deviceDataSource() const { return dataSource_; }
    const std::shared_ptr<WZTSmartGroupsManager>& smartGroupsManager() const { return manager_; }
    // The same object as smartGroupsGroupItem().
    std::shared_ptr<WZTDeviceSelectionSmartGroupsManagerItem> smartGroupsManagerItem() const { return smartGroups_; }
    WZTDeviceSelectionUIServices& UIServices();

    // Not owned; the owner clears it before it goes.
    WZTDeviceSelectionDataSourceDelegate* delegate() const { return delegate_; }
    void setDelegate(WZTDeviceSelectionDataSourceDelegate* delegate) { delegate_ = delegate; }

    // What the two notices do (also callable directly).
    void deviceListDidChange();
    void devicesWereAdded(const platform::Dictionary& userInfo);

    // WZTDeviceSelectionUIServicesDelegate: the Smart Groups group is rebuilt and the
    // delegate told.
    void deviceSelectionUIServicesDidUpdateSmartGroupsManager(WZTDeviceSelectionUIServices& services) override;

private:
    void tellChanged(const WZTDeviceSelectionItemPtr& item);

    std::shared_ptr<WZTDeviceSelection> selection_;
    std::shared_ptr<WZTDeviceDataSourceProtocol> dataSource_;
    std::shared_ptr<WZTSmartGroupsManager> manager_;
    std::shared_ptr<WZTDeviceSelectionDeviceDataSourceItem> printers_;
    std::shared_ptr<WZTDeviceSelectionSmartGroupsManagerItem> smartGroups_;
    std::unique_ptr<WZTDeviceSelectionUIServices> services_;
    WZTDeviceSelectionDataSourceDelegate* delegate_ = nullptr;
    platform::NotificationCenter::Observer listObserver_, addObserver_;
};
