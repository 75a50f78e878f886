// labels: gui
// The set-up guide against the simulated QX90 in the test process: the step machine, the
// priming wait and paper check, the alignment command, the cover walk, a lost device, the
// pacing of the poll, a short step table, the shipped table, and the screenshot at step 4.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12 and platform::Value's variant, inlined
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include "PrintPort.h"
#include "SimulatedDevice.h"
#include "WZTOrvaneSetupGuideAssistantTaskController.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTInfo.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTTransport.h"
#include "device-model/ADMStatus.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/Alert.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;
using Guide = WZTOrvaneSetupGuideAssistantTaskController;

namespace {

// Steps are numbered without padding, "SetupGuideStep0" to "SetupGuideStep11" for n = 12, and
// carry an empty picture name. The step machine only needs enough entries; the test that looks at
// texts and pictures builds its own table with two-digit names.
std::vector<platform::Dictionary> table(std::size_t n) {
    std::vector<platform::Dictionary> steps;
    for (std::size_t i = 0; i < n; ++i)
        steps.push_back(platform::Dictionary{{"instruction", "SetupGuideStep" + std::to_string(i)}, {"imageName", ""}});
    return steps;
}

// Every test gets its own simulated device, print port, assistant and guide. The guide is joined
// to an assistant that runs no task list, so a test presses the buttons by calling the workflow
// manager's blocks and plays a lost device through setDeviceConnected(). The member order matters:
// printPort is built from device.state(), so device has to be declared first and is destroyed
// after it.
class SetupGuide : public ::testing::Test {
protected:
    void SetUp() override {
        // The print port too: the assistant's connection check reaches the printer there.
        platform::Error error;
        // Port 0 lets the system pick a free port, so test processes running side by side don't
        // collide. The real number is known only after start(), which is why the URI is put
        // together below it.
        ASSERT_TRUE(printPort.start("127.0.0.1", 0, &error)) << error.localizedDescription();
        const std::string uri = "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&IPPort=" +
                                std::to_string(printPort.port()) + "&HTTPPort=" + std::to_string(device.httpPort());
        connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(uri));
        ASSERT_TRUE(connection);
        assistant = WZTAssistantController::create();
        guide = std::make_shared<Guide>();
        ASSERT_TRUE(guide->initWithPrinterConnection(connection));
        // The table goes in before the guide is joined and its view is made, so the first view
        // already works on twelve steps and not on the task configuration.
        guide->setGuideStepsForTesting(table(12));
        guide->joinAssistantWithController(assistant, nullptr);
        window = std::make_unique<QWidget>();
        (new QVBoxLayout(window.get()))->addWidget(guide->taskView());
        window->resize(560, 400);
        window->show();
        guide->taskDidBecameActive();
        assistant->assistantWorkflowManager()->stopMonitoringConnection();  // the test plays the monitor
    }
    void TearDown() override {
        // Resigning comes first because it stops the guide's monitoring and status provider while
        // the view and the port still exist. The window then takes the task view with it, as the
        // layout made the view its child.
        guide->taskWillResignActive();
        window.reset();
        printPort.stop();
    }
    // The answer is the block's own: 0 when the guide dealt with the press itself, 1 when the
    // assistant should move on past the guide. The go-back block answers in the same way.
    int pressContinue() { return assistant->assistantWorkflowManager()->continueBlock()(); }
    int pressGoBack() { return assistant->assistantWorkflowManager()->goBackBlock()(); }
    // Pushes every step in between, so the stack reads 0, 1, 2, 3, 4 after goTo(4) and going back
    // retraces it. It bypasses the continue block, so passing step 4 or 6 on the way neither
    // primes nor aligns. A target at or below the current step changes nothing.
    void goTo(std::size_t step) {
        while (guide->currentStep() < step) guide->pushStep(guide->currentStep() + 1);
    }
    // Counts occurrences in the device's action log. The search text leaves out the carriage
    // return that ends kAlignCommand, and the loop moves on by one character after a hit so that
    // the same hit isn't found twice.
    int alignCommands() {
        const std::string log = device.state().actionLog();
        int n = 0;
        for (std::size_t at = 0; (at = log.find("_PCMDE 0X37", at)) != std::string::npos; ++at) ++n;
        return n;
    }
    devicetest::SimulatedDevice device;
    simprinter::PrintPort printPort{device.state(), std::filesystem::temp_directory_path().string()};
    std::shared_ptr<WZTTransport> connection;
    std::shared_ptr<WZTAssistantController> assistant;
    std::shared_ptr<Guide> guide;
    std::unique_ptr<QWidget> window;
};

TEST_F(SetupGuide, ContinueAndGoBackMoveThroughTheStack) {
    QSignalSpy changes(guide.get(), &Guide::currentStepChanged);
    EXPECT_EQ(guide->currentStep(), 0u);
    EXPECT_EQ(pressContinue(), 0);
    EXPECT_EQ(guide->currentStep(), 1u);
    EXPECT_EQ(pressGoBack(), 0);
    EXPECT_EQ(guide->currentStep(), 0u);
    EXPECT_EQ(pressGoBack(), 1);  // the assistant goes back past the guide
    // One signal for 0 to 1 and one for 1 to 0. The go-back refused at step 0 must not signal,
    // since the step didn't change.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(guide->stepsCount(), 12u);
}

TEST_F(SetupGuide, NotConnectedStaysAndStepElevenHandsBack) {
    goTo(2);
    guide->setDeviceConnected(false);
    // The answer is 0 although nothing moves: a 1 would send the assistant past the guide while
    // the device is away.
    EXPECT_EQ(pressContinue(), 0);
    EXPECT_EQ(guide->currentStep(), 2u);
    guide->setDeviceConnected(true);
    goTo(11);
    // Step 11 is the last one the guide uses, so the press is handed to the assistant and the
    // stack keeps 11 on top.
    EXPECT_EQ(pressContinue(), 1);
    EXPECT_EQ(guide->currentStep(), 11u);
}

TEST_F(SetupGuide, PrimingEndedWithPaperGoesToSixAndAlignsAtSix) {
    // With a scale of 0.1 the poll interval of 0.5 s takes 0.05 s and the settling delay of 1 s
    // takes 0.1 s.
    platform::TestClock::ScopedScale scale(0.1);
    // 1021 is kPrimingEndedState. It is set before the press so that the poll can end by itself,
    // without a cancel.
    device.apply({"set", "Device/deviceStates/0", "1021"});
    goTo(4);
    EXPECT_EQ(pressContinue(), 0);
    // The press returns while the priming is still being waited for, so the sheet must be up and
    // the continue button off until the result arrives on the main queue.
    EXPECT_TRUE(guide->isProgressShown());
    EXPECT_FALSE(assistant->assistantWorkflowManager()->isContinueButtonEnabled());
    ASSERT_TRUE(waitUntil([&] { return guide->currentStep() == 6u; }, 10));
    EXPECT_FALSE(guide->isProgressShown());
    EXPECT_TRUE(assistant->assistantWorkflowManager()->isContinueButtonEnabled());
    // Arriving at step 6 sends nothing yet; the alignment belongs to the press that leaves it. The
    // step is 7 as soon as that press returns, while the command reaches the log later and has to
    // be waited for.
    EXPECT_EQ(alignCommands(), 0);
    EXPECT_EQ(pressContinue(), 0);
    EXPECT_EQ(guide->currentStep(), 7u);
    ASSERT_TRUE(waitUntil([&] { return alignCommands() == 1; }, 10)) << device.state().actionLog();
}

TEST_F(SetupGuide, NoPaperGoesToEightAndAligns) {
    platform::TestClock::ScopedScale scale(0.1);
    // The simulator's state list holds one entry: out of paper; the wait ends by the sheet's Cancel.
    device.apply({"set", "Device/deviceStates/0", "9"});
    goTo(4);
    pressContinue();
    spinFor(0.2);
    // State 9 never becomes 1021, so only the cancel ends this wait. The paper check that follows
    // finds the device out of paper and leads to step 8 instead of 6, and here the alignment goes
    // out without another press.
    guide->progressSheetDidEnd(kWZTProgressCancelledReturnCode);
    ASSERT_TRUE(waitUntil([&] { return guide->currentStep() == 8u; }, 10));
    ASSERT_TRUE(waitUntil([&] { return alignCommands() == 1; }, 10)) << device.state().actionLog();
}

TEST_F(SetupGuide, ThePollIsPacedAndALostDeviceLeavesTheStep) {
    platform::TestClock::ScopedScale scale(0.1);  // priming never ends here
    goTo(4);
    pressContinue();
    spinFor(1.0);  // 10 s scaled
    guide->setDeviceConnected(false);
    ASSERT_TRUE(waitUntil([&] { return !guide->isProgressShown(); }, 10));
    EXPECT_GE(guide->primingQueries(), 2);
    // Ten scaled seconds at one query per 0.5 s give 20, plus one at the start makes 21. The lower
    // limit is loose so that a slow machine still passes, while a poll without pacing would go far
    // over the upper one.
    EXPECT_LE(guide->primingQueries(), 21);
    // A lost device ends the wait without the paper check, so the guide goes to neither 6 nor 8
    // and the user can press continue again.
    EXPECT_EQ(guide->currentStep(), 4u);
    EXPECT_TRUE(assistant->assistantWorkflowManager()->isContinueButtonEnabled());
}

TEST_F(SetupGuide, ASimulatorGoingOfflineDuringPrimingReachesTheAssistantsSheet) {
    platform::TestClock::ScopedScale scale(0.05);  // the monitor checks every 0.1 s
    // The guide as the one step of a running assistant, which monitors the connection.
    guide->taskWillResignActive();
    // A second assistant with its own guide uses the fixture's connection, this time with the real
    // monitor running. The fixture's guide has resigned above and does so again in TearDown, so
    // resigning has to bear being repeated.
    auto running = WZTAssistantController::create();
    auto step = std::make_shared<Guide>();
    ASSERT_TRUE(step->initWithPrinterConnection(connection));
    step->setGuideStepsForTesting(table(12));
    ASSERT_TRUE(running->launchAssistantWithPrinterConnection(connection, {}, {step}));
    ASSERT_EQ(running->currentTask(), step);
    while (step->currentStep() < 4) step->pushStep(step->currentStep() + 1);
    running->continueToNext();
    spinFor(0.3);
    ASSERT_TRUE(step->isProgressShown());
    device.apply({"offline", "on"});
    // Lost: the guide's sheet goes, the poll ends, and replyToConnectionLost(1) lets the
    // assistant show its own sheet; the step stays.
    ASSERT_TRUE(waitUntil([&] { return running->connectionLostAlert() != nullptr; }, 15));
    EXPECT_FALSE(step->isDeviceConnected());
    EXPECT_FALSE(step->isProgressShown());
    EXPECT_EQ(step->currentStep(), 4u);
    device.apply({"offline", "off"});
    // Nothing in this test sets the flag by hand: it must come back through the running
    // assistant's monitoring once the device answers again.
    ASSERT_TRUE(waitUntil([&] { return step->isDeviceConnected(); }, 15));
    running->cancel();
    spinFor(0.1);
}

TEST_F(SetupGuide, CancellingThePrimingSheetOnlyEndsTheWait) {
    platform::TestClock::ScopedScale scale(0.1);
    goTo(4);
    pressContinue();
    spinFor(0.2);
    guide->progressSheetDidEnd(kWZTProgressCancelledReturnCode);
    // The device reports neither the end of priming nor missing paper, so the cancel leads on to
    // step 6 and not back to 4.
    ASSERT_TRUE(waitUntil([&] { return guide->currentStep() == 6u; }, 10));  // paper check and step change follow
}

TEST_F(SetupGuide, CoversTheADFCoverDoesNotCountAnotherOpenOneAlerts) {
    // State 1 means open. The ADF cover stays open for the whole test, so both arrivals at step 10
    // happen in spite of it.
    device.apply({"add", "Covers/ADF", "name=ADF cover", "state=1"});
    goTo(9);
    EXPECT_EQ(pressContinue(), 0);
    ASSERT_TRUE(waitUntil([&] { return guide->currentStep() == 10u; }, 10));

    guide->goBackward();
    ASSERT_EQ(guide->currentStep(), 9u);
    device.apply({"set", "Covers/TopCover/state", "1"});
    // The guide reads the connection's snapshot: act only once it shows the cover's new state.
    auto anotherCoverOpen = [&] {
        auto covers = std::dynamic_pointer_cast<ADMCoversStatus>(connection->statusInterfaceForProtocol("ADMCoversStatus"));
        // Missing or unread status counts as no other cover open, so the wait for the opened cover
        // goes on until a real reading shows it.
        if (!covers || !covers->waitForStatus()) return false;
        for (const auto& id : covers->coversIdentifiers())
            if (covers->coverStateForIdentifier(id) == 1 && covers->coverNameForIdentifier(id) != kDMADFCoverName) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(anotherCoverOpen, 10));
    pressContinue();
    // Looked for afresh each pass once the progress sheet is gone: a dialog seen earlier (the
    // progress sheet with its Cancel) may be deleted by then.
    QPointer<QDialog> alert;
    // The alert is told from other dialogs by being visible and having a button. The QPointer
    // turns null if the dialog is deleted, so the click further down can't reach a dead one.
    ASSERT_TRUE(waitUntil([&] {
        alert = nullptr;
        if (guide->isProgressShown()) return false;
        for (auto* d : window->findChildren<QDialog*>())
            if (d->isVisible() && d->findChild<QPushButton*>()) alert = d;
        return alert != nullptr;
    }, 10));
    ASSERT_TRUE(alert);
    // Closing the cover and dismissing the alert runs the check again.
    device.apply({"set", "Covers/TopCover/state", "0"});
    ASSERT_TRUE(waitUntil([&] { return !anotherCoverOpen(); }, 10));
    alert->findChild<QPushButton*>()->click();
    ASSERT_TRUE(waitUntil([&] { return guide->currentStep() == 10u; }, 10));
}

TEST_F(SetupGuide, AShortTableMovesPast) {
    // Eleven is one short of kRequiredSteps, the nearest table that must be refused. The continue
    // block then answers 1, so the assistant isn't held up by a guide with nothing to show.
    guide->setGuideStepsForTesting(table(11));
    EXPECT_FALSE(guide->hasUsableSteps());
    EXPECT_EQ(pressContinue(), 1);
    EXPECT_EQ(guide->currentStep(), 0u);
    EXPECT_TRUE(guide->currentStepDescription().isEmpty());
}

TEST_F(SetupGuide, ScreenshotOfThePrimingSheet) {
    std::vector<platform::Dictionary> shipped;
    for (int i = 0; i < 12; ++i) {
        // Two digits and the terminating null just fit, as i stays below 12. Step 4 becomes "04",
        // which gives the picture name SetupStep04 expected below.
        char n[3];
        std::snprintf(n, sizeof n, "%02d", i);
        shipped.push_back(platform::Dictionary{{"instruction", std::string("SetupGuideStep") + n},
                                               {"imageName", std::string("SetupStep") + n}});
    }
    guide->setGuideStepsForTesting(shipped);
    goTo(4);
    EXPECT_FALSE(guide->currentStepDescription().isEmpty());
    EXPECT_TRUE(guide->currentStepImagePath().endsWith("StepImages/SetupStep04.png"));
    pressContinue();
    ASSERT_TRUE(waitUntil([&] { return guide->progressSheet() && guide->progressSheet()->isVisible(); }));
    // Visible doesn't yet mean painted; serving events for a moment lets the sheet draw before the
    // picture is taken.
    spinFor(0.1);
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(window.get(), "docs/images/setup-guide-priming.png"));
    // This device never reports the end of priming, so the test ends the poll by playing a lost
    // device before the fixture is torn down.
    guide->setDeviceConnected(false);
    ASSERT_TRUE(waitUntil([&] { return !guide->isProgressShown(); }, 10));
}

TEST(SetupGuideData, TheShippedTableHasTwelveStepsWithTextsAndPictures) {
    const auto location = pluginLocationForTaskWithName("OrvaneSetupGuideAssistant");
    ASSERT_TRUE(location);
    auto bundle = platform::Bundle::open(*location);
    ASSERT_TRUE(bundle);
    auto usb = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("usb://Orvane/QX90?serial=SN1"));
    ASSERT_TRUE(usb);
    auto config = WZTConfigForBundle(bundle, usb);
    ASSERT_TRUE(config);
    const auto steps = config->allInfos();
    ASSERT_EQ(steps.size(), 12u);
    for (const auto& s : steps) {
        const auto p = s->properties();
        const std::string key = p.find("instruction")->stringOr();
        // A text equal to its key is taken as missing from the string table.
        EXPECT_NE(bundle->localizedString(key, "Localizable"), key);
        EXPECT_TRUE(std::filesystem::exists(bundle->resourcesPath() + "/StepImages/" + p.find("imageName")->stringOr() + ".png"));
    }
}

// The timer fires only while this thread's event loop is served, so three ticks, about 60 ms,
// prove that the wait runs the loop and doesn't just block. The second call checks that a
// condition already true lets it return.
TEST(SetupGuideRunUntil, ServesTheLoopUntilDone) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    com_orvane_runUntil([&] { return ticks >= 3; });
    EXPECT_GE(ticks, 3);
    com_orvane_runUntil([] { return true; });
}

}  // namespace
