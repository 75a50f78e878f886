// labels: concurrency
// The 30-s device-name refresh on the update queue (test clock at 0.001: every 30 ms).
#include <gtest/gtest.h>

#include <thread>

#include "ServiceTestSupport.h"
#include "core/services/ADMServiceInfoImp.h"
#include "platform/foundation/TestClock.h"

using servicetest::ScriptedDevice;
// The refresh asks the record's device for its name, so the scripted device is registered here to
// let the tests change that name.
PLATFORM_REGISTER_CLASS(ScriptedDevice, "ADMDeviceBase", "IDMDevice");

using namespace servicetest;
using platform::Dictionary;

namespace {

// Change callbacks come from the update queue while the test reads on its own thread, so the lock
// guards keys. count takes the lock itself and must not be called with it held.
struct ChangeCounter {
    std::mutex lock;
    std::vector<std::string> keys;
    int count(const std::string& key) {
        std::lock_guard g(lock);
        return static_cast<int>(std::count(keys.begin(), keys.end(), key));
    }
};

// The condition is tested before the deadline, so one that is already true succeeds at once; false
// means that the bound passed first.
bool waitFor(const std::function<bool()>& done, double bound = 10.0) {
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(bound);
    while (!done()) {
        if (platform::Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class RefreshTest : public ::testing::Test {
protected:
    void SetUp() override { DeviceLog::shared().reset(); }
    platform::TestClock::ScopedScale scale{0.001};

    // The record starts with the name "Old". Its observer writes into counter by reference, so the
    // counter must be declared before the record and outlive it.
    std::shared_ptr<ADMServiceInfo> makeRecord(Dictionary extra, ChangeCounter& counter) {
        Dictionary spec{{"URI", "socket://10.0.0.5"}, {"deviceName", "Old"}};
        for (const auto& [k, v] : extra) spec.set(k, v);
        auto record = ADMServiceInfo::serviceInfoWithSpec(spec, std::make_shared<ScriptedIOProvider>());
        // The observer holds only a weak pointer to its own record: a strong one would form a
        // cycle, and the record would not go away when a test drops it.
        record->addChangeObserver([&counter, weak = std::weak_ptr<ADMServiceInfo>(record)](
                                      const std::shared_ptr<ADMServiceInfo>& changed, std::string_view key) {
            EXPECT_EQ(changed, weak.lock());
            std::lock_guard g(counter.lock);
            counter.keys.emplace_back(key);
        });
        return record;
    }
};

TEST_F(RefreshTest, ChangedNameArrivesWithOneCallbackAndStopsWhenTurnedOff) {
    ChangeCounter counter;
    auto record = makeRecord({}, counter);
    // The device is renamed before the refresh is turned on, so the first round already finds a
    // difference from "Old".
    DeviceLog::shared().setName("New");
    record->setShouldUpdateDeviceName(true);
    EXPECT_EQ(counter.count("shouldUpdateDeviceName"), 1);
    ASSERT_TRUE(waitFor([&] { return counter.count("deviceName") >= 1; }));
    EXPECT_EQ(record->deviceName(), "New");  // stored before the callback ran
    // At 30 ms a round this spans about six rounds; the name now equals the stored one, so none of
    // them may report again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several periods
    EXPECT_EQ(counter.count("deviceName"), 1);

    record->setShouldUpdateDeviceName(false);
    record->setShouldUpdateDeviceName(false);  // no change, no notice
    // One notice for turning on and one for turning off; the repeated call adds none.
    EXPECT_EQ(counter.count("shouldUpdateDeviceName"), 2);
    DeviceLog::shared().setName("Newer");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(counter.count("deviceName"), 1);
    EXPECT_EQ(record->deviceName(), "New");
}

// A failed resolution must take the record out of the refresh even though updating was not turned
// off.
TEST_F(RefreshTest, FailedResolutionLeavesTheRefresh) {
    ChangeCounter counter;
    auto record = makeRecord({{"TestVendor", "Acme"}}, counter);
    // The device starts with the record's own name, so no refresh before the failure can add a
    // notice and spoil the count of 0.
    DeviceLog::shared().setName("Old");
    record->setShouldUpdateDeviceName(true);
    auto delegate = std::make_shared<RecordingDelegate>();
    record->setDelegate(delegate);
    record->resolveWithTimeout(2.0);
    ASSERT_TRUE(runUntil([&] { return delegate->completions() > 0; }));
    ASSERT_EQ(delegate->didNot, 1);
    // The new name is set only after the failure, so a record still being refreshed would pick it
    // up within the wait.
    DeviceLog::shared().setName("Changed");
    EXPECT_EQ(record->deviceName(), "Old");  // asking again does not rejoin the refresh
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(counter.count("deviceName"), 0);
}

// The block holds the only strong reference in the test, so the record goes while its refresh is
// still turned on. The refresh must not keep it alive, and the 100 ms allow about three rounds to
// show a late call.
TEST_F(RefreshTest, RecordDroppedWhileRegisteredIsNeverCalled) {
    ChangeCounter counter;
    {
        auto record = makeRecord({}, counter);
        record->setShouldUpdateDeviceName(true);
    }
    DeviceLog::shared().setName("New");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(counter.count("deviceName"), 0);
}

}  // namespace
