// labels: gui
// Sheets: one at a time, the handler once, the host's and the callers' return codes.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"

using namespace platform::gui;

namespace {

// A window and a dialog are set up, the dialog is attached as a sheet through SheetHost, and the
// handler appends each return code to a list. Comparing that whole list exposes a missing,
// repeated or wrong call at once. The table test runs one way of ending a sheet per row; the other
// tests cover a refused second sheet, a new sheet begun from inside the handler, and how windows
// map to hosts.
struct Fixture {
    std::vector<int> codes;  // before the window, whose end may still report
    QWidget window;
    // Becomes null when the dialog is deleted, which one of the endings does on purpose. Once the
    // sheet has begun, the window is its parent and owns it.
    QPointer<QDialog> sheet = new QDialog;
    Fixture() {
        window.resize(480, 320);
        window.show();
    }
    SheetHost* host() { return SheetHost::forWindow(&window); }
    bool begin() {
        return host()->beginSheet(sheet, [this](int code) { codes.push_back(code); });
    }
};

struct EndCase {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing and get
    // the fixture as their argument.
    void (*end)(Fixture&);
    std::vector<int> codes;
};

// Codes given to endSheet and the dialog's own results, 1 for accept and 0 for reject, pass
// through unchanged. Closing the window or deleting the dialog reports kSheetEndedByHost.
const EndCase kEnds[] = {
    {"closeAttachedSheet", [](Fixture& f) { f.host()->closeAttachedSheet(); }, {kSheetEndedByHost}},
    {"custom code", [](Fixture& f) { f.host()->endSheet(-1001); }, {-1001}},
    {"window closes", [](Fixture& f) { f.window.close(); }, {kSheetEndedByHost}},
    {"dialog accepted", [](Fixture& f) { f.sheet->accept(); }, {1}},
    {"dialog rejected", [](Fixture& f) { f.sheet->reject(); }, {0}},
    {"dialog destroyed", [](Fixture& f) { delete f.sheet.data(); }, {kSheetEndedByHost}},
    {"ended twice", [](Fixture& f) {
         // Only the first ending counts. The two calls after it find no sheet and must not reach
         // the handler.
         f.host()->endSheet(7);
         f.host()->endSheet(8);
         f.host()->closeAttachedSheet();
     }, {7}},
};

TEST(SheetHost, EachEndingCallsTheHandlerOnceWithItsCode) {
    for (const auto& c : kEnds) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.begin());
        EXPECT_TRUE(f.host()->hasAttachedSheet());
        EXPECT_TRUE(f.sheet->isVisible());
        EXPECT_EQ(f.sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(f.sheet->parentWidget(), &f.window);
        c.end(f);
        // Gives a late or repeated handler call the chance to show up in the list.
        platform::gui::testing::spinFor(0.02);
        EXPECT_EQ(f.codes, c.codes);
        EXPECT_FALSE(f.host()->hasAttachedSheet());
        // Null in the row that deletes the dialog.
        if (f.sheet) {
            EXPECT_FALSE(f.sheet->isVisible());
        }
    }
}

TEST(SheetHost, RefusesASecondSheetWhileOneIsUp) {
    Fixture f;
    ASSERT_TRUE(f.begin());
    // The parent given here frees the dialog even though the host refuses it at first.
    auto* second = new QDialog(&f.window);
    bool secondCalled = false;
    EXPECT_FALSE(f.host()->beginSheet(second, [&](int) { secondCalled = true; }));
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(f.host()->attachedSheet(), f.sheet.data());
    EXPECT_FALSE(f.host()->beginSheet(nullptr, {}));
    f.host()->endSheet(3);
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(f.codes, std::vector<int>{3});
    // Once the first has ended, the next one may come.
    EXPECT_TRUE(f.host()->beginSheet(second, [&](int) { secondCalled = true; }));
    f.host()->closeAttachedSheet();
    // The handler has already run when closeAttachedSheet returns, so no turn of the event loop is
    // needed.
    EXPECT_TRUE(secondCalled);
}

TEST(SheetHost, AHandlerMayBeginTheNextSheetWithTheSameDialog) {
    Fixture f;
    int rounds = 0;
    // Held in a named std::function so that the lambda can pass itself on by reference.
    std::function<void(int)> again = [&](int code) {
        f.codes.push_back(code);
        // The first call makes rounds 1 and begins the sheet again; the second makes it 2 and
        // stops.
        if (++rounds < 2) {
            EXPECT_TRUE(f.host()->beginSheet(f.sheet, again));
        }
    };
    ASSERT_TRUE(f.host()->beginSheet(f.sheet, again));
    f.host()->endSheet(1);
    // This holds only if the host lets go of the old sheet before it calls the handler, as
    // beginSheet refuses while one is attached. Hiding the dialog after the handler would also
    // break the next check.
    EXPECT_TRUE(f.host()->hasAttachedSheet());
    EXPECT_TRUE(f.sheet->isVisible());
    f.host()->endSheet(2);
    EXPECT_EQ(f.codes, (std::vector<int>{1, 2}));
    EXPECT_FALSE(f.sheet->isVisible());
}

TEST(SheetHost, OneHostPerTopLevelWindow) {
    QWidget window;
    auto* child = new QWidget(&window);
    // Any widget inside a window leads to the host of its top-level window.
    EXPECT_EQ(SheetHost::forWindow(child), SheetHost::forWindow(&window));
    EXPECT_EQ(SheetHost::forWindow(nullptr), nullptr);
    QWidget other;
    EXPECT_NE(SheetHost::forWindow(&other), SheetHost::forWindow(&window));
}

}  // namespace
