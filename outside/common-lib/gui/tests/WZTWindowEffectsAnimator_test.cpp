// labels: gui
// The flip between two windows: the end is posted once from the event loop, and an animator
// gone before that posts nothing.
#include <gtest/gtest.h>

#include <QWidget>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTWindowEffectsAnimator.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/gui/testing/EventWait.h"

using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;

TEST(WindowEffectsAnimator, TheEndIsPostedOnceAndNotAfterTheAnimatorIsGone) {
    QWidget source, target;
    source.setGeometry(100, 100, 300, 200);
    source.show();
    int ends = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTWindowEffectsAnimatorDidPerformFlip, nullptr, [&](const platform::Notification&) { ++ends; });

    {
        WZTWindowEffectsAnimator animator(&source, &target);
        animator.performHorizontalFlip();
        animator.performHorizontalFlip();  // already running: ignored
        EXPECT_TRUE(target.isVisible());
        EXPECT_FALSE(source.isVisible());
        EXPECT_EQ(target.geometry(), source.geometry());
        EXPECT_EQ(ends, 0);  // not before the loop runs
        ASSERT_TRUE(waitUntil([&] { return ends == 1; }));
        EXPECT_FALSE(animator.isRunning());
    }

    source.show();
    target.hide();
    {
        WZTWindowEffectsAnimator animator(&target, &source);
        animator.performHorizontalFlip();
    }
    spinFor(0.2);
    EXPECT_EQ(ends, 1);
}
