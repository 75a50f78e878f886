// WZTRepsesentationController: the abstract representation of the device list model that the
// device list pane drives (the outline is the one there is), and the delegate it reports to.
#pragma once

#include <memory>

#include "utility/devicelist/WZTDeviceSelectionItem.h"

class QMenu;
class QWidget;
class WZTDeviceSelectionDataSourceProtocol;
class WZTRepsesentationController;

// The representation's delegate (the device list pane). Optional calls: the delegate says
// once, when it is set, which it answers. Main thread.
class WZTRepsesentationControllerDelegate {
public:
    struct RespondsTo {
        bool didSelectItem = false;
        bool menuForItem = false;
        bool wantsToRemoveItem = false;
        bool isLaunchingDevice = false;
    };
    virtual ~WZTRepsesentationControllerDelegate() = default;
    virtual RespondsTo representationControllerRespondsTo() const { return {}; }
    // The user chose a row (null: none is selected).
    virtual void representationControllerDidSelectItem(WZTRepsesentationController&, const WZTDeviceSelectionItemPtr&) {}
    // The context menu of a row, or null for none. The menu stays the delegate's.
    virtual QMenu* representationControllerMenuForItem(WZTRepsesentationController&, const WZTDeviceSelectionItemPtr&) {
        return nullptr;
    }
    // The user asked to remove a row (Ctrl+Backspace on a removable row).
    virtual void representationControllerWantsToRemoveItem(WZTRepsesentationController&, const WZTDeviceSelectionItemPtr&) {}
    // While true, the user cannot change the selection.
    virtual bool isLaunchingDevice() { return false; }
};

// Contract:
// - Main thread only. The delegate and the data source are not owned; their owner (the pane)
//   clears both before it goes (setDelegate(nullptr), setDataSource(nullptr)).
// - Every operation below is the representation's own; the base has none of them.
class WZTRepsesentationController {
public:
    virtual ~WZTRepsesentationController() = default;

    WZTRepsesentationControllerDelegate* delegate() const { return delegate_; }
    virtual void setDelegate(WZTRepsesentationControllerDelegate* delegate) {
        delegate_ = delegate;
        respondsTo_ = delegate ? delegate->representationControllerRespondsTo()
                               : WZTRepsesentationControllerDelegate::RespondsTo{};
    }
    WZTDeviceSelectionDataSourceProtocol* dataSource() const { return dataSource_; }
    virtual void setDataSource(WZTDeviceSelectionDataSourceProtocol* dataSource) { dataSource_ = dataSource; }

    // The widget that shows the list.
    virtual QWidget* representationView() = 0;
    // The item of the first selected row, or null.
    virtual WZTDeviceSelectionItemPtr selectedItem() = 0;
    // Selects item alone (its ancestors expanded) and scrolls to it; null selects the first
    // row; an item without row changes nothing.
    virtual void selectItem(const WZTDeviceSelectionItemPtr& item) = 0;
    // Reloads every row, keeping the selected item selected when it still has a row.
    virtual void updateAllItems() = 0;
    // Reloads item and its rows (null: all), keeping the selection as updateAllItems does.
    virtual void updateItem(const WZTDeviceSelectionItemPtr& item) = 0;
    // Reloads and restores the saved expansion state (the first launch ever opens Printers).
    virtual void restoreRepresentationState() = 0;
    virtual void scrollItemToVisible(const WZTDeviceSelectionItemPtr& item) = 0;
    // Opens Printers when it is closed and starts the blink of items.
    virtual void startAnimateAddedDeviceItems(const WZTDeviceSelectionItems& items) = 0;

protected:
    const WZTRepsesentationControllerDelegate::RespondsTo& respondsTo() const { return respondsTo_; }

private:
    WZTRepsesentationControllerDelegate* delegate_ = nullptr;
    WZTRepsesentationControllerDelegate::RespondsTo respondsTo_;
    WZTDeviceSelectionDataSourceProtocol* dataSource_ = nullptr;
};
