// labels: gui
// The information sheet and its text with links: links open only as web addresses, the
// sheet ends with OK, and its screenshot (docs/images/common-lib-info-panel.png).
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "common-lib/KVRTextViewWithLinks.h"
#include "common-lib/WZTInfoPanel.h"
#include "common-lib/WZTWebLinkOpener.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

namespace {

// Holds exactly one link, on which the first test relies for both the list of links and the count
// of buttons.
const char* kHelp =
    "<h3>My device is not listed</h3>"
    "<p>Make sure the QX90 is switched on and connected to this computer with a USB cable, or to the same "
    "network.</p><p>When the printer is on another network, add it by its address with "
    "<b>Specify Manually</b>.</p><p>More help is on the <a href=\"https://support.orvane.com/qx90\">support "
    "site</a>.</p>";

// Replaces the opener of the whole process, so a test records addresses and starts no browser. The
// lambda keeps a pointer to this object, so the object must stay in place while installed, and the
// destructor takes the opener out again.
struct OpenerSpy {
    std::vector<std::string> opened;
    OpenerSpy() {
        WZTSetWebLinkOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    ~OpenerSpy() { WZTSetWebLinkOpener(nullptr); }
};

}  // namespace

TEST(KVRTextViewWithLinks, OnlyWebLinksOpen) {
    OpenerSpy spy;
    KVRTextViewWithLinks view;
    struct Case {
        const char* href;
        bool opens;
    };
    const Case cases[] = {
        {"https://support.orvane.com/qx90", true},
        {"http://192.168.1.20/index.html", true},
        {"HTTPS://example.org/a%20b", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"qx90utility://open?serial=1", false},
        {"/relative/path", false},
        {"https://", false},
        {"", false},
    };
    for (const Case& c : cases) {
        spy.opened.clear();
        view.activateLink(QUrl(c.href));
        EXPECT_EQ(spy.opened.size(), c.opens ? 1u : 0u) << c.href;
        // The predicate is checked beside the action, so the two cannot drift apart and disagree
        // about a link.
        EXPECT_EQ(WZTIsOpenableWebLink(QUrl(c.href)), c.opens) << c.href;
    }
    view.setHtml(kHelp);
    EXPECT_EQ(view.links(), QStringList{"https://support.orvane.com/qx90"});
    // The height of 10 is far too small on purpose. The call returns one button for the one link
    // and also makes the view tall enough for its text at this width.
    view.resize(300, 10);
    EXPECT_EQ(view.calculateTransparentButtons(), 1);
    EXPECT_GT(view.height(), 40);
}

TEST(WZTInfoPanel, ShowsItsTextAsASheetAndEndsWithOK) {
    QWidget window;
    window.setWindowTitle("Printer Setup");
    window.resize(620, 440);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Select your printer"));
    layout->addStretch();
    window.show();

    // The host window is already on screen at this point. The width and the text are set before
    // the sheet begins, so it opens at its final size.
    const auto panel = WZTInfoPanel::infoPanel();
    panel->setPreferredMaxContentWidth(496);  // ceil(0.8 x 620)
    panel->setText(kHelp);
    std::vector<int> codes;
    ASSERT_TRUE(panel->beginSheetModalForWindow(&window, [&](int code) { codes.push_back(code); }));
    // The sheet need not be visible when the begin call returns, so the test waits before it
    // measures the text or takes the picture.
    ASSERT_TRUE(platform::gui::testing::waitUntil([&] { return panel->panel()->isVisible(); }));
    EXPECT_EQ(panel->textView()->width(), 496);
    EXPECT_EQ(platform::gui::SheetHost::forWindow(&window)->attachedSheet(), panel->panel());
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window, "docs/images/common-lib-info-panel.png"));

    // The button is found by its object name, so that name must stay "ok" even if the title is
    // translated.
    panel->panel()->findChild<QPushButton*>("ok")->click();
    ASSERT_TRUE(platform::gui::testing::waitUntil([&] { return !codes.empty(); }));
    // Comparing the whole vector shows that the handler ran once, with code 1.
    EXPECT_EQ(codes, std::vector<int>{1});
}
