// labels: gui
// The toolbar's search field: suggestions in a list window that never takes activation,
// its width, the keys it takes while edited, and the search sheet's codes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/foundation/TestClock.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "utility/search/WZTSearchFieldWithSheet.h"
#include "utility/search/WZTSearchWindowController.h"

namespace t = platform::gui::testing;

namespace {

// Answers with a scripted list and records what the field asked for, highlighted and opened. An
// empty key gets an empty list whatever the script holds, which is what makes an emptied field
// hide its suggestions.
struct Delegate : WZTSearchDelegate {
    std::vector<std::string> answer;
    std::vector<std::string> keys, highlighted;
    int opened = 0;
    std::vector<std::string> searchStringsForKey(const std::string& key) override {
        keys.push_back(key);
        return key.empty() ? std::vector<std::string>{} : answer;
    }
    void highlightSelectedString(const std::string& s) override { highlighted.push_back(s); }
    void goToHighlightedSelection() override { ++opened; }
};

// Each test starts with a shown window holding one field, 150 wide and being edited; the test sets
// the delegate's answer before it types.
class SearchField : public ::testing::Test {
protected:
    QWidget window;
    WZTSearchFieldWithSheet* field;
    Delegate delegate;
    SearchField() {
        auto* layout = new QVBoxLayout(&window);
        field = new WZTSearchFieldWithSheet(&window);
        field->setFixedWidth(150);
        layout->addWidget(field);
        layout->addStretch();
        window.resize(600, 400);
        field->setSearchDelegate(&delegate);
        window.show();
        window.activateWindow();
        field->setFocus();
        // setFocus in a window the system has not activated delivers no focus-in event, so one is
        // sent by hand; the field takes keys only while it is edited.
        QFocusEvent in(QEvent::FocusIn);
        QApplication::sendEvent(field, &in);
        t::spinFor(0.05);
    }
    // The delegate is declared after the window and so is destroyed first, while the field, a
    // child of the window, still exists. Clearing the pointer keeps the field from holding a dead
    // delegate.
    ~SearchField() override { field->setSearchDelegate(nullptr); }
    // Calls the change handler directly, so the lookup runs without key events having to reach the
    // field.
    void type(const QString& text) {
        field->setText(text);
        field->textDidChange();
    }
    // Returns whether the field took the key; false leaves it to ordinary handling.
    bool key(int k) {
        QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
        return field->nonStandardHandleEvent(&event);
    }
};

TEST_F(SearchField, SuggestionsDropWithoutTakingActivation) {
    QWidget* active = QApplication::activeWindow();
    delegate.answer = {"improve", "express", "Color printing", "printer"};
    type("pr");
    ASSERT_TRUE(field->listWindow());
    EXPECT_TRUE(field->listWindow()->isVisible());
    EXPECT_TRUE(field->listWindow()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(field->listWindow()->isWindow());
    EXPECT_NEAR(field->listWindow()->windowOpacity(), 0.85, 0.01);
    // The answer was given in the reverse of this order, so only sorting can pass: "printer"
    // starts with "pr", "Color printing" has it at the start of its second word, and "express" and
    // "improve" hold it inside a word, both at index 2.
    EXPECT_EQ(field->listView()->strings(), (std::vector<std::string>{"printer", "Color printing", "express", "improve"}));
    t::spinFor(0.1);
    EXPECT_EQ(QApplication::activeWindow(), active);
    EXPECT_TRUE(field->hasFocus() || field->isAtKeyboardFocus());
    // Below the field, as wide as the field at least.
    EXPECT_GE(field->listWindow()->geometry().top(), field->mapToGlobal(QPoint(0, field->height())).y());
    EXPECT_EQ(field->listWindow()->width(), 150);
    // An empty answer hides it.
    type("");
    EXPECT_FALSE(field->listWindow()->isVisible());
}

TEST_F(SearchField, AWideAnswerGivesA400PointListWithAHorizontalScroller) {
    // Grows until the text's advance plus 12 exceeds 401, so the list is too wide in whatever font
    // is used. With an "m" 10 wide it stops at 39 letters: 390 + 12 = 402.
    QString wide;
    while (QFontMetrics(field->font()).horizontalAdvance(wide) + 12 <= 401) wide += QLatin1Char('m');
    delegate.answer = {wide.toStdString()};
    type("m");
    EXPECT_GT(field->listView()->intrinsicContentSize().width(), 400);
    EXPECT_EQ(field->listWindow()->width(), 400);
    EXPECT_EQ(field->listScrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(SearchField, KeysWhileEdited) {
    delegate.answer = {"alpha", "alps"};
    type("al");
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(field->listView()->selectedRow(), 0);
    EXPECT_EQ(delegate.highlighted, std::vector<std::string>{"alpha"});
    EXPECT_EQ(field->text(), "al") << "an arrow only highlights";
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_TRUE(key(Qt::Key_Up));
    EXPECT_FALSE(key(Qt::Key_A));
    // Return: empties the field, hides the list and opens what is highlighted.
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(field->listWindow()->isVisible());
    EXPECT_EQ(delegate.opened, 1);
    // Not edited: nothing is taken.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(field, &out);
    EXPECT_FALSE(key(Qt::Key_Return));
}

TEST_F(SearchField, AClickOpensTheSuggestionAFifthOfASecondLater) {
    platform::TestClock::ScopedScale fast(0.5);
    delegate.answer = {"express"};
    type("ex");
    field->listView()->setSelectionIndex(0);  // as a click does
    EXPECT_EQ(field->text(), "express");
    EXPECT_EQ(delegate.highlighted, std::vector<std::string>{"express"});
    // Text and highlight change at once but the opening is deferred, so the count is still 0 here
    // and is waited for below.
    EXPECT_EQ(delegate.opened, 0);
    ASSERT_TRUE(t::waitUntil([&] { return delegate.opened == 1; }, 3.0));
    EXPECT_EQ(field->text(), "");
}

// Keeps the codes in order, so one reported twice fails a test just as a missing one does.
struct SheetDelegate : WZTSearchWindowDelegate {
    std::vector<int> codes;
    void searchWindowController(WZTSearchWindowController&, int code) override { codes.push_back(code); }
};

// One sheet object is shown and ended once per case, so the table also checks that each way of
// ending leaves it reusable.
TEST(SearchSheet, CodesTable) {
    QWidget window;
    window.resize(500, 300);
    window.show();
    WZTSearchWindowController sheet;
    SheetDelegate delegate;
    sheet.setDelegate(&delegate);
    struct Case {
        const char* what;
        std::function<void()> end;
        int code;
    };
    const Case cases[] = {
        {"Search", [&] { sheet.searchButton()->click(); }, 3},
        {"Cancel", [&] { sheet.cancelButton()->click(); }, 2},
        {"closeWindow", [&] { sheet.closeWindow(); }, 1},
        {"the window closes the sheet", [&] { platform::gui::SheetHost::forWindow(&window)->closeAttachedSheet(); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.codes.clear();
        sheet.showWindowModalForWindow(&window);
        ASSERT_TRUE(platform::gui::SheetHost::forWindow(&window)->hasAttachedSheet());
        // If this second call attached the sheet again, an extra code or a sheet still attached
        // would show in the checks below.
        sheet.showWindowModalForWindow(&window);  // up already: nothing
        c.end();
        t::spinFor(0.05);
        EXPECT_EQ(delegate.codes, std::vector<int>{c.code});
        EXPECT_FALSE(platform::gui::SheetHost::forWindow(&window)->hasAttachedSheet());
    }
    sheet.setSearchString("abc");
    EXPECT_EQ(sheet.searchString(), "abc");
    sheet.showWindowModalForWindow(nullptr);
    EXPECT_FALSE(sheet.window()->isVisible());
    // The delegate was declared after the sheet and is destroyed before it, so the sheet must let
    // go of it first.
    sheet.setDelegate(nullptr);
}

}  // namespace
