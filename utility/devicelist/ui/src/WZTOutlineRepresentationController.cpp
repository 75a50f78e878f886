// The device list model in the outline view.
#include "utility/devicelist/WZTOutlineRepresentationController.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include <QAbstractItemModel>
#include <QColor>
#include <QContextMenuEvent>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>

#include "platform/foundation/UserDefaults.h"
#include "utility/devicelist/WZTDeviceGroupCell.h"
#include "utility/devicelist/WZTDeviceListConstants.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"
#include "utility/devicelist/WZTOutlineAnimationController.h"
#include "utility/devicelist/WZTOutlineRowText.h"

namespace {

// Restoring and saving both build their key here, so the list that is read back is the one last
// written.
std::string autosaveKey() { return "NSOutlineView Items " + std::string(kWZTDevicesOutlineAutosaveName); }

// The drag data of a smart group row. Drops take only data of this class made by the same
// representation, so nothing from another program or another view reaches the manager.
class SmartGroupDragData : public QMimeData {
public:
    explicit SmartGroupDragData(const void* owner) : owner_(owner) {}
    const void* owner() const { return owner_; }

private:
    // Compared by address and never dereferenced, so it only has to differ between
    // representations.
    const void* owner_;
};

}  // namespace

// The adapter: nodes of its own over the model's items, rebuilt on each reload.
class WZTOutlineRepresentationController::ItemModel : public QAbstractItemModel {
public:
    // Each node is held by a unique_ptr, so its address stays the same while the vector around it
    // grows. Model indexes and nodes_ keep that raw address, which is good until the next rebuild.
    struct Node {
        WZTDeviceSelectionItemPtr item;
        Node* parent = nullptr;
        // Position among the siblings, set once in add(). Nothing renumbers it, because each
        // change to the tree goes through a full rebuild.
        int row = 0;
        std::vector<std::unique_ptr<Node>> children;
    };

    ItemModel(WZTOutlineRepresentationController* owner, QObject* parent) : QAbstractItemModel(parent), owner_(owner) {}

    // A reset makes the view forget its open rows and its selection, and it frees every node.
    // Callers that want to keep either must collect the items first and apply them again
    // afterwards. Without a data source the model ends up empty.
    void rebuild() {
        beginResetModel();
        roots_.clear();
        nodes_.clear();
        if (auto* source = owner_->dataSource()) {
            for (std::size_t i = 0; i < source->numberOfItems(); ++i)
                if (auto item = source->itemAtIndex(i)) add(roots_, item, nullptr);
        }
        endResetModel();
    }

    // Finds a node by the item's address, not by its content. An item that is not in the tree
    // gives an invalid index, which callers treat as "no row".
    QModelIndex indexForItem(const WZTDeviceSelectionItem* item) const {
        const auto found = nodes_.find(item);
        if (found == nodes_.end()) return {};
        return createIndex(found->second->row, 0, found->second);
    }
    // The cast trusts that the index came from this model and was made after the last rebuild.
    // itemOfIndex() checks the model before it gets here.
    static Node* nodeOf(const QModelIndex& index) {
        return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
    }
    WZTDeviceSelectionItemPtr itemOf(const QModelIndex& index) const {
        Node* node = nodeOf(index);
        return node ? node->item : nullptr;
    }
    void changed(const QModelIndex& index) { emit dataChanged(index, index); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        if (column != 0 || row < 0) return {};
        // An invalid parent stands for the invisible root, whose children are roots_.
        const auto& list = parent.isValid() ? nodeOf(parent)->children : roots_;
        if (row >= static_cast<int>(list.size())) return {};
        return createIndex(row, 0, list[static_cast<std::size_t>(row)].get());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        Node* node = nodeOf(child);
        if (!node || !node->parent) return {};
        return createIndex(node->parent->row, 0, node->parent);
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // Only column 0 has children, as Qt expects of tree models.
        if (parent.column() > 0) return 0;
        return static_cast<int>(parent.isValid() ? nodeOf(parent)->children.size() : roots_.size());
    }
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = {}) const override {
        if (!parent.isValid()) return !roots_.empty();
        if (parent.column() > 0) return false;
        // A group can be opened even when it is empty, so this may be true while rowCount() is 0.
        // The second test covers items of other types that do have children.
        return owner_->isItemExpandable(nodeOf(parent)->item) || !nodeOf(parent)->children.empty();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const WZTDeviceSelectionItemPtr item = itemOf(index);
        if (!item) return {};
        switch (role) {
        case Qt::DisplayRole:
            return owner_->objectValueForItem(item);
        case Qt::ToolTipRole:
            if (auto tip = owner_->toolTipForItem(item)) return *tip;
            return {};
        case Qt::FontRole:
            if (owner_->isGroupItem(item)) {
                // Source-list group headers stand out from the rows under them.
                QFont font = WZTDeviceGroupCell().font();
                font.setBold(true);
                return font;
            }
            return {};
        case Qt::ForegroundRole:
            // The constructor attaches the model to the view before it creates animation_, and the
            // destructor drops animation_ before it detaches the model. A request for data in
            // either gap finds null and gets no colour.
            if (item->type() == kWZTDeviceSelectionItemTypeDevice && owner_->animation_) {
                const WZTDeviceRowTitle drawn = owner_->animation_->attributedStringForDeviceItem(
                    item, item->title(), owner_->isIndexSelected(index));
                // Only a blinking row has a colour of its own; the others keep the palette's,
                // which stays readable on the selection highlight.
                if (drawn.alpha < 1.0 || drawn.whiteLevel > 0.0)
                    return QColor::fromRgbF(static_cast<float>(drawn.whiteLevel), static_cast<float>(drawn.whiteLevel),
                                            static_cast<float>(drawn.whiteLevel), static_cast<float>(drawn.alpha));
            }
            return {};
        default:
            return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        const WZTDeviceSelectionItemPtr item = itemOf(index);
        // The empty area accepts drops as far as the flags go, but validateDrop() refuses them
        // because there is no parent item.
        if (!item) return Qt::ItemIsDropEnabled;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (item->type() == kWZTDeviceSelectionItemTypeSmartGroup) flags |= Qt::ItemIsDragEnabled;
        // A drop between two rows is tested against their parent, so the flag belongs on the group
        // that holds the smart groups and not on the smart group rows themselves.
        if (auto* source = owner_->dataSource(); source && item == source->smartGroupsGroupItem())
            flags |= Qt::ItemIsDropEnabled;
        return flags;
    }
    // fromUtf8() reads up to the terminating zero here, so the constant must be backed by a
    // zero-terminated string. The same holds wherever this type name is converted.
    QStringList mimeTypes() const override { return {QString::fromUtf8(kWZTSmartGroupIndexDataType.data())}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        WZTDeviceSelectionItems items;
        for (const QModelIndex& index : indexes)
            if (auto item = itemOf(index)) items.push_back(item);
        // A null result makes the view give up the drag before it starts.
        return owner_->writeItems(items);
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    // The proposed action is ignored, since moving is the only one on offer.
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const override {
        return owner_->validateDrop(data, itemOf(parent), row) == kWZTDragOperationMove;
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) override {
        return owner_->acceptDrop(data, itemOf(parent), row);
    }

private:
    // Adds the item and then everything below it, depth first. Null children are skipped and take
    // no row: for children A, null, B the node for B gets row 1.
    void add(std::vector<std::unique_ptr<Node>>& list, const WZTDeviceSelectionItemPtr& item, Node* parent) {
        auto node = std::make_unique<Node>();
        node->item = item;
        node->parent = parent;
        node->row = static_cast<int>(list.size());
        // The raw pointer is taken before the node is moved into the list, because the local
        // unique_ptr is empty after that.
        Node* raw = node.get();
        // The map holds one node per item, so if an item occurred twice in the tree the later node
        // would win.
        nodes_[item.get()] = raw;
        list.push_back(std::move(node));
        for (const auto& child : item->items())
            if (child) add(raw->children, child, raw);
    }

    WZTOutlineRepresentationController* owner_;
    std::vector<std::unique_ptr<Node>> roots_;
    std::unordered_map<const WZTDeviceSelectionItem*, Node*> nodes_;
};

bool WZTOutlineRepresentationController::isIndexSelected(const QModelIndex& index) const {
    return outline_ && outline_->selectionModel() && outline_->selectionModel()->isSelected(index);
}

// Runs work while the delegate is not told of selection changes and expansion changes are not
// saved. It is a counter and not a flag, so nested calls stay quiet until the outermost one ends.
template <class F>
void WZTOutlineRepresentationController::quietly(F&& work) {
    ++quiet_;
    work();
    --quiet_;
}

WZTOutlineRepresentationController::WZTOutlineRepresentationController(WZTDeviceGroupsOutlineView* outline,
                                                                       std::shared_ptr<platform::UserDefaults> defaults)
    : outline_(outline), defaults_(std::move(defaults)) {
    // With no defaults passed in, settings go to the device list's own domain.
    if (!defaults_) defaults_ = std::make_shared<platform::UserDefaults>(std::string(kWZTDeviceListDefaultsDomain));
    smartGroupIcon_ = WZTDeviceGroupCell::imageWithName("SmartFolder");
    // The outline is the model's QObject parent and deletes it if the outline goes first. This is
    // why the destructor deletes the model only while outline_ is still set.
    model_ = new ItemModel(this, outline);
    cellDelegate_ = new WZTDeviceGroupCellDelegate(outline);
    // Runs for a cell about to be used for an index. Plain groups get neither a device nor an
    // image.
    cellDelegate_->setConfigure([this](const QModelIndex& index, WZTDeviceGroupCell& cell) {
        const WZTDeviceSelectionItemPtr item = itemOfIndex(index);
        if (!item) return;
        if (item->type() == kWZTDeviceSelectionItemTypeDevice) cell.setDevice(item->deviceInfo());
        else if (item->type() == kWZTDeviceSelectionItemTypeSmartGroup) cell.setGroupImage(smartGroupIcon_);
    });
    outline->setModel(model_);
    outline->setItemDelegate(cellDelegate_);
    outline->setOutlineDelegate(this);
    outline->setDragEnabled(true);
    outline->setAcceptDrops(true);
    outline->setDropIndicatorShown(true);
    outline->setDragDropMode(QAbstractItemView::InternalMove);
    outline->setDefaultDropAction(Qt::MoveAction);
    // setModel() gives the view a new selection model, so clearing it and connecting to it must
    // come after that call. A connection made earlier would listen to the old object.
    outline->selectionModel()->clear();
    QObject::connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, outline,
                     [this](const QItemSelection&, const QItemSelection&) { selectionDidChange(); });
    // Shared by the expanded and collapsed signals. The row is refreshed even during quiet work,
    // because its title depends on the state; only the save is held back, so a bulk change does
    // not store a half-opened tree.
    auto expansionChanged = [this](const QModelIndex& index) {
        // The title of a group row counts its rows only while it is collapsed.
        model_->changed(index);
        if (quiet_ == 0) saveExpansionState();
    };
    QObject::connect(outline, &QTreeView::expanded, outline, expansionChanged);
    QObject::connect(outline, &QTreeView::collapsed, outline, expansionChanged);
    animation_ = std::make_unique<WZTOutlineAnimationController>(this);
}

WZTOutlineRepresentationController::~WZTOutlineRepresentationController() {
    // The animation controller lets go of the outline first, then the view lets go of the
    // delegate, model and cell delegate, and only then are the last two deleted. Deleting them
    // sooner would leave the view with pointers to freed objects.
    if (animation_) animation_->setOutlineView(nullptr);
    animation_.reset();
    if (outline_) {
        outline_->setOutlineDelegate(nullptr);
        outline_->setModel(nullptr);
        outline_->setItemDelegate(nullptr);
        outline_->setDragDropMode(QAbstractItemView::NoDragDrop);
        delete model_;
        delete cellDelegate_;
    }
}

void WZTOutlineRepresentationController::setDataSource(WZTDeviceSelectionDataSourceProtocol* dataSource) {
    // The base class must store the source first, since rebuild() reads it back through
    // dataSource(). Rows are closed after this; restoreRepresentationState() opens the saved ones.
    WZTRepsesentationController::setDataSource(dataSource);
    quietly([&] { model_->rebuild(); });
}

QWidget* WZTOutlineRepresentationController::representationView() { return outline_; }

QAbstractItemModel* WZTOutlineRepresentationController::itemModel() const { return model_; }

QModelIndex WZTOutlineRepresentationController::indexOfItem(const WZTDeviceSelectionItemPtr& item) const {
    return item ? model_->indexForItem(item.get()) : QModelIndex();
}

WZTDeviceSelectionItemPtr WZTOutlineRepresentationController::itemOfIndex(const QModelIndex& index) const {
    // An index from another model holds a pointer that is not one of our nodes, so it is turned
    // away before the cast.
    return index.model() == model_ ? model_->itemOf(index) : nullptr;
}

WZTDeviceSelectionItemPtr WZTOutlineRepresentationController::selectedItem() {
    if (!outline_ || !outline_->selectionModel()) return nullptr;
    const QModelIndexList rows = outline_->selectionModel()->selectedRows();
    // The outline selects one row at a time.
    return rows.isEmpty() ? nullptr : itemOfIndex(rows.first());
}

// Null means the first row. Unlike reselect(), this runs outside quietly(), so the delegate hears
// of the change, and it also scrolls to the item.
void WZTOutlineRepresentationController::selectItem(const WZTDeviceSelectionItemPtr& item) {
    if (!outline_) return;
    if (!item) {
        const QModelIndex first = model_->index(0, 0);
        if (first.isValid())
            outline_->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves the keyboard position without touching the selection. In an empty list
        // the index is invalid and the current row is cleared.
        outline_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        return;
    }
    // An item inside a closed group has an index but no visible row, so its ancestors are opened
    // before it is selected and scrolled to.
    expandParentItemsForItem(item);
    const QModelIndex index = indexOfItem(item);
    if (!index.isValid()) return;
    outline_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    outline_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    outline_->scrollTo(index);
}

void WZTOutlineRepresentationController::expandParentItemsForItem(const WZTDeviceSelectionItemPtr& item) {
    std::vector<WZTDeviceSelectionItemPtr> ancestors;
    for (auto parent = item ? item->parentItem() : nullptr; parent; parent = parent->parentItem())
        ancestors.push_back(parent);
    // The walk up collected the nearest parent first; going backwards opens the outermost first.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) expandItem(*it);
}

void WZTOutlineRepresentationController::expandItem(const WZTDeviceSelectionItemPtr& item) {
    const QModelIndex index = indexOfItem(item);
    // Rows already open are left alone, which avoids needless work on the view.
    if (index.isValid() && outline_ && !outline_->isExpanded(index)) outline_->expand(index);
}

// Walks the tree with a stack that starts at the root and goes down only into open rows. A parent
// always comes before its descendants, the order applyExpansion() needs. With group G open and S
// open inside it the result is G, S; with G closed it is empty, even if S was open before.
std::vector<WZTDeviceSelectionItemPtr> WZTOutlineRepresentationController::expandedItems() const {
    std::vector<WZTDeviceSelectionItemPtr> expanded;
    if (!outline_) return expanded;
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, 0, parent);
            if (!outline_->isExpanded(index)) continue;
            expanded.push_back(model_->itemOf(index));
            pending.push_back(index);
        }
    }
    return expanded;
}

void WZTOutlineRepresentationController::applyExpansion(const std::vector<WZTDeviceSelectionItemPtr>& expanded) {
    // Outer rows first, so each inner row has a place to open in.
    for (const auto& item : expanded) expandItem(item);
}

// Puts the selection back after a rebuild without scrolling. An item that is no longer in the
// tree, or null, leaves nothing selected. Callers wrap it in quietly(), so the delegate is not
// told.
void WZTOutlineRepresentationController::reselect(const WZTDeviceSelectionItemPtr& item) {
    const QModelIndex index = indexOfItem(item);
    if (index.isValid()) {
        outline_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        outline_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        outline_->selectionModel()->clearSelection();
    }
}

void WZTOutlineRepresentationController::reload() {
    if (!outline_) return;
    // Selection and open rows are read before the rebuild, because the reset discards both. They
    // are kept as items, since the old indexes point at nodes that the rebuild frees.
    const WZTDeviceSelectionItemPtr selected = selectedItem();
    const auto expanded = expandedItems();
    quietly([&] {
        model_->rebuild();
        applyExpansion(expanded);
        reselect(selected);
    });
}

void WZTOutlineRepresentationController::updateAllItems() { reload(); }

void WZTOutlineRepresentationController::updateItem(const WZTDeviceSelectionItemPtr&) {
    // The adapter mirrors the whole tree; a rebuild keeps every item object that stayed, so a
    // full reload keeps the same rows open and selected as reloading one item would.
    reload();
}

void WZTOutlineRepresentationController::restoreRepresentationState() {
    if (!outline_) return;
    // Saving is off while the stored list is replayed, so opening the first row cannot overwrite
    // the entries still to be opened.
    autosaving_ = false;
    quietly([&] {
        model_->rebuild();
        if (auto saved = defaults_->arrayForKey(autosaveKey()); saved && dataSource()) {
            // Entries the data source no longer recognises are skipped. They also vanish from the
            // stored list at the save below.
            for (const platform::Value& object : *saved)
                if (auto item = dataSource()->itemForPersistentObject(object)) expandItem(item);
        }
        // A missing key marks the first launch, when the printers group is opened by default. Once
        // the key is set, a user who closes the group finds it closed next time.
        if (defaults_->objectForKey(kWZTNotFirstLaunchKey).isNull()) {
            if (dataSource()) expandItem(dataSource()->printersGroupItem());
            defaults_->setObject(kWZTNotFirstLaunchKey, true);
        }
    });
    autosaving_ = true;
    // One save for the whole restoration, in place of one for each opened row.
    saveExpansionState();
}

// Replaces the whole stored list with the rows open now. Rows left open inside a closed group are
// not reached by expandedItems() and so are not stored, and items without a persistent form are
// left out.
void WZTOutlineRepresentationController::saveExpansionState() {
    if (!autosaving_ || !dataSource()) return;
    platform::Array objects;
    for (const auto& item : expandedItems()) {
        platform::Value object = persistentObjectForItem(item);
        if (!object.isNull()) objects.push_back(std::move(object));
    }
    defaults_->setObject(autosaveKey(), objects);
}

void WZTOutlineRepresentationController::scrollItemToVisible(const WZTDeviceSelectionItemPtr& item) {
    const QModelIndex index = indexOfItem(item);
    if (index.isValid() && outline_) outline_->scrollTo(index);
}

void WZTOutlineRepresentationController::startAnimateAddedDeviceItems(const WZTDeviceSelectionItems& items) {
    if (auto* source = dataSource()) {
        const auto printers = source->printersGroupItem();
        // Rows under a closed parent are not drawn, so the group is opened before the animation
        // starts. This counts as a normal expansion and is saved like one made by the user.
        if (printers && !isItemExpanded(printers)) {
            expandItem(printers);
            if (outline_) outline_->viewport()->update();
        }
    }
    if (animation_) animation_->startAnimateDeviceItems(items);
}

bool WZTOutlineRepresentationController::isItemExpanded(const WZTDeviceSelectionItemPtr& item) const {
    const QModelIndex index = indexOfItem(item);
    return index.isValid() && outline_ && outline_->isExpanded(index);
}

// True only if the item is in the tree and every ancestor is open. It does not matter whether the
// row is scrolled into view. A top-level item has no ancestors to check.
bool WZTOutlineRepresentationController::hasRow(const WZTDeviceSelectionItemPtr& item) const {
    const QModelIndex index = indexOfItem(item);
    if (!index.isValid() || !outline_) return false;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        if (!outline_->isExpanded(parent)) return false;
    return true;
}

// Counts visible rows downward from the first, so the cost grows with the row number. If A is open
// with two closed children and B follows, row 3 is B. A number past the end gives null.
WZTDeviceSelectionItemPtr WZTOutlineRepresentationController::itemAtRow(int visibleRow) const {
    if (!outline_ || visibleRow < 0) return nullptr;
    QModelIndex index = model_->index(0, 0);
    for (int i = 0; i < visibleRow && index.isValid(); ++i) index = outline_->indexBelow(index);
    return model_->itemOf(index);
}

bool WZTOutlineRepresentationController::isItemExpandable(const WZTDeviceSelectionItemPtr& item) const {
    if (!item) return false;
    switch (item->type()) {
    case kWZTDeviceSelectionItemTypeGroup:
        return true;
    case kWZTDeviceSelectionItemTypeSmartGroup:
        // An empty smart group gets no arrow, whereas a plain group keeps its arrow even when
        // empty.
        return item->numberOfItems() > 0;
    default:
        return false;
    }
}

bool WZTOutlineRepresentationController::isGroupItem(const WZTDeviceSelectionItemPtr& item) const {
    return item && item->type() == kWZTDeviceSelectionItemTypeGroup;
}

QString WZTOutlineRepresentationController::objectValueForItem(const WZTDeviceSelectionItemPtr& item) const {
    if (!item) return {};
    const QString title = QString::fromStdString(item->title());
    // The row's open state and child count go into the title, so a change to either calls for a
    // refresh of the row.
    if (item->type() == kWZTDeviceSelectionItemTypeGroup || item->type() == kWZTDeviceSelectionItemTypeSmartGroup)
        return WZTOutlineRowText::groupTitle(title, isItemExpanded(item), item->numberOfItems());
    return title;
}

std::optional<QString> WZTOutlineRepresentationController::toolTipForItem(const WZTDeviceSelectionItemPtr& item) const {
    if (!item) return std::nullopt;
    if (item->type() == kWZTDeviceSelectionItemTypeDevice) {
        const std::string tip = item->tooltip();
        if (tip.empty()) return std::nullopt;
        return QString::fromStdString(tip);
    }
    const QModelIndex index = indexOfItem(item);
    if (!index.isValid() || !outline_) return std::nullopt;
    WZTDeviceGroupCell cell = cellDelegate_->cellForIndex(index);
    // The cell gets the same font the view draws with, so it is judged by the bold text of a group
    // header. Rows without a font of their own keep the cell's default.
    const QVariant font = model_->data(index, Qt::FontRole);
    if (font.canConvert<QFont>()) cell.setFont(font.value<QFont>());
    // This result only decides whether a tip is shown; the text comes from the item's own tooltip.
    const auto tip = WZTOutlineRowText::groupToolTip(cell, objectValueForItem(item), outline_->visualRect(index));
    if (!tip) return std::nullopt;
    return QString::fromStdString(item->tooltip());
}

bool WZTOutlineRepresentationController::shouldSelectItem(const WZTDeviceSelectionItemPtr&) {
    auto* delegate = this->delegate();
    // Selection is blocked while the delegate reports a device launch. Without a delegate, or with
    // one that does not implement the question, every row can be selected.
    return !(delegate && respondsTo().isLaunchingDevice && delegate->isLaunchingDevice());
}

platform::Value WZTOutlineRepresentationController::persistentObjectForItem(const WZTDeviceSelectionItemPtr& item) const {
    // A null value means there is nothing to store, and saveExpansionState() leaves such items
    // out.
    if (!dataSource() || !item) return {};
    const std::optional<platform::Dictionary> object = dataSource()->persistentObjectForItem(item);
    if (!object) return {};
    return *object;
}

QMimeData* WZTOutlineRepresentationController::writeItems(const WZTDeviceSelectionItems& items) const {
    // One row at a time, and only smart group rows: a device row has nowhere to go (the
    // desktop has no Trash to drop it on).
    if (items.size() != 1 || !items.front() || items.front()->type() != kWZTDeviceSelectionItemTypeSmartGroup)
        return nullptr;
    const auto parent = items.front()->parentItem();
    if (!parent) return nullptr;
    // The drag carries the position within the parent and not the item itself, so the position has
    // to be searched for. A parent that does not list the item ends the drag.
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < parent->numberOfItems(); ++i)
        if (parent->itemAtIndex(i) == items.front()) row = i;
    if (!row) return nullptr;
    // The caller takes ownership of the object.
    auto* data = new SmartGroupDragData(this);
    data->setData(QString::fromUtf8(kWZTSmartGroupIndexDataType.data()), QByteArray::number(static_cast<qulonglong>(*row)));
    return data;
}

namespace {

// The dragged row's index: only our own data, a plain decimal integer below count.
std::optional<std::size_t> draggedIndex(const QMimeData* data, const void* owner, std::size_t count) {
    const auto* own = dynamic_cast<const SmartGroupDragData*>(data);
    // The type check refuses null and foreign data, and the owner check refuses a drag from
    // another representation of the same class.
    if (!own || own->owner() != owner) return std::nullopt;
    const QByteArray bytes = own->data(QString::fromUtf8(kWZTSmartGroupIndexDataType.data()));
    if (bytes.isEmpty() || bytes.size() > 20) return std::nullopt;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    // The whole text must be one number in range. With a count of 3, "2" is accepted, while "3" is
    // too large, "2x" leaves a character unread and "-1" fails because the value is unsigned.
    if (error != std::errc() || end != bytes.constData() + bytes.size() || value >= count) return std::nullopt;
    return value;
}

}  // namespace

// Tests the target and the data but not the row, which acceptDrop() checks itself. The only valid
// parent is the group that holds the smart groups.
int WZTOutlineRepresentationController::validateDrop(const QMimeData* data,
                                                     const WZTDeviceSelectionItemPtr& proposedParent, int) const {
    auto* source = dataSource();
    if (!source || !data || !proposedParent || proposedParent != source->smartGroupsGroupItem())
        return kWZTDragOperationNone;
    if (!draggedIndex(data, this, proposedParent->numberOfItems())) return kWZTDragOperationNone;
    return kWZTDragOperationMove;
}

bool WZTOutlineRepresentationController::acceptDrop(const QMimeData* data, const WZTDeviceSelectionItemPtr& parent,
                                                    int childIndex) {
    auto* source = dataSource();
    // A drop directly on the header comes with row -1 and is refused; only a place between rows
    // has an index to insert at.
    if (!source || !parent || parent != source->smartGroupsGroupItem() || childIndex < 0) return false;
    const std::size_t count = parent->numberOfItems();
    const auto from = draggedIndex(data, this, count);
    const auto to = static_cast<std::size_t>(childIndex);
    // The target is an insertion point, so it may equal count, which means after the last row.
    // Dropping a row just above itself changes nothing and is refused.
    if (!from || to > count || *from == to) return false;
    // The selection is taken before the items move, while the model still matches the tree.
    const WZTDeviceSelectionItemPtr selected = selectedItem();
    const WZTDeviceSelectionItemPtr moving = parent->itemAtIndex(*from);
    if (!moving) return false;
    parent->insertItem(moving, to);
    // Inserting at or above the old place pushes the old entry down by one. Moving D from 3 to 1
    // in A B C D gives A D B C D, so index 4 is removed; moving A from 0 to 3 gives A B C A D, so
    // index 0 is removed.
    parent->removeItemAtIndex(*from >= to ? *from + 1 : *from);
    // The model still holds the old order here, so the open rows can be read from it just before
    // the rebuild.
    quietly([&] {
        const auto expanded = expandedItems();
        model_->rebuild();
        applyExpansion(expanded);
        reselect(selected);
    });
    return true;
}

// Nothing is removed here; the delegate is asked to do it and decides the rest. False means the
// key was not used, as when the selected item cannot be removed.
bool WZTOutlineRepresentationController::outlineViewKeyDown(WZTDeviceGroupsOutlineView*, QKeyEvent* event) {
    if (!WZTDeviceGroupsOutlineView::isCommandDelete(event) || !dataSource()) return false;
    const WZTDeviceSelectionItemPtr selected = selectedItem();
    auto* delegate = this->delegate();
    if (!selected || !dataSource()->canRemoveItem(selected) || !delegate || !respondsTo().wantsToRemoveItem)
        return false;
    delegate->representationControllerWantsToRemoveItem(*this, selected);
    return true;
}

QMenu* WZTOutlineRepresentationController::outlineViewMenuForEvent(WZTDeviceGroupsOutlineView* view,
                                                                   QContextMenuEvent* event) {
    auto* delegate = this->delegate();
    if (!delegate || !respondsTo().menuForItem) return nullptr;
    // The menu belongs to the row under the pointer, which need not be the selected one. Empty
    // space has no menu.
    const WZTDeviceSelectionItemPtr item = itemOfIndex(view->indexAt(event->pos()));
    if (!item) return nullptr;
    return delegate->representationControllerMenuForItem(*this, item);
}

bool WZTOutlineRepresentationController::outlineViewShouldSelectIndex(WZTDeviceGroupsOutlineView*,
                                                                      const QModelIndex& index) {
    return shouldSelectItem(itemOfIndex(index));
}

void WZTOutlineRepresentationController::selectionDidChange() {
    // Rebuilds select the same item again, and reporting that would look to the delegate like a
    // choice by the user.
    if (quiet_ > 0) return;
    auto* delegate = this->delegate();
    // The item is null when the selection has become empty, so the delegate must expect that.
    if (delegate && respondsTo().didSelectItem) delegate->representationControllerDidSelectItem(*this, selectedItem());
}

bool WZTOutlineRepresentationController::canDrawOutline() const { return outline_ && outline_->isVisible(); }

void WZTOutlineRepresentationController::setOutlineNeedsDisplay() {
    // The rows are painted on the viewport, so updating the outline widget itself would not redraw
    // them.
    if (outline_) outline_->viewport()->update();
}
