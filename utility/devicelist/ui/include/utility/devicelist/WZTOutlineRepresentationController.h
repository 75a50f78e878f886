// WZTOutlineRepresentationController: the device list model shown in the outline view: a
// QAbstractItemModel adapter over the model's items, the rows' texts and cells, the saved
// expansion state, and the reordering of smart groups by drag and drop.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QPixmap>
#include <QPointer>

#include "utility/devicelist/WZTDeviceGroupsOutlineView.h"
#include "utility/devicelist/WZTOutlineAnimationController.h"
#include "utility/devicelist/WZTRepsesentationController.h"

class QAbstractItemModel;
class QMimeData;
class WZTDeviceGroupCellDelegate;
namespace platform {
class UserDefaults;
}

// The autosave name of the outline's expansion state, and the defaults keys.
inline constexpr std::string_view kWZTDevicesOutlineAutosaveName = "DevicesOutlineRepresentationState";
inline constexpr std::string_view kWZTNotFirstLaunchKey = "NotFirstLaunch";
// The drag type of a smart group row: its index among the smart group rows, as a decimal
// integer. Only drags that this outline started carry it to a drop.
inline constexpr std::string_view kWZTSmartGroupIndexDataType = "SmartGroupIndexDataType";
// Drop operations (the design's drag operations).
inline constexpr int kWZTDragOperationNone = 0;
inline constexpr int kWZTDragOperationMove = 16;

// Contract:
// - Main thread only. The outline is not owned (its Qt parent owns it); the representation
//   sets it up when made (one column, the row cell, single selection, internal drags of
//   smart group rows, nothing selected) and clears the outline's model, delegate and cell
//   when it goes.
// - The adapter (itemModel) mirrors the model's items in nodes of its own, rebuilt on each
//   reload, so the view never reaches an item the model has let go. Rows are identified by
//   item object: the model keeps objects across its rebuilds, so selection and expansion
//   follow the items.
// - The expanded rows are saved as the model's persistent objects, as an array under
//   "NSOutlineView Items DevicesOutlineRepresentationState" of the given defaults, from
//   restoreRepresentationState on.
class WZTOutlineRepresentationController : public WZTRepsesentationController,
                                          public WZTDeviceGroupsOutlineViewDelegate,
                                          public WZTAnimatedOutlineViewProtocol {
public:
    // defaults: where the expansion state and "NotFirstLaunch" live; empty: the utility's
    // domain.
    explicit WZTOutlineRepresentationController(WZTDeviceGroupsOutlineView* outline,
                                                std::shared_ptr<platform::UserDefaults> defaults = {});
    ~WZTOutlineRepresentationController() override;
    WZTOutlineRepresentationController(const WZTOutlineRepresentationController&) = delete;
    WZTOutlineRepresentationController& operator=(const WZTOutlineRepresentationController&) = delete;

    // WZTRepsesentationController
    void setDataSource(WZTDeviceSelectionDataSourceProtocol* dataSource) override;
    QWidget* representationView() override;
    WZTDeviceSelectionItemPtr selectedItem() override;
    void selectItem(const WZTDeviceSelectionItemPtr& item) override;
    void updateAllItems() override;
    void updateItem(const WZTDeviceSelectionItemPtr& item) override;
    void restoreRepresentationState() override;
    void scrollItemToVisible(const WZTDeviceSelectionItemPtr& item) override;
    void startAnimateAddedDeviceItems(const WZTDeviceSelectionItems& items) override;
    void expandParentItemsForItem(const WZTDeviceSelectionItemPtr& item);

    WZTDeviceGroupsOutlineView* deviceOutline() const { return outline_; }
    QAbstractItemModel* itemModel() const;
    const QPixmap& smartGroupIcon() const { return smartGroupIcon_; }
    WZTOutlineAnimationController* animationController() const { return animation_.get(); }

    // Row queries by item.
    bool isItemExpanded(const WZTDeviceSelectionItemPtr& item) const;
    bool hasRow(const WZTDeviceSelectionItemPtr& item) const;
    WZTDeviceSelectionItemPtr itemAtRow(int visibleRow) const;
    // The adapter's index of item (invalid when it has none).
    QModelIndex indexOfItem(const WZTDeviceSelectionItemPtr& item) const;

    // Outline data source and delegate answers.
    bool isItemExpandable(const WZTDeviceSelectionItemPtr& item) const;
    bool isGroupItem(const WZTDeviceSelectionItemPtr& item) const;
    QString objectValueForItem(const WZTDeviceSelectionItemPtr& item) const;
    std::optional<QString> toolTipForItem(const WZTDeviceSelectionItemPtr& item) const;
    bool shouldSelectItem(const WZTDeviceSelectionItemPtr& item);
    platform::Value persistentObjectForItem(const WZTDeviceSelectionItemPtr& item) const;

    // Drags and drops. writeItems answers the drag data of exactly one smart group row, or
    // null (no drag); validateDrop and acceptDrop take only data this outline made, with an
    // index inside the smart group rows.
    [[nodiscard]] QMimeData* writeItems(const WZTDeviceSelectionItems& items) const;
    int validateDrop(const QMimeData* data, const WZTDeviceSelectionItemPtr& proposedParent, int proposedChildIndex) const;
    bool acceptDrop(const QMimeData* data, const WZTDeviceSelectionItemPtr& parent, int childIndex);

    // WZTDeviceGroupsOutlineViewDelegate
    RespondsTo outlineViewRespondsTo() const override { return {true, true}; }
    bool outlineViewKeyDown(WZTDeviceGroupsOutlineView* view, QKeyEvent* event) override;
    QMenu* outlineViewMenuForEvent(WZTDeviceGroupsOutlineView* view, QContextMenuEvent* event) override;
    bool outlineViewShouldSelectIndex(WZTDeviceGroupsOutlineView* view, const QModelIndex& index) override;

    // WZTAnimatedOutlineViewProtocol
    bool canDrawOutline() const override;
    bool hasRowForItem(const WZTDeviceSelectionItemPtr& item) const override { return hasRow(item); }
    void setOutlineNeedsDisplay() override;

private:
    class ItemModel;
    friend class ItemModel;

    void reload();
    void reselect(const WZTDeviceSelectionItemPtr& item);
    void applyExpansion(const std::vector<WZTDeviceSelectionItemPtr>& expanded);
    std::vector<WZTDeviceSelectionItemPtr> expandedItems() const;
    void saveExpansionState();
    void expandItem(const WZTDeviceSelectionItemPtr& item);
    WZTDeviceSelectionItemPtr itemOfIndex(const QModelIndex& index) const;
    void selectionDidChange();
    bool isIndexSelected(const QModelIndex& index) const;
    // Runs work with the delegate's selection callback held back.
    template <class F>
    void quietly(F&& work);

    QPointer<WZTDeviceGroupsOutlineView> outline_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    ItemModel* model_ = nullptr;                  // a Qt child of the outline
    WZTDeviceGroupCellDelegate* cellDelegate_ = nullptr;  // a Qt child of the outline
    QPixmap smartGroupIcon_;
    std::unique_ptr<WZTOutlineAnimationController> animation_;
    bool autosaving_ = false;   // the expansion state is saved (after restoreRepresentationState)
    int quiet_ = 0;             // > 0 while changes of our own must not reach the delegate
};
