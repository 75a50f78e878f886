// The device list's tree view.
#include "utility/devicelist/WZTDeviceGroupsOutlineView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include "platform/gui/SheetHost.h"

// A tree view that passes its decisions to a delegate: key presses, context menus and whether a
// row may be selected. Keys arrive twice: event() claims Ctrl+Backspace and Select All at the
// shortcut stage, and keyPressEvent then acts on them. clicked_ holds the row last pressed, or the
// row of an open context menu until it closes.
WZTDeviceGroupsOutlineView::WZTDeviceGroupsOutlineView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Double-click toggles expandable rows ourselves, so a click's expansion is not doubled.
    setExpandsOnDoubleClick(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setUniformRowHeights(false);
}

// The delegate is asked once what it answers, so a later change in its answer is not seen until it
// is set again. Null switches the callbacks off.
void WZTDeviceGroupsOutlineView::setOutlineDelegate(WZTDeviceGroupsOutlineViewDelegate* delegate) {
    delegate_ = delegate;
    respondsTo_ = delegate ? delegate->outlineViewRespondsTo() : WZTDeviceGroupsOutlineViewDelegate::RespondsTo{};
}

bool WZTDeviceGroupsOutlineView::isCommandDelete(const QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // The Control bit alone decides, so Ctrl+Shift+Backspace counts as well.
    return event->key() == Qt::Key_Backspace && (modifiers & Qt::ControlModifier);
}

bool WZTDeviceGroupsOutlineView::validateUserInterfaceItem(std::string_view action) { return action != "selectAll:"; }

bool WZTDeviceGroupsOutlineView::handlesCommandDelete(const QKeyEvent* event) const {
    return delegate_ && respondsTo_.keyDown && hasFocus() && isCommandDelete(event);
}

// Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press instead of triggering
// a matching shortcut; the work itself is left to keyPressEvent.
bool WZTDeviceGroupsOutlineView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The outline answers these before the window's menus do, as a key equivalent of
        // the view comes before the menu's.
        if (handlesCommandDelete(key) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void WZTDeviceGroupsOutlineView::keyPressEvent(QKeyEvent* event) {
    // The extra handler comes first and can take a key from everything below by returning true.
    if (extraKeys_ && extraKeys_(event)) {
        event->accept();
        return;
    }
    if (handlesCommandDelete(event)) {
        delegate_->outlineViewKeyDown(this, event);
        event->accept();
        return;
    }
    // Swallowed on purpose: the key was claimed in event(), and passing it on would let the base
    // view act on it.
    if (event->matches(QKeySequence::SelectAll)) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void WZTDeviceGroupsOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted before the early returns, so a request that yields no menu does not travel on to
    // the parent widget.
    event->accept();
    if (!delegate_ || !respondsTo_.menuForEvent) return;
    if (auto* host = platform::gui::SheetHost::forWindow(window()); host && host->hasAttachedSheet()) return;
    QMenu* menu = delegate_->outlineViewMenuForEvent(this, event);
    if (!menu) return;
    clicked_ = indexAt(event->pos());
    if (menuPresenter_) menuPresenter_(menu, event->globalPos());
    else menu->exec(event->globalPos());
    clicked_ = QPersistentModelIndex();
}

void WZTDeviceGroupsOutlineView::mousePressEvent(QMouseEvent* event) {
    // Recorded before the base class handles the press, because that may change the selection and
    // run code that asks for the clicked row.
    clicked_ = indexAt(event->position().toPoint());
    QTreeView::mousePressEvent(event);
}

void WZTDeviceGroupsOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    clicked_ = index;
    QTreeView::mouseDoubleClickEvent(event);
    // Rows without children are left alone, so a double-click on a device does not change any
    // expansion.
    if (index.isValid() && model() && model()->hasChildren(index)) {
        if (isExpanded(index)) collapse(index);
        else expand(index);
    }
}

QItemSelectionModel::SelectionFlags WZTDeviceGroupsOutlineView::selectionCommand(const QModelIndex& index,
                                                                                 const QEvent* event) const {
    // Both mouse and keyboard selection ask here, so a refusal by the delegate holds for both;
    // NoUpdate leaves the present selection standing. An invalid index, such as empty space below
    // the rows, goes straight to the base class.
    if (index.isValid() && delegate_ &&
        !delegate_->outlineViewShouldSelectIndex(const_cast<WZTDeviceGroupsOutlineView*>(this), index))
        return QItemSelectionModel::NoUpdate;
    return QTreeView::selectionCommand(index, event);
}
