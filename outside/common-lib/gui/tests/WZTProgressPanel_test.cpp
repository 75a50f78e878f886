// labels: gui
// The progress sheet: its button ends it with 1, endSheet with the code given, the window
// closing with the host's code; each sheet's handler runs once.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "common-lib/WZTProgressPanel.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"

using platform::gui::testing::waitUntil;

// Every row gets a new window and panel, because a row may close its window. The row's text picks
// the way of ending, and anything other than "button" or "endSheet" falls through to closing the
// window.
TEST(WZTProgressPanel, EachWayOfEndingGivesItsCode) {
    struct Case {
        const char* how;
        int expected;
    };
    const Case cases[] = {
        {"button", kWZTProgressPanelButtonReturnCode},
        {"endSheet", 5},
        {"window closed", platform::gui::kSheetEndedByHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QWidget window;
        window.resize(500, 300);
        window.show();
        WZTProgressPanel panel("Updating the printer");
        panel.setButtonTitle("Stop");
        EXPECT_EQ(panel.title(), "Updating the printer");
        std::vector<int> codes;
        // Codes are gathered in a vector and not in one int, so a handler that ran twice would
        // show up as a second entry.
        ASSERT_TRUE(panel.beginSheetModalForWindow(&window, [&](int code) { codes.push_back(code); }));
        // The refused call must leave the first sheet and its handler in place, as the code
        // awaited below still arrives through that handler.
        EXPECT_FALSE(panel.beginSheetModalForWindow(&window, nullptr));  // one at a time
        ASSERT_TRUE(waitUntil([&] { return panel.panel()->isVisible(); }));
        if (std::string(c.how) == "button")
            panel.button()->click();
        else if (std::string(c.how) == "endSheet")
            panel.endSheet(5);
        else
            window.close();
        ASSERT_TRUE(waitUntil([&] { return !codes.empty(); }));
        // A short extra turn of the event loop gives a duplicate call time to arrive before the
        // vector is compared with exactly one code.
        platform::gui::testing::spinFor(0.02);
        EXPECT_EQ(codes, std::vector<int>{c.expected});
        EXPECT_FALSE(panel.isShown());
        panel.endSheet(9);  // nothing up: nothing happens
        EXPECT_EQ(codes.size(), 1u);
    }
}

TEST(WZTProgressPanel, NoButtonWithoutATitle) {
    WZTProgressPanel panel;
    // The panel is never shown in this test, so isVisible would be false whatever the title.
    // isHidden tells whether the button itself was hidden.
    EXPECT_TRUE(panel.button()->isHidden());
    panel.setButtonTitle("Cancel");
    EXPECT_FALSE(panel.button()->isHidden());
    panel.setButtonTitle("");
    EXPECT_TRUE(panel.button()->isHidden());
    // With no window to attach to, the panel reports false and puts up nothing.
    EXPECT_FALSE(panel.beginSheetModalForWindow(nullptr, nullptr));
}
