// labels: dbus
// Status changes posted as the agent posts them, on private buses: the out-of-paper event
// solves itself on the main thread, before its view is first shown.
#include <gtest/gtest.h>

#include <QApplication>

#include "BusTesting.h"
#include "EventPluginTestSupport.h"
#include "QzOutOfPaperEvent.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using namespace plugin_test;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// The notification name is made from the serial, so it concerns this one printer; the class ID in
// the dictionary tells which condition changed, and present == false means it has cleared.
void postChange(const std::string& serial, bool present) {
    QzDeviceMonitorNotificationCenter::postDistributedNotificationName(
        QzEventStatusUpdatedNotificationName(serial), "agent",
        platform::Dictionary{{std::string(kEventClassIDKey), std::string(QzDE_OutOfPaper)},
                             {std::string(QzDeviceMonitoringValueNewKey), present}});
}

TEST(OutOfPaperNotices, AClearedConditionSolvesTheEventOnTheMainThread) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static like the application itself.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    QzOutOfPaperEventManager manager;
    auto event = std::dynamic_pointer_cast<QzOutOfPaperEvent>(
        manager.decoratedEventFromQzEvent(storedEvent(QzDE_OutOfPaper, "QX90", {}, "SN-NOTICE")));
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->isObserving());
    bool changed = false, onMain = false;
    event->addChangeObserver([&](std::string_view key) {
        if (key == "currentStage") changed = true, onMain = platform::RunLoop::current() == platform::RunLoop::main();
    });
    postChange("SN-NOTICE", true);  // still out of paper
    // The condition is never true, so the loop runs the full second and the notice has time to
    // cross the bus. The dispatches are then waited for, and the loop runs again for work they
    // handed to the main thread.
    runMainLoopUntil([] { return false; }, 1.0);
    ASSERT_TRUE(QzDeviceMonitorNotificationCenter::waitForDispatches(10));
    runMainLoopUntil([] { return false; }, 0.2);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(event->isObserving());

    postChange("SN-NOTICE", false);
    // Ends as soon as the change is seen; the 20 seconds are only the limit.
    ASSERT_TRUE(runMainLoopUntil([&] { return changed; }, 20));
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(event->isObserving());
    EXPECT_TRUE(event->eventViewController());
    EXPECT_EQ(event->solutionStatus(), QzSolutionStatusSolved);
    // Reads the event afresh from the store, to see that the solved status was saved and not just
    // set in memory.
    auto back = eventWithEventID(event->representedEvent()->identifier());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status().location, back->status().length);
}

}  // namespace
