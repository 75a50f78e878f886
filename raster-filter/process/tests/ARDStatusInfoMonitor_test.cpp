// labels: concurrency
// The status monitors: polls on their own queues, results on the main run loop,
// the static monitor's single poll and stop joining a poll in flight.
#include "raster-filter/process/ARDStatusInfoMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "outside/driver-core/TLCSNames.h"
#include "platform/foundation/PropertyList.h"

namespace {

using namespace std::chrono_literals;
// Tests the monitors that poll a device status in the background and hand results to the status
// reporter and the device info. A scripted scenario file stands in for the device, and results
// wait in a message queue until the main run loop is run, so the tests must pump the loop to see
// them. Monitors are scheduled in the loop and then started, and stopping joins a poll in flight.
// The last tests use ARDMessageMonitor directly, with their own source and handler functions.
const std::string kStates = std::string(ORVANE_SOURCE_DIR) + "/data/device-status/states.plist";

// Declares one configuration key and one observed key and counts the updates for each, which tells
// the static monitor's answers from the dynamic monitor's.
struct Observer : IRDDeviceInfoObserver {
    std::vector<std::string> configuration{"QzModel"}, observed{"QzInkLevel"};
    int configurationUpdates = 0, observedUpdates = 0;
    bool offMainThread = false;
    std::vector<std::string> configurationKeys() const override { return configuration; }
    std::vector<std::string> observedKeys() const override { return observed; }
    void updateValues(const platform::Dictionary& values) override {
        // Latches: one update away from the main loop keeps the flag set for the rest of the test.
        offMainThread = offMainThread || !platform::RunLoop::main()->isCurrent();
        if (values.contains("QzModel")) ++configurationUpdates;
        if (values.contains("QzInkLevel")) ++observedUpdates;
    }
};

// Gives the reporter its environment and device status. Each test assigns status itself before it
// creates the reporter.
struct Context : IRDStatusReporterContext {
    std::shared_ptr<ComOrvaneATLCUPSEnvironment> env = ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(
        std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd", 1, "t", "");
    std::shared_ptr<ATLCSDeviceStatus> status;
    std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment() override { return env; }
    std::shared_ptr<ATLCSDeviceStatus> deviceStatus() override { return status; }
};

class MonitorTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the template in place, so it needs a writable array and dir_ may be copied
    // only afterwards. Each test gets its own directory, so parallel runs don't overwrite one
    // another's scenario.
    void SetUp() override {
        char tmpl[] = "/tmp/orvane-monitor-XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        dir_ = tmpl;
        loop_ = platform::RunLoop::current();
    }
    void TearDown() override {
        ::unlink((dir_ + "/scenario.plist").c_str());
        ::rmdir(dir_.c_str());
    }
    // Writes a scenario whose values answer the device info queries and whose single step reports
    // the state media-empty. The state table path and the scenario path are passed as parameters
    // next to the URI. The file has to be written before the status is created from it.
    std::shared_ptr<ATLCSDeviceStatus> scriptedStatus(platform::Dictionary values) {
        std::string path = dir_ + "/scenario.plist";
        platform::Dictionary scenario{{"values", std::move(values)},
                                      {"steps", platform::Array{platform::Dictionary{{"state", "media-empty"}}}}};
        EXPECT_TRUE(platform::PropertyList::writeFile(path, platform::Value(scenario), platform::PropertyList::Format::XML));
        return ATLCSDeviceStatus::deviceStatusWithURI(
            "usb://x", {{std::string(kTLCSStateTablePathKey), kStates}, {std::string(kTLCSStatusScenarioPathKey), path}});
    }
    // Runs the main loop in slices of 5 ms until the time is up, which is when queued results get
    // delivered.
    void pump(std::chrono::milliseconds d) {
        auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) loop_->runMode(platform::kDefaultRunLoopMode, 0.005);
    }
    // Sleeps between checks and does not run the loop, so nothing is delivered to the main loop
    // while it waits. After 10 seconds it gives up with false.
    bool waitFor(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!done())
            if (std::chrono::steady_clock::now() > end) return false;
            else std::this_thread::sleep_for(1ms);
        return true;
    }
    std::string dir_;
    std::shared_ptr<platform::RunLoop> loop_;
};

TEST_F(MonitorTest, ResultsArriveOnTheMainLoopAndTheStaticMonitorFiresOnce) {
    auto context = std::make_shared<Context>();
    context->status = scriptedStatus({{"QzModel", "QX90"}, {"QzInkLevel", 55}});
    ASSERT_TRUE(context->status);
    auto reporter = ARDStatusReporter::reporterWithContext(context);
    auto info = ARDDeviceInfo::deviceInfoWithStorage(nullptr);
    auto observer = std::make_shared<Observer>();
    info->setObserver(observer);
    // At an interval of 0.02 seconds the 300 ms pump below leaves room for about 15 polls, so
    // requiring three dynamic updates tolerates a slow machine.
    auto monitor = ARDStatusInfoMonitor::monitorWithDeviceStatus(context->status, reporter, info, 0.02);
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(monitor->deviceStateMonitor() && monitor->dynamicDeviceInfo() && monitor->staticDeviceInfo());
    EXPECT_EQ(monitor->deviceStateMonitor()->name(), kRDDeviceStateMonitorName);
    monitor->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);
    monitor->startMonitoring();
    pump(300ms);
    monitor->stopMonitoring();
    // Runs the loop once more after the stop, so results still in the queue are counted too.
    pump(20ms);
    // Exactly one, although the loop ran for many intervals: the static values are asked for once.
    EXPECT_EQ(observer->configurationUpdates, 1);
    EXPECT_GE(observer->observedUpdates, 3);
    EXPECT_FALSE(observer->offMainThread);
    EXPECT_FALSE(monitor->staticDeviceInfo()->isMonitoring()) << "stops itself after its answer";
    ASSERT_TRUE(reporter->reportedEvent());
    // The scenario's media-empty state has travelled through the state monitor to the reporter and
    // become an event that blocks the job.
    EXPECT_TRUE(reporter->reportedEvent()->blocksJob());
    EXPECT_EQ(info->deviceInfoForKeys({"QzModel"})->find("QzModel")->stringOr(), "QX90");
    monitor->removeFromRunLoop(loop_, platform::kDefaultRunLoopMode);
}

TEST_F(MonitorTest, FactoriesAnswerNothingForMissingInputsOrKeys) {
    auto status = scriptedStatus({});
    auto context = std::make_shared<Context>();
    context->status = status;
    auto reporter = ARDStatusReporter::reporterWithContext(context);
    auto info = ARDDeviceInfo::deviceInfoWithStorage(nullptr);
    auto queue = ComOrvaneVUZMessageQueue::queueForBlocks();
    EXPECT_FALSE(ARDStatusInfoMonitor::monitorWithDeviceStatus(nullptr, reporter, info));
    EXPECT_FALSE(ARDStatusInfoMonitor::monitorWithDeviceStatus(status, nullptr, info));
    EXPECT_FALSE(ARDStatusInfoMonitor::monitorWithDeviceStatus(status, reporter, nullptr));
    EXPECT_FALSE(ARDStatusInfoMonitor::deviceStateMonitorForReporter(reporter, status, 2, nullptr));
    // The dynamic monitor takes its keys from the observer, so without an observer there is
    // nothing to poll for.
    EXPECT_FALSE(ARDStatusInfoMonitor::dynamicDeviceInfoMonitorForInfo(info, status, 2, queue)) << "no observer";
    auto observer = std::make_shared<Observer>();
    // Clears only the observed keys. The configuration key stays, which is why the static monitor
    // can still be created below.
    observer->observed.clear();
    info->setObserver(observer);
    EXPECT_FALSE(ARDStatusInfoMonitor::dynamicDeviceInfoMonitorForInfo(info, status, 2, queue)) << "no keys";
    EXPECT_TRUE(ARDStatusInfoMonitor::staticDeviceInfoMonitorForInfo(info, status, queue));
    auto monitor = ARDStatusInfoMonitor::monitorWithDeviceStatus(status, reporter, info);
    ASSERT_TRUE(monitor);
    // The set is created even though one of its monitors is missing, so users must expect a null
    // member.
    EXPECT_FALSE(monitor->dynamicDeviceInfo());
    monitor->startMonitoring();  // a missing monitor is simply not started
    monitor->stopMonitoring();
}

TEST_F(MonitorTest, OnceMonitorPollsOnceStartTwiceChangesNothingAndRestartPollsAtOnce) {
    std::atomic<int> polls{0};
    // The source returns the running count of its calls, so polls shows directly how often it was
    // asked.
    auto monitor = ARDMessageMonitor::monitorWithName(
        "test.once", ARDMessageMonitor::kOnceInterval, [&](platform::Error*) -> std::any { return ++polls; },
        [](ARDMessageMonitor&, const std::any&, const platform::Error&) {});
    monitor->startMonitoring();
    // The second start must not cause another poll. The 100 ms pause below gives a wrongly started
    // one time to show up.
    monitor->startMonitoring();
    ASSERT_TRUE(waitFor([&] { return polls == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(polls, 1);
    monitor->stopMonitoring();
    // Stopping re-arms a monitor that polls once: the next start polls again, and the count goes
    // from 1 to 2.
    monitor->startMonitoring();
    ASSERT_TRUE(waitFor([&] { return polls == 2; }));
    monitor->stopMonitoring();
}

TEST_F(MonitorTest, StopWaitsForThePollInFlightAndNoPollStartsAfterIt) {
    std::atomic<bool> inSource{false}, handled{false};
    std::atomic<int> polls{0};
    // The source takes 150 ms against an interval of 10 ms, so a stop issued as soon as inSource
    // is set falls within the poll.
    auto monitor = ARDMessageMonitor::monitorWithName(
        "test.slow", 0.01,
        [&](platform::Error* error) -> std::any {
            ++polls;
            inSource = true;
            std::this_thread::sleep_for(150ms);
            *error = platform::Error("test", 1);
            return {};
        },
        [&](ARDMessageMonitor&, const std::any& result, const platform::Error& error) {
            // The handler must receive both halves of a failed poll: an empty result and the error
            // with code 1 that the source stored.
            handled = !result.has_value() && error.code() == 1;
        });
    monitor->startMonitoring();
    ASSERT_TRUE(waitFor([&] { return inSource.load(); }));
    monitor->stopMonitoring();
    EXPECT_TRUE(handled) << "stop returned while a poll was still running";
    // Read after the stop has returned, so any later change would mean that a new poll had
    // started.
    int after = polls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(polls, after);
}

TEST_F(MonitorTest, NoResultIsDeliveredAfterTheMonitorSetIsReleased) {
    auto context = std::make_shared<Context>();
    context->status = scriptedStatus({});
    auto reporter = ARDStatusReporter::reporterWithContext(context);
    auto info = ARDDeviceInfo::deviceInfoWithStorage(nullptr);
    auto monitor = ARDStatusInfoMonitor::monitorWithDeviceStatus(context->status, reporter, info, 0.01);
    monitor->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);
    monitor->startMonitoring();
    // Holding the queue separately lets the test see a result waiting without running the loop
    // that would deliver it.
    auto queue = monitor->messageQueue();
    ASSERT_TRUE(waitFor([&] { return queue->count() > 0; }));
    // Releases the set while at least one result is queued. The pump that follows would deliver it
    // if the queued message still had an effect.
    monitor.reset();
    pump(50ms);
    // The scenario reports media-empty, so a delivered result would have left an event here.
    EXPECT_FALSE(reporter->reportedEvent());
}

}  // namespace
