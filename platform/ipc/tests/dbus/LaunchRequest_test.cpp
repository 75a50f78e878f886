// labels: dbus
#include "platform/ipc/LaunchRequest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "BusTesting.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// An activatable test program: the bus starts the peer's launch server for name,
// which quits after quitAfter URLs. Returns its log file.
std::string installService(const std::string& name, int quitAfter) {
    const std::string dir = ipc_testing::serviceDir();
    const std::string log = dir + "/" + name + ".log";
    std::ofstream f(dir + "/" + name + ".service");
    f << "[D-BUS Service]\nName=" << name << "\nExec=" << quoted(ipc_testing::peerProgram()) << " launch " << name << " "
      << quoted(log) << " " << quitAfter << "\n";
    f.close();
    ipc_testing::reloadBusConfig();
    return log;
}

bool waitForLine(const std::string& path, const std::string& line, double seconds = 20) {
    return runMainLoopUntil(
        [&] {
            for (const auto& l : readLines(path))
                if (l == line) return true;
            return false;
        },
        seconds);
}

}  // namespace

TEST(LaunchRequest, ActivationHandlesTheStartingURLBeforeStartReturns) {
    const std::string log = installService("com.orvane.test.LaunchFirst", 1);
    Error e;
    ASSERT_TRUE(LaunchRequestClient::openURL("com.orvane.test.LaunchFirst", "vyevent://x/popup?event-id=1", &e))
        << e.localizedDescription();
    ASSERT_TRUE(waitForLine(log, "stopped"));
    EXPECT_EQ(readLines(log), (std::vector<std::string>{"url vyevent://x/popup?event-id=1", "started", "stopped"}));
}

TEST(LaunchRequest, CommandLineURLsGoToTheRunningOwner) {
    std::vector<std::string> urls;
    int reopened = 0;
    LaunchRequestServer::Handlers h;
    h.openURL = [&](const std::string& u) { urls.push_back(u); };
    h.reopen = [&] { ++reopened; };
    LaunchRequestServer server("com.orvane.test.LaunchRunning", h);
    ASSERT_TRUE(server.start());
    auto peer = PeerProcess::start(
        {ipc_testing::peerProgram(), "forward", "com.orvane.test.LaunchRunning", "vyevent://a/one", "vyevent://a/two"});
    ASSERT_TRUE(runMainLoopUntil([&] { return urls.size() == 2; }));
    EXPECT_EQ(urls, (std::vector<std::string>{"vyevent://a/one", "vyevent://a/two"}));
    std::optional<int> status;
    ASSERT_TRUE(runMainLoopUntil([&] { return (status = peer.wait(0.01)).has_value(); }));
    EXPECT_EQ(status, 0);

    auto bare = PeerProcess::start({ipc_testing::peerProgram(), "forward", "com.orvane.test.LaunchRunning"});
    ASSERT_TRUE(runMainLoopUntil([&] { return reopened == 1; }));
    server.stop();
    EXPECT_EQ(bare.wait(), 0);

    auto none = PeerProcess::start({ipc_testing::peerProgram(), "forward", "com.orvane.test.LaunchNobody", "vyevent://b/x"});
    EXPECT_EQ(none.wait(), 3);
}

TEST(LaunchRequest, HundredURLsAcrossQuitsAndRestartsArriveOnceEach) {
    const std::string log = installService("com.orvane.test.LaunchMany", 30);
    for (int i = 0; i < 100; ++i) {
        Error e;
        ASSERT_TRUE(LaunchRequestClient::openURL("com.orvane.test.LaunchMany", "vyevent://m/u?i=" + std::to_string(i), &e))
            << i << ": " << e.localizedDescription();
    }
    // The last instance has URLs to spare: a Reopen ends it.
    ASSERT_TRUE(LaunchRequestClient::reopen("com.orvane.test.LaunchMany", nullptr, false));
    ASSERT_TRUE(waitForLine(log, "reopen"));
    std::map<std::string, int> seen;
    int starts = 0;
    for (const auto& l : readLines(log)) {
        if (l.rfind("url ", 0) == 0) ++seen[l.substr(4)];
        starts += l == "started";
    }
    ASSERT_EQ(seen.size(), 100u);
    for (const auto& [url, n] : seen) EXPECT_EQ(n, 1) << url;
    EXPECT_GE(starts, 4);
}
