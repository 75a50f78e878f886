// The blink of newly added rows: the alpha curve, restarts, the end at alpha 1.0, one timer,
// redraws only when a blinking row can be seen, and the re-entrant title lookups.
#include "utility/devicelist/WZTOutlineAnimationController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "common-lib/WZTDeviceInfo.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "utility/devicelist/WZTDeviceSelectionFactory.h"

namespace {

using platform::secondsToDuration;

// Stands in for the outline view: the tests set what it can show and read back how often it was
// asked to redraw and with what alphas.
class FakeOutline : public WZTAnimatedOutlineViewProtocol {
public:
    bool canDrawOutline() const override { return canDraw; }
    // Rows are matched by object address, so an equal item that is another object does not count
    // as having a row.
    bool hasRowForItem(const WZTDeviceSelectionItemPtr& item) const override { return rows.count(item.get()) > 0; }
    // Calls straight back into the controller, as real drawing does, so a frame that could not
    // stand a title lookup during its redraw request would hang or fail here. With no controller
    // set it only counts.
    void setOutlineNeedsDisplay() override {
        ++redraws;
        // Drawing asks for the rows' titles while the frame holds the lock.
        if (controller)
            for (const auto& item : shown) drawn[item.get()] = controller->attributedStringForDeviceItem(item, "t", false).alpha;
    }
    bool canDraw = true;
    std::set<const WZTDeviceSelectionItem*> rows;
    WZTDeviceSelectionItems shown;
    WZTOutlineAnimationController* controller = nullptr;
    int redraws = 0;
    // The alpha each item was last drawn with; every redraw overwrites it.
    std::map<const WZTDeviceSelectionItem*, double> drawn;
};

class Blink : public ::testing::Test {
protected:
    void SetUp() override {
        printers = std::make_shared<WZTDeviceSelectionItem>();
        a = factory.newDeviceItemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.5"), printers);
        b = factory.newDeviceItemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.6"), printers);
        outline.rows = {a.get(), b.get()};
        outline.shown = {a, b};
        outline.controller = &controller;
        // The controller reads the fixture's time, so a test moves the animation by changing now
        // and never has to wait.
        controller.setClock([this] { return now; });
    }
    // Runs one frame by hand at that many seconds after start. Times are absolute, not steps from
    // the previous call.
    void at(double seconds) {
        now = start + secondsToDuration(seconds);
        controller.drawFrame();
    }
    // Gives -1 for an item without an entry, which cannot be mistaken for an alpha between 0 and
    // 1.
    double alphaOf(const WZTDeviceSelectionItemPtr& item) {
        for (const auto& e : controller.animatedItems())
            if (e.item == item) return e.animationAlpha;
        return -1;
    }
    WZTDeviceSelectionFactory factory;
    WZTDeviceSelectionItemPtr printers, a, b;
    FakeOutline outline;
    // Declared after outline, whose address it takes, so it is destroyed first and never outlives
    // the view.
    WZTOutlineAnimationController controller{&outline};
    platform::TimePoint start = platform::Clock::now();
    platform::TimePoint now = start;
};

TEST_F(Blink, AlphaFollowsTheCosineAndEndsOpaque) {
    controller.startAnimateDeviceItems({a});
    ASSERT_TRUE(controller.timer());
    EXPECT_TRUE(controller.timer()->isValid());
    EXPECT_TRUE(controller.timer()->repeats());
    EXPECT_EQ(controller.timer()->interval(), secondsToDuration(1.0 / 15.0));
    // The expected alpha is |cos(πt)|, one blink per second: at t = 0.25 it is cos 45° = √0.5, and
    // at 2.75 the cosine is -√0.5, which the absolute value makes positive.
    const struct {
        double t, alpha;
    } curve[] = {{0.0, 1.0}, {0.25, std::sqrt(0.5)}, {0.5, 0.0}, {1.0, 1.0}, {1.5, 0.0}, {2.75, std::sqrt(0.5)}};
    for (const auto& c : curve) {
        at(c.t);
        EXPECT_NEAR(alphaOf(a), c.alpha, 1e-9) << "t = " << c.t;
        EXPECT_NEAR(outline.drawn[a.get()], c.alpha, 1e-9) << "t = " << c.t;
    }
    // Past 3 s: the last frame draws it opaque (|cos 3π|) and drops the entry.
    auto timer = controller.timer();
    // The bare curve would give |cos 3.2π| ≈ 0.81 here, so the exact 1.0 below shows that time is
    // capped at 3 s.
    at(3.2);
    EXPECT_DOUBLE_EQ(outline.drawn[a.get()], 1.0);
    EXPECT_FALSE(controller.isAnimating());
    EXPECT_FALSE(controller.timer());
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(controller.attributedStringForDeviceItem(a, "Desk", false).alpha, 1.0);
}

TEST_F(Blink, ARepeatAnnounceRestartsInsteadOfAddingAnEntry) {
    controller.startAnimateDeviceItems({a, b});
    auto timer = controller.timer();
    // Only the clock moves; no frame runs before the restart.
    now = start + secondsToDuration(2.0);
    // The same device again, as an equal item of a rebuilt list: its blink starts over.
    auto again = factory.newDeviceItemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("SOCKET://10.0.0.5/"), printers);
    // Another object with the URI in other case and a trailing slash, so the running entry must be
    // found by equality, not by address.
    controller.startAnimateDeviceItems({again});
    EXPECT_EQ(controller.timer(), timer);  // one timer for all
    ASSERT_EQ(controller.animatedItems().size(), 2u);
    EXPECT_EQ(controller.animatedItems()[0].startDate, now);
    // b has run 3.5 - 0 = 3.5 s and is dropped; a has run 3.5 - 2.0 = 1.5 s, where |cos 1.5π| = 0.
    at(3.5);
    // b ended, a (restarted at 2.0) is at 1.5 s.
    ASSERT_EQ(controller.animatedItems().size(), 1u);
    EXPECT_NEAR(controller.animatedItems()[0].animationAlpha, 0.0, 1e-9);
    // a reaches 5.0 - 2.0 = 3.0 s, so the end includes the 3 s mark itself.
    at(5.0);
    EXPECT_FALSE(controller.isAnimating());
}

TEST_F(Blink, RedrawsOnlyWhenABlinkingRowCanBeSeen) {
    controller.startAnimateDeviceItems({a});
    outline.canDraw = false;
    at(0.5);
    EXPECT_EQ(outline.redraws, 0);
    EXPECT_NEAR(alphaOf(a), 0.0, 1e-9);  // alphas still move
    outline.canDraw = true;
    outline.rows.clear();  // its group is collapsed
    at(0.6);
    EXPECT_EQ(outline.redraws, 0);
    outline.rows = {a.get()};
    at(0.7);
    // The first redraw of the whole test: neither the start nor the two earlier frames asked for
    // one.
    EXPECT_EQ(outline.redraws, 1);
    // Without a view the frames still advance and end the blink; they just have nothing to redraw.
    controller.setOutlineView(nullptr);
    at(3.0);
    EXPECT_EQ(outline.redraws, 1);
    EXPECT_FALSE(controller.isAnimating());
}

TEST_F(Blink, TitlesOfBlinkingRows) {
    controller.startAnimateDeviceItems({a});
    at(0.25);
    const WZTDeviceRowTitle selected = controller.attributedStringForDeviceItem(a, "Desk", true);
    EXPECT_EQ(selected.title, "Desk");
    EXPECT_EQ(selected.lineBreakMode, 4);
    EXPECT_TRUE(selected.selectedFont);
    EXPECT_EQ(selected.whiteLevel, 1.0);
    EXPECT_NEAR(selected.alpha, std::sqrt(0.5), 1e-9);
    const WZTDeviceRowTitle plain = controller.attributedStringForDeviceItem(a, "Desk", false);
    EXPECT_FALSE(plain.selectedFont);
    EXPECT_EQ(plain.whiteLevel, 0.0);
    EXPECT_NEAR(plain.alpha, std::sqrt(0.5), 1e-9);
    // Rows that do not blink, and equal items that are other objects, are black and opaque.
    for (const auto& other : {b, factory.newDeviceItemWithDeviceInfo(a->deviceInfo(), printers)}) {
        const WZTDeviceRowTitle t = controller.attributedStringForDeviceItem(other, "x", true);
        // Black even though selected is true, so white text needs both a selection and a running
        // blink.
        EXPECT_EQ(t.whiteLevel, 0.0);
        EXPECT_EQ(t.alpha, 1.0);
    }
    // An empty list neither adds an entry nor stops the one that is running.
    controller.startAnimateDeviceItems({});
    EXPECT_EQ(controller.animatedItems().size(), 1u);
}

TEST(BlinkTimer, RunsOnTheLoopThroughTheTestClock) {
    // In force before the blink starts, because the timer takes its interval, 1/15 s scaled to
    // about 0.67 ms, when it is made.
    platform::TestClock::ScopedScale fast(0.01);
    FakeOutline outline;
    WZTOutlineAnimationController controller(&outline);
    outline.controller = &controller;
    auto printers = std::make_shared<WZTDeviceSelectionItem>();
    auto item = WZTDeviceSelectionFactory().newDeviceItemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.5"),
                                                                        printers);
    outline.rows = {item.get()};
    outline.shown = {item};
    controller.startAnimateDeviceItems({item});
    auto timer = controller.timer();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), platform::TestClock::scaled(secondsToDuration(1.0 / 15.0)));
    auto loop = platform::RunLoop::current();
    EXPECT_TRUE(loop->containsTimer(timer, platform::kDefaultRunLoopMode));
    // A limit, so that a blink that never ends fails the check after the loop instead of hanging
    // the test.
    const auto until = platform::Clock::now() + secondsToDuration(10);
    while (controller.isAnimating() && platform::Clock::now() < until) loop->runMode(platform::kDefaultRunLoopMode, 0.05);
    EXPECT_FALSE(controller.isAnimating());
    // The exact number of frames depends on real scheduling, so only more than one is required.
    EXPECT_GT(outline.redraws, 1);
    EXPECT_DOUBLE_EQ(outline.drawn[item.get()], 1.0);
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(loop->containsTimer(timer, platform::kDefaultRunLoopMode));
}

}  // namespace
