// The installed agent program on private buses: "start" and "restart" drive its login item,
// the agent quits by itself when nothing is monitored, and signals end it with 0 or 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "BusTesting.h"
#include "LifecycleTestSupport.h"
#include "agent/connection/QzDeviceMonitorConnection.h"
#include "platform/ipc/BusProxy.h"

using platform::ipc_testing::PeerProcess;

namespace {

struct AgentRun : ::testing::Test {
    std::string home;
    std::vector<std::string> env;
    void SetUp() override {
        home = lifecycle_test::makeTempDir();
        ASSERT_FALSE(home.empty());
        env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "ORVANE_TIME_SCALE=0.05"};
    }
    std::string autostartEntry() const { return home + "/config/autostart/com.orvane.devicemonitor.desktop"; }
    static bool agentOnBus(double seconds) {
        const std::string name = agent::deviceMonitorConnectionName(agent::QzDeviceMonitorUserName());
        platform::BusProxy proxy(name, std::string(agent::kQzDeviceMonitorConnectionPath));
        const auto deadline = platform::Clock::now() + platform::secondsToDuration(seconds);
        while (platform::Clock::now() < deadline)
            if (proxy.hasOwner(0.5)) return true;
        return false;
    }
    static bool agentOffBus(double seconds) {
        const std::string name = agent::deviceMonitorConnectionName(agent::QzDeviceMonitorUserName());
        platform::BusProxy proxy(name, std::string(agent::kQzDeviceMonitorConnectionPath));
        const auto deadline = platform::Clock::now() + platform::secondsToDuration(seconds);
        while (platform::Clock::now() < deadline) {
            if (!proxy.hasOwner(0.5)) return true;
            lifecycle_test::runUntil([] { return false; }, 0.1);
        }
        return false;
    }
    int command(const std::string& word) {
        auto p = PeerProcess::start({AGENT_PROGRAM, word}, std::nullopt, env);
        auto status = p.wait(60);
        return status.value_or(-1);
    }
};

}  // namespace

// "start" enables the item (the autostart form on a bus without a user manager), which starts
// the agent; with nothing monitored it quits after its idle time and disables the item.
TEST_F(AgentRun, StartEnablesTheLoginItemAndTheIdleAgentDisablesIt) {
    ASSERT_EQ(command("start"), 0);
    std::ifstream entry(autostartEntry());
    ASSERT_TRUE(entry.good());
    std::stringstream text;
    text << entry.rdbuf();
    EXPECT_NE(text.str().find("Orvane Device Monitor"), std::string::npos) << text.str();
    ASSERT_TRUE(agentOnBus(20));
    ASSERT_TRUE(agentOffBus(30));
    // The agent leaves the bus as it begins to terminate and disables the item just after.
    const auto item = autostartEntry();
    EXPECT_TRUE(lifecycle_test::runUntil([&] { return !std::filesystem::exists(item); }, 10))
        << "the idle quit disables the item";
}

TEST_F(AgentRun, RestartOfAnItemThatWasNotEnabledEnablesIt) {
    ASSERT_FALSE(std::filesystem::exists(autostartEntry()));
    ASSERT_EQ(command("restart"), 0);
    EXPECT_TRUE(std::filesystem::exists(autostartEntry()));
    ASSERT_TRUE(agentOnBus(20));
    ASSERT_TRUE(agentOffBus(30));
}

// Run directly: the idle quit ends with 0; SIGTERM with 1, SIGINT with 0.
TEST_F(AgentRun, ExitStatuses) {
    {
        auto p = PeerProcess::start({AGENT_PROGRAM}, std::nullopt, env);
        EXPECT_EQ(p.wait(60), 0) << "idle quit after the item was disabled";
    }
    for (auto [signo, status] : {std::pair{SIGTERM, 1}, std::pair{SIGINT, 0}, std::pair{SIGQUIT, 1}}) {
        SCOPED_TRACE(strsignal(signo));
        auto slow = env;
        slow.back() = "ORVANE_TIME_SCALE=1";
        auto p = PeerProcess::start({AGENT_PROGRAM}, std::nullopt, slow);
        ASSERT_TRUE(agentOnBus(20));
        p.kill(signo);
        EXPECT_EQ(p.wait(30), status);
        ASSERT_TRUE(agentOffBus(10));
    }
}
