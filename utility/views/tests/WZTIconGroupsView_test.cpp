// labels: gui
// The icon grid's bands, layout, moves, mouse and keys, drawing and screenshot (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/PixelCheck.h"
#include "platform/gui/testing/Screenshot.h"
#include "utility/views/WZTIconGroupsView.h"
#include "ViewsTestSupport.h"

using viewstest::item;

namespace {

struct Recorder : WZTIconGroupsViewDelegate {
    std::vector<std::shared_ptr<WZTIconGroupsViewItem>> opened;
    void iconGroupsView(WZTIconGroupsView&, const std::shared_ptr<WZTIconGroupsViewItem>& i) override {
        opened.push_back(i);
    }
};

// Each pair is an item's name and its band's name. Every call makes new item objects, so two calls
// with equal pairs give lists that do not compare equal.
WZTIconGroupsView::Items namedItems(const std::vector<std::pair<std::string, std::string>>& specs) {
    WZTIconGroupsView::Items items;
    for (const auto& spec : specs) items.push_back(item(spec.first, spec.second));
    return items;
}

// Delivered straight to the widget and handled before the call returns, so neither window focus
// nor the event loop matters.
void key(QWidget* w, QEvent::Type type, int k, const QString& text = {}) {
    QKeyEvent event(type, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &event);
}

// The button that caused the event is given as left for presses, moves and releases alike; buttons
// is what is held during it, so a release passes none.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The width of 400 gives four columns with the table's cell width of 84. The height of 10 is only
// a start, as the view sets its own height when it lays out its items.
class IconGrid : public ::testing::Test {
protected:
    viewstest::ResourceBundle resources;
    WZTIconGroupsView view;
    IconGrid() { view.resize(400, 10); }
};

TEST_F(IconGrid, BandsFollowTheFirstOccurrenceOfTheirNames) {
    auto items = namedItems({{"one", "A"}, {"two", "B"}, {"three", "A"}});
    view.setItems(items);
    ASSERT_EQ(view.groups().size(), 2u);
    EXPECT_EQ(view.groups()[0]->name(), "A");
    EXPECT_EQ(view.groups()[1]->name(), "B");
    ASSERT_EQ(view.groups()[0]->cells().size(), 2u);
    EXPECT_EQ(view.groups()[0]->cells()[0]->representedItem(), items[0]);
    EXPECT_EQ(view.groups()[0]->cells()[1]->representedItem(), items[2]);
    EXPECT_EQ(view.groups()[1]->cells()[0]->representedItem(), items[1]);
    // Display order is band after band; item order stays as given.
    EXPECT_EQ(view.sortedCells()[1]->representedItem(), items[2]);
    EXPECT_EQ(view.cells()[1]->representedItem(), items[1]);
}

TEST_F(IconGrid, TheSameItemsAgainKeepCellsAndSelection) {
    auto items = namedItems({{"one", "A"}, {"two", "A"}});
    view.setItems(items);
    view.selectItem(items[1]);
    const auto generation = view.generation();
    // The same objects in the same order count as no change, so the selection survives.
    view.setItems(items);
    EXPECT_EQ(view.generation(), generation);
    EXPECT_EQ(view.selectedItem(), items[1]);
    view.setItems(namedItems({{"one", "A"}, {"two", "A"}}));  // equal names, other objects
    EXPECT_NE(view.generation(), generation);
    EXPECT_EQ(view.selectedItem(), nullptr);
}

TEST_F(IconGrid, BandLayoutTable) {
    // For width 400, A is 362 and 362 / 86 gives 4 columns; width 100 leaves 62, which gives 0 and
    // is raised to 1. The reported number of columns is no more than the number of cells, so three
    // cells give 3 and none give 0, while an empty band still reports one row.
    struct Case {
        const char* what;
        int width;
        int cells;
        std::uint64_t rows, columns;
        int height;
    };
    // Cell width 84 from the table: A = W - 38, n = A / 86.
    const Case cases[] = {
        {"five cells, four columns", 400, 5, 2, 4, 173},
        {"three cells, four columns", 400, 3, 1, 3, 95},
        {"narrower than a cell: one column", 100, 3, 3, 1, 76 * 3 + 2 * 2 + 19},
        {"no cells", 400, 0, 1, 0, 95},
    };
    // The height is 76 per row, 2 between rows and 19 besides: two rows make 152 + 2 + 19 = 173,
    // one row 95. An empty band keeps the height of one row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto band = WZTIconGroup::create(&view, "Band");
        ASSERT_TRUE(band);
        for (int i = 0; i < c.cells; ++i) band->addItem(item("t" + std::to_string(i), "Band"));
        band->setOrigin(QPoint(0, 100), c.width);
        band->setFirstRow(3);
        band->updateItems();
        EXPECT_EQ(band->numberOfRows(), c.rows);
        EXPECT_EQ(band->numberOfColumns(), c.columns);
        EXPECT_EQ(band->bounds().height(), c.height);
        // The header box starts 10 in from the left and 5 below the band's top, and runs to the
        // right edge.
        EXPECT_EQ(band->headerBounds(), QRect(10, 105, c.width - 10, 10));
    }
    // The cells of the first case: step 362 / 4 = 90.5.
    auto band = WZTIconGroup::create(&view, "Band");
    for (int i = 0; i < 5; ++i) band->addItem(item("t", "Band"));
    band->setOrigin(QPoint(0, 100), 400);
    // Row numbers count through the whole grid: with 3 as the first row, the second row of this
    // band is row 4.
    band->setFirstRow(3);
    band->updateItems();
    const auto& cells = band->cells();
    EXPECT_EQ(cells[0]->bounds(), QRect(20, 115, 88, 76));
    // 20 + 90.5 = 110.5 is cut to 110, and the fourth cell's 20 + 271.5 = 291.5 to 291. The width
    // is 90.5 - 2, cut to 88.
    EXPECT_EQ(cells[1]->bounds(), QRect(110, 115, 88, 76));
    EXPECT_EQ(cells[3]->bounds(), QRect(291, 115, 88, 76));
    EXPECT_EQ(cells[4]->bounds(), QRect(20, 193, 88, 76));
    EXPECT_EQ(cells[4]->row(), 4u);
    EXPECT_EQ(cells[4]->column(), 0u);
}

TEST_F(IconGrid, BandRefusesAMissingNameOrView) {
    EXPECT_FALSE(WZTIconGroup::create(&view, ""));
    EXPECT_FALSE(WZTIconGroup::create(nullptr, "A"));
}

TEST(IconGridCellWidth, MissingEntryGivesZeroAndIsReadAgain) {
    {
        viewstest::ResourceBundle none(false);
        EXPECT_EQ(WZTIconCell::cellWidth(), 0);
        WZTIconGroupsView view;
        view.resize(400, 10);
        view.setItems({item("a", "A"), item("b", "A"), item("c", "A")});
        // Columns of (400 - 38) / 2 = 181, two points wide, no room left for the cell.
        const auto& band = view.groups()[0];
        // 181 columns would fit, but three cells make three. The second starts at 20 + 2 = 22, and
        // its width is the step of 2 less the gap of 2.
        EXPECT_EQ(band->numberOfColumns(), 3u);
        EXPECT_EQ(band->cells()[1]->bounds(), QRect(22, 15, 0, 76));
        // A smaller value is not kept: the next bundle's value is read.
        utility::setResourceBundle(viewstest::ResourceBundle(true).bundle());
    }
    viewstest::ResourceBundle table;
    EXPECT_EQ(WZTIconCell::cellWidth(), 84);
}

TEST_F(IconGrid, ViewLayoutShadesRowsAndLastLine) {
    // Band A has five cells and takes two rows, B and C one each, so B starts at 173 and at grid
    // row 2, and the rows add up to 4.
    view.setItems(namedItems({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "A"}, {"e", "A"}, {"f", "A"}, {"g", "A"}}));
    ASSERT_EQ(view.groups().size(), 3u);
    // The shade alternates by the band's position, so the third is like the first.
    EXPECT_EQ(view.groups()[0]->backgroundColor(), QColor::fromRgbF(0.91f, 0.91f, 0.91f));
    EXPECT_EQ(view.groups()[1]->backgroundColor(), QColor::fromRgbF(0.882f, 0.882f, 0.882f));
    EXPECT_EQ(view.groups()[2]->backgroundColor(), QColor::fromRgbF(0.91f, 0.91f, 0.91f));
    EXPECT_TRUE(view.groups()[0]->isBottomLineVisible());
    EXPECT_FALSE(view.groups()[2]->isBottomLineVisible());
    EXPECT_EQ(view.groups()[1]->bounds().top(), 173);
    EXPECT_EQ(view.groups()[1]->firstRow(), 2u);
    EXPECT_EQ(view.numberOfRows(), 4u);
    EXPECT_EQ(view.numberOfColumns(), 4u);
    EXPECT_EQ(view.height(), 173 + 95 + 95);
    // Wider: every band lays out again on the resize (a hidden widget gets its resize when shown).
    view.show();
    // 600 - 38 = 562 holds 562 / 86 = 6 columns, so band A's five cells fit in one row and the
    // three bands are equally high.
    view.resize(600, view.height());
    EXPECT_EQ(view.groups()[0]->numberOfRows(), 1u);
    EXPECT_EQ(view.height(), 3 * 95);
}

TEST_F(IconGrid, InsideAScrollViewTheLastBandFillsToMinHeightOrTheVisibleArea) {
    QScrollArea scroll;
    scroll.resize(420, 500);
    auto* grid = new WZTIconGroupsView;
    scroll.setWidget(grid);
    grid->resize(400, 10);
    grid->setMinHeight(350);
    grid->setItems(namedItems({{"a", "A"}, {"b", "B"}}));
    EXPECT_EQ(grid->height(), 350);
    // Two bands of 95 make 190, so the last one takes up the remaining 160 and grows to 255.
    EXPECT_EQ(grid->groups()[1]->bounds().height(), 350 - 95);
    EXPECT_EQ(scroll.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(scroll.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    grid->setShouldAdjustLastGroupHeight(true);
    const int visible = scroll.viewport()->height();
    EXPECT_EQ(grid->height(), visible);
    EXPECT_EQ(grid->groups()[1]->bounds().bottom() + 1, visible);
}

TEST_F(IconGrid, MovesTable) {
    // Band A: a0 a1 a2 a3 / a4; band B: b0 b1 (rows 0, 1 and 2 of the grid).
    auto items = namedItems({{"a0", "A"}, {"a1", "A"}, {"a2", "A"}, {"a3", "A"}, {"a4", "A"}, {"b0", "B"}, {"b1", "B"}});
    view.setItems(items);
    // Gives items.size() for an unknown name, which is not a valid index, so the table may only
    // use names from the list.
    auto index = [&](const std::string& name) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i]->name() == name) return i;
        return items.size();
    };
    struct Case {
        const char* from;  // "" for nothing selected
        int type;
        const char* to;
    };
    // With nothing selected the listed moves pick the first cell. Down from a1 passes row 1, which
    // has no cell in column 1, and lands on b1; below a3 there is no cell in its column, so the
    // selection stays. Left and right run on from band to band, and an unknown type such as 9
    // changes nothing.
    const Case cases[] = {
        {"", kWZTSelectionUp, "a0"},       {"", kWZTSelectionRight, "a0"},      {"", kWZTSelectionDown, "a0"},
        {"a1", kWZTSelectionUp, "a1"},     {"a0", kWZTSelectionLeft, "a0"},     {"b1", kWZTSelectionRight, "b1"},
        {"a1", kWZTSelectionDown, "b1"},   {"a3", kWZTSelectionDown, "a3"},     {"b0", kWZTSelectionUp, "a4"},
        {"a0", kWZTSelectionDown, "a4"},   {"a4", kWZTSelectionRight, "b0"},    {"b0", kWZTSelectionLeft, "a4"},
        {"a0", kWZTSelectionNext, "a1"},   {"a1", kWZTSelectionPrevious, "a0"}, {"a2", 9, "a2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " type " + std::to_string(c.type));
        view.selectItem(*c.from ? items[index(c.from)] : nullptr);
        view.selectItemWithSelectionType(c.type);
        ASSERT_TRUE(view.selectedItem());
        EXPECT_EQ(view.selectedItem()->name(), c.to);
    }
    // The arrow keys are the same moves.
    view.selectItem(items[index("a1")]);
    key(&view, QEvent::KeyPress, Qt::Key_Down);
    EXPECT_EQ(view.selectedItem()->name(), "b1");
    key(&view, QEvent::KeyPress, Qt::Key_Left);
    EXPECT_EQ(view.selectedItem()->name(), "b0");
}

TEST_F(IconGrid, ClickAndSpaceOpenTheCellOnRelease) {
    Recorder recorder;
    view.setDelegate(&recorder);
    auto items = namedItems({{"a", "A"}, {"b", "A"}});
    view.setItems(items);
    const QPoint inside = view.cells()[1]->bounds().center();
    mouse(&view, QEvent::MouseButtonPress, inside, Qt::LeftButton);
    EXPECT_TRUE(view.cells()[1]->isHighlighted());
    EXPECT_EQ(view.selectedItem(), items[1]);
    // Dragged out and released: no activation.
    mouse(&view, QEvent::MouseMove, QPoint(2, 2), Qt::LeftButton);
    EXPECT_FALSE(view.cells()[1]->isHighlighted());
    mouse(&view, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::NoButton);
    EXPECT_TRUE(recorder.opened.empty());
    mouse(&view, QEvent::MouseButtonPress, inside, Qt::LeftButton);
    mouse(&view, QEvent::MouseButtonRelease, inside, Qt::NoButton);
    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0], items[1]);

    // Space: highlighted while held, other keys swallowed, opened on release.
    key(&view, QEvent::KeyPress, Qt::Key_Space, " ");
    EXPECT_TRUE(view.cells()[1]->isHighlighted());
    key(&view, QEvent::KeyPress, Qt::Key_Left);
    EXPECT_EQ(view.selectedItem(), items[1]);
    key(&view, QEvent::KeyRelease, Qt::Key_Space, " ");
    EXPECT_FALSE(view.cells()[1]->isHighlighted());
    EXPECT_EQ(recorder.opened.size(), 2u);
    // The recorder is local and goes before the view, which belongs to the fixture.
    view.setDelegate(nullptr);
}

TEST_F(IconGrid, FocusSelectsTheFirstCellOnTheNextPass) {
    view.setItems(namedItems({{"a", "B"}, {"b", "A"}, {"c", "B"}}));
    view.show();
    view.activateWindow();
    view.setFocus();
    // Sent by hand, so the test does not depend on the window really getting the focus.
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(&view, &in);
    // The selection is put off to a later pass of the event loop, so nothing is selected yet.
    EXPECT_EQ(view.selectedItem(), nullptr);
    ASSERT_TRUE(platform::gui::testing::waitUntil([&] { return view.selectedItem() != nullptr; }));
    EXPECT_EQ(view.selectedItem()->name(), "a");
}

TEST_F(IconGrid, DescriptionNamesAddressNameAndObject) {
    auto i = item("Printing", "A");
    char expected[128];
    // The C library's form of %p has to match what fmt writes for a pointer. The object's text
    // equals the name because the helper stores the name as the represented object.
    std::snprintf(expected, sizeof expected, "Item %p : name='Printing' representedObject='Printing'",
                  static_cast<const void*>(i.get()));
    EXPECT_EQ(i->description(), expected);
}

// Shades, icons and the spotlight as drawn.
TEST_F(IconGrid, PixelsShowShadesAndTheSpotlight) {
    namespace t = platform::gui::testing;
    view.setItems({item("found", "A", {"found"}, QColor(200, 40, 40)), item("other", "A", {"other"}, QColor(200, 40, 40)),
                   item("third", "B", {"third"}, QColor(200, 40, 40))});
    view.show();
    const QColor shade0 = QColor::fromRgbF(0.91f, 0.91f, 0.91f), shade1 = QColor::fromRgbF(0.882f, 0.882f, 0.882f);
    const QImage plain = t::grab(&view);
    EXPECT_TRUE(t::regionHasColor(plain, QRect(2, 2, 8, 8), shade0, 1));
    EXPECT_TRUE(t::regionHasColor(plain, QRect(2, view.groups()[1]->bounds().top() + 2, 8, 8), shade1, 1));
    // A 4 by 4 square at the cell's horizontal middle, 14 below its top, where the icon's flat
    // colour lies.
    auto iconCentre = [&](int i) {
        const QRect b = view.cells()[static_cast<std::size_t>(i)]->bounds();
        return QRect(b.x() + b.width() / 2 - 2, b.y() + 14, 4, 4);
    };
    EXPECT_TRUE(t::regionHasColor(plain, iconCentre(1), QColor(200, 40, 40), 2));

    ASSERT_TRUE(view.searchKeyword("fou"));
    view.advanceAnimation(platform::Clock::now() + std::chrono::seconds(1));
    EXPECT_FALSE(view.isAnimating());
    EXPECT_DOUBLE_EQ(view.animationPhase(), 1.0);
    const QImage lit = t::grab(&view);
    EXPECT_TRUE(t::regionHasColor(lit, iconCentre(0), QColor(200, 40, 40), 2));     // through the spotlight
    // At full phase the dimming takes a quarter of the light: 200 becomes 150, 40 becomes 30, and
    // the shade 0.91 * 255 = 232 becomes 174.
    EXPECT_TRUE(t::regionHasColor(lit, iconCentre(1), QColor(150, 30, 30), 3));     // a quarter black
    EXPECT_TRUE(t::regionHasColor(lit, QRect(2, 2, 8, 8), QColor(174, 174, 174), 2));

    ASSERT_FALSE(view.searchKeyword(""));
    view.advanceAnimation(platform::Clock::now() + std::chrono::seconds(1));
    EXPECT_FALSE(view.isShowingSearch());
    const QImage after = t::grab(&view);
    EXPECT_TRUE(t::regionsMatch(after, plain, view.rect(), 0));
}

// The paint splits the dimming into plain fills and spotlight pieces; together they must
// equal one source-over composite of the whole mask, also where neighbouring spotlights meet.
TEST_F(IconGrid, DimmingEqualsOneCompositeOfTheMask) {
    namespace t = platform::gui::testing;
    // 300 - 38 = 262 gives three columns, so the two found cells of band A sit side by side and
    // their spotlights meet.
    view.resize(300, 10);
    view.setItems({item("found one", "A", {"found"}, QColor(200, 40, 40)),
                   item("found two", "A", {"found"}, QColor(40, 200, 40)),
                   item("other", "A", {"other"}, QColor(40, 40, 200)),
                   item("found three", "B", {"found"}, QColor(200, 200, 40))});
    view.show();
    const QImage plain = t::grab(&view);
    ASSERT_TRUE(view.searchKeyword("found"));
    view.advanceAnimation(platform::Clock::now() + std::chrono::milliseconds(150));
    ASSERT_TRUE(view.isAnimating());
    const double phase = view.animationPhase();
    ASSERT_GT(phase, 0.0);
    ASSERT_LT(phase, 1.0);
    const QImage dimmed = t::grab(&view);

    QImage reference = plain.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&reference);
        painter.setOpacity(WZTIconGroupsView::kMaskStrength * phase);
        painter.drawImage(0, 0, view.searchMask());
    }
    // One step of difference per channel is allowed for rounding, since the two ways blend in
    // different pieces.
    EXPECT_TRUE(t::regionsMatch(dimmed, reference, view.rect(), 1));
    EXPECT_FALSE(t::regionsMatch(dimmed, plain, view.rect(), 1));  // the dimming did show
}

TEST_F(IconGrid, MaskIsBuiltAtLayoutAndSearchOnlyNotPerPaint) {
    view.setItems(namedItems({{"a", "A"}, {"b", "A"}}));
    view.show();
    view.searchKeyword("a");
    const auto builds = view.maskBuildCount();
    for (int i = 0; i < 5; ++i) view.repaint();
    // Moves the phase, which changes how strongly the mask is drawn but not the mask.
    view.advanceAnimation(platform::Clock::now());
    view.repaint();
    EXPECT_EQ(view.maskBuildCount(), builds);
    // The new width makes a new layout, and the mask has to cover the new size.
    view.resize(500, view.height());
    EXPECT_GT(view.maskBuildCount(), builds);
    EXPECT_EQ(view.searchMask().size(), view.size());
}

TEST_F(IconGrid, Screenshot) {
    view.resize(520, 10);
    const QColor colours[] = {QColor(52, 120, 200), QColor(220, 120, 40), QColor(60, 160, 90), QColor(150, 80, 170)};
    WZTIconGroupsView::Items items;
    const std::pair<const char*, const char*> specs[] = {
        {"Printer Status", "Information"}, {"Supplies", "Information"}, {"Device Info", "Information"},
        {"Print Quality", "Maintenance"},  {"Clean Printhead", "Maintenance"}, {"Align Printhead", "Maintenance"},
        {"Network Settings", "Settings"}, {"Power Management", "Settings"}, {"Print Settings", "Settings"},
    };
    int n = 0;
    // The name is the keyword, so "print" finds five of the nine items, and the exact text then
    // picks one of them.
    for (const auto& spec : specs) items.push_back(item(spec.first, spec.second, {spec.first}, colours[n++ % 4]));
    view.setItems(items);
    view.show();
    view.searchKeyword("print");
    view.highlightTasksForString("Print Quality");
    // Ends the fade, so the picture does not depend on how fast the test runs.
    view.advanceAnimation(platform::Clock::now() + std::chrono::seconds(1));
    // The path is relative, so the picture lands under the directory the test is started from.
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&view, "docs/images/utility-icon-grid.png"));
}

}  // namespace
