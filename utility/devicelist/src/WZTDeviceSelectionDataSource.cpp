/*
 * Models the device list tree as two fixed roots, Printers and Smart Groups, and turns device
 * notices into tree updates for a delegate. The constructor settles the device source and the
 * notice sender, builds the smart groups manager and both roots, and only then starts observing. A
 * list change refreshes the manager, rebuilds both roots and tells the delegate; an added-devices
 * notice is matched against the Printers rows already built. Edits made through the UI services
 * come back as a delegate call that rebuilds Smart Groups alone.
 */
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceDataSourceProtocol.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTDeviceSelection.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/UserDefaults.h"
#include "utility/devicelist/WZTDeviceSelectionFactory.h"
#include "utility/smartgroups/WZTSmartGroup.h"

WZTDeviceSelectionDataSourceProtocol::~WZTDeviceSelectionDataSourceProtocol() = default;
WZTDeviceSelectionDataSourceDelegate::~WZTDeviceSelectionDataSourceDelegate() = default;
void WZTDeviceSelectionDataSourceDelegate::deviceSelectionDataSourceDidChangeItem(WZTDeviceSelectionDataSource&,
                                                                                  const WZTDeviceSelectionItemPtr&) {}
void WZTDeviceSelectionDataSourceDelegate::deviceSelectionDataSourceDidAddDeviceItems(WZTDeviceSelectionDataSource&,
                                                                                     const WZTDeviceSelectionItems&) {}

WZTDeviceSelectionDataSource::WZTDeviceSelectionDataSource() : WZTDeviceSelectionDataSource(Configuration{}) {}

WZTDeviceSelectionDataSource::WZTDeviceSelectionDataSource(Configuration configuration) {
    selection_ = std::move(configuration.deviceSelection);
    dataSource_ = std::move(configuration.deviceDataSource);
    // The process's current selection is a fallback only when the configuration gives neither
    // object; a data source given alone leaves selection_ empty, so nothing is started here or
    // stopped in the destructor.
    if (!selection_ && !dataSource_) selection_ = WZTDeviceSelection::currentDeviceSelection();
    if (selection_) {
        selection_->startSelectionWithParameters({});
        if (!dataSource_) dataSource_ = selection_->dataSource();
    }
    const void* sender = configuration.notificationSender;
    // Observers match on the sender: when the list belongs to the selection, the selection is
    // taken as the poster, otherwise the data source itself. A mismatch here would leave the tree
    // without updates.
    if (!sender) sender = selection_ && dataSource_ == selection_->dataSource() ? static_cast<const void*>(selection_.get())
                                                                                : static_cast<const void*>(dataSource_.get());

    auto defaults = configuration.defaults;
    if (!defaults) defaults = std::make_shared<platform::UserDefaults>(std::string(kWZTDeviceListDefaultsDomain));
    manager_ = std::make_shared<WZTSmartGroupsManager>(std::move(defaults));
    // The manager gets a raw pointer, so dataSource_ must keep the object alive. This comes before
    // the roots are made because the factory builds the Smart Groups children from the manager at
    // once.
    manager_->setDataSource(dataSource_.get());

    WZTDeviceSelectionFactory factory;
    printers_ = factory.newGroupItemWithDeviceDataSource(dataSource_);
    smartGroups_ = factory.newGroupItemWithSmartGroupsManager(manager_);

    auto& center = platform::NotificationCenter::defaultCenter();
    // Registered last because the handlers use manager_ and both roots without checking them.
    listObserver_ = center.addObserver(kWZTDeviceDataSourceDeviceListDidChangeNotification, sender,
                                       [this](const platform::Notification&) { deviceListDidChange(); });
    addObserver_ = center.addObserver(kWZTDeviceDataSourceDidAddDeviceNotification, sender,
                                      [this](const platform::Notification& n) { devicesWereAdded(n.userInfo); });
}

WZTDeviceSelectionDataSource::~WZTDeviceSelectionDataSource() {
    // Both observers capture this, so they go first; a notice posted during the teardown below can
    // then no longer reach the handlers.
    listObserver_.reset();
    addObserver_.reset();
    manager_->serializeSmartGroups();
    if (selection_) selection_->stopSelection();
    // Releasing the services closes the editor, so the delegate link back to this object is cut
    // beforehand.
    if (services_) services_->setDelegate(nullptr);
    services_.reset();
}

std::optional<std::size_t> WZTDeviceSelectionDataSource::indexOfItem(const WZTDeviceSelectionItemPtr& item) const {
    if (!item) return std::nullopt;
    // Compares by equality, not by pointer: another parentless group item of the same class and
    // title also answers 0 or 1.
    if (printers_->isEqual(*item)) return 0;
    if (smartGroups_->isEqual(*item)) return 1;
    return std::nullopt;
}

WZTDeviceSelectionItemPtr WZTDeviceSelectionDataSource::itemAtIndex(std::size_t index) const {
    if (index == 0) return printers_;
    if (index == 1) return smartGroups_;
    return nullptr;
}

WZTDeviceSelectionItemPtr WZTDeviceSelectionDataSource::itemForPersistentObject(const platform::Value& object) const {
    const platform::Dictionary* d = object.dictionary();
    if (!d) return nullptr;
    const platform::Value* type = d->find(kWZTPersistentObjectTypeKey);
    if (!type || !type->isNumber()) return nullptr;
    switch (type->toInt()) {
        case kWZTPersistentObjectPrintersGroup: return printers_;
        case kWZTPersistentObjectSmartGroupsGroup: return smartGroups_;
        case kWZTPersistentObjectSmartGroup: {
            const platform::Value* name = d->find(kWZTPersistentObjectNameKey);
            if (!name || !name->string()) return nullptr;
            // A smart group is restored by exact title, so a name that no longer exists gives
            // null, and with duplicate titles the first one wins.
            return smartGroups_->itemWithTitle(*name->string());
        }
        default: return nullptr;
    }
}

std::optional<platform::Dictionary> WZTDeviceSelectionDataSource::persistentObjectForItem(
    const WZTDeviceSelectionItemPtr& item) const {
    if (!item) return std::nullopt;
    // The roots are matched by pointer, unlike in indexOfItem. Device rows fall through to the end
    // and have no persistent form.
    if (item == printers_)
        return platform::Dictionary{{std::string(kWZTPersistentObjectTypeKey), kWZTPersistentObjectPrintersGroup}};
    if (item == smartGroups_)
        return platform::Dictionary{{std::string(kWZTPersistentObjectTypeKey), kWZTPersistentObjectSmartGroupsGroup}};
    if (item->type() == kWZTDeviceSelectionItemTypeSmartGroup)
        return platform::Dictionary{{std::string(kWZTPersistentObjectTypeKey), kWZTPersistentObjectSmartGroup},
                                    {std::string(kWZTPersistentObjectNameKey), item->title()}};
    return std::nullopt;
}

bool WZTDeviceSelectionDataSource::canRemoveItem(const WZTDeviceSelectionItemPtr& item) const {
    if (!item) return false;
    switch (item->type()) {
        case kWZTDeviceSelectionItemTypeSmartGroup: return true;
        case kWZTDeviceSelectionItemTypeDevice: {
            // Devices of live print queues, and rows inside smart groups, stay.
            if (!item->hasParent(printers_.get())) return false;
            const auto& record = item->deviceInfo();
            // A record without a queue ID is removable; one with a queue ID only once its queue is
            // flagged as removed.
            return record && (!record->queueID() || record->isQueueRemoved());
        }
        default: return false;
    }
}

void WZTDeviceSelectionDataSource::removeItem(const WZTDeviceSelectionItemPtr& item) {
    if (!canRemoveItem(item)) return;
    auto parent = item->parentItem();
    if (!parent) return;
    std::optional<std::size_t> index = parent->indexOfItem(item);
    if (!index) return;
    parent->removeItemAtIndex(*index);
    // Only smart groups are announced here. Removing a device just passes the request to the data
    // source, and the row goes when the list-change notice runs deviceListDidChange.
    if (parent == smartGroups_) tellChanged(smartGroups_);
}

WZTDeviceSelectionItemPtr WZTDeviceSelectionDataSource::itemWithDeviceInfo(
    const std::shared_ptr<WZTDeviceInfo>& device, const std::optional<std::string>& smartGroup) const {
    if (!device) return nullptr;
    if (smartGroup)
        if (auto group = smartGroups_->itemWithTitle(*smartGroup))
            if (auto item = group->itemWithDeviceInfo(device)) return item;
    // Also reached when the named group doesn't exist or doesn't contain the device, so a caller
    // asking for a group may get the Printers row.
    return printers_->itemWithDeviceInfo(device);
}

WZTDeviceSelectionItemPtr WZTDeviceSelectionDataSource::addItemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) {
    if (!device || !dataSource_) return nullptr;
    auto added = dataSource_->addDevices({device});
    if (added.empty() || !added.back()) return nullptr;
    // Looks up the last record answered, not the one passed in. Nothing here rebuilds Printers, so
    // the result is null unless its children already hold that record when addDevices returns.
    return itemWithDeviceInfo(added.back(), std::nullopt);
}

WZTDeviceSelectionUIServices& WZTDeviceSelectionDataSource::UIServices() {
    if (!services_) {
        services_ = std::make_unique<WZTDeviceSelectionUIServices>(this);
        services_->setDelegate(this);
    }
    return *services_;
}

void WZTDeviceSelectionDataSource::deviceListDidChange() {
    // The manager goes first because the smart group items are rebuilt from its groups. Both roots
    // are rebuilt before either is announced, so a delegate reading the whole tree on the first
    // call doesn't see one half stale.
    manager_->update();
    printers_->update();
    smartGroups_->update();
    tellChanged(printers_);
    tellChanged(smartGroups_);
}

void WZTDeviceSelectionDataSource::devicesWereAdded(const platform::Dictionary& userInfo) {
    WZTDeviceSelectionItems items;
    const platform::Value* added = userInfo.find(kWZTDeviceDataSourceAddedDevicesKey);
    if (!added || !added->array()) return;
    for (const platform::Value& entry : *added->array()) {
        if (!entry.dictionary()) continue;
        auto record = WZTDeviceInfo::deviceInfoWithDictionary(*entry.dictionary());
        if (!record) continue;
        // The notice carries dictionaries, so each is turned into a record and matched by equality
        // to an existing row. Entries without a row are skipped: of three entries, one not a
        // dictionary and one with no row, the delegate gets one item. The list change must
        // therefore be handled before this notice.
        auto item = printers_->itemWithDeviceInfo(record);
        if (!item) continue;
        // A printer connection is made for the device and released at once.
        if (auto connection = WZTTransport::transportWithDeviceInfo(item->deviceInfo())) connection.reset();
        items.push_back(std::move(item));
    }
    if (!items.empty() && delegate_) delegate_->deviceSelectionDataSourceDidAddDeviceItems(*this, items);
}

void WZTDeviceSelectionDataSource::deviceSelectionUIServicesDidUpdateSmartGroupsManager(WZTDeviceSelectionUIServices&) {
    // The services have already changed the manager by now; Printers doesn't depend on it and is
    // left alone.
    smartGroups_->update();
    tellChanged(smartGroups_);
}

void WZTDeviceSelectionDataSource::tellChanged(const WZTDeviceSelectionItemPtr& item) {
    if (delegate_) delegate_->deviceSelectionDataSourceDidChangeItem(*this, item);
}
