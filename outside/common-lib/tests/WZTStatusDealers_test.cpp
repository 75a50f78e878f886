// labels: concurrency
// Dealers: one refreshing object per connection, observers told after each refresh, dropped
// on release or when the connection goes.
#include "common-lib/WZTStatusDealers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SimulatedDevice.h"
#include "common-lib/WZTConstants.h"

namespace {

// Checks the dealers that keep one refreshing object per printer connection, using simulated
// devices on the local machine. A dealer makes the object on the first request and returns the
// same one until it is released or the connection is gone. Refreshing reads from the device and
// then calls the observers, before refresh returns. Both dealers are reached through shared(), so
// the tests have them in common and stay apart by using connections of their own. Two calls here
// for the same device give two separate connections.
std::shared_ptr<WZTTransport> connectionTo(const devicetest::SimulatedDevice& device) {
    return WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(
        "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(device.httpPort())));
}

// The object is recorded before the count goes up, so whoever sees the new count also finds the
// matching object.
struct Observer final : WZTRefreshObserver {
    std::atomic<int> calls{0};
    std::shared_ptr<WZTRefreshingObject> last;
    void objectDidRefresh(const std::shared_ptr<WZTRefreshingObject>& object) override {
        last = object;
        ++calls;
    }
};

TEST(WZTStatusDealers, OneObjectPerConnectionUntilReleased) {
    devicetest::SimulatedDevice device;
    auto a = connectionTo(device), b = connectionTo(device);
    ASSERT_TRUE(a && b);
    auto& dealer = WZTDeviceStatusDealer::shared();
    // Holding this object for the whole test matters for the comparisons below: if it were freed,
    // a new object could get the same address and look like the old one.
    const auto first = dealer.deviceStatusForPrinterConnection(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(dealer.deviceStatusForPrinterConnection(a), first);
    EXPECT_NE(dealer.deviceStatusForPrinterConnection(b), first);  // another connection, another object
    dealer.releaseDeviceStatusForPrinterConnection(a);
    EXPECT_NE(dealer.deviceStatusForPrinterConnection(a), first);
    // No connection gives no object, and nothing is created for it.
    EXPECT_FALSE(dealer.deviceStatusForPrinterConnection(nullptr));

    // A connection that went away takes its object with it.
    std::weak_ptr<WZTRefreshingDeviceStatus> weak = dealer.deviceStatusForPrinterConnection(b);
    // This was the test's last reference to the connection. For the entry to become stale, neither
    // the dealer nor the refreshing object may keep the connection alive.
    b.reset();
    (void)dealer.deviceStatusForPrinterConnection(a);  // the next request drops the stale entry
    // The weak pointer shows that the object was really destroyed, not just left out of the
    // look-up.
    EXPECT_TRUE(weak.expired());
}

TEST(WZTStatusDealers, ObserversAreToldAfterEachRefresh) {
    devicetest::SimulatedDevice device;
    const auto connection = connectionTo(device);
    ASSERT_TRUE(connection);
    const auto status = WZTDeviceStatusDealer::shared().deviceStatusForPrinterConnection(connection);
    const auto supplies = WZTSuppliesInfoDealer::shared().suppliesInfoForPrinterConnection(connection);
    ASSERT_TRUE(status && supplies);
    EXPECT_FALSE(status->deviceStatus());  // nothing before the first refresh

    auto observer = std::make_shared<Observer>();
    auto gone = std::make_shared<Observer>();
    status->addObserver(observer);
    status->addObserver(gone);
    // One observer may watch several objects; its count is then the sum over them, and last tells
    // which one spoke.
    supplies->addObserver(observer);
    gone.reset();  // held weakly: skipped

    status->refresh();
    EXPECT_EQ(observer->calls, 1);
    EXPECT_EQ(observer->last, status);
    ASSERT_TRUE(status->deviceStatus());
    EXPECT_EQ(status->deviceStatus()->is("Ready"), true);

    // The refresh runs on another thread and the observer is called before it ends, so after the
    // join the count is 2: one for the status and one for the supplies.
    std::thread other([&] { supplies->refresh(); });
    other.join();
    EXPECT_EQ(observer->calls, 2);
    ASSERT_TRUE(supplies->supplies());
    EXPECT_EQ(supplies->supplies()->size(), 4u);

    status->removeObserver(observer);
    status->refresh();
    EXPECT_EQ(observer->calls, 2);
    // The second status refresh raised this counter but not the observer's, which shows that the
    // refresh took place and that the observer was really removed.
    EXPECT_EQ(status->refreshCount(), 2u);
    WZTSuppliesInfoDealer::shared().releaseDealerForPrinterConnection(connection);
    EXPECT_NE(WZTSuppliesInfoDealer::shared().suppliesInfoForPrinterConnection(connection), supplies);
}

TEST(WZTStatusDealers, AnUnreachableDeviceRefreshesToNothing) {
    std::uint16_t port = 0;
    {
        devicetest::SimulatedDevice gone;
        port = gone.httpPort();
    }
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(
        "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(port)));
    ASSERT_TRUE(connection);
    const auto supplies = WZTSuppliesInfoDealer::shared().suppliesInfoForPrinterConnection(connection);
    // The dealer still hands out an object for such a connection; the failure shows after the
    // refresh, as no supplies.
    supplies->refresh();
    EXPECT_FALSE(supplies->supplies());
}

}  // namespace
