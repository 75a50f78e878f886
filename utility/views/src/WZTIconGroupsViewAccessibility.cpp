/*
 * Presents the icon view to assistive technology as a list whose cells are buttons and whose band
 * headings are static text. Qt asks the factory for the view's interface; that one creates cell
 * and band interfaces on demand through interfaceFor, which records them in a registry shared by
 * the process. Those interfaces keep bare pointers, so the view must call forgetCells before it
 * frees its cells or goes away itself. Selection changes travel the other way, from the view to Qt
 * through selectionChanged.
 */
#include "WZTIconGroupsViewAccessibility.h"

#include <algorithm>
#include <map>
#include <vector>

#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include "utility/views/WZTIconGroupsView.h"

namespace {

// Interfaces made for cells and bands, per view and object, so each has one id; they are
// deleted through QAccessible when the view rebuilds or goes.
std::map<const WZTIconGroupsView*, std::map<const void*, QAccessible::Id>>& registry() {
    static std::map<const WZTIconGroupsView*, std::map<const void*, QAccessible::Id>> r;
    return r;
}

// QAccessible expects rectangles in screen coordinates, while cells and bands keep theirs relative
// to the view.
QRect toScreen(const QWidget* view, const QRect& box) {
    if (!view->window()) return QRect(QPoint(0, 0), box.size());
    return QRect(view->mapToGlobal(box.topLeft()), box.size());
}

// Describes one cell as a button without children. Cells are not QObjects, so there is no object
// to return, and the interface depends on the view for its validity.
class CellInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CellInterface(WZTIconGroupsView* view, WZTIconCell* cell) : view_(view), cell_(cell) {}

    // Notices only the loss of the view; that cell_ still exists is ensured by forgetCells, not by
    // a check here.
    bool isValid() const override { return !view_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!view_) return {};
        // The item can be used unchecked because setItems creates no cell for a null item.
        if (t == QAccessible::Name) return QString::fromStdString(cell_->representedItem()->name());
        if (t == QAccessible::Description) return QStringLiteral("button");
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return view_ ? toScreen(view_, cell_->bounds()) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        if (view_) {
            s.selected = cell_->isSelected();
            s.focused = cell_->isHighlighted();
            s.pressed = cell_->isHighlighted();
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters because the result travels as void*: the action base lies at another
        // address than the object's first base, and a plain this would point to the wrong one.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QString localizedActionDescription(const QString& name) const override {
        return name == pressAction() ? QStringLiteral("press") : QString();
    }
    // Goes straight to the view's delegate call, so a press from a screen reader opens the task
    // without moving the selection.
    void doAction(const QString& name) override {
        if (view_ && name == pressAction()) view_->activateCell(cell_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<WZTIconGroupsView> view_;
    WZTIconCell* cell_;  // valid while registered: the view drops the interface before the cell
};

// Describes a band's heading as plain text. It is reached by position through the grid's childAt
// and is not counted among the grid's children, which are the cells.
class BandInterface : public QAccessibleInterface {
public:
    BandInterface(WZTIconGroupsView* view, WZTIconGroup* group) : view_(view), group_(group) {}

    bool isValid() const override { return !view_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return view_ && t == QAccessible::Name ? QString::fromStdString(group_->name()) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Covers only the heading strip, not the band's full area, so that the cells below can be
    // found on their own.
    QRect rect() const override { return view_ ? toScreen(view_, group_->headerBounds()) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override { return {}; }

private:
    QPointer<WZTIconGroupsView> view_;
    WZTIconGroup* group_;  // valid while registered
};

// Returns the one interface belonging to an object, creating it on first request. Repeated calls
// must give the same pointer, since indexOfChild compares addresses.
template <class Interface, class Object>
QAccessibleInterface* interfaceFor(WZTIconGroupsView* view, Object* object) {
    auto& ids = registry()[view];
    auto found = ids.find(object);
    if (found != ids.end()) return QAccessible::accessibleInterface(found->second);
    auto* made = new Interface(view, object);
    // From here on QAccessible owns the interface; it must be deleted by its id, as forgetCells
    // does, and not directly.
    ids[object] = QAccessible::registerAccessibleInterface(made);
    return made;
}

class GridInterface : public QAccessibleWidget {
public:
    explicit GridInterface(WZTIconGroupsView* view) : QAccessibleWidget(view, QAccessible::List) {}

    // The plain cast holds because the constructor accepts no other kind of widget.
    WZTIconGroupsView* grid() const { return static_cast<WZTIconGroupsView*>(widget()); }
    int childCount() const override { return static_cast<int>(grid()->sortedCells().size()); }
    // Children follow sortedCells(), so their order is that on screen, band by band. Interfaces
    // appear only when asked for, and an index outside the list gives null.
    QAccessibleInterface* child(int index) const override {
        const auto& cells = grid()->sortedCells();
        if (index < 0 || index >= static_cast<int>(cells.size())) return nullptr;
        return interfaceFor<CellInterface>(grid(), cells[static_cast<std::size_t>(index)]);
    }
    // Searches by calling child, so it creates the interfaces of the cells it passes. A band's
    // interface is not among them and gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    // The point arrives in screen coordinates and is mapped into the view first. Headings are
    // tested before cells, and a point on neither gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint point = grid()->mapFromGlobal(QPoint(x, y));
        for (auto& g : grid()->groups())
            if (g->headerBounds().contains(point)) return interfaceFor<BandInterface>(grid(), g.get());
        if (WZTIconCell* cell = grid()->cellAt(point)) return interfaceFor<CellInterface>(grid(), cell);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) return QStringLiteral("Tasks list");
        return QAccessibleWidget::text(t);
    }
};

// The view has no meta-object of its own (no Q_OBJECT), so it is known by its type, not by
// the class name Qt passes.
QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<WZTIconGroupsView*>(object)) return new GridInterface(view);
    // Null tells Qt that this factory does not handle the object, so it goes on to its other ones.
    return nullptr;
}

}  // namespace

namespace WZTIconGroupsViewAccessibility {

void install() {
    // The static's initialiser runs once per process, so each view's constructor can call this and
    // the factory is still installed a single time.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

// Does nothing for a view whose cells were never asked about. Otherwise it must run while the
// cells still exist, as afterwards the interfaces would point to freed memory.
void forgetCells(const WZTIconGroupsView* view) {
    auto found = registry().find(view);
    if (found == registry().end()) return;
    // The ids are moved out and the entry erased before any interface is deleted, so the registry
    // at no time offers an id that is already gone.
    auto ids = std::move(found->second);
    registry().erase(found);
    for (auto& [object, id] : ids) QAccessible::deleteAccessibleInterface(id);
}

void selectionChanged(WZTIconGroupsView* view) {
    // Says only that the selection somewhere inside the view changed; clients then read the cells'
    // states to find out which one is selected.
    QAccessibleEvent event(view, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&event);
}

}  // namespace WZTIconGroupsViewAccessibility
