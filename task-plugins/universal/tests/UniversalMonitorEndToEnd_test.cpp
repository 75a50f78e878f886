// labels: e2e
// The installed bundle loaded through WZTMonitor for the simulated QX90 in a host window: its
// lines follow the device, alerts reach the alert window, an outage ends in the unreachable
// notice; screenshots of the monitor and its alert window.
#include <gtest/gtest.h>

#include <QListWidget>

#include "UniversalGuiSupport.h"
#include "UniversalTestSupport.h"
#include "WZTUniversalMonitorImp.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTShadowLabel.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/testing/Screenshot.h"

using namespace universaltest;

TEST(UniversalMonitorEndToEnd, TheInstalledBundleFollowsTheSimulator) {
    app();
    // Declared ahead of the device, the connection and the monitor, so the scale is in force
    // before they are made and, as locals go in reverse order, outlasts them.
    platform::TestClock::ScopedScale fast(0.01);
    devicetest::SimulatedDevice device;
    const auto connection = connectionTo(device);
    ASSERT_TRUE(connection && connection->isOnline());
    auto monitor = std::dynamic_pointer_cast<WZTUniversalMonitorImp>(WZTMonitor::monitorWithName("Universal.orvanemonitor", connection));
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(monitor->config());
    ASSERT_TRUE(monitor->alertWindow());
    QWidget window;
    window.setProperty("WZTWindowDeviceName", "Orvane QX90 (simulated)");
    QWidget* view = monitor->view();
    // The monitor posts its notices with the view's window as object, so the view must sit in this
    // window for the observer below, which filters on it, to count anything.
    view->setParent(&window);
    window.resize(620, 84);
    view->resize(620, 84);
    window.show();
    auto* deviceLine = view->findChild<WZTShadowLabel*>("deviceStateField");
    auto* suppliesLine = view->findChild<WZTShadowLabel*>("suppliesStateField");
    int unreachable = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        WZTDeviceIsUnreachableNotification, static_cast<const void*>(&window), [&](const platform::Notification&) { ++unreachable; });
    monitor->start();
    // The whole text is read from "fullText", because the visible text may be cut with an
    // ellipsis.
    ASSERT_TRUE(eventuallyOnMain([&] { return deviceLine->property("fullText").toString() == "Ready"; }));
    // The supplies line is filled by its own read, which may come after the state's.
    EXPECT_TRUE(eventuallyOnMain([&] { return suppliesLine->property("fullText").toString() == "Supplies OK"; }))
        << suppliesLine->property("fullText").toString().toStdString();
    // One device state and one supply go wrong together; the alert list is expected to grow to two
    // rows with the device's state first.
    device.apply({"set", "Device/deviceStates/0", "3"});
    device.apply({"set", "Supplies/K/state", "outofink"});
    ASSERT_TRUE(eventuallyOnMain([&] { return deviceLine->property("fullText").toString() == "Cover open"; }));
    ASSERT_TRUE(eventuallyOnMain([&] { return monitor->alertWindow()->window()->isVisible(); }));
    ASSERT_TRUE(eventuallyOnMain([&] { return monitor->alertWindow()->errorsTableView()->count() == 2; }));
    EXPECT_EQ(monitor->alertWindow()->errorsTableView()->item(0)->text(), "Cover open");
    EXPECT_EQ(monitor->alertWindow()->window()->windowTitle(), "Orvane QX90 (simulated)");
    EXPECT_EQ(window.windowTitle(), "QX90 Utility - Orvane QX90 (simulated)");
    ASSERT_TRUE(eventuallyOnMain([&] { return suppliesLine->property("fullText").toString().contains("Empty"); }));
    spinMain(0.2);
    platform::gui::testing::Screenshot::write(&window, "docs/images/universal-monitor.png");
    platform::gui::testing::Screenshot::write(monitor->alertWindow()->window(), "docs/images/universal-alert-window.png");
    device.apply({"offline", "on"});
    ASSERT_TRUE(eventuallyOnMain([&] { return unreachable == 1; }));
    // The test never calls stop(), so a monitor that is no longer started was ended by the outage
    // itself.
    EXPECT_FALSE(monitor->isStarted());
    device.apply({"offline", "off"});
    // The window is declared after the monitor and is destroyed before it; as the parent it would
    // delete the view too, so the view is taken out first.
    view->setParent(nullptr);
}
