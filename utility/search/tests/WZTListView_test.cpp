// labels: gui
// The suggestion list: its order, display strings, moves and selection.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QApplication>

#include "utility/search/WZTListView.h"

namespace {

// Keeps copies of the reported strings in call order, so repeated or missing calls show up.
struct Recorder : WZTListViewDelegate {
    std::vector<std::string> selected;
    void listViewDidSelectString(const std::string& s) override { selected.push_back(s); }
};

TEST(ListView, OrderTable) {
    struct Case {
        const char* substring;
        std::vector<std::string> given;
        std::vector<std::string> shown;
    };
    // In the first case "express" and "improve" both match at 2, inside a word, so the text
    // decides. In the last, "b a" (match at 2, after a space) beats "ba" (match at 1), because a
    // word start outranks an earlier position.
    const Case cases[] = {
        {"pr", {"improve", "express", "Color printing", "printer"}, {"printer", "Color printing", "express", "improve"}},
        {"pr", {"printer settings", "Print"}, {"Print", "printer settings"}},
        {"set", {"reset", "Network-settings", "Settings", "offset"}, {"Settings", "Network-settings", "reset", "offset"}},
        {"a", {"b a", "ba", "Ab"}, {"Ab", "b a", "ba"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.substring);
        WZTListView list;
        list.setStrings(c.given, c.substring);
        EXPECT_EQ(list.strings(), c.shown);
        EXPECT_EQ(list.searchedSubstring(), c.substring);
    }
}

TEST(ListView, DisplayStringsUnderlineTheMatchAndShowNewlinesAsSpaces) {
    WZTListView list;
    list.setStrings({"Color\nprinting"}, "PRINT");
    ASSERT_EQ(list.displayStrings().size(), 1u);
    EXPECT_EQ(list.displayStrings()[0].text, "Color printing");
    // The newline counts as one character, so the match starts after the six characters of "Color
    // ", and its case is ignored.
    EXPECT_EQ(list.displayStrings()[0].underlineStart, 6);
    EXPECT_EQ(list.displayStrings()[0].underlineLength, 5);
    EXPECT_EQ(list.intrinsicContentSize().height(), 20);
    EXPECT_EQ(list.intrinsicContentSize().width(), QFontMetrics(list.font()).horizontalAdvance("Color printing") + 12);
    list.setStrings({}, "x");
    // An empty list is 0 wide, not the 12 points of the insets.
    EXPECT_EQ(list.intrinsicContentSize(), QSize(0, 0));
}

TEST(ListView, MovesAndSelection) {
    WZTListView list;
    Recorder recorder;
    list.setListViewDelegate(&recorder);
    // The three strings match at 0 and are already in text order, so rows 0 to 2 are as written.
    list.setStrings({"alpha", "alps", "altitude"}, "al");
    EXPECT_EQ(list.selectedRow(), -1);
    EXPECT_EQ(list.selectedString(), "");
    // The list has no scroll area here, so the moves change the selection without scrolling.
    list.moveSelectionDown();  // nothing selected: the first row
    EXPECT_EQ(list.selectedRow(), 0);
    list.moveSelectionUp();  // first row stays
    EXPECT_EQ(list.selectedRow(), 0);
    list.moveSelectionDown();
    list.moveSelectionDown();
    list.moveSelectionDown();  // last row stays
    EXPECT_EQ(list.selectedRow(), 2);
    // Five moves give three calls: Up on the first row and Down on the last change nothing and are
    // not reported.
    EXPECT_EQ(recorder.selected, (std::vector<std::string>{"alpha", "alps", "altitude"}));
    EXPECT_FALSE(list.setSelectionIndex(2));
    list.unselect();
    EXPECT_EQ(list.selectedRow(), -1);
    // Unselecting stores -1 without calling the delegate.
    EXPECT_EQ(recorder.selected.size(), 3u);
    // A click picks the row under the pointer.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 45), QPointF(5, 45), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // y 45 lies in the third row, which spans 40 to 60. The event is sent because mousePressEvent
    // is protected.
    QApplication::sendEvent(&list, &press);
    EXPECT_EQ(list.selectedRow(), 2);
    // recorder is declared after list and so destroyed before it; the pointer is cleared first.
    list.setListViewDelegate(nullptr);
}

}  // namespace
