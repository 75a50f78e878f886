// labels: gui
// The strip over the tasks: the real tasks host makes the monitor host through its factory for
// a simulated QX90, starts it, and the stand-in monitor shows the device's state and supplies,
// following changes on the device (screenshot docs/images/utility-monitor.png).
#include <gtest/gtest.h>

#include "MonitorTestSupport.h"
#include "TasksTestSupport.h"
#include "platform/gui/testing/Screenshot.h"
#include "utility/tasks/WZTTasksHostController.h"

using monitortest::control;
namespace t = platform::gui::testing;

namespace {

TEST(MonitorStrip, TheTasksHostShowsTheDevicesStateAndSuppliesAboveTheTasks) {
    monitortest::Installation installation;
    viewstest::ResourceBundle resources{true, taskstest::coreCompatibility()};
    taskstest::Device device;
    taskstest::Window window;
    auto root = std::make_shared<taskstest::Root>();
    WZTMonitorController::registerAsMonitorControllerFactory();

    auto host = std::dynamic_pointer_cast<WZTTasksHostController>(
        WZTBaseViewController::controllerWithClassName("WZTTasksHostController", {}));
    ASSERT_TRUE(host);
    host->setParent(root);
    root->held = host;
    window.widget.resize(241 + 559, 600);
    host->view()->setParent(&window.widget);
    host->view()->setGeometry(241, 0, 559, 600);
    window.widget.show();
    window.connection = device.connection;

    host->selectDevice(device.record, {}, device.connection,
                       taskstest::model({"StandInNormal", "StandInAdvanced", "Message Center"}));
    auto monitorHost = std::dynamic_pointer_cast<WZTMonitorController>(host->monitorController());
    ASSERT_TRUE(monitorHost);
    ASSERT_TRUE(control(monitorHost));
    EXPECT_FALSE(host->monitorHolder()->isHidden());
    EXPECT_EQ(monitorHost->view()->parentWidget(), host->monitorHolder());
    EXPECT_EQ(monitorHost->view()->geometry(), host->monitorHolder()->rect());
    EXPECT_EQ(control(monitorHost)->starts, 1);  // started by the tasks host
    EXPECT_TRUE(monitorHost->statusMonitor()->isStarted());
    EXPECT_TRUE(host->isGridShown());

    // The scenario's device and supplies.
    const std::string scenario = "Cyan 80%, Magenta 65%, Yellow 72%, Black 90%";
    ASSERT_TRUE(t::waitUntil([&] { return control(monitorHost)->suppliesLine() == scenario; }, 20.0))
        << control(monitorHost)->suppliesLine();
    EXPECT_EQ(control(monitorHost)->deviceLine(), "Orvane QX90: Ready");
    EXPECT_TRUE(t::Screenshot::write(&window.widget, "docs/images/utility-monitor.png"));

    // A change on the device reaches the strip.
    device.simulated.apply({"set", "Supplies/K/level", "40"});
    EXPECT_TRUE(t::waitUntil([&] { return control(monitorHost)->suppliesLine().find("Black 40%") != std::string::npos; },
                             20.0))
        << control(monitorHost)->suppliesLine();

    // Another device: the pane goes with its monitor stopped.
    auto monitor = monitorHost->statusMonitor();
    host->selectDevice(nullptr, {}, nullptr, std::nullopt);
    EXPECT_FALSE(host->monitorController());
    EXPECT_TRUE(host->monitorHolder()->isHidden());
    EXPECT_FALSE(monitor->isStarted());

    host->willUninstall();
    WZTTasksHostController::setMonitorControllerFactory({});
}

}  // namespace
