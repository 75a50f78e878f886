// labels: cupsd
// Connect against a private cupsd: the queue's device is selected in the real utility window,
// and a queue the print system gives no device URI selects nothing.
#include <gtest/gtest.h>

#include "PrivateCupsd.h"
#include "WindowTestSupport.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/gui/testing/EventWait.h"
#include "utility/scripting/WZTScriptCommands.h"
#include "utility/window/WZTUtilityWindowController.h"

using window_test::StandInDeviceListPane;
using window_test::StandInTasksHost;

PLATFORM_REGISTER_CLASS(StandInDeviceListPane, "WZTBaseViewController");
PLATFORM_REGISTER_CLASS(StandInTasksHost, "WZTBaseViewController");

namespace {

TEST(ConnectCUPS, SelectsTheQueuesDeviceAndIgnoresAQueueWithoutURI) {
    utility_test::qtApplication();
    utility_test::TemporaryHome home;
    PrivateCupsd cupsd;
    if (!cupsd.start()) GTEST_SKIP() << "no private cupsd: " << cupsd.error();
    // Nothing answers there: the device is selected all the same, shown unavailable.
    const std::string uri = "socket://127.0.0.1:9";
    ASSERT_TRUE(cupsd.addQueue("QX90_Front", ORVANE_QX90_PPD, {"-v", uri, "-D", "Front desk"}));
    // A class is a queue without a device of its own (CUPS gives it "file:///dev/null").
    ASSERT_EQ(PrivateCupsd::run({"/usr/sbin/lpadmin", "-h", cupsd.server(), "-p", "QX90_Front", "-c", "QX90_Class"}), 0);

    WZTUtilityWindowController::Options options;
    options.schema = window_test::schema();
    options.defaultsDomain = "com.orvane.print.QX90.utility.connectcupstest";
    options.isGlobalModeAvailable = [](const std::string&) { return false; };
    options.checkNotDirect = [](const WZTDeviceInfo&) { return 0; };
    WZTUtilityWindowController window(std::move(options));
    auto list = window.rootViewController()->implementorForInterface<StandInDeviceListPane>();
    ASSERT_TRUE(list);

    // The shell's launch query: an ordinary launch request into the window.
    auto host = std::make_shared<WZTScriptingHost>();
    host->window = [&window] { return &window; };
    int launches = 0;
    host->launch = [&](std::shared_ptr<WZTDeviceInfo> d) {
        ++launches;
        window.startSelectingDevice(std::move(d), {});
    };
    auto until = [](const std::function<bool()>& done) {
        return platform::gui::testing::waitUntil(done, 60.0);
    };

    for (const char* queue : {"QX90_Class", "QX90_Gone"}) {
        WZTConnectScriptCommand(host).performDefaultImplementation(platform::Value(std::string(queue)));
        EXPECT_EQ(launches, 0) << queue;
    }
    WZTConnectScriptCommand(host).performDefaultImplementation(platform::Value(std::string("QX90_Front")));
    EXPECT_EQ(launches, 1);
    ASSERT_TRUE(until([&] { return list->selected != nullptr; }));
    EXPECT_EQ(list->selected->uri(), uri);
    EXPECT_EQ(list->selected->name(), "Front desk");
    EXPECT_EQ(list->selected->queueID().value_or(""), "QX90_Front");
    ASSERT_TRUE(until([&] { return !window.launcher().isLaunchingInProgressForWindow(window.window()); }));
}

}  // namespace
