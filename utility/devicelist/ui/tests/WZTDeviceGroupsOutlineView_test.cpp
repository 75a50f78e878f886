// labels: gui
// The device outline's own behaviour: Ctrl+Backspace to the delegate, no Select All,
// double-click toggles, no selection while the delegate refuses it, context menus (none
// under a sheet), and the pull-down button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QStandardItemModel>
#include <QTest>

#include "platform/gui/SheetHost.h"
#include "utility/devicelist/WZTDeviceGroupsOutlineView.h"
#include "utility/devicelist/WZTPullDownMenuButton.h"

namespace {

// Sends key, mouse and context menu events to the outline and the pull-down button, then checks
// delegate calls, selection, expansion and the menus offered. The Outline fixture shows a small
// tree in a window and ties it to a RecordingDelegate, whose fields a test sets before an event
// and reads after it. Menus go to a presenter callback instead of a blocking menu loop, so the
// test continues at once. Attaching a sheet to the window shows that neither widget opens a menu
// under one.
class RecordingDelegate : public WZTDeviceGroupsOutlineViewDelegate {
public:
    RespondsTo respondsTo{true, true};
    int keyDowns = 0;
    bool allowSelection = true;
    QMenu menu;
    QMenu* answer = &menu;
    QModelIndex menuAsked;

    RespondsTo outlineViewRespondsTo() const override { return respondsTo; }
    bool outlineViewKeyDown(WZTDeviceGroupsOutlineView*, QKeyEvent*) override {
        ++keyDowns;
        return true;
    }
    // Keeps the row under the event, so a test can tell which row was asked about; an index reset
    // to invalid beforehand shows afterwards whether there was a call at all.
    QMenu* outlineViewMenuForEvent(WZTDeviceGroupsOutlineView* view, QContextMenuEvent* event) override {
        menuAsked = view->indexAt(event->pos());
        return answer;
    }
    bool outlineViewShouldSelectIndex(WZTDeviceGroupsOutlineView*, const QModelIndex&) override {
        return allowSelection;
    }
};

// Printers with two devices and Smart Groups with one group, all expanded, in a shown window.
class Outline : public ::testing::Test {
protected:
    void SetUp() override {
        auto* printers = new QStandardItem("Printers");
        printers->appendRow(new QStandardItem("QX90 Office"));
        printers->appendRow(new QStandardItem("QX90 Lab"));
        auto* groups = new QStandardItem("Smart Groups");
        groups->appendRow(new QStandardItem("Office"));
        model.appendRow(printers);
        model.appendRow(groups);
        view.setModel(&model);
        view.setOutlineDelegate(&delegate);
        window.resize(240, 200);
        view.setParent(&window);
        view.setGeometry(0, 0, 240, 200);
        // Rows get usable rectangles once the window is shown and the tree expanded, and keys need
        // the focus. The events are processed here so that the tests can click by visualRect
        // straight away.
        window.show();
        view.expandAll();
        view.setFocus();
        QApplication::processEvents();
    }
    // The delegate is the last member and is destroyed first, so the view must let go of it before
    // that.
    void TearDown() override { view.setOutlineDelegate(nullptr); }

    QModelIndex printers() const { return model.index(0, 0); }
    QModelIndex firstDevice() const { return model.index(0, 0, printers()); }
    // Keys go to the view itself, while the tests send mouse events to its viewport, where a
    // scroll area receives them.
    void key(int k, Qt::KeyboardModifiers m) { QTest::keyClick(&view, static_cast<Qt::Key>(k), m); }

    // Declared before view, which is therefore destroyed first and leaves its parent. In the other
    // order the window would delete a member as its child.
    QWidget window;
    QStandardItemModel model;
    WZTDeviceGroupsOutlineView view;
    RecordingDelegate delegate;
};

TEST_F(Outline, CtrlBackspaceGoesToTheDelegateOnly) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int delivered;
    };
    const Case cases[] = {{Qt::Key_Backspace, Qt::ControlModifier, 1},
                          {Qt::Key_Backspace, Qt::NoModifier, 0},
                          {Qt::Key_Delete, Qt::NoModifier, 0},
                          {Qt::Key_A, Qt::ControlModifier, 0}};
    for (const Case& c : cases) {
        // Counted afresh for each row, so one delivery cannot cover for a missing one.
        delegate.keyDowns = 0;
        key(c.key, c.modifiers);
        EXPECT_EQ(delegate.keyDowns, c.delivered) << c.key;
    }
    // A delegate that does not answer keys never gets one.
    delegate.respondsTo.keyDown = false;
    // Set again after the flag changed, so the test does not depend on when the view asks for the
    // delegate's answers.
    view.setOutlineDelegate(&delegate);
    delegate.keyDowns = 0;
    key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(delegate.keyDowns, 0);
}

TEST_F(Outline, CtrlBackspaceWinsOverAWindowShortcut) {
    QAction remove(&window);
    // Qt offers a key to the focused widget as a ShortcutOverride before it fires a shortcut. The
    // view has to claim the key at that stage; otherwise the action would take it and the delegate
    // would hear nothing.
    remove.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    int triggered = 0;
    QObject::connect(&remove, &QAction::triggered, [&] { ++triggered; });
    window.addAction(&remove);
    key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(delegate.keyDowns, 1);
    EXPECT_EQ(triggered, 0);
}

TEST_F(Outline, SelectAllIsDisabled) {
    // With single selection Ctrl+A could not select more than one row anyway. Extended selection
    // makes the check mean something: the tree has five rows, and one must stay selected.
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.selectionModel()->select(firstDevice(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
    // The check is by name: the select-all command is refused, and another one, copy, is still
    // allowed.
    EXPECT_FALSE(WZTDeviceGroupsOutlineView::validateUserInterfaceItem("selectAll:"));
    EXPECT_TRUE(WZTDeviceGroupsOutlineView::validateUserInterfaceItem("copy:"));
}

TEST_F(Outline, DoubleClickTogglesExpandableRowsOnly) {
    // Taken once for both double-clicks: Printers is the top row, so it stays in place when its
    // children fold away.
    const QPoint onPrinters = view.visualRect(printers()).center();
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, onPrinters);
    EXPECT_FALSE(view.isExpanded(printers()));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, onPrinters);
    EXPECT_TRUE(view.isExpanded(printers()));
    // A device row has nothing to expand; the click changes nothing else.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(firstDevice()).center());
    EXPECT_TRUE(view.isExpanded(printers()));
}

TEST_F(Outline, NoClickSelectsWhileTheDelegateRefuses) {
    const QModelIndex second = model.index(1, 0, printers());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(firstDevice()).center());
    ASSERT_EQ(view.currentIndex(), firstDevice());
    delegate.allowSelection = false;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(second).center());
    // A refused click must also leave the old selection alone, not merely fail to make a new one.
    EXPECT_TRUE(view.selectionModel()->isSelected(firstDevice()));
    EXPECT_FALSE(view.selectionModel()->isSelected(second));
    // The keyboard is held to the same rule as the mouse.
    key(Qt::Key_Down, Qt::NoModifier);
    EXPECT_FALSE(view.selectionModel()->isSelected(second));
    // Programmatic selection is the representation's own and still works.
    view.selectionModel()->select(second, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(view.selectionModel()->isSelected(second));
}

TEST_F(Outline, ContextMenuComesFromTheDelegateAndNeverUnderASheet) {
    QMenu* shown = nullptr;
    QModelIndex clickedWhileShown;
    // clickedIndex is read inside the presenter because it is valid just while the menu is up;
    // after the request it is invalid again.
    view.setMenuPresenter([&](QMenu* menu, const QPoint&) {
        shown = menu;
        clickedWhileShown = view.clickedIndex();
    });
    const QPoint at = view.visualRect(firstDevice()).center();
    auto request = [&] {
        // The event carries the position both in the viewport and on the screen. sendEvent
        // delivers it before returning, so the results can be checked right after request().
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &event);
    };
    request();
    EXPECT_EQ(shown, &delegate.menu);
    EXPECT_EQ(delegate.menuAsked, firstDevice());
    EXPECT_EQ(clickedWhileShown, firstDevice());
    EXPECT_FALSE(view.clickedIndex().isValid());

    // The delegate answers no menu: nothing shows.
    shown = nullptr;
    delegate.answer = nullptr;
    request();
    EXPECT_EQ(shown, nullptr);
    delegate.answer = &delegate.menu;

    // Under a sheet the delegate is not even asked.
    auto* sheet = new QDialog;
    ASSERT_TRUE(platform::gui::SheetHost::forWindow(&window)->beginSheet(sheet, [](int) {}));
    // Cleared so that a valid index afterwards would prove the delegate had been asked.
    delegate.menuAsked = QModelIndex();
    request();
    EXPECT_EQ(shown, nullptr);
    EXPECT_FALSE(delegate.menuAsked.isValid());
    platform::gui::SheetHost::forWindow(&window)->endSheet(0);
}

TEST(PullDownMenuButton, DropsItsMenuFromTheButtonWhenEnabled) {
    QWidget window;
    window.resize(200, 100);
    WZTPullDownMenuButton button(&window);
    button.setGeometry(10, 10, 40, 22);
    QMenu menu;
    menu.addAction("New Smart Group");
    button.setPullDownMenu(&menu);
    // The menu is kept by the button itself and not given to Qt, so Qt's own accessor reports
    // none.
    EXPECT_EQ(button.menu(), nullptr);
    window.show();
    QApplication::processEvents();

    int shown = 0;
    QPoint where;
    bool downWhileShown = false;
    // The button is down just for the length of this call, so its state has to be read in here.
    button.setPresenter([&](QMenu* m, const QPoint& at) {
        EXPECT_EQ(m, &menu);
        ++shown;
        where = at;
        downWhileShown = button.isDown();
    });
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(downWhileShown);
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(where, button.mapToGlobal(QPoint(0, button.height())));
    button.performClick();
    EXPECT_EQ(shown, 2);

    // Disabled, neither road opens the menu: performClick tests the state itself, and the mouse
    // press must have no effect either. The count stays at 2.
    button.setEnabled(false);
    button.performClick();
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(shown, 2);
    button.setEnabled(true);

    auto* sheet = new QDialog;
    ASSERT_TRUE(platform::gui::SheetHost::forWindow(&window)->beginSheet(sheet, [](int) {}));
    EXPECT_EQ(button.pullDownMenu(), nullptr);
    // The button is enabled here, so dropDown does run, but it gets no menu and does not reach the
    // presenter.
    button.performClick();
    EXPECT_EQ(shown, 2);
    platform::gui::SheetHost::forWindow(&window)->endSheet(0);
    EXPECT_EQ(button.pullDownMenu(), &menu);
}

}  // namespace
