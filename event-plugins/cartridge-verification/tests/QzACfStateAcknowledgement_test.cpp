// labels: concurrency
// The answer to the simulated QX90 and the watch for its verdict: the supply action the device
// logs, the report on the main thread, nothing pending, a freed delegate, repeated answers.
#include "QzACfStateAcknowledgement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MCACfLog.h"
#include "QzACfEvent.h"
#include "SimulatedDevice.h"
#include "device-model/ADMStatus.h"
#include "device-model/DMConstants.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

namespace {

// The onMain flag starts true and stays false once a single report arrives on another run loop. It
// proves nothing without a report, so it is checked together with the list. The list has no lock
// and relies on delivery on the main thread, where the tests read it.
class RecordingDelegate final : public QzACfStateAcknowledgementDelegate {
public:
    std::vector<int> reports;
    bool onMain = true;
    void deviceDidUpdateAcfStatus(int status) override {
        onMain = onMain && platform::RunLoop::current() == platform::RunLoop::main();
        reports.push_back(status);
    }
};

std::shared_ptr<QzEvent> acfEvent(int status, const std::string& colour = "Black") {
    auto event = std::make_shared<QzEvent>();
    event->setClassID(QzDE_SupplyCounterfeit);
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SIMQX90000001");
    source->setName("QX90");
    event->setSource(source);
    event->setValue(platform::Value(platform::Array{platform::Value(colour)}), QzDeviceMonitoringSupplyColorNameKey);
    if (status != -1) event->additionalInfo().set(std::string(kACfStatusKey), platform::Value(static_cast<long long>(status)));
    return event;
}

// Runs the main loop in 10 ms slices, which is what lets reports handed to the main thread arrive.
// The condition is tested before the deadline, so one that already holds returns true at once. A
// condition that is always false turns the call into a plain wait.
bool runMainUntil(const std::function<bool()>& done, double seconds = 15) {
    const auto giveUp = platform::Clock::now() + platform::secondsToDuration(seconds);
    while (!done()) {
        if (platform::Clock::now() > giveUp) return false;
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, std::chrono::milliseconds(10), true);
    }
    return true;
}

// The finder returns the record of the simulated device through a raw pointer to a member.
// TearDown clears it while the fixture still exists, so no later lookup can reach a destroyed
// device.
class Acknowledgement : public ::testing::Test {
protected:
    void SetUp() override {
        auto* d = &device;
        QzACfStateAcknowledgement::setServiceInfoFinder([d](const std::string&, const std::string&) { return d->record(); });
    }
    void TearDown() override { QzACfStateAcknowledgement::setServiceInfoFinder({}); }

    // The question pending on the black cartridge, substates as the device will answer them.
    void askQuestion(const std::string& first, const std::string& second) {
        device.apply({"set", "Supplies/K/acknowledgement", std::string(kDMSupplyStateCartridgeCounterfeitQuestionAcknowledge)});
        device.apply({"set", "Supplies/K/substate/0", first});
        // The second substate decides the outcome in these tests: 36 is reported as status 1, 35
        // as status 2, and 37 keeps the watch reading.
        device.apply({"set", "Supplies/K/substate/1", second});
    }
    // Counts the logged supply actions whose text contains the given action and a K. The match is
    // by substring, so "Press" covers every kind of answer and a count of 0 rules them all out.
    int loggedActions(const std::string& action) const {
        const std::string log = const_cast<devicetest::SimulatedDevice&>(device).state().actionLog();
        int n = 0;
        for (std::size_t at = 0; (at = log.find("SupplyAction", at)) != std::string::npos; ++at) {
            const std::size_t end = log.find('\n', at);
            // The last line of the log may lack a newline; it is then taken up to the end of the
            // text.
            const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.find(action) != std::string::npos && line.find("K") != std::string::npos) ++n;
        }
        return n;
    }

    // Declared before the device so that the shortened times apply when the device is built and
    // last until after it is destroyed, as members go in reverse order.
    platform::TestClock::ScopedScale fast{0.05};  // 2 s pause → 0.1 s, 120 s limit → 6 s
    devicetest::SimulatedDevice device;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(Acknowledgement, YesIsSentForTheEventsSupplyAndTheVerdictReachesTheMainThread) {
    askQuestion("12", "36");
    auto ack = QzACfStateAcknowledgement::create(acfEvent(-1));
    ack->setDelegate(delegate);
    EXPECT_EQ(ack->currentSupplyState(), std::string(kDMSupplyStateCartridgeCounterfeitQuestionAcknowledge));
    ASSERT_TRUE(ack->setUserActionPressYES());
    EXPECT_EQ(ack->supplyIdentifier(), std::string("K"));
    // Counted without running the loop first, so the action must already be in the device's log
    // when the call returns. Only the verdict needs the main loop to turn.
    EXPECT_EQ(loggedActions("PressYes"), 1);
    ASSERT_TRUE(runMainUntil([&] { return !delegate->reports.empty(); }));
    EXPECT_EQ(delegate->reports, std::vector<int>{1});
    EXPECT_TRUE(delegate->onMain);
}

// The event still has an open status, but the device was given no pending acknowledgement. The
// answer is refused, and no watch may start for a verdict that cannot come.
TEST_F(Acknowledgement, NothingPendingOnThePrinterSendsNothing) {
    auto ack = QzACfStateAcknowledgement::create(acfEvent(0));
    ack->setDelegate(delegate);
    EXPECT_FALSE(ack->setUserActionPressYES());
    EXPECT_EQ(loggedActions("PressYes"), 0);
    EXPECT_EQ(ack->watchesStarted(), 0);
}

TEST_F(Acknowledgement, FinalStatusesAndAnUnknownColourAnswerNo) {
    // The question is pending on the device, so the refusals below come from the event's final
    // status or its colour and not from an idle printer.
    askQuestion("12", "36");
    for (int status : {3, 4, 5}) {
        auto ack = QzACfStateAcknowledgement::create(acfEvent(status));
        EXPECT_FALSE(ack->currentSupplyState());
        EXPECT_FALSE(ack->setUserActionPressYES());
        EXPECT_FALSE(ack->setUserActionPressNO());
        EXPECT_FALSE(ack->setUserActionPressCancel());
        EXPECT_FALSE(ack->setUserActionPressContinue());
        EXPECT_FALSE(ack->setUserActionPressOK());
    }
    EXPECT_FALSE(QzACfStateAcknowledgement::create(acfEvent(0, "Purple"))->setUserActionPressYES());
    EXPECT_EQ(loggedActions("Press"), 0);
}

// No acknowledgement is set on the device here, so the state comes from the event's status alone:
// 1 gives the counterfeit state and 2 the refilled one. A state kept from the first event would
// fail both checks.
TEST_F(Acknowledgement, ANewerEventDerivesTheStateAgain) {
    auto ack = QzACfStateAcknowledgement::create(acfEvent(0));
    ack->setAcfEvent(acfEvent(1));
    EXPECT_EQ(ack->currentSupplyState(), std::string(kDMSupplyStateCartridgeCounterfeitAcknowledge));
    ack->setAcfEvent(acfEvent(2));
    EXPECT_EQ(ack->currentSupplyState(), std::string(kDMSupplyStateCartridgeRefilledAcknowledge));
}

TEST_F(Acknowledgement, A37KeepsTheWatchReadingUntilAnotherValue) {
    askQuestion("12", "37");
    auto ack = QzACfStateAcknowledgement::create(acfEvent(-1));
    ack->setDelegate(delegate);
    ASSERT_TRUE(ack->setUserActionPressNO());
    // With the pause scaled to 0.1 s, this leaves room for several readings of 37 and stays well
    // below the 6 s limit, at which the watch would end.
    const auto until = platform::Clock::now() + std::chrono::milliseconds(500);
    runMainUntil([&] { return platform::Clock::now() > until; });
    EXPECT_TRUE(delegate->reports.empty());
    // Changes the value under the running watch; the next reading sees 35 and reports 2, with no
    // second answer needed.
    device.apply({"set", "Supplies/K/substate/1", "35"});
    ASSERT_TRUE(runMainUntil([&] { return !delegate->reports.empty(); }));
    EXPECT_EQ(delegate->reports, std::vector<int>{2});
}

TEST_F(Acknowledgement, CancelEndsAWatchOf37WithoutAReport) {
    askQuestion("12", "37");
    // Atomic because the log observer may run on the watch's thread while the main thread polls
    // the count.
    std::atomic<int> cancelled{0};
    MCACfSetLogObserverForTesting([&](const std::string& line) { cancelled += line == "Cancel pressed in the Positive response button"; });
    auto ack = QzACfStateAcknowledgement::create(acfEvent(-1));
    ack->setDelegate(delegate);
    ASSERT_TRUE(ack->setUserActionPressCancel());
    ASSERT_TRUE(runMainUntil([&] { return cancelled.load() == 1; }));
    // Keeps the main loop turning after the watch has logged its end, so a report wrongly queued
    // for the main thread would still arrive and be caught.
    runMainUntil([] { return false; }, 0.3);
    EXPECT_TRUE(delegate->reports.empty());
    MCACfSetLogObserverForTesting({});
}

TEST_F(Acknowledgement, AFreedDelegateIsNotCalledAndRepeatedAnswersDoNotRaceTheWatch) {
    askQuestion("12", "37");
    auto ack = QzACfStateAcknowledgement::create(acfEvent(-1));
    {
        // This block holds the test's only reference to the delegate, and 37 keeps the watch
        // reading when the block ends, so the delegate goes away before any verdict exists.
        auto view = std::make_shared<RecordingDelegate>();
        ack->setDelegate(view);
        ASSERT_TRUE(ack->setUserActionPressYES());
    }  // the view goes while its watch reads
    // The event alternates between no status and status 1 while the first watch may still be
    // reading. The results are ignored because it is the overlap that matters, not whether an
    // answer is accepted.
    for (int i = 0; i < 5; ++i) {
        ack->setAcfEvent(acfEvent(i % 2 ? 1 : -1));
        (void)ack->setUserActionPressYES();
        (void)ack->setUserActionPressOK();
    }
    // Gives the watches still reading a final value, so they try to report although the first
    // delegate is gone.
    device.apply({"set", "Supplies/K/substate/1", "36"});
    runMainUntil([] { return false; }, 1.0);
    // A later view gets the verdicts of watches still running; the freed one got nothing.
    ack.reset();
    // Lets work already queued for the main thread run after the acknowledgement object is
    // released. Nothing is compared at the end; the test passes by getting through this without a
    // crash or a reported race.
    runMainUntil([] { return false; }, 0.3);
}

}  // namespace
