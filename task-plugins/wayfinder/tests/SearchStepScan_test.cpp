// The Wi-Fi scan of a step made with SHCDiscovery: its schedule in scaled time (a 10 s scan
// is repeated 5 s after it ended, a 2 s one 3 s after) and a replaced scan changing nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/testing/EventWait.h"

using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// A discovery that runs nothing: no network is touched.
class IdleFactory final : public ADMDataChannelFactory {};

// Gives the discovery an idle channel factory, so startDeviceDiscovery can be called for real
// while the Wi-Fi scan is the only part under test.
class ScanStep : public WZTDeviceDiscoverySearchAssistantTaskController {
protected:
    std::shared_ptr<ADMDataChannelFactory> newDataChannelFactory() override { return std::make_shared<IdleFactory>(); }
};

// Real seconds for one nominal second: a 10 s scan takes 0.5 s, a 5 s gap 0.25 s and a 3 s gap
// 0.15 s.
constexpr double kScale = 0.05;

// Held by shared_ptr and copied into the scanner, because the second scan may still be asleep when
// the test leaves the loop body.
struct ScanLog {
    std::mutex lock;  // guards the two lists
    std::vector<Clock::time_point> starts, ends;
};

TEST(SearchStepScan, NextScanWaitsHalfTheScanButAtLeastThreeSeconds) {
    // Half of 10 is 5 and stands; half of 2 is 1 and half of 0 is 0, so both are raised to the
    // minimum of 3.
    EXPECT_EQ(WZTDeviceDiscoverySearchAssistantTaskController::nextScanDelay(10.0), 5.0);
    EXPECT_EQ(WZTDeviceDiscoverySearchAssistantTaskController::nextScanDelay(2.0), 3.0);
    EXPECT_EQ(WZTDeviceDiscoverySearchAssistantTaskController::nextScanDelay(0.0), 3.0);

    platform::TestClock::ScopedScale scale(kScale);
    struct Case {
        double scanSeconds, expectedGap;
    } cases[] = {{10.0, 5.0}, {2.0, 3.0}};
    for (const auto& c : cases) {
        auto step = std::make_shared<ScanStep>();
        // The second argument switches the Wi-Fi scan on; with false the scanner is not called, as
        // the last test shows.
        ASSERT_TRUE(step->initWithPrinterConnection(nullptr, true));
        auto log = std::make_shared<ScanLog>();
        const double scan = c.scanSeconds;
        step->setScannerForTesting([log, scan](const std::set<std::string>&, const std::set<std::string>& known) {
            {
                std::lock_guard guard(log->lock);
                log->starts.push_back(Clock::now());
            }
            // Sleeps without holding the lock, since the polling below takes it on the test's
            // thread.
            std::this_thread::sleep_for(std::chrono::duration<double>(platform::TestClock::scaledSeconds(scan)));
            {
                std::lock_guard guard(log->lock);
                log->ends.push_back(Clock::now());
            }
            EXPECT_TRUE(known.contains("QX90"));
            return std::vector<WZTSetupNetwork>{};
        });
        step->startDeviceDiscovery();
        // The second start is enough: the first end has been logged by then, so the gap between
        // the two can be measured.
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard guard(log->lock);
            return log->starts.size() >= 2;
        }, 10.0));
        step->stopDeviceDiscovery();
        // Needed even after the stop, as the second scan may still be about to log its end.
        std::lock_guard guard(log->lock);
        // Dividing by the scale turns real time back into nominal seconds: 0.25 s / 0.05 is 5.
        const double gap = std::chrono::duration<double>(log->starts[1] - log->ends[0]).count() / kScale;
        // Allows a tenth less for timer inaccuracy, so at least 4.5 for the 5 s gap and 2.7 for
        // the 3 s gap.
        EXPECT_GE(gap, c.expectedGap * 0.9) << c.scanSeconds;
        EXPECT_LE(gap, c.expectedGap + 8.0) << c.scanSeconds;  // generous: a loaded machine
    }
}

TEST(SearchStepScan, AReplacedScanChangesNothing) {
    platform::TestClock::ScopedScale scale(kScale);
    auto step = std::make_shared<ScanStep>();
    ASSERT_TRUE(step->initWithPrinterConnection(nullptr, true));
    // Shared with the scanner, which may outlast the test body.
    auto calls = std::make_shared<std::atomic<int>>(0);
    step->setScannerForTesting([calls](const std::set<std::string>&, const std::set<std::string>&) {
        // Counted before the sleep, so a count of 1 means that the first scan has begun and has
        // not yet returned its result.
        const int call = ++*calls;
        // The first scan is slow and sees A; the one that replaced it sees B.
        std::this_thread::sleep_for(std::chrono::milliseconds(call == 1 ? 300 : 20));
        // Only call 1 yields A. Scans that the schedule repeats during the wait yield B again, so
        // an A in the map can come only from the replaced scan.
        return std::vector<WZTSetupNetwork>{
            WZTSetupNetwork{CWNetwork{call == 1 ? "Orvane-QX90-A" : "Orvane-QX90-B", "aa", 50, false}, {"QX90"}}};
    });
    step->startDeviceDiscovery();
    // Without this wait the replacement could itself become call 1, and the slow and quick roles
    // would be swapped.
    ASSERT_TRUE(waitUntil([&] { return calls->load() == 1; }));
    step->startScanningForSHCNetworks();  // replaces the running one
    ASSERT_TRUE(waitUntil([&] { return !step->SHCNetworkToModelNameMap().empty(); }));
    spinFor(0.5);  // the first one ends meanwhile
    ASSERT_EQ(step->SHCNetworkToModelNameMap().size(), 1u);
    EXPECT_EQ(step->SHCNetworkToModelNameMap().front().network.ssid, "Orvane-QX90-B");
    // Stopped discovery: a scan that ends afterwards schedules nothing.
    step->stopDeviceDiscovery();
    // Checked twice: now for a timer that was pending at the stop, and after the spin for one set
    // by a scan that ended late.
    EXPECT_FALSE(step->hasScanTimer());
    spinFor(0.2);
    EXPECT_FALSE(step->hasScanTimer());
}

TEST(SearchStepScan, NoScanWithoutTheFlag) {
    auto step = std::make_shared<ScanStep>();
    ASSERT_TRUE(step->initWithPrinterConnection(nullptr, false));
    bool scanned = false;
    step->setScannerForTesting([&](const std::set<std::string>&, const std::set<std::string>&) {
        scanned = true;
        return std::vector<WZTSetupNetwork>{};
    });
    step->startDeviceDiscovery();
    // Catches a scan begun directly by the start; the spin and the scanned flag catch one that
    // begins later.
    EXPECT_FALSE(step->isScanRunning());
    spinFor(0.1);
    step->stopDeviceDiscovery();
    EXPECT_FALSE(scanned);
}

}  // namespace
