// labels: concurrency
// Reachability against the in-process simulated QX90: up, gone, and no answer after stop.
#include "common-lib/WZTReachabilityVerifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SimulatedDevice.h"

namespace {

// Starts reachability checks from a run loop on the test's own thread and counts the answers that
// reach this delegate. The verifier needs a delegate and a loop before a check can be reported,
// and the answer arrives while the test runs that loop. Stopping the verifier, or taking it off
// the loop, must silence a check already started. The counters are atomic, and the tests wait on
// their sum.
struct Delegate final : WZTReachabilityVerifierDelegate {
    std::atomic<int> reachable{0}, notReachable{0};
    std::thread::id thread;
    void reachabilityVerifierDeviceIsReachable(WZTReachabilityVerifier&, const std::string&) override {
        // The id is written before the counter goes up, so a test that has seen the count can read
        // the id.
        thread = std::this_thread::get_id();
        ++reachable;
    }
    void reachabilityVerifierDeviceIsNotReachable(WZTReachabilityVerifier&, const std::string&) override {
        thread = std::this_thread::get_id();
        ++notReachable;
    }
    int answers() const { return reachable + notReachable; }
};

// Every address points at the local machine; the port alone picks the simulated device.
std::string uriOf(std::uint16_t port) {
    return "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(port);
}

// The verifier is declared last and so destroyed first, while its loop and delegate still exist.
class Verifier : public ::testing::Test {
protected:
    void SetUp() override {
        verifier.setDelegate(delegate);
        verifier.scheduleInRunLoop(loop, std::string(platform::kDefaultRunLoopMode));
    }
    // Runs the loop until an answer came or the bound passed.
    bool answered(double bound = 10.0) {
        // The wait ends as soon as the sum is above zero, so a test that waits for a second answer
        // has to clear the counters first.
        return devicetest::runLoopUntil(loop, [&] { return delegate->answers() > 0; }, bound);
    }
    std::shared_ptr<platform::RunLoop> loop = platform::RunLoop::current();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    WZTReachabilityVerifier verifier;
};

TEST_F(Verifier, ARunningDeviceIsReachableOnTheLoopsThread) {
    devicetest::SimulatedDevice device;
    verifier.setModelName("QX90");
    verifier.startVerifyDeviceReachability(uriOf(device.httpPort()));
    ASSERT_TRUE(answered());
    EXPECT_EQ(delegate->reachable, 1);
    EXPECT_EQ(delegate->thread, std::this_thread::get_id());
    EXPECT_EQ(verifier.modelName(), "QX90");
}

TEST_F(Verifier, AStoppedDeviceIsNotReachable) {
    std::uint16_t port = 0;
    {
        // The inner scope ends the device and keeps its port number, which gives an address that
        // was valid a moment ago.
        devicetest::SimulatedDevice device;
        port = device.httpPort();
    }
    verifier.startVerifyDeviceReachability(uriOf(port));
    ASSERT_TRUE(answered());
    EXPECT_EQ(delegate->notReachable, 1);
    verifier.startVerifyDeviceReachability("file:///not/a/device");
    // The reset comes after the start. An answer given inside the start call would be wiped here
    // and the wait would time out, so even an unusable address has to be answered later, through
    // the loop.
    delegate->notReachable = 0;
    ASSERT_TRUE(answered());
    EXPECT_EQ(delegate->notReachable, 1);
}

TEST_F(Verifier, NoAnswerAfterStopOrUnscheduling) {
    devicetest::SimulatedDevice device;
    verifier.startVerifyDeviceReachability(uriOf(device.httpPort()));
    verifier.stop();
    // Silence can only be shown by waiting: the loop runs for the full bound, and an answer in
    // that time fails the test.
    EXPECT_FALSE(answered(1.5));

    verifier.startVerifyDeviceReachability(uriOf(device.httpPort()));
    verifier.removeFromRunLoop();
    EXPECT_FALSE(answered(1.5));

    // A newer start replaces the earlier one: one answer.
    verifier.scheduleInRunLoop(loop, std::string(platform::kDefaultRunLoopMode));
    verifier.startVerifyDeviceReachability(uriOf(device.httpPort()));
    verifier.startVerifyDeviceReachability(uriOf(device.httpPort()));
    ASSERT_TRUE(answered());
    // The condition is never true, so the loop keeps running for the whole 0.5 and a late answer
    // to the replaced start would still be counted.
    devicetest::runLoopUntil(loop, [] { return false; }, 0.5);
    EXPECT_EQ(delegate->answers(), 1);
}

}  // namespace
