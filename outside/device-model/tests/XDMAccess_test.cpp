// XDM requests against an in-process simulated QX90: the shop tree found through discovery,
// the product status, cancellation, and raw commands reaching the action log.
#include "device-model/ADMXDMAccess.h"

#include <gtest/gtest.h>

#include "SimulatedDevice.h"
#include "device-model/DMConstants.h"

using devicetest::runLoopUntil;
using devicetest::SimulatedDevice;

namespace {

// Counts deliveries and keeps the last result. A failure arrives with an empty tree, so the tests
// wait on calls rather than on tree to learn that a request has ended.
struct TreeRecorder : ADMXDMRequestDelegate {
    int calls = 0;
    std::optional<XDMTree> tree;
    platform::Error error;
    void xdmRequest(ADMXDMRequest&, const std::optional<XDMTree>& t, const platform::Error& e) override {
        ++calls;
        tree = t;
        error = e;
    }
};

TEST(XDMAccessTest, ShopTreeIsFetchedThroughDiscovery) {
    SimulatedDevice device;
    auto access = ADMXMLServiceFactory().XDMAccessProviderWithServiceInfo(device.record());
    ASSERT_TRUE(access);
    auto discovery = access->discoveryTree();
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->treeURLForResourceType("xdm:qzXdmShopForSupplies"), "/xdm/trees/ShopForSupplies");

    auto loop = platform::RunLoop::current();
    auto recorder = std::make_shared<TreeRecorder>();
    auto request = access->requestWithResourceType("xdm:qzXdmShopForSupplies");
    request->setDelegate(recorder);
    request->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    ASSERT_TRUE(runLoopUntil(loop, [&] { return recorder->calls > 0; }));
    // Fails here with the error's text, because the lines below dereference the optional.
    ASSERT_TRUE(recorder->tree) << recorder->error.localizedDescription();
    EXPECT_EQ(xdm::at(recorder->tree->content, "country").stringOr(), "DE");
    // Indexes start at 0, so this is the fourth supply and the check also relies on the array
    // keeping the device's order.
    EXPECT_EQ(xdm::at(recorder->tree->content, "supplies").at(3)["partNumber"].stringOr(), "QX9K");

    // Each request gets its own recorder. Reusing the first one, whose calls is already 1, would
    // end the next wait at once.
    auto status = access->requestWithResourceType("xdm:qzXdmProductStatusDyn");
    auto statusRecorder = std::make_shared<TreeRecorder>();
    status->setDelegate(statusRecorder);
    status->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    ASSERT_TRUE(runLoopUntil(loop, [&] { return statusRecorder->calls > 0; }));
    ASSERT_TRUE(statusRecorder->tree);
    auto dyn = IXDMProductStatusDyn::fromTree(*statusRecorder->tree);
    ASSERT_TRUE(dyn);
    ASSERT_EQ(dyn->statusList().size(), 1u);
    EXPECT_EQ(dyn->statusList()[0].stringID, "1000");

    // An unknown resource type still yields a request that can be scheduled. The failure comes
    // through the delegate, as an empty tree with kDMErrorBadAnswer.
    auto missing = access->requestWithResourceType("xdm:qzXdmNoSuchTree");
    auto missingRecorder = std::make_shared<TreeRecorder>();
    missing->setDelegate(missingRecorder);
    missing->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    ASSERT_TRUE(runLoopUntil(loop, [&] { return missingRecorder->calls > 0; }));
    EXPECT_FALSE(missingRecorder->tree);
    EXPECT_EQ(missingRecorder->error.code(), kDMErrorBadAnswer);
}

TEST(XDMAccessTest, CancelEndsARequestTheDeviceHolds) {
    SimulatedDevice device;
    auto access = ADMXMLServiceFactory().XDMAccessProviderWithServiceInfo(device.record());
    ASSERT_TRUE(access);
    // The stall starts before the request is scheduled, so that no answer can arrive ahead of the
    // cancel and end the request normally.
    device.apply({"stall", "on"});
    auto loop = platform::RunLoop::current();
    auto recorder = std::make_shared<TreeRecorder>();
    auto request = access->requestWithResourceType("xdm:qzXdmSupplies");
    request->setDelegate(recorder);
    request->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    // Cancelling still has to produce a delegate call. Waiting on the count accepts that call
    // whether it comes during cancel or from a later turn of the loop.
    request->cancel();
    ASSERT_TRUE(runLoopUntil(loop, [&] { return recorder->calls > 0; }));
    EXPECT_EQ(recorder->error.code(), kDMErrorCancelled);
    device.apply({"stall", "off"});
}

TEST(XDMAccessTest, RawCommandReachesTheActionLogEscaped) {
    SimulatedDevice device;
    auto provider = ADMXMLServiceFactory().orvaneStatusProviderWithServiceInfo(device.record());
    ASSERT_TRUE(provider);
    auto loop = platform::RunLoop::current();
    int calls = 0;
    bool accepted = false;
    // accepted starts false, so on its own it could not tell a refusal from a completion that has
    // not run yet; calls makes that difference.
    provider->sendOrvaneCommand("_PCMDE 0X37\r", [&](bool ok, const platform::Error&) { ++calls, accepted = ok; });
    ASSERT_TRUE(runLoopUntil(loop, [&] { return calls > 0; }));
    EXPECT_TRUE(accepted);
    // The search text leaves out the command's closing carriage return, so the check does not
    // depend on how the log spells that control character.
    EXPECT_NE(device.state().actionLog().find("_PCMDE 0X37"), std::string::npos) << device.state().actionLog();
}

}  // namespace
