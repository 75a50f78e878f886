// On a private session bus: the agent learns its own sending connection, and only notices
// from it count as the agent's own "all events" requests.
#include <gtest/gtest.h>

#include <cstdio>

#include "BusTesting.h"
#include "LifecycleTestSupport.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using namespace lifecycle_test;
using platform::Dictionary;
using platform::Value;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// Both senders post this same dictionary, Context Info included, so the payload alone cannot tell
// the agent's own notice from another program's; only the sending connection can.
Dictionary allEventsRequest() {
    return Dictionary{{"Device ID", Value("SN-bus")},
                      {"Event Class ID", Value("com.orvane.printer.supply.status.low")},
                      {"Context Info", Value("com.orvane.devicemonitor")}};
}

// The same notice from another program: dbus-send emits the signal with its own connection.
void postFromAnotherProgram(const std::string& name, const Dictionary& info) {
    auto bytes = platform::PropertyList::writeIPC(Value(info));
    ASSERT_TRUE(bytes);
    std::string list;
    // Spells the bytes as comma-separated decimals, the form dbus-send takes for array:byte: 0x01
    // 0xff becomes "1,255".
    for (auto b : *bytes) list += (list.empty() ? "" : ",") + std::to_string(static_cast<unsigned>(b));
    auto peer = platform::ipc_testing::PeerProcess::start(
        {"dbus-send", "--session", "--type=signal", std::string(platform::kDistributedNotificationImmediatePath),
         std::string(platform::kDistributedNotificationInterface) + "." +
             std::string(platform::kDistributedNotificationMember),
         "string:" + name, "string:com.orvane.devicemonitor", "array:byte:" + list});
    ASSERT_TRUE(peer.valid());
    // Exit status 0 shows that dbus-send ran without error, not that the monitor has handled the
    // signal, so the caller still has to wait for the request.
    EXPECT_EQ(peer.wait(20), 0);
}

}  // namespace

TEST_F(LifecycleFixture, AllEventsOnlyFromTheAgentsOwnConnection) {
    auto monitor = makeMonitor();
    monitor->applicationDidFinishLaunching();
    // The name is filled in while the main loop runs. Posting before it is known would test the
    // monitor with no connection of its own to compare senders with.
    ASSERT_TRUE(runMainLoopUntil([&] { return !monitor->ownSenderName().empty(); }));

    postFromAnotherProgram(std::string(kMsg_RemoveEventObserver), allEventsRequest());
    // No request has been recorded yet, so having any value marks the arrival of the first notice
    // and makes the dereferences below valid.
    ASSERT_TRUE(runMainLoopUntil([&] { return monitor->lastRequest().has_value(); }));
    EXPECT_FALSE(monitor->lastRequest()->allEvents) << "another program's Context Info is only a claim";
    EXPECT_EQ(monitor->lastRequest()->serialNumber, std::optional<std::string>("SN-bus"));

    // This post leaves from the test process itself, which hosts the monitor, so it should count
    // as the agent's own. The serial changes to "SN-own" because lastRequest() already holds the
    // "SN-bus" request: waiting for a value alone would succeed at once and check the old one.
    ASSERT_TRUE(platform::DistributedNotificationCenter::defaultCenter().post(
        kMsg_RemoveEventObserver, "com.orvane.devicemonitor", [] {
            Dictionary d = allEventsRequest();
            d.set("Device ID", Value("SN-own"));
            return d;
        }(), platform::DistributedNotificationCenter::kDeliverImmediately));
    ASSERT_TRUE(runMainLoopUntil([&] { return monitor->lastRequest()->serialNumber == std::string("SN-own"); }));
    EXPECT_TRUE(monitor->lastRequest()->allEvents);
    monitor->applicationWillTerminate();
}
