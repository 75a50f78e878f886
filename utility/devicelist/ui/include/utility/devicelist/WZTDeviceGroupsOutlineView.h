// WZTDeviceGroupsOutlineView: the device list's tree view. It hands Ctrl+Backspace (the
// design's Command-Delete), context menus and the choice of selectable rows to its delegate,
// toggles expandable rows on double-click and never selects all.
#pragma once

#include <functional>
#include <string_view>

#include <QTreeView>

class QMenu;
class WZTDeviceGroupsOutlineView;

// What the outline asks of its delegate (the outline representation). Optional: a delegate
// says once, when it is set, which of keyDown and menuForEvent it answers.
class WZTDeviceGroupsOutlineViewDelegate {
public:
    struct RespondsTo {
        bool keyDown = false;
        bool menuForEvent = false;
    };
    virtual ~WZTDeviceGroupsOutlineViewDelegate() = default;
    virtual RespondsTo outlineViewRespondsTo() const { return {}; }
    // A Ctrl+Backspace while the outline has focus; true when it was handled.
    virtual bool outlineViewKeyDown(WZTDeviceGroupsOutlineView*, QKeyEvent*) { return false; }
    // The menu for a context-menu request, or null for none. Not owned by the outline.
    virtual QMenu* outlineViewMenuForEvent(WZTDeviceGroupsOutlineView*, QContextMenuEvent*) { return nullptr; }
    // Whether a click or key may select the row of index.
    virtual bool outlineViewShouldSelectIndex(WZTDeviceGroupsOutlineView*, const QModelIndex&) { return true; }
};

// Owned by its Qt parent; main thread. The delegate is not owned; its owner clears it
// before going away.
class WZTDeviceGroupsOutlineView : public QTreeView {
public:
    explicit WZTDeviceGroupsOutlineView(QWidget* parent = nullptr);

    void setOutlineDelegate(WZTDeviceGroupsOutlineViewDelegate* delegate);
    WZTDeviceGroupsOutlineViewDelegate* outlineDelegate() const { return delegate_; }

    // Whether event is Ctrl+Backspace, the design's Command-Delete (key code 51).
    static bool isCommandDelete(const QKeyEvent* event);
    // Menu validation of the outline: "selectAll:" is disabled, everything else enabled.
    static bool validateUserInterfaceItem(std::string_view action);

    // Keys the outline's owner handles before the outline does (true: handled).
    void setExtraKeyHandler(std::function<bool(QKeyEvent*)> handler) { extraKeys_ = std::move(handler); }

    // The row that the last click or context menu was for; invalid outside of them.
    QModelIndex clickedIndex() const { return clicked_; }

    // How context menus are shown (tests answer without a modal loop); the default runs
    // QMenu::exec at the given global position.
    using MenuPresenter = std::function<void(QMenu* menu, const QPoint& globalPosition)>;
    void setMenuPresenter(MenuPresenter presenter) { menuPresenter_ = std::move(presenter); }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    bool handlesCommandDelete(const QKeyEvent* event) const;

    WZTDeviceGroupsOutlineViewDelegate* delegate_ = nullptr;
    WZTDeviceGroupsOutlineViewDelegate::RespondsTo respondsTo_;
    QPersistentModelIndex clicked_;
    MenuPresenter menuPresenter_;
    std::function<bool(QKeyEvent*)> extraKeys_;
};
