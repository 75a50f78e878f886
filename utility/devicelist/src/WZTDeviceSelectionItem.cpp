/*
 * Implements the device list's tree of rows, where one item stands for a group, a smart group or a
 * device and holds its child items. The subclasses rebuild their children in update(): they make a
 * fresh candidate for each usable object of their source, let Keeper swap in the current row that
 * equals it, and hand the list to replaceItems(). Reusing rows keeps pointers stable for whoever
 * holds them, and rows that drop out are released on a later run loop pass.
 */
#include "utility/devicelist/WZTDeviceSelectionItem.h"

#include <algorithm>
#include <unordered_map>

#include "common-lib/WZTDeviceDataSourceProtocol.h"
#include "common-lib/WZTDeviceInfo.h"
#include "platform/foundation/RunLoop.h"
#include "utility/devicelist/WZTDeviceSelectionFactory.h"
#include "utility/smartgroups/WZTSmartGroup.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

// The current children one rebuild may keep, each at most once; device rows are found by
// their record's URI, so a long list is not compared row by row.
class Keeper {
public:
    explicit Keeper(const WZTDeviceSelectionItems& current) : current_(current), used_(current.size(), false) {
        for (std::size_t i = 0; i < current.size(); ++i)
            if (current[i]->type() == kWZTDeviceSelectionItemTypeDevice && current[i]->deviceInfo())
                byURI_.emplace(current[i]->deviceInfo()->normalizedURI(), i);
    }

    // The current child equal to candidate, or candidate itself.
    WZTDeviceSelectionItemPtr keptOr(const WZTDeviceSelectionItemPtr& candidate) {
        if (candidate->type() == kWZTDeviceSelectionItemTypeDevice && candidate->deviceInfo()) {
            // A shared normalized URI only makes a row a possible match. isEqual() still decides,
            // so the parent and the whole record have to agree as well.
            auto [from, to] = byURI_.equal_range(candidate->deviceInfo()->normalizedURI());
            for (auto it = from; it != to; ++it)
                if (!used_[it->second] && current_[it->second]->isEqual(*candidate)) return keep(it->second, candidate);
            // Ends here without the scan below, which relies on equal records having equal
            // normalized URIs.
            return candidate;
        }
        // Smart group rows, and device rows without a record, are compared one by one; the first
        // unused match wins.
        for (std::size_t i = 0; i < current_.size(); ++i)
            if (!used_[i] && current_[i]->isEqual(*candidate)) return keep(i, candidate);
        return candidate;
    }

private:
    WZTDeviceSelectionItemPtr keep(std::size_t i, const WZTDeviceSelectionItemPtr& candidate) {
        // Keeps one row from entering the new list twice. With one current row for A and a source
        // that reports A, A, the first candidate gets the old row and the second stays a new one.
        used_[i] = true;
        // Records never change in place: the kept row takes the fresh one.
        if (candidate->deviceInfo()) current_[i]->setDeviceInfo(candidate->deviceInfo());
        return current_[i];
    }

    // A reference, not a copy: used_ and byURI_ hold indices into this list, so it must stay
    // unchanged for as long as keptOr() is being called.
    const WZTDeviceSelectionItems& current_;
    std::vector<bool> used_;
    std::unordered_multimap<std::string, std::size_t> byURI_;
};

}  // namespace

WZTDeviceSelectionItem::~WZTDeviceSelectionItem() = default;

std::string WZTDeviceSelectionItem::title() const {
    // A smart group row follows the group's current name even if a title was set. For other rows a
    // set title wins over the record's name, and a row with neither yields an empty string.
    if (type_ == kWZTDeviceSelectionItemTypeSmartGroup && smartGroup_) return smartGroup_->name();
    if (title_) return *title_;
    if (device_) return device_->name();
    return std::string();
}

std::string WZTDeviceSelectionItem::tooltip() const {
    if (!device_) return title();
    auto line = [](std::string_view key, const std::string& value) {
        return utility::localizedString(key) + ": " + value + "\n";
    };
    std::string text = line(kWZTTooltipPrinterNameKey, device_->name()) + line(kWZTTooltipModelNameKey, device_->model());
    const std::string connection = device_->localizedConnectionTypeName();
    // The connection line is left out when there is no name for it; the URI closes the text
    // without a label.
    if (!connection.empty()) text += line(kWZTTooltipConnectionTypeKey, connection);
    return text + device_->uri();
}

bool WZTDeviceSelectionItem::hasParent(const WZTDeviceSelectionItem* parent) const {
    // A parent that is gone locks to null, so hasParent(nullptr) holds both for a row that never
    // had one and for a row that lost it.
    auto p = parent_.lock();
    return p.get() == parent;
}

void WZTDeviceSelectionItem::setItems(WZTDeviceSelectionItems items) { replaceItems(std::move(items)); }

void WZTDeviceSelectionItem::replaceItems(WZTDeviceSelectionItems items) {
    // The old rows outlive this call: an outline may still hold them until it reloads.
    const bool scheduled = !retired_.empty();
    retired_ = std::move(items_);
    items_ = std::move(items);
    // A non-empty retired_ means a clearing is already queued. It will also cover the rows retired
    // now, so no second one is needed.
    if (scheduled || retired_.empty()) return;
    std::weak_ptr<WZTDeviceSelectionItem> self = weak_from_this();
    // An item that no shared_ptr owns cannot be reached again from the run loop, so its old rows
    // go at once.
    if (self.expired()) {
        retired_.clear();
        return;
    }
    // The block holds the item weakly, so a pending clearing does not keep a discarded item alive.
    platform::RunLoop::current()->perform([self] {
        if (auto item = self.lock()) item->retired_.clear();
    });
}

std::optional<std::size_t> WZTDeviceSelectionItem::indexOfItem(const WZTDeviceSelectionItemPtr& item) const {
    if (!item) return std::nullopt;
    return indexOfItem(*item);
}

std::optional<std::size_t> WZTDeviceSelectionItem::indexOfItem(const WZTDeviceSelectionItem& item) const {
    // Compares with isEqual(), not by pointer, so a separately built row finds its counterpart
    // here as long as both have the same parent.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->isEqual(item)) return i;
    return std::nullopt;
}

WZTDeviceSelectionItemPtr WZTDeviceSelectionItem::itemAtIndex(std::size_t index) const {
    return index < items_.size() ? items_[index] : nullptr;
}

void WZTDeviceSelectionItem::insertItem(const WZTDeviceSelectionItemPtr& item, std::size_t index) {
    // An index equal to the size appends; a larger one is ignored.
    if (!item || index > items_.size()) return;
    WZTDeviceSelectionItems next = items_;
    next.insert(next.begin() + static_cast<long>(index), item);
    replaceItems(std::move(next));
}

void WZTDeviceSelectionItem::removeItemAtIndex(std::size_t index) {
    if (index >= items_.size()) return;
    // The edit is made on a copy so that replaceItems() can retire the full old list. Erasing from
    // items_ directly could destroy the row while a view still refers to it.
    WZTDeviceSelectionItems next = items_;
    next.erase(next.begin() + static_cast<long>(index));
    replaceItems(std::move(next));
}

WZTDeviceSelectionItemPtr WZTDeviceSelectionItem::itemWithTitle(const std::string& title) const {
    for (const auto& item : items_)
        if (item->title() == title) return item;
    return nullptr;
}

WZTDeviceSelectionItemPtr WZTDeviceSelectionItem::itemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) const {
    if (!device) return nullptr;
    // Records are compared by value, so a freshly made record for the same device finds the row.
    for (const auto& item : items_)
        if (item->deviceInfo() && *item->deviceInfo() == *device) return item;
    return nullptr;
}

// The base class accepts every item; the subclasses narrow this with a dynamic_cast, and isEqual()
// asks before it compares contents.
bool WZTDeviceSelectionItem::isKindOfReceiverClass(const WZTDeviceSelectionItem&) const { return true; }

bool WZTDeviceSelectionItem::isEqual(const WZTDeviceSelectionItem& other) const {
    if (this == &other) return true;
    if (!isKindOfReceiverClass(other) || type_ != other.type_) return false;
    // The identical parent object (also when both have lost it).
    if (parent_.owner_before(other.parent_) || other.parent_.owner_before(parent_)) return false;
    switch (type_) {
        case kWZTDeviceSelectionItemTypeGroup: return title() == other.title();
        case kWZTDeviceSelectionItemTypeSmartGroup:
            // The pointer test also makes two rows equal when neither has a group; the device case
            // below works the same way.
            if (smartGroup_ == other.smartGroup_) return true;
            return smartGroup_ && other.smartGroup_ && *smartGroup_ == *other.smartGroup_;
        case kWZTDeviceSelectionItemTypeDevice:
            if (device_ == other.device_) return true;
            return device_ && other.device_ && *device_ == *other.device_;
        default: return false;
    }
}

platform::Dictionary WZTDeviceSelectionItem::properties() const {
    platform::Dictionary out;
    if (title_) out.set("title", *title_);
    if (device_) out.set("device", device_->infoDictionary());
    if (smartGroup_) out.set("smartGroup", smartGroup_->serializeSmartGroup());
    if (!items_.empty()) {
        platform::Array children;
        // Recurses downwards only. The parent is left out, as following it would lead back here
        // without end.
        for (const auto& item : items_) children.emplace_back(item->properties());
        out.set("items", std::move(children));
    }
    return out;
}

std::string WZTDeviceSelectionItem::description() const { return platform::Value(properties()).description(); }

// WZTDeviceSelectionDeviceDataSourceItem

bool WZTDeviceSelectionDeviceDataSourceItem::isKindOfReceiverClass(const WZTDeviceSelectionItem& other) const {
    return dynamic_cast<const WZTDeviceSelectionDeviceDataSourceItem*>(&other) != nullptr;
}

void WZTDeviceSelectionDeviceDataSourceItem::update() {
    auto source = dataSource_.lock();
    WZTDeviceSelectionFactory factory;
    WZTDeviceSelectionItems next;
    // A data source that no longer exists counts as empty, so the group loses its rows instead of
    // showing stale ones.
    const std::size_t count = source ? source->deviceCount() : 0;
    next.reserve(std::max<std::size_t>(count, 1));
    // The candidates need this parent before keptOr() sees them: isEqual() compares parents, so
    // without it no current row would match and every row would be replaced.
    auto self = shared_from_this();
    Keeper keeper(items());
    for (std::size_t i = 0; i < count; ++i) {
        auto record = source->deviceAtIndex(i);
        // Skipped records leave no gap. If the second of three is null, the third becomes row 1.
        if (!record) continue;
        next.push_back(keeper.keptOr(factory.newDeviceItemWithDeviceInfo(record, self)));
    }
    replaceItems(std::move(next));
}

// Takes nothing out of the children itself but passes the record to the data source. Without a
// record or a living source the call does nothing.
void WZTDeviceSelectionDeviceDataSourceItem::removeItemAtIndex(std::size_t index) {
    auto item = itemAtIndex(index);
    auto source = dataSource_.lock();
    // The data source's list-change notice rebuilds the children.
    if (item && item->deviceInfo() && source) source->removeDevices({item->deviceInfo()});
}

// WZTDeviceSelectionSmartGroupsManagerItem

bool WZTDeviceSelectionSmartGroupsManagerItem::isKindOfReceiverClass(const WZTDeviceSelectionItem& other) const {
    return dynamic_cast<const WZTDeviceSelectionSmartGroupsManagerItem*>(&other) != nullptr;
}

void WZTDeviceSelectionSmartGroupsManagerItem::update() {
    auto manager = manager_.lock();
    WZTDeviceSelectionFactory factory;
    WZTDeviceSelectionItems next;
    const std::size_t count = manager ? manager->numberOfSmartGroups() : 0;
    next.reserve(std::max<std::size_t>(count, 1));
    auto self = shared_from_this();
    Keeper keeper(items());
    for (std::size_t i = 0; i < count; ++i) {
        auto group = manager->smartGroupAtIndex(i);
        if (!group) continue;
        auto item = keeper.keptOr(factory.newSmartGroupItemWithSmartGroup(group, self));
        // A kept row follows the manager's object (an equal group may have replaced it).
        item->setSmartGroup(group);
        // Comes after setSmartGroup(), because the child fills itself from the group it holds at
        // this moment.
        item->update();
        next.push_back(std::move(item));
    }
    replaceItems(std::move(next));
}

void WZTDeviceSelectionSmartGroupsManagerItem::insertItem(const WZTDeviceSelectionItemPtr& item, std::size_t index) {
    // Stricter than the base class: the item must carry a smart group, as the manager needs one to
    // insert.
    if (!item || !item->smartGroup() || index > numberOfItems()) return;
    // The row list and the manager get the same index, so both have to be in the same order.
    WZTDeviceSelectionItem::insertItem(item, index);
    if (auto manager = manager_.lock()) manager->insertSmartGroup(item->smartGroup(), index);
}

void WZTDeviceSelectionSmartGroupsManagerItem::removeItemAtIndex(std::size_t index) {
    // Checked here as well because the base class returns silently on a bad index, and the manager
    // would then still be asked to remove something.
    if (index >= numberOfItems()) return;
    WZTDeviceSelectionItem::removeItemAtIndex(index);
    if (auto manager = manager_.lock()) manager->removeSmartGroupAtIndex(index);
}

// WZTDeviceSelectionSmartGroupItem

WZTDeviceSelectionSmartGroupItem::WZTDeviceSelectionSmartGroupItem(std::shared_ptr<WZTSmartGroup> group)
    : WZTDeviceSelectionItem(kWZTDeviceSelectionItemTypeSmartGroup) {
    setSmartGroup(std::move(group));
}

bool WZTDeviceSelectionSmartGroupItem::isKindOfReceiverClass(const WZTDeviceSelectionItem& other) const {
    return dynamic_cast<const WZTDeviceSelectionSmartGroupItem*>(&other) != nullptr;
}

void WZTDeviceSelectionSmartGroupItem::update() {
    const auto& group = smartGroup();
    WZTDeviceSelectionFactory factory;
    WZTDeviceSelectionItems next;
    const std::size_t count = group ? group->numberOfDevices() : 0;
    next.reserve(std::max<std::size_t>(count, 1));
    auto self = shared_from_this();
    Keeper keeper(items());
    for (std::size_t i = 0; i < count; ++i) {
        auto member = group->deviceAtIndex(i);
        // Members without a device record get no row, so numberOfItems() can be lower than the
        // group's device count.
        if (!member || !member->deviceInfo()) continue;
        next.push_back(keeper.keptOr(factory.newDeviceItemWithDeviceInfo(member->deviceInfo(), self)));
    }
    replaceItems(std::move(next));
}
