// labels: gui
// The grid-bag layout, checked by the frames it gives: the device search step's table of
// constraints and the locked-feature panel, with views of fixed layout sizes so fonts
// play no part. Expected frames are worked out by hand from the layout's rules.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QTreeWidget>
#include <QWidget>

#include "common-lib/WZTGridBagLayout.h"
#include "platform/gui/testing/Screenshot.h"

namespace {

// A default QSize is (-1, -1) and so not valid, which is how a missing minimum is recognised. The
// view then gets its preferred size as minimum too and cannot shrink, while the table passes {100,
// 100} and can.
QWidget* fixedView(QWidget* parent, const char* name, QSize preferred, QSize minimum = {}) {
    auto* view = new QWidget(parent);
    view->setObjectName(name);
    com_qz_ch_setPreferredLayoutSize(view, preferred);
    com_qz_ch_setMinimumLayoutSize(view, minimum.isValid() ? minimum : preferred);
    return view;
}

struct Expected {
    const char* view;
    QRect frame;
};

// The root is compared by name first because findChild looks only at descendants. It searches all
// levels, so the views inside the bar are found too, but their frames are relative to the bar. A
// missing view ends this helper at once, not the calling test.
void expectFrames(QWidget* root, std::initializer_list<Expected> table) {
    for (const Expected& e : table) {
        auto* view = root->objectName() == e.view ? root : root->findChild<QWidget*>(e.view);
        ASSERT_TRUE(view) << e.view;
        EXPECT_EQ(view->geometry(), e.frame) << e.view;
    }
}

// The device search step: a filter bar (label, pop-up, search field) over a table, a
// progress bar and two buttons.
struct SearchStep {
    // The order of the members matters: view must exist before the initialisers below take its
    // address, and bar before its own layout is made. As the parent, view also deletes the widgets
    // created here.
    QWidget view;
    WZTGridBagLayout* layout = new WZTGridBagLayout(&view);
    QWidget* bar = new QWidget(&view);
    WZTGridBagLayout* barLayout = new WZTGridBagLayout(bar);

    SearchStep() {
        view.setObjectName("view");
        bar->setObjectName("bar");
        auto* label = fixedView(bar, "label", {80, 17});
        auto* popup = fixedView(bar, "popup", {120, 22});
        auto* search = fixedView(bar, "search", {150, 22});
        auto* table = fixedView(&view, "table", {300, 200}, {100, 100});
        auto* progress = fixedView(&view, "progress", {200, 20});
        auto* notListed = fixedView(&view, "notListed", {140, 24});
        auto* manual = fixedView(&view, "manual", {140, 24});

        WZTGridBagConstraints c = WZTGridBagConstraints::constraints();
        // The plain numbers are the codes checked in the constraints test: anchor 8 is north-west,
        // and fill 2 stretches horizontally. The bar spans both columns because the row with the
        // two buttons is split in two.
        c.gridx = 0, c.gridy = 0, c.gridwidth = 2, c.weightx = 1.0, c.anchor = 8, c.fill = 2, c.insets = kWZTZeroInsets;
        com_qz_ch_setConstraints(bar, c);
        // Each clone carries over the fields that are not set again. The width of two columns thus
        // holds for the table and the progress bar until the button row sets it to 1, and weightx
        // stays 1.0 throughout.
        c = c.clone();
        // The table is the only view in the outer grid with a vertical weight, so it takes all the
        // spare height. The weight is set back to 0 for the next row, since the clone would
        // otherwise pass it on.
        c.gridy = 1, c.weighty = 1.0, c.fill = 1;
        com_qz_ch_setConstraints(table, c);
        c = c.clone();
        c.gridy = 2, c.weighty = 0, c.anchor = 6, c.fill = 0, c.insets = {12, 12, 8, 8};
        com_qz_ch_setConstraints(progress, c);
        c = c.clone();
        c.gridy = 3, c.gridwidth = 1, c.insets = {12, 0, 0, 12};
        com_qz_ch_setConstraints(notListed, c);
        c = c.clone();
        // Anchor 4 is south-east, so this button keeps to the right edge while its neighbour,
        // still with anchor 6, keeps to the left.
        c.gridx = 1, c.anchor = 4, c.insets = {8, 12, 0, 12};
        com_qz_ch_setConstraints(manual, c);

        WZTGridBagConstraints b = WZTGridBagConstraints::constraints();
        b.gridx = 0, b.gridy = 0, b.weighty = 1.0, b.anchor = 8, b.insets = {8, 0, 11, 9};
        com_qz_ch_setConstraints(label, b);
        b = b.clone();
        b.gridx = 1, b.insets = {5, 0, 10, 8};
        com_qz_ch_setConstraints(popup, b);
        b = b.clone();
        // Only the search field has a horizontal weight in the bar, so its column takes the spare
        // width. Anchor 2 is north-east and there is no fill: the field moves to the right end and
        // keeps its size.
        b.gridx = 2, b.weightx = 1.0, b.anchor = 2, b.insets = {8, 8, 8, 7};
        com_qz_ch_setConstraints(search, b);
    }
};

}  // namespace

TEST(WZTGridBagLayout, ConstraintsDefaultsAndCodes) {
    const WZTGridBagConstraints c = WZTGridBagConstraints::constraints();
    EXPECT_EQ(c.gridx, 0);
    EXPECT_EQ(c.gridy, 0);
    EXPECT_EQ(c.gridwidth, 1);
    EXPECT_EQ(c.gridheight, 1);
    EXPECT_EQ(c.weightx, 0);
    EXPECT_EQ(c.weighty, 0);
    EXPECT_EQ(c.anchor, kWZTGridBagAnchorCenter);
    EXPECT_EQ(c.fill, kWZTGridBagFillNone);
    // Insets are stored left, right, top, bottom.
    const WZTEdgeInsets insets{1, 2, 3, 4};
    EXPECT_EQ(insets.left, 1);
    EXPECT_EQ(insets.right, 2);
    EXPECT_EQ(insets.top, 3);
    EXPECT_EQ(insets.bottom, 4);
    EXPECT_EQ(kWZTDefaultContentInsets.left, 20);
    // The anchors are listed in the order of their codes, from the centre and then clockwise from
    // north, so the index in the loop is the expected code. Other tests here write these codes as
    // plain numbers and depend on them.
    const int anchors[] = {kWZTGridBagAnchorCenter, kWZTGridBagAnchorNorth, kWZTGridBagAnchorNorthEast,
                           kWZTGridBagAnchorEast, kWZTGridBagAnchorSouthEast, kWZTGridBagAnchorSouth,
                           kWZTGridBagAnchorSouthWest, kWZTGridBagAnchorWest, kWZTGridBagAnchorNorthWest};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(anchors[i], i);
    EXPECT_EQ(kWZTGridBagFillBoth, 1);
    EXPECT_EQ(kWZTGridBagFillHorizontal, 2);
    EXPECT_EQ(kWZTGridBagFillVertical, 3);
}

TEST(WZTGridBagLayout, SearchStepFramesInAGivenArea) {
    SearchStep step;
    // Widths add up with the left and right insets: 88 for the label, 125 for the pop-up and 166
    // for the search field make 379. The height is that of the tallest cell, the pop-up with 22 +
    // 10 + 8 = 40.
    EXPECT_EQ(step.barLayout->preferredLayoutSize(), QSize(379, 40));
    // The bar's 379 is wider than the other rows and sets the width. The heights are 40 for the
    // bar, 200 for the table, 20 + 8 + 8 for the progress bar and 24 + 12 for the buttons,
    // together 312.
    EXPECT_EQ(step.layout->preferredLayoutSize(), QSize(379, 312));
    step.view.resize(500, 400);
    step.layout->doLayout();
    // The bar gets its width of 500 from the outer layout, so its own layout has to run second.
    // The spare 121 then goes to the search column, and the field ends 8 before the edge: 500 - 8
    // - 150 = 342.
    step.barLayout->doLayout();
    // The spare height is 400 - 312 = 88, and the table takes all of it: 200 + 88 = 288. The
    // progress bar follows at 40 + 288 + 8 = 336.
    expectFrames(&step.view, {
                                 {"bar", {0, 0, 500, 40}},
                                 {"table", {0, 40, 500, 288}},
                                 {"progress", {12, 336, 200, 20}},
                                 {"notListed", {12, 364, 140, 24}},
                                 {"manual", {348, 364, 140, 24}},
                                 {"label", {8, 11, 80, 17}},
                                 {"popup", {93, 10, 120, 22}},
                                 {"search", {342, 8, 150, 22}},
                             });
}

TEST(WZTGridBagLayout, SearchStepPackedToItsPreferredSize) {
    SearchStep step;
    // Packing resizes the view to its preferred size and lays it out in one step, so no resize or
    // doLayout is needed. With nothing to spare the table keeps its 200, and the right button
    // starts at 379 - 12 - 140 = 227.
    step.layout->pack();
    EXPECT_EQ(step.view.size(), QSize(379, 312));
    expectFrames(&step.view, {
                                 {"bar", {0, 0, 379, 40}},
                                 {"table", {0, 40, 379, 200}},
                                 {"notListed", {12, 276, 140, 24}},
                                 {"manual", {227, 276, 140, 24}},
                             });
}

TEST(WZTGridBagLayout, LockedFeaturePanelFrames) {
    struct Case {
        bool noLink;
        QSize packed;
        std::initializer_list<Expected> frames;
    };
    // Both widths come from the description, 300 + 40 + 40 = 380. The title is stretched to 380 -
    // 20 - 20 = 340, and the image is centred at (380 - 150) / 2 = 115. Without the link the last
    // row is gone and the description's lower inset grows from 6 to 20: 292 + 40 + 20 = 352.
    const Case cases[] = {
        {false,
         {380, 394},
         {{"image", {115, 20, 150, 200}},
          {"title", {20, 260, 340, 20}},
          {"description", {40, 292, 300, 40}},
          {"go", {140, 344, 100, 30}}}},
        {true,
         {380, 352},
         {{"image", {115, 20, 150, 200}}, {"title", {20, 260, 340, 20}}, {"description", {40, 292, 300, 40}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noLink);
        QWidget panel;
        auto* layout = new WZTGridBagLayout(&panel);
        auto* image = fixedView(&panel, "image", {256, 256});
        // The maximum wins over the preferred 256 x 256, so the cell is measured with 150 x 200.
        // The title row therefore begins at 20 + 200 + 20 = 240, and the title itself at 260.
        com_qz_ch_setMaximumLayoutSize(image, {150, 200});
        auto* title = fixedView(&panel, "title", {200, 20});
        auto* description = fixedView(&panel, "description", {300, 40});
        WZTGridBagConstraints k;
        k.weightx = 1.0, k.anchor = 0, k.fill = 0, k.insets = kWZTDefaultContentInsets;
        com_qz_ch_setConstraints(image, k);
        WZTGridBagConstraints t;
        t.gridy = 1, t.fill = 2, t.insets = {20, 20, 20, 6};
        com_qz_ch_setConstraints(title, t);
        WZTGridBagConstraints d;
        d.gridy = 2, d.fill = 2, d.insets = c.noLink ? WZTEdgeInsets{40, 40, 6, 20} : WZTEdgeInsets{40, 40, 6, 6};
        com_qz_ch_setConstraints(description, d);
        if (!c.noLink) {
            auto* go = fixedView(&panel, "go", {100, 30});
            WZTGridBagConstraints g;
            // This row starts at 292 + 40 + 6 = 338, so the button stands at 344 and the panel
            // ends at 344 + 30 + 20 = 394. The vertical weight has no effect when packed, as there
            // is no spare height.
            g.gridy = 3, g.weighty = 1.0, g.anchor = 5, g.fill = 0, g.insets = {20, 20, 6, 20};
            com_qz_ch_setConstraints(go, g);
        }
        layout->pack();
        EXPECT_EQ(panel.size(), c.packed);
        expectFrames(&panel, c.frames);
    }
}

TEST(WZTGridBagLayout, HiddenViewsTakeNoRoomAndBadConstraintsStayBounded) {
    QWidget view;
    auto* layout = new WZTGridBagLayout(&view);
    auto* a = fixedView(&view, "a", {50, 10});
    auto* b = fixedView(&view, "b", {70, 10});
    WZTGridBagConstraints c;
    com_qz_ch_setConstraints(a, c);
    c.gridy = 1;
    com_qz_ch_setConstraints(b, c);
    // One column with two rows: the wider view gives the width of 70, and the heights add up to
    // 20.
    EXPECT_EQ(layout->preferredLayoutSize(), QSize(70, 20));
    b->hide();
    // The window is never shown here, so neither view is visible on screen, yet both counted
    // above. Only a view that was hidden explicitly may drop out, otherwise a panel could not be
    // measured before it is shown.
    EXPECT_EQ(layout->preferredLayoutSize(), QSize(50, 10));

    // Cells and spans far outside any real grid, and codes out of range.
    c.gridx = 2000000000, c.gridy = -5, c.gridwidth = 2000000000, c.weightx = -1, c.anchor = 42, c.fill = 9;
    com_qz_ch_setConstraints(a, c);
    // The values are corrected when they are stored, and this reads them back. Left as given, the
    // column and the span would add up to 4000000000, more than an int can hold. A negative row or
    // weight becomes 0, and unknown codes fall back to centre and no fill.
    const WZTGridBagConstraints stored = layout->constraintsFor(a);
    EXPECT_LT(stored.gridx + stored.gridwidth, 1000);
    EXPECT_EQ(stored.gridy, 0);
    EXPECT_EQ(stored.anchor, kWZTGridBagAnchorCenter);
    EXPECT_EQ(stored.fill, kWZTGridBagFillNone);
    EXPECT_EQ(stored.weightx, 0);
    view.resize(100, 100);
    layout->doLayout();
    EXPECT_LE(a->geometry().right(), 100);
}

// The device search step with real controls, laid out by the table above and packed: the
// grid-bag demo panel (docs/images/common-lib-grid-bag.png under scripts/demo).
TEST(WZTGridBagLayout, DemoPanelScreenshot) {
    // Text and control sizes depend on the platform's style and fonts, so this test compares
    // positions with each other and does not expect exact frames.
    QWidget view;
    view.setWindowTitle("Printer Setup");
    auto* layout = new WZTGridBagLayout(&view);
    auto* bar = new QWidget(&view);
    new WZTGridBagLayout(bar);
    auto* label = new QLabel("Show:", bar);
    auto* popup = new QComboBox(bar);
    popup->addItems({"All Printers", "USB", "Bluetooth", "Bonjour", "IP"});
    auto* search = new QLineEdit(bar);
    search->setPlaceholderText("Search");
    // Minimum and preferred size are both fixed, so the width of the search field does not follow
    // the font.
    com_qz_ch_setMinimumLayoutSize(search, {160, 24});
    com_qz_ch_setPreferredLayoutSize(search, {160, 24});
    auto* table = new QTreeWidget(&view);
    table->setHeaderLabels({"Printer", "Connection"});
    for (const auto& [name, connection] : {std::pair{"QX90", "USB"}, std::pair{"QX90 Office", "Bonjour"},
                                           std::pair{"QX90 Warehouse", "Network (IP)"}})
        new QTreeWidgetItem(table, QStringList{name, connection});
    table->setColumnWidth(0, 260);
    com_qz_ch_setPreferredLayoutSize(table, {460, 220});
    auto* progress = new QProgressBar(&view);
    // A range from 0 to 0 makes Qt show a busy indicator instead of a percentage.
    progress->setRange(0, 0);
    com_qz_ch_setPreferredLayoutSize(progress, {200, 16});
    auto* notListed = new QPushButton("My Printer Is Not Listed", &view);
    auto* manual = new QPushButton("Specify Manually…", &view);

    WZTGridBagConstraints c;
    // The column and row are not set because both start at 0. The constraints follow the same
    // chain of clones as the SearchStep, so a change there has to be repeated here for the picture
    // to match.
    c.gridwidth = 2, c.weightx = 1.0, c.anchor = 8, c.fill = 2;
    com_qz_ch_setConstraints(bar, c);
    c = c.clone();
    c.gridy = 1, c.weighty = 1.0, c.fill = 1;
    com_qz_ch_setConstraints(table, c);
    c = c.clone();
    c.gridy = 2, c.weighty = 0, c.anchor = 6, c.fill = 0, c.insets = {12, 12, 8, 8};
    com_qz_ch_setConstraints(progress, c);
    c = c.clone();
    c.gridy = 3, c.gridwidth = 1, c.insets = {12, 0, 0, 12};
    com_qz_ch_setConstraints(notListed, c);
    c = c.clone();
    c.gridx = 1, c.anchor = 4, c.insets = {8, 12, 0, 12};
    com_qz_ch_setConstraints(manual, c);
    WZTGridBagConstraints b;
    b.weighty = 1.0, b.anchor = 8, b.insets = {8, 0, 11, 9};
    com_qz_ch_setConstraints(label, b);
    b = b.clone();
    b.gridx = 1, b.insets = {5, 0, 10, 8};
    com_qz_ch_setConstraints(popup, b);
    b = b.clone();
    b.gridx = 2, b.weightx = 1.0, b.anchor = 2, b.insets = {8, 8, 8, 7};
    com_qz_ch_setConstraints(search, b);

    // Packed before it is shown, so the window opens at its final size and the picture is taken of
    // the finished layout.
    layout->pack();
    view.show();
    // Every control inside the panel, none overlapping the next row.
    for (QWidget* w : {bar, static_cast<QWidget*>(table), static_cast<QWidget*>(progress),
                       static_cast<QWidget*>(notListed), static_cast<QWidget*>(manual)})
        EXPECT_TRUE(view.rect().contains(w->geometry())) << w->metaObject()->className();
    // QRect's bottom() is the last row inside the rectangle, y + height - 1. A bar of 40 at the
    // top ends at 39 and the table may begin at 40, so rows that touch pass.
    EXPECT_LE(bar->geometry().bottom(), table->geometry().top());
    EXPECT_LE(table->geometry().bottom(), progress->geometry().top());
    EXPECT_LT(notListed->geometry().right(), manual->geometry().left());
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&view, "docs/images/common-lib-grid-bag.png"));
}
