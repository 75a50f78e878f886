// labels: concurrency
// Resolution through the generic resolver against scripted devices: attempts, time-out,
// stop, the vendor test, the time left, and races between the thread, stop and the timer.
#include "core/services/ADMGenericServiceResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "ServiceTestSupport.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/ADMServiceResolver.h"
#include "platform/foundation/TestClock.h"

using servicetest::ScriptedDevice;
// With this registration the records in these tests get a scripted device, steered by the Test...
// entries of their spec.
PLATFORM_REGISTER_CLASS(ScriptedDevice, "ADMDeviceBase", "IDMDevice");

using namespace servicetest;
using platform::Dictionary;
using std::chrono::duration;

namespace {

// Entries in extra are set after the URI, so a test can add script entries or replace the URI
// itself.
std::shared_ptr<ADMServiceInfo> makeRecord(Dictionary extra = {}) {
    Dictionary spec{{"URI", "socket://10.0.0.7:9100"}};
    for (const auto& [k, v] : extra) spec.set(k, v);
    return ADMServiceInfo::serviceInfoWithSpec(spec, std::make_shared<ScriptedIOProvider>());
}

double seconds(platform::Clock::duration d) { return duration<double>(d).count(); }

class GenericResolverTest : public ::testing::Test {
protected:
    // The device log is shared by the whole process, so what an earlier test left in it must go
    // first.
    void SetUp() override { DeviceLog::shared().reset(); }
    // A test that stops early at a failed ASSERT may leave the gate closed; opening it here lets a
    // blocked attempt finish.
    void TearDown() override { DeviceLog::shared().openGate(); }
    platform::TestClock::ScopedScale scale{0.01};  // the 1 s retry becomes 10 ms
};

// With attempts 10 ms apart, at about 0, 10, 20 and 30 ms, a device appearing at 25 ms is found by
// the fourth. The checks rely on the order of events, not on that count.
TEST_F(GenericResolverTest, DeviceAppearingLaterIsFoundByTheFirstAttemptAfterIt) {
    // The same moment is taken twice, once in the form the device script reads and once on the
    // clock that stamps the attempts. The two readings differ slightly, hence the 1 ms allowance
    // below.
    const double appearAt = nowSeconds() + 0.025;
    const auto appearSteady = platform::Clock::now() + platform::secondsToDuration(0.025);
    auto record = makeRecord({{"TestAppearAt", appearAt}});
    ASSERT_TRUE(record);
    auto delegate = std::make_shared<RecordingDelegate>();
    record->setDelegate(delegate);
    record->resolveWithTimeout(0.1);
    ASSERT_TRUE(runUntil([&] { return delegate->completions() > 0; }));
    EXPECT_EQ(delegate->did, 1);
    EXPECT_EQ(delegate->will, 1);

    const auto attempts = DeviceLog::shared().attemptTimes();
    ASSERT_GE(attempts.size(), 1u);
    // Every attempt but the last came before the device appeared; the last one after it.
    // (On a loaded machine the first attempt may already start after the appearance.)
    EXPECT_GE(attempts.back(), appearSteady - std::chrono::milliseconds(1));
    if (attempts.size() >= 2) {
        EXPECT_LT(attempts[attempts.size() - 2], appearSteady);
    }
    // The retry delay is 10 ms at this scale; the bound of 9.5 ms leaves a little room for
    // rounding.
    for (std::size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(seconds(attempts[i] - attempts[i - 1]), 0.0095) << "attempt " << i;

    // State 1 goes with a successful resolution and state 2 with a failed one throughout these
    // tests.
    EXPECT_EQ(record->serviceState(), 1);
    auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(record);
    EXPECT_EQ(record->vendorName(), "ORVANE");
    EXPECT_EQ(record->connectionParams()->find("SerialNumber")->stringOr(), "SN1");
    EXPECT_TRUE(imp->device());
}

// The device would appear an hour from now, so only the time-out can end the resolution.
TEST_F(GenericResolverTest, DeviceNeverAppearingTimesOutOnceNoEarlierThanTheTimeout) {
    auto record = makeRecord({{"TestAppearAt", nowSeconds() + 3600}});
    auto delegate = std::make_shared<RecordingDelegate>();
    record->setDelegate(delegate);
    const auto start = platform::Clock::now();
    record->resolveWithTimeout(0.1);
    ASSERT_TRUE(runUntil([&] { return delegate->completions() > 0; }));
    // Only the lower bound is checked, because a busy machine may deliver the completion late but
    // must not deliver it early.
    EXPECT_GE(seconds(delegate->finishedAt.load() - start), 0.1);
    EXPECT_EQ(delegate->didNot, 1);
    const auto error = delegate->lastError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->find("DMErrorDescription")->stringOr(), "Resolving timed out.");
    EXPECT_EQ(error->find("DMErrorCode")->toInt(), -1);
    EXPECT_EQ(record->serviceState(), 2);
    // The run loop is served for longer than another whole time-out, so that a second completion
    // would have time to arrive.
    runFor(0.15);
    EXPECT_EQ(delegate->completions(), 1);
}

TEST_F(GenericResolverTest, StopRightAfterStartGivesNoCompletionEvenWhenTheAttemptFindsTheDevice) {
    // The gate must be closed before resolving starts; otherwise the attempt could finish before
    // stop is called.
    DeviceLog::shared().closeGate();
    auto record = makeRecord({{"TestBlock", true}});
    auto delegate = std::make_shared<RecordingDelegate>();
    record->setDelegate(delegate);
    record->resolveWithTimeout(0.05);
    record->stop();
    DeviceLog::shared().openGate();  // the running attempt now finds the device
    // The wait of 0.2 s covers both ways of ending, the attempt that now succeeds and the 0.05 s
    // timer.
    runFor(0.2);                     // past the time-out as well
    // The start was announced before stop, so willResolve counts once although no completion
    // follows.
    EXPECT_EQ(delegate->will, 1);
    EXPECT_EQ(delegate->completions(), 0);
    // The record can resolve again afterwards.
    record->resolveWithTimeout(2.0);
    ASSERT_TRUE(runUntil([&] { return delegate->completions() > 0; }));
    EXPECT_EQ(delegate->did, 1);
}

// The vendor is compared without regard to case, and a missing or different vendor fails the
// resolution even though the device answered.
TEST_F(GenericResolverTest, VendorTestDecidesTheResolution) {
    struct Case {
        const char* name;
        std::optional<std::string> vendor;  // nullopt: device default ("ORVANE")
        bool succeeds;
    } cases[] = {
        {"capitals", std::nullopt, true},
        {"mixed case", std::string("oRvAnE"), true},
        {"other vendor", std::string("Acme"), false},
        {"no vendor", std::string(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary extra;
        // Without this entry the scripted device reports its own default vendor; an empty string
        // is a real answer and must fail.
        if (c.vendor) extra.set("TestVendor", *c.vendor);
        auto record = makeRecord(extra);
        auto delegate = std::make_shared<RecordingDelegate>();
        record->setDelegate(delegate);
        record->resolveWithTimeout(2.0);
        ASSERT_TRUE(runUntil([&] { return delegate->completions() > 0; }));
        auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(record);
        if (c.succeeds) {
            EXPECT_EQ(delegate->did, 1);
            EXPECT_EQ(record->serviceState(), 1);
            // The name comes from the device's answer, since the record's spec holds none.
            EXPECT_EQ(record->deviceName(), "QX90 resolved");
        } else {
            EXPECT_EQ(delegate->didNot, 1);
            EXPECT_FALSE(delegate->lastError());  // finished without error; the vendor failed it
            EXPECT_EQ(record->serviceState(), 2);
            // The rejected vendor must not end up in the record. The pointer-like test comes first
            // because vendorName may be empty.
            EXPECT_FALSE(record->vendorName() && *record->vendorName() == "Acme");
        }
    }
}

TEST_F(GenericResolverTest, FailedResolutionDropsTheDevice) {
    auto record = makeRecord({{"TestVendor", "Acme"}});
    auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(record);
    ASSERT_TRUE(imp->device());  // made on first need
    // Making the device on demand already gives state 1, without any call to resolveWithTimeout;
    // the failure below then has to change it to 2.
    EXPECT_EQ(record->serviceState(), 1);
    auto delegate = std::make_shared<RecordingDelegate>();
    record->setDelegate(delegate);
    record->resolveWithTimeout(2.0);
    ASSERT_TRUE(runUntil([&] { return delegate->completions() > 0; }));
    EXPECT_EQ(record->serviceState(), 2);
    // The device was dropped; the next call makes a new one.
    auto again = imp->device();
    EXPECT_TRUE(again);
}

// The device an attempt asks is made from the record's spec as it stands: parameters the URI
// does not carry (learnt by discovery, or set by the caller) reach it, and what the caller set
// over a parsed one wins.
TEST_F(GenericResolverTest, TheDeviceSeesParametersTheURIDoesNotCarry) {
    auto record = makeRecord();
    ASSERT_TRUE(record);
    auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(record);
    // SNMPPort is missing from the URI, and IPPort contradicts the 9100 that the URI carries, so
    // one entry tests adding and the other tests overriding.
    imp->setConnectionParams(Dictionary{{"SNMPPort", "16161"}, {"IPPort", "9101"}});
    auto delegate = std::make_shared<RecordingDelegate>();
    record->setDelegate(delegate);
    record->resolveWithTimeout(2.0);
    ASSERT_TRUE(runUntil([&] { return delegate->completions() > 0; }));
    EXPECT_EQ(delegate->did, 1);
    Dictionary seen;
    {
        auto& log = DeviceLog::shared();
        // The parameters are copied under the log's lock, because attempts write them on another
        // thread; the checks then work on the copy.
        std::lock_guard g(log.lock);
        seen = log.attemptParams;
    }
    // The marker keeps a missing key apart from one that holds an empty string.
    const auto text = [](const Dictionary& d, const char* key) {
        const platform::Value* v = d.find(key);
        return v ? v->stringOr() : std::string("<absent>");
    };
    EXPECT_EQ(text(seen, "SNMPPort"), "16161");
    EXPECT_EQ(text(seen, "IPPort"), "9101");
    // The caller did not set the address, so it must still come from the URI: setting some
    // parameters does not discard the parsed ones.
    EXPECT_EQ(text(seen, "IPAddress"), "10.0.0.7");
    const auto params = record->connectionParams().value_or(Dictionary{});
    EXPECT_EQ(text(params, "SNMPPort"), "16161");
    EXPECT_EQ(text(params, "SerialNumber"), "SN1");  // the resolved answer merged in
}

TEST_F(GenericResolverTest, TimeLeftPlusElapsedEqualsTheTimeout) {
    const double timeout = 5.0;
    auto record = makeRecord();
    auto delegate = std::make_shared<RecordingDelegate>();
    record->setDelegate(delegate);
    const auto before = platform::Clock::now();
    record->resolveWithTimeout(timeout);
    const auto after = platform::Clock::now();
    ASSERT_TRUE(runUntil([&] { return delegate->completions() > 0; }));
    auto& log = DeviceLog::shared();
    std::lock_guard g(log.lock);
    ASSERT_TRUE(log.timeLeft);
    // The start lies between before and after, so elapsed is bounded on both sides.
    EXPECT_LE(*log.timeLeft, timeout - seconds(log.timeLeftAskedAt - after) + 1e-6);
    EXPECT_GE(*log.timeLeft, timeout - seconds(log.timeLeftAskedAt - before) - 1e-6);
}

// Drives a resolver directly, without going through the record, to see what a device learns when
// it asks whether to go on.
TEST_F(GenericResolverTest, HandlerAnswersCancelAfterTheTimeout) {
    auto resolver = std::make_shared<ADMGenericServiceResolver>();
    auto record = makeRecord({{"TestAppearAt", nowSeconds() + 3600}});
    resolver->resolveService(record, 0.2, std::nullopt, platform::RunLoop::current(),
                             {std::string(platform::kDefaultRunLoopMode)});
    ScriptedDevice device;
    // The starting value of -1 would fail the check for more than 0, so the call must really have
    // written the time left.
    double left = -1;
    EXPECT_FALSE(resolver->isCanceledForDevice(device, &left));
    EXPECT_GT(left, 0.0);
    EXPECT_LE(left, 0.2);
    ASSERT_TRUE(runUntil([&] { return !resolver->isResolving(); }));
    // The time argument may be left out; the answer is the same with and without it.
    EXPECT_TRUE(resolver->isCanceledForDevice(device));
    EXPECT_TRUE(resolver->isCanceledForDevice(device, &left));
    // Past the deadline the time left is negative, not held at zero.
    EXPECT_LT(left, 0.0);
    ASSERT_TRUE(resolver->lastError());
    EXPECT_EQ(resolver->lastError()->find("DMErrorDescription")->stringOr(), "Resolving timed out.");
    resolver->stop();
}

// The second request comes halfway through the first time-out. Had it restarted the timer, the end
// would come after 10 s, well above the 5 s bound; the wide bound tolerates a slow machine.
TEST_F(GenericResolverTest, SecondRequestWhileResolvingChangesNothing) {
    auto record = makeRecord({{"TestAppearAt", nowSeconds() + 3600}});
    auto delegate = std::make_shared<RecordingDelegate>();
    record->setDelegate(delegate);
    const auto start = platform::Clock::now();
    record->resolveWithTimeout(0.1);
    runFor(0.05);
    record->resolveWithTimeout(10.0);  // must neither call willResolve again nor restart the timer
    ASSERT_TRUE(runUntil([&] { return delegate->completions() > 0; }));
    EXPECT_EQ(delegate->will, 1);
    EXPECT_LT(seconds(delegate->finishedAt.load() - start), 5.0);
}

TEST_F(GenericResolverTest, DelegateOnlyGetsTheCallsItAnswers) {
    auto record = makeRecord();
    // This delegate declares only the failure call, while the scripted resolution succeeds, so it
    // should hear nothing at all.
    auto delegate = std::make_shared<RecordingDelegate>(ADMServiceInfoDelegate::kRespondsToDidNotResolve);
    record->setDelegate(delegate);
    EXPECT_EQ(std::dynamic_pointer_cast<ADMServiceInfoImp>(record)->delegateFlags(),
              ADMServiceInfoDelegate::kRespondsToDidNotResolve);
    record->resolveWithTimeout(2.0);
    // The delegate stays silent, so the end can be seen only in the record's state.
    ASSERT_TRUE(runUntil([&] { return record->serviceState() == 1; }));
    // The state may change before a delegate call would arrive, so a little more time is given for
    // a wrong one to show.
    runFor(0.05);
    EXPECT_EQ(delegate->will, 0);
    EXPECT_EQ(delegate->did, 0);
}

// Without a run loop no later delivery is possible, so the error is set and the delegate called
// before resolveService returns.
TEST_F(GenericResolverTest, ResolverWithoutRunLoopFailsAtOnce) {
    auto resolver = ADMServiceResolver::sharedFactory()->newServiceResolverWithConnectionType("IP");
    ASSERT_TRUE(resolver);
    struct Finished : ADMServiceResolverDelegate {
        int calls = 0;
        void serviceResolverDidFinish(const std::shared_ptr<ADMServiceResolverProtocol>&) override { ++calls; }
    };
    auto finished = std::make_shared<Finished>();
    resolver->setDelegate(finished);
    resolver->resolveService(makeRecord(), 1.0, std::nullopt, nullptr, {});
    EXPECT_EQ(finished->calls, 1);  // synchronously, on this thread
    ASSERT_TRUE(resolver->lastError());
    EXPECT_EQ(resolver->lastError()->find("DMErrorDescription")->stringOr(),
              "invalid run loop or mode parameters passed to [resolveService:withTimeout:parameters:onRunLoop:inModes:]");
}

// A registered class answers for its own connection type, other types still get the generic
// resolver, and an empty type gives null.
TEST_F(GenericResolverTest, RegisteredResolverClassServesItsTypeOnly) {
    struct BluetoothResolver : ADMGenericServiceResolver {
        static std::string_view connectionType() { return "Bluetooth"; }
    };
    auto factory = ADMServiceResolver::sharedFactory();
    factory->addResolverClass(ADMServiceResolverClass::of<BluetoothResolver>());
    EXPECT_TRUE(std::dynamic_pointer_cast<BluetoothResolver>(factory->newServiceResolverWithConnectionType("Bluetooth")));
    auto ip = factory->newServiceResolverWithConnectionType("IP");
    EXPECT_TRUE(std::dynamic_pointer_cast<ADMGenericServiceResolver>(ip));
    // BluetoothResolver derives from the generic class, so the check above would accept it too;
    // this one rules it out.
    EXPECT_FALSE(std::dynamic_pointer_cast<BluetoothResolver>(ip));
    EXPECT_FALSE(factory->newServiceResolverWithConnectionType(""));
    factory->addResolverClass(ADMServiceResolverClass{"Bluetooth", {}});  // no maker: ignored
    // The entry without a maker had the same type name; had it replaced the working one, this
    // lookup would fail.
    EXPECT_TRUE(std::dynamic_pointer_cast<BluetoothResolver>(factory->newServiceResolverWithConnectionType("Bluetooth")));
}

// Many resolutions, each stopped at a random moment (or not), with the device appearing at
// the deadline so that the thread and the timer race to end it: never two completions.
TEST_F(GenericResolverTest, RacingEndsGiveAtMostOneCompletionEach) {
    // The fixed seed repeats the same stop times on each run, although the thread timing still
    // varies.
    std::mt19937 random(1234);
    // The 200 resolutions run as ten batches of 20, so those in a batch also compete with each
    // other.
    constexpr int kRounds = 200;
    constexpr int kBatch = 20;
    const double timeout = 0.03;
    for (int base = 0; base < kRounds; base += kBatch) {
        std::vector<std::shared_ptr<ADMServiceInfo>> records;
        std::vector<std::shared_ptr<RecordingDelegate>> delegates;
        std::vector<int> stopAfterMs;
        for (int i = 0; i < kBatch; ++i) {
            // The appearance time equals the deadline, so an attempt may succeed at the very
            // moment the timer fires.
            auto record = makeRecord({{"TestAppearAt", nowSeconds() + timeout}});
            auto delegate = std::make_shared<RecordingDelegate>();
            record->setDelegate(delegate);
            record->resolveWithTimeout(timeout);
            records.push_back(record);
            delegates.push_back(delegate);
            // The remainder 0 to 59 becomes -10 to 49: a 7 gives -3, never stopped, while a 35
            // gives a stop at 25 ms, shortly before the 30 ms deadline.
            stopAfterMs.push_back(static_cast<int>(random() % 60) - 10);  // < 0: never stopped
        }
        // Stops from another thread, while this thread serves the completions.
        std::thread stopper([&] {
            const auto start = platform::Clock::now();
            // Going up to 50 covers the largest stop time, 49.
            for (int ms = 0; ms <= 50; ++ms) {
                for (int i = 0; i < kBatch; ++i)
                    if (stopAfterMs[i] == ms) records[i]->stop();
                // Sleeping until a time counted from start keeps delays from adding up over the
                // loop, as repeated 1 ms sleeps would.
                std::this_thread::sleep_until(start + std::chrono::milliseconds(ms + 1));
            }
        });
        // The 0.15 s outlast both the roughly 51 ms of stops and the 30 ms deadline.
        runFor(0.15);
        // The stopper uses the batch's vectors by reference, so it must be joined before they go
        // out of scope.
        stopper.join();
        // Completions already on their way when the last stop was made get time to arrive before
        // they are counted.
        runFor(0.05);
        for (int i = 0; i < kBatch; ++i) {
            EXPECT_LE(delegates[i]->completions(), 1) << "record " << base + i;
            // With nobody stopping it, a resolution must end exactly once, either way; a stopped
            // one may end once or not at all.
            if (stopAfterMs[i] < 0) {
                EXPECT_EQ(delegates[i]->completions(), 1) << "record " << base + i;
            }
            // A failure is the time-out, never the error of an attempt that ended after it.
            if (const auto error = delegates[i]->lastError()) {
                EXPECT_EQ(error->find("DMErrorDescription")->stringOr(), "Resolving timed out.") << base + i;
            }
        }
    }
}

// An attempt still running when the timer fires ends with its own failure, which must neither
// replace the time-out error nor cause a second completion.
TEST_F(GenericResolverTest, TimeOutDuringAnAttemptKeepsTheTimeOutError) {
    std::vector<std::shared_ptr<ADMServiceInfo>> records;
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    for (int i = 0; i < 20; ++i) {
        auto record = makeRecord({{"TestAppearAt", nowSeconds() + 3600}, {"TestAttemptMs", 7}});
        auto delegate = std::make_shared<RecordingDelegate>();
        record->setDelegate(delegate);
        // The deadlines run from 20 ms for i = 0 to 77 ms for i = 19 in steps of 3 ms, so they
        // fall at different points of the attempts and the pauses between them.
        record->resolveWithTimeout(0.02 + 0.003 * i);  // deadlines spread over the attempts
        records.push_back(record);
        delegates.push_back(delegate);
    }
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(delegates.begin(), delegates.end(), [](auto& d) { return d->completions() > 0; });
    }));
    runFor(0.05);  // let running attempts end
    for (std::size_t i = 0; i < delegates.size(); ++i) {
        // Checked after the extra wait, so a late attempt has had its chance to report a second
        // failure.
        ASSERT_EQ(delegates[i]->didNot, 1) << i;
        const auto error = delegates[i]->lastError();
        ASSERT_TRUE(error) << i;
        EXPECT_EQ(error->find("DMErrorDescription")->stringOr(), "Resolving timed out.") << i;
    }
}

TEST_F(GenericResolverTest, RecordDroppedMidResolutionEndsCleanly) {
    // The closed gate keeps the attempt from finishing, so the record is certain to be dropped
    // while it runs.
    DeviceLog::shared().closeGate();
    // The delegate is declared outside the block so that it outlives the record and can still
    // count a late call.
    auto delegate = std::make_shared<RecordingDelegate>();
    {
        auto record = makeRecord({{"TestBlock", true}});
        record->setDelegate(delegate);
        record->resolveWithTimeout(0.05);
        // A recorded attempt time proves that the attempt has begun; dropping the record earlier
        // would test a different case.
        ASSERT_TRUE(runUntil([&] { return !DeviceLog::shared().attemptTimes().empty(); }));
    }  // the last reference goes while the attempt runs
    DeviceLog::shared().openGate();
    // The wait also passes the 0.05 s deadline, so neither the released attempt nor the timer may
    // call the delegate.
    runFor(0.2);
    EXPECT_EQ(delegate->completions(), 0);
}

}  // namespace
