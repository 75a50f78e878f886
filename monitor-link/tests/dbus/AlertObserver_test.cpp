// labels: dbus
// An alert observer by reference: the agent calls the client back one-way on the client's
// run loop, and notices the client's end once.
#include <gtest/gtest.h>

#include "BusTesting.h"
#include "MonitorLinkFixture.h"

using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

using AlertObserver = MonitorLinkTest;

TEST_F(AlertObserver, TheAgentCallsTheObserverBackAndSeesAKilledClientDieOnce) {
    PeerProcess client = PeerProcess::start({OBSERVER_CLIENT, kUser, FAKE_START, "SN1", "65796", "65801"});
    ASSERT_EQ(client.readLine(), "added");
    // Reported in the client's main run loop, in identifier order.
    EXPECT_EQ(client.readLine(), "alert SN1 65796 1");
    EXPECT_EQ(client.readLine(), "alert SN1 65801 2");
    EXPECT_EQ(starts(), 1);

    client.kill(SIGKILL);
    client.wait();
    auto died = [&] {
        int n = 0;
        for (const auto& l : hookLines()) n += l == "observer died";
        return n;
    };
    ASSERT_TRUE(runMainLoopUntil([&] { return died() >= 1; }));
    // A later observer is watched anew; the first one's notice came once.
    PeerProcess second = PeerProcess::start({OBSERVER_CLIENT, kUser, FAKE_START, "SN2", "1"});
    ASSERT_EQ(second.readLine(), "added");
    EXPECT_EQ(second.readLine(), "alert SN2 1 1");
    EXPECT_EQ(died(), 1);
    const auto lines = hookLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "observer add SN1 65796 65801");
    EXPECT_EQ(starts(), 1);
}
