// labels: gui
// The icon grid as assistive technology sees it: a list of press buttons and named bands.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>

#include "utility/views/WZTIconGroupsView.h"
#include "ViewsTestSupport.h"

using viewstest::item;

namespace {

// Keeps the items handed to the delegate in order, so the test can see which press opened what.
struct Recorder : WZTIconGroupsViewDelegate {
    std::vector<std::shared_ptr<WZTIconGroupsViewItem>> opened;
    void iconGroupsView(WZTIconGroupsView&, const std::shared_ptr<WZTIconGroupsViewItem>& i) override {
        opened.push_back(i);
    }
};

TEST(GridAccessibility, AListOfPressButtonsWithNamedBands) {
    // Made before the view, so the bundle is in place when cells are laid out, and destroyed after
    // it.
    viewstest::ResourceBundle resources;
    WZTIconGroupsView view;
    Recorder recorder;
    view.setDelegate(&recorder);
    view.resize(400, 10);
    // Bands are ordered by their first item, so Supplies moves ahead of Clean although it is given
    // last.
    WZTIconGroupsView::Items items{item("Status", "Information"), item("Clean", "Maintenance"), item("Supplies", "Information")};
    view.setItems(items);
    view.show();

    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->role(), QAccessible::List);
    EXPECT_EQ(grid->text(QAccessible::Description), "Tasks list");
    // Three cells only: the two bands answer hit tests but are not counted as children.
    ASSERT_EQ(grid->childCount(), 3);
    // Children in display order: band after band.
    const char* names[] = {"Status", "Supplies", "Clean"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        QAccessibleInterface* cell = grid->child(i);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->role(), QAccessible::Button);
        EXPECT_EQ(cell->text(QAccessible::Name), names[i]);
        EXPECT_EQ(cell->text(QAccessible::Description), "button");
        EXPECT_EQ(cell->parent(), grid);
        EXPECT_EQ(grid->indexOfChild(cell), i);
        QAccessibleActionInterface* action = cell->actionInterface();
        ASSERT_TRUE(action);
        EXPECT_EQ(action->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        EXPECT_EQ(action->localizedActionDescription(QAccessibleActionInterface::pressAction()), "press");
        action->doAction(QAccessibleActionInterface::pressAction());
        // The press opens the item before doAction() returns, so the count grows by one per cell.
        ASSERT_EQ(recorder.opened.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(recorder.opened.back()->name(), names[i]);
        // Only sizes are compared, as rect() is in screen coordinates and bounds() in the view's.
        EXPECT_EQ(cell->rect().size(), view.sortedCells()[static_cast<std::size_t>(i)]->bounds().size());
    }

    // Selected child follows the selection.
    view.selectItem(items[1]);
    // items[1] is Clean, which stands last in display order and so is child 2.
    EXPECT_TRUE(grid->child(2)->state().selected);
    EXPECT_FALSE(grid->child(0)->state().selected);

    // Hit tests: header box, then cell, then the view.
    for (const auto& band : view.groups()) {
        const QPoint header = view.mapToGlobal(band->headerBounds().center());
        // childAt() takes screen coordinates, hence the mapping of the box's centre.
        QAccessibleInterface* hit = grid->childAt(header.x(), header.y());
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->role(), QAccessible::StaticText);
        EXPECT_EQ(hit->text(QAccessible::Name).toStdString(), band->name());
        EXPECT_EQ(hit->rect(), QRect(view.mapToGlobal(band->headerBounds().topLeft()), band->headerBounds().size()));
    }
    const QPoint onCell = view.mapToGlobal(view.sortedCells()[2]->bounds().center());
    EXPECT_EQ(grid->childAt(onCell.x(), onCell.y()), grid->child(2));
    // Two points in from the bottom right corner there is neither a header box nor a cell.
    const QPoint gap = view.mapToGlobal(QPoint(view.width() - 2, view.height() - 2));
    EXPECT_EQ(grid->childAt(gap.x(), gap.y()), nullptr);

    // New items: the old cells' interfaces are gone, the new ones answer.
    view.setItems({item("Only", "Information")});
    // The grid's own interface outlives the change, but the child interfaces have to be fetched
    // again.
    EXPECT_EQ(grid->childCount(), 1);
    EXPECT_EQ(grid->child(0)->text(QAccessible::Name), "Only");
    // The recorder is destroyed before the view, which must not keep a pointer to it.
    view.setDelegate(nullptr);
}

}  // namespace
