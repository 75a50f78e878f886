// Login items: a recording systemd user manager on a private session bus, and XDG autostart.
// labels: dbus
#include "platform/system/LoginItem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "TestBus.h"
#include "platform/system/DesktopEntry.h"

using namespace platform;
using namespace platform::system;
namespace fs = std::filesystem;

namespace {

// Exercises LoginItem with both of its backends: systemd user units through a fake manager on a
// private session bus, and XDG autostart when no manager is there. Starting the fake before the
// item is built decides which one is used. Each test has its own temporary directory as
// XDG_CONFIG_HOME, where units and entries are written. The tests check those files, the logged
// order of manager calls and what exists reports.
constexpr const char* kLabel = "com.orvane.devicemonitor";

std::string slurp(const std::string& path) {
    // A file that cannot be opened gives an empty string, so calls returns an empty list while
    // there is no log.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LoginItemTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        // The spaces are there to expose missing quoting in the paths built below. mkdtemp
        // replaces the X's in place, so it needs the string's own buffer.
        std::string templ = testing::TempDir() + "login item XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        log_ = root_ + "/systemd-calls.log";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw, so a failed removal cannot end the test in TearDown.
        fs::remove_all(root_, ec);
    }
    void startSystemd() {
        ASSERT_TRUE(bus_.startMock("org.freedesktop.systemd1",
                                   {"--template", std::string(TEST_DATA_DIR) + "/fake_systemd1.py"}, false, log_));
    }
    // The calls the manager received, one member name a line, in order.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        std::istringstream in(slurp(log_));
        std::string line;
        while (std::getline(in, line)) {
            // Drops the first word and cuts the rest at a space or bracket: a line such as "12.3
            // StartUnit x" gives "StartUnit". Lines without a space are skipped.
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            std::string member = line.substr(space + 1);
            member = member.substr(0, member.find_first_of(" ("));
            // Other calls, such as property reads, are left out so that the expected lists hold
            // just the steps that change the manager's state.
            if (member == "EnableUnitFiles" || member == "DisableUnitFiles" || member == "Reload" ||
                member == "StartUnit" || member == "StopUnit") {
                out.push_back(member);
            }
        }
        return out;
    }
    // Sets what the fake reports as the unit's main process. In the object path systemd writes "."
    // as "_2e", so the path has to match kLabel plus ".service".
    void setMainPid(std::uint32_t pid) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        ASSERT_GE(sd_bus_call_method(bus_.bus(), "org.freedesktop.systemd1",
                                     "/org/freedesktop/systemd1/unit/com_2eorvane_2edevicemonitor_2eservice",
                                     "org.freedesktop.DBus.Properties", "Set", &e, nullptr, "ssv",
                                     "org.freedesktop.systemd1.Service", "MainPID", "u", pid),
                  0)
            << (e.message ? e.message : "");
        sd_bus_error_free(&e);
    }

    testbus::PrivateBus bus_;
    std::string root_;
    std::string log_;
};

}  // namespace

TEST_F(LoginItemTest, SystemdUnitIsWrittenEnabledReloadedAndStarted) {
    startSystemd();
    LoginItem item(kLabel, {"/usr/lib/orvane/Orvane Device Monitor", {"100%", "$HOME"}, ""});
    ASSERT_EQ(item.kind(), LoginItem::Kind::SystemdUnit);
    EXPECT_FALSE(item.exists());
    Error error;
    ASSERT_TRUE(item.enable(&error)) << error.localizedDescription();
    // The order matters: the reload makes the manager read the new unit file before it is asked to
    // start it.
    EXPECT_EQ(calls(), (std::vector<std::string>{"EnableUnitFiles", "Reload", "StartUnit"}));
    const std::string unit = slurp(root_ + "/config/systemd/user/com.orvane.devicemonitor.service");
    // "%" and "$" have a meaning of their own in ExecStart, so they are doubled to reach the
    // program as plain text: "100%" becomes "100%%" and "$HOME" becomes "$$HOME".
    EXPECT_NE(unit.find("\nExecStart=\"/usr/lib/orvane/Orvane Device Monitor\" \"100%%\" \"$$HOME\"\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nRestart=no\n"), std::string::npos);
    EXPECT_NE(unit.find("\nSuccessExitStatus=1\n"), std::string::npos);
    EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos);
    EXPECT_TRUE(item.exists());
}

TEST_F(LoginItemTest, DisableStopsTheUnitUnlessTheCallerIsItsMainProcess) {
    startSystemd();
    LoginItem item(kLabel, {"/usr/bin/true", {}, ""});
    ASSERT_TRUE(item.enable());

    // The agent disabling itself at idle: the unit's main process is this one.
    setMainPid(static_cast<std::uint32_t>(::getpid()));
    // Stopping the unit here would end the calling process in the middle of its own disable, so
    // the calls must finish with the reload and have no StopUnit.
    ASSERT_TRUE(item.disable());
    EXPECT_EQ(calls(), (std::vector<std::string>{"EnableUnitFiles", "Reload", "StartUnit", "DisableUnitFiles",
                                                 "Reload"}));
    EXPECT_TRUE(item.exists()) << "the agent must be left to exit by itself";

    // Another program (the uninstaller, a "restart") disabling it stops it too.
    setMainPid(1);
    ASSERT_TRUE(item.disable());
    EXPECT_EQ(calls().back(), "StopUnit");
    EXPECT_FALSE(item.exists());
}

// No fake manager is started, so the item falls back to autostart. Using touch as the program
// leaves a marker file as proof that it ran with its argument whole, spaces included.
TEST_F(LoginItemTest, WithoutSystemdAnAutostartEntryRunsTheProgram) {
    const std::string marker = root_ + "/started by autostart";
    LoginItem item(kLabel, {"/usr/bin/touch", {marker}, "com.orvane.test.Agent"});
    ASSERT_EQ(item.kind(), LoginItem::Kind::Autostart);
    Error error;
    ASSERT_TRUE(item.enable(&error)) << error.localizedDescription();
    const std::string path = root_ + "/config/autostart/com.orvane.devicemonitor.desktop";
    ASSERT_EQ(item.itemFile(), path);
    auto entry = readDesktopEntry(path);
    ASSERT_TRUE(entry);
    // Reads the entry back through the parser, so the check covers the resulting arguments and not
    // one way of quoting them.
    auto argv = expandExec(entry->exec, {});
    ASSERT_TRUE(argv);
    EXPECT_EQ(*argv, (std::vector<std::string>{"/usr/bin/touch", marker}));
    // The program runs on its own after enable returns, so the marker may appear a little later.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fs::exists(marker));

    // exists follows the agent's bus name.
    EXPECT_FALSE(item.exists());
    // The test's own connection plays the agent by owning its bus name; touch ended long before
    // and owned none.
    ASSERT_GE(sd_bus_request_name(bus_.bus(), "com.orvane.test.Agent", 0), 0);
    EXPECT_TRUE(item.exists());
    ASSERT_GE(sd_bus_release_name(bus_.bus(), "com.orvane.test.Agent"), 0);
    EXPECT_FALSE(item.exists());

    ASSERT_TRUE(item.disable());
    EXPECT_FALSE(fs::exists(path));
}
