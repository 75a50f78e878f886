// labels: concurrency
// The reachability checker in scaled time against the simulated QX90: its intervals, outages
// with and without grace, another device at the address, late answers, stop and start, and a
// device that hangs.
#include "WZTReachabilityChecker.h"

#include <gtest/gtest.h>

#include "UniversalTestSupport.h"
#include "platform/foundation/TestClock.h"

using namespace universaltest;

namespace {

// Counts the three notices apart, so a test can tell a pause during the grace time from a device
// reported as lost.
class RecordingDelegate final : public WZTReachabilityCheckerDelegate {
public:
    int paused = 0, resumed = 0, lost = 0;
    void notifyAboutPauseUpdatingUI() override { ++paused; }
    void notifyAboutContinueUpdatingUI() override { ++resumed; }
    void notifyAboutDeviceIsNotReachable() override { ++lost; }
};

// An empty body stands for a checker without any configuration. Otherwise the checker gets the
// ReachabilityChecker section and not the whole document.
std::shared_ptr<WZTReachabilityChecker> checkerFor(const std::shared_ptr<WZTTransport>& connection, const std::string& body) {
    return WZTReachabilityChecker::create(connection, body.empty() ? nullptr : config(body)->infoNamed("ReachabilityChecker"));
}

class Checker : public ::testing::Test {
protected:
    // Declared first so that the scaled time is in force before the device and connection are
    // built and ends after they are destroyed.
    platform::TestClock::ScopedScale fast{0.1};  // 2 s → 0.2 s, the 4 s wait → 0.4 s
    devicetest::SimulatedDevice device;
    std::shared_ptr<WZTTransport> connection = connectionTo(device);
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// A polling interval of 0.5 falls back to 2, while 5 is kept. Without a TimeoutInterval the grace
// time is 0, which the later tests use to get an immediate loss.
TEST_F(Checker, IntervalsFromTheConfiguration) {
    struct Case {
        const char* body;
        double polling, timeout;
    };
    const Case cases[] = {
        {"", 2, 0},
        {"<ReachabilityChecker><PollingInterval>0.5</PollingInterval></ReachabilityChecker>", 2, 0},
        {"<ReachabilityChecker><PollingInterval>5</PollingInterval><TimeoutInterval>30</TimeoutInterval></ReachabilityChecker>", 5, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto checker = checkerFor(connection, c.body);
        EXPECT_EQ(checker->pollingInterval(), c.polling);
        EXPECT_EQ(checker->timeoutInterval(), c.timeout);  // the connection is a network one
    }
    // On USB the grace time is ignored.
    auto usb = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "usb://Orvane/QX90?serial=SIMQX90000001"},
         {std::string(kWZTDeviceInfoModelNameKey), "QX90"}}));
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->connectionType(), 1);
    // The same 30 seconds that the network connection accepted give 0 here, so the difference
    // comes from the connection type and not from the configuration.
    EXPECT_EQ(checkerFor(usb, "<ReachabilityChecker><TimeoutInterval>30</TimeoutInterval></ReachabilityChecker>")->timeoutInterval(), 0);
}

// The grace time of 100 is far longer than the outage, so the device must come back as a pause
// followed by a resume, and the loss notice must stay at zero.
TEST_F(Checker, WithGraceOneMissedCheckPausesAndResumes) {
    auto checker = checkerFor(connection, "<ReachabilityChecker><TimeoutInterval>100</TimeoutInterval></ReachabilityChecker>");
    checker->setDelegate(delegate);
    checker->startChecking();
    ASSERT_TRUE(checker->isChecking());
    // Lets the checker run against a healthy device first. A pause counted here would come from
    // the checker and not from the outage.
    spinMain(0.5);
    EXPECT_EQ(delegate->paused, 0);
    device.apply({"offline", "on"});
    ASSERT_TRUE(eventuallyOnMain([&] { return delegate->paused == 1; }));
    device.apply({"offline", "off"});
    ASSERT_TRUE(eventuallyOnMain([&] { return delegate->resumed == 1; }));
    EXPECT_EQ(delegate->lost, 0);
    checker->stopChecking();
}

// With no grace time the pause step is skipped: the first missed check reports the device as lost.
TEST_F(Checker, WithoutGraceTheFirstMissEndsMonitoringAndAStopDropsLateNotices) {
    auto checker = checkerFor(connection, "");
    checker->setDelegate(delegate);
    checker->startChecking();
    device.apply({"offline", "on"});
    ASSERT_TRUE(eventuallyOnMain([&] { return delegate->lost >= 1; }));
    EXPECT_EQ(delegate->paused, 0);
    checker->stopChecking();
    // The number is read after stopChecking(), because a further notice could have arrived between
    // the wait and the stop.
    const int seen = delegate->lost;
    spinMain(0.5);
    EXPECT_EQ(delegate->lost, seen);  // nothing after the stop
}

// The device still answers, but with a different identity. The checker must treat that like an
// outage, since the address may now belong to another device.
TEST_F(Checker, AnotherSerialNumberAtTheAddressIsNotReachable) {
    auto checker = checkerFor(connection, "");
    checker->setDelegate(delegate);
    checker->startChecking();
    spinMain(0.5);
    device.apply({"set", "Device/serialNumber", "OTHERSERIAL01"});
    ASSERT_TRUE(eventuallyOnMain([&] { return delegate->lost >= 1; }));
    checker->stopChecking();
}

// Checks that winding down the old thread does not take the newly started checking with it.
TEST_F(Checker, StopThenStartWithinMomentsKeepsChecking) {
    auto checker = checkerFor(connection, "");
    checker->setDelegate(delegate);
    checker->startChecking();
    spinMain(0.3);
    checker->stopChecking();
    checker->startChecking();  // while the old thread winds down
    EXPECT_TRUE(checker->isChecking());
    const int before = checker->operationsStarted();
    // Asks for at least two further operations. A single one could have been started late by the
    // old thread and would not prove that the new one runs.
    ASSERT_TRUE(eventually([&] { return checker->operationsStarted() > before + 1; }));
    device.apply({"offline", "on"});
    ASSERT_TRUE(eventuallyOnMain([&] { return delegate->lost >= 1; }));
    checker->stopChecking();
}

// A device that answers only when the test lets it: the check operations block in their read.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    // The first is the number of operations blocked now, the second the highest number seen at
    // once.
    std::atomic<int> waiting{0}, mostWaiting{0};
};

// Lets a check get past availability and model name and then blocks in the serial number read,
// which imitates a device that accepts a request and does not reply.
class HangingOperation final : public WZTCheckOperation {
public:
    HangingOperation(std::shared_ptr<WZTTransport> c, std::shared_ptr<platform::ConditionLock> s, Gate& gate)
        : WZTCheckOperation(std::move(c), std::move(s)), gate_(gate) {}

protected:
    // The device answers nothing until the gate opens, then its identity.
    bool interfaceIsAvailable() override {
        (void)WZTCheckOperation::interfaceIsAvailable();
        // The base class is still called, but its result is dropped, so that the check goes on to
        // the reads whatever it finds.
        return true;
    }
    std::optional<std::string> readModelName() override { return std::string("Orvane QX90"); }
    std::optional<std::string> readSerialNumber() override {
        const int now = ++gate_.waiting;
        int most = gate_.mostWaiting.load();
        // Raises the recorded maximum without a lock. A failed exchange reloads most, so with now
        // at 2 and another thread having stored 3, the loop ends and the 3 stays.
        while (now > most && !gate_.mostWaiting.compare_exchange_weak(most, now)) {
        }
        std::unique_lock guard(gate_.lock);
        // The predicate covers both an early wake-up and an operation that arrives after the gate
        // has opened, which passes straight through.
        gate_.opened.wait(guard, [&] { return gate_.open; });
        --gate_.waiting;
        return std::string("SIMQX90000001");
    }

private:
    Gate& gate_;
};

class HangingChecker final : public WZTReachabilityChecker {
public:
    // The null configuration means default intervals and no grace time.
    HangingChecker(std::shared_ptr<WZTTransport> c, Gate& gate) : WZTReachabilityChecker(std::move(c), nullptr), gate_(gate) {}

protected:
    std::shared_ptr<WZTCheckOperation> makeCheckOperation(std::shared_ptr<platform::ConditionLock> s) override {
        // The operations come from this factory method, so overriding it is enough to put the
        // hanging kind into the checker's normal flow.
        return std::make_shared<HangingOperation>(connection_, std::move(s), gate_);
    }

public:
    // A second reference to the connection for makeCheckOperation(). The constructor moves its
    // argument into the base class and does not fill this, so the test has to set it before the
    // first check.
    std::shared_ptr<WZTTransport> connection_;

private:
    Gate& gate_;
};

// Covers two rules in one run. Further operations are started while earlier ones hang, but no more
// than kMaxOperationsInFlight. Once the device answers, the waiting check still returns true.
TEST_F(Checker, ALateAnswerIsTakenFromALaterCheckAndAHungDeviceHasAtMostThreeOperations) {
    Gate gate;
    auto checker = std::shared_ptr<HangingChecker>(new HangingChecker(connection, gate));
    checker->connection_ = connection;
    ASSERT_TRUE(connection->isOnline());
    bool reachable = false;
    checker->setStateTriggerTo(0);  // as the checker thread runs it
    // isReachable() blocks until an operation answers, so it needs its own thread while the test
    // controls the gate. The result is read after join(), which orders the write before the read.
    std::thread check([&] { reachable = checker->isReachable(); });
    // At 0.4 s (scaled 4 s) a second operation starts; the bound holds however long it hangs.
    EXPECT_TRUE(eventually([&] { return checker->operationsStarted() >= 2; }));
    // Two real seconds cover about five scaled waits of 0.4 seconds, so a checker without the
    // bound would have gone past three operations by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(checker->operationsStarted(), WZTReachabilityChecker::kMaxOperationsInFlight);
    EXPECT_LE(gate.mostWaiting.load(), WZTReachabilityChecker::kMaxOperationsInFlight);
    {
        std::lock_guard guard(gate.lock);
        // Set under the lock so that an operation between testing the predicate and going to sleep
        // cannot miss the change. notify_all is needed because several operations may be waiting.
        gate.open = true;
    }
    gate.opened.notify_all();
    check.join();
    EXPECT_TRUE(reachable);
}

}  // namespace
