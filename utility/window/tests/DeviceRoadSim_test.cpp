// labels: gui
// The device road through the common library's real launcher against the simulated QX90:
// an answering device is shown; one that does not answer is shown as unavailable.
#include <gtest/gtest.h>

#include "SimulatedDevice.h"
#include "WindowTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "platform/foundation/ClassRegistry.h"
#include "utility/window/WZTUtilityWindowController.h"

using window_test::StandInDeviceListPane;
using window_test::StandInTasksHost;

// Runs the window controller end to end against a simulated device reached over local HTTP. The
// fixture builds the controller with the test schema and picks the tasks and list panes out of its
// view tree by interface. Each test starts a selection and spins the main run loop until the list
// pane holds a device, because the answer arrives asynchronously. What the panes recorded then
// tells whether the device was shown as available.
PLATFORM_REGISTER_CLASS(StandInDeviceListPane, "WZTBaseViewController");
PLATFORM_REGISTER_CLASS(StandInTasksHost, "WZTBaseViewController");

namespace {

std::string uriOf(std::uint16_t port) {
    return "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(port);
}

class DeviceRoad : public ::testing::Test {
protected:
    void SetUp() override {
        utility_test::qtApplication();
        WZTUtilityWindowController::Options options;
        options.schema = window_test::schema();
        options.defaultsDomain = "com.orvane.print.QX90.utility.roadtest";
        options.isGlobalModeAvailable = [](const std::string&) { return false; };
        options.checkNotDirect = [](const WZTDeviceInfo&) { return 0; };
        window = std::make_unique<WZTUtilityWindowController>(std::move(options));
        tasks = window->rootViewController()->implementorForInterface<StandInTasksHost>();
        list = window->rootViewController()->implementorForInterface<StandInDeviceListPane>();
    }
    // Runs the main run loop until the condition holds or the time is up. The result must be
    // asserted, since the checks after it read pointers that are still null on a timeout.
    bool until(const std::function<bool()>& done, double seconds = 20.0) {
        return devicetest::runLoopUntil(platform::RunLoop::main(), done, seconds);
    }

    // Members are destroyed in reverse order, so the window goes before the simulated device and
    // the temporary home it was built on.
    utility_test::TemporaryHome home;
    devicetest::SimulatedDevice device;
    std::unique_ptr<WZTUtilityWindowController> window;
    std::shared_ptr<StandInTasksHost> tasks;
    std::shared_ptr<StandInDeviceListPane> list;
};

TEST_F(DeviceRoad, AnAnsweringDeviceIsShown) {
    auto record = WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), uriOf(device.httpPort())}, {std::string(kWZTDeviceInfoModelNameKey), "QX90"}});
    window->startSelectingDevice(record, {{"Action", "Status"}});
    ASSERT_TRUE(until([this] { return list->selected != nullptr; }));
    // The list can show the device while the launch is still going on, so the test also waits for
    // the launcher before it reads the tasks pane.
    ASSERT_TRUE(until([this] { return !window->launcher().isLaunchingInProgressForWindow(window->window()); }));
    ASSERT_FALSE(tasks->selections.empty());
    EXPECT_EQ(tasks->selections.back().uri, record->uri());
    EXPECT_TRUE(tasks->selections.back().connection);
    ASSERT_TRUE(window->windowDevice());
    EXPECT_TRUE(list->selected->isAvailable());
    // Result 0 applies the options: the task action reaches the tasks host.
    EXPECT_EQ(tasks->actions, std::vector<std::string>{"Status"});
}

TEST_F(DeviceRoad, ADeviceThatDoesNotAnswerIsShownUnavailable) {
    std::uint16_t gone = 0;
    {
        // The inner block ends the simulated device before its port is used, so the record points
        // at a port that this device has stopped serving.
        devicetest::SimulatedDevice stopped;
        gone = stopped.httpPort();
    }
    auto record = WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), uriOf(gone)}, {std::string(kWZTDeviceInfoModelNameKey), "QX90"}});
    window->startSelectingDevice(record, {});
    ASSERT_TRUE(until([this] { return list->selected != nullptr; }, 60.0));
    EXPECT_FALSE(list->selected->isAvailable());
    EXPECT_TRUE(tasks->actions.empty());
}

}  // namespace
