// labels: gui
// The message panel: centred text, edges by bit, repaint of the old text's area, controller.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPaintEvent>

#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/PixelCheck.h"
#include "platform/gui/testing/Screenshot.h"
#include "utility/views/WZTMessageView.h"
#include "utility/views/WZTMessageViewController.h"
#include "ViewsTestSupport.h"

namespace t = platform::gui::testing;

namespace {

const QColor kWhite(255, 255, 255);
const QColor kDarkGrey(85, 85, 85);

// No text is set here, so "None" is what the constructor alone provides.
TEST(MessageView, StartsWithTheLocalizedNoneCentredAndNeverTakesFocus) {
    // Declared before the view, so it exists when the view is constructed and is destroyed after
    // it.
    viewstest::ResourceBundle resources;
    WZTMessageView view(QRect(0, 0, 300, 200));
    EXPECT_EQ(view.statusText(), "None");
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(view.borders(), 0);
    const QRect label = view.label()->geometry();
    // QRect::center() works in whole pixels and rounds, so an exactly centred label can still be
    // one off from 150.
    EXPECT_LE(std::abs(label.center().x() - 150), 1);
    EXPECT_LE(std::abs(label.center().y() - 100), 1);
}

TEST(MessageView, BordersTable) {
    viewstest::ResourceBundle resources;
    struct Case {
        std::int16_t borders;
        bool left, top, right, bottom;
    };
    // Borders is a mask: 2 is top, 8 is bottom, and 5 (1 + 4) is left and right together; 15 sets
    // all four.
    const Case cases[] = {{0, false, false, false, false}, {5, true, false, true, false}, {8, false, false, false, true},
                          {2, false, true, false, false}, {15, true, true, true, true}};
    WZTMessageView view(QRect(0, 0, 120, 80));
    // Removes the default text, so that no glyphs lie in the interior compared with white below.
    view.setStatusText(nullptr);
    view.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.borders);
        // One view serves all cases, so each call must replace the previous mask: going from 5 to
        // 8, the left and right lines have to disappear.
        view.setBorders(c.borders);
        const QImage image = t::grab(&view);
        // The strips stop 10 pixels short of the corners, where a neighbouring edge would show:
        // with 5, the top row is grey at x = 0 and x = 119 but must be white from 10 to 109.
        EXPECT_TRUE(t::regionHasColor(image, QRect(0, 10, 1, 60), c.left ? kDarkGrey : kWhite, 1));
        EXPECT_TRUE(t::regionHasColor(image, QRect(10, 0, 100, 1), c.top ? kDarkGrey : kWhite, 1));
        EXPECT_TRUE(t::regionHasColor(image, QRect(119, 10, 1, 60), c.right ? kDarkGrey : kWhite, 1));
        EXPECT_TRUE(t::regionHasColor(image, QRect(10, 79, 100, 1), c.bottom ? kDarkGrey : kWhite, 1));
        // Covers x 1 to 118 and y 1 to 78, everything inside the outermost ring, so an edge must
        // be just one pixel thick.
        EXPECT_TRUE(t::regionHasColor(image, QRect(1, 1, 118, 78), kWhite, 0));
    }
    view.setBorderColor(0.0);
    view.setBorders(8);
    EXPECT_TRUE(t::regionHasColor(t::grab(&view), QRect(0, 79, 120, 1), QColor(0, 0, 0), 1));
}

TEST(MessageView, NilTextGivesAnEmptyPanel) {
    viewstest::ResourceBundle resources;
    WZTMessageView view(QRect(0, 0, 200, 100));
    view.setStatusText(nullptr);
    view.show();
    // Null text reads back as an empty string, not as the default "None".
    EXPECT_EQ(view.statusText(), "");
    EXPECT_TRUE(t::regionHasColor(t::grab(&view), view.rect(), kWhite, 0));
}

// Records the regions the view paints.
struct PaintRecorder : QObject {
    // Adding regions unites them, so the areas may arrive in one paint event or in several.
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        // False lets the event go on to the view, which still paints normally.
        return false;
    }
};

TEST(MessageView, ALongerTextRecentresAndRepaintsTheOldArea) {
    viewstest::ResourceBundle resources;
    WZTMessageView view(QRect(0, 0, 400, 120));
    view.setStatusText("Short");
    view.show();
    // Lets the first paint after show() pass before the recorder is installed; otherwise that
    // paint would be counted as the repaint.
    t::spinFor(0.1);
    const QRect old = view.label()->geometry();
    PaintRecorder recorder;
    view.installEventFilter(&recorder);
    view.setStatusText("A much longer text than before");
    // Read with no event loop pass in between, so setStatusText must lay out the label before it
    // returns.
    const QRect now = view.label()->geometry();
    EXPECT_GT(now.width(), old.width());
    EXPECT_LE(std::abs(now.center().x() - 200), 1);
    ASSERT_TRUE(t::waitUntil([&] { return !recorder.painted.isEmpty(); }));
    t::spinFor(0.05);
    EXPECT_TRUE(recorder.painted.contains(old));
    EXPECT_TRUE(recorder.painted.contains(now));
    view.removeEventFilter(&recorder);
}

TEST(MessageViewController, MakesItsViewWithTheMessageParameter) {
    viewstest::ResourceBundle resources;
    platform::Dictionary parameters;
    parameters.set("Message", platform::Value("No device selected"));
    // The factory returns the base type; the cast gives null for a missing or different
    // controller, so the assertion must come before any use.
    auto controller = std::dynamic_pointer_cast<WZTMessageViewController>(
        WZTBaseViewController::controllerWithClassName("WZTMessageViewController", parameters));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->messageView());
    EXPECT_EQ(controller->view(), controller->messageView());
    EXPECT_EQ(controller->messageView()->geometry(), QRect(0, 0, 100, 100));
    EXPECT_EQ(controller->messageView()->statusText(), "No device selected");
    controller->setStatusText("Device not available");
    EXPECT_EQ(controller->messageView()->statusText(), "Device not available");
}

TEST(MessageView, Screenshot) {
    viewstest::ResourceBundle resources;
    WZTMessageView view(QRect(0, 0, 480, 240));
    view.setBorders(15);
    view.setStatusText("No device selected");
    view.show();
    // Only the result of writing is checked; no pixels are compared.
    EXPECT_TRUE(t::Screenshot::write(&view, "docs/images/utility-message-view.png"));
}

}  // namespace
