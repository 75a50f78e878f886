// labels: dbus
// The set-up assistant tells the monitor agent through the monitor link loaded by name: the
// agent's real connection (its settings test host, started by a fake "start") posts the
// launch and terminate notices when an assistant opens and closes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include <QApplication>

#include "BusTesting.h"
#include "MonitorLinkFixture.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTConstants.h"
#include "monitor-link/DMMConstants.h"
#include "monitor-link/DMMDeviceMonitorLink.h"
#include "platform/foundation/Bundle.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/system/ProcessList.h"

using platform::ipc_testing::runMainLoopUntil;

namespace {

class AssistantAgent : public MonitorLinkTest {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "assistant-agent-test";
        static char* argv[] = {name, nullptr};
        static QApplication app(argc, argv);
    }
    void SetUp() override {
        MonitorLinkTest::SetUp();
        // The process's manager starts the agent named by the variable, for this user.
        ::setenv(std::string(kDMMAgentExecutableVariable).c_str(), FAKE_START, 1);
        ::setenv("DMM_FAKE_USER", platform::process::userName().c_str(), 1);
        platform::Bundle::allowCodeFolder(COMMONLIB_ASSISTANT_TEST_PLUGINS);
    }
};

}  // namespace

TEST_F(AssistantAgent, LaunchAndCloseReachTheAgentAsItsNotices) {
    std::mutex lock;
    std::vector<std::string> seen;
    auto& centre = platform::DistributedNotificationCenter::defaultCenter();
    auto record = [&](const platform::DistributedNotification& n) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(n.name);
    };
    auto launched = centre.addObserver(std::string(kWZTSetupAssistantDidLaunchNotification), std::nullopt, record);
    auto ended = centre.addObserver(std::string(kWZTSetupAssistantDidTerminateNotification), std::nullopt, record);
    auto count = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size();
    };

    auto manager = DMMDeviceMonitorManagerFromLibrary();
    ASSERT_TRUE(manager) << "the monitor link library is not beside the programs";
    // A read the agent must answer connects it (reports alone never start it).
    EXPECT_EQ(manager->settingsProxyForDevice("SN-ASSIST")->alertCategoryToDisplay(), "all");
    ASSERT_EQ(starts(), 1);

    platform::Dictionary options{{std::string(kWZTLaunchOptionTaskControllersKey),
                                  platform::Value(platform::Array{platform::Value("WZTTestStepA")})}};
    auto assistant = WZTAssistantController::create();
    ASSERT_TRUE(assistant->launchAssistantWithPrinterConnection(nullptr, options));
    ASSERT_TRUE(runMainLoopUntil([&] { return count() >= 1; }, 10));
    assistant->cancel();
    ASSERT_TRUE(runMainLoopUntil([&] { return count() >= 2; }, 10));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"WZTSetupAssistantDidLaunchNotification",
                                              "WZTSetupAssistantDidTerminateNotification"}));
}
