// labels: gui
// The set-up assistant against step plug-ins loaded RTLD_LOCAL from a test folder: buttons and
// block answers, applicability, modes, joining and leaving, the close notice, termination,
// postponed options and the connection watched against the simulated QX90.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

#include "PrintPort.h"
#include "SimulatedDevice.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantNavigationProgressPanel.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTPostponedSetupOptions.h"
#include "common-lib/WZTTaskController.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

using platform::gui::testing::waitUntil;

namespace {

constexpr const char* A = "WZTTestStepA";
constexpr const char* B = "WZTTestStepB";
constexpr const char* C = "WZTTestStepC";
constexpr const char* Group = "WZTTestStepGroup";
constexpr const char* Search = "WZTTestStepSearch";

// Builds the array of string values in which the launch options carry lists of step names.
platform::Value strings(const std::vector<std::string>& items) {
    platform::Array array;
    for (const auto& item : items) array.emplace_back(item);
    return platform::Value(std::move(array));
}

// A key that is absent gives an empty string, so an event without a detail can still be logged.
std::string field(const platform::Dictionary& info, std::string_view key) {
    const auto* value = info.find(key);
    return value ? value->stringOr() : std::string();
}

// One entry of the log, in the order the steps posted them: which step, what happened to it and an
// optional detail.
struct Event {
    std::string step, event, detail;
};

// The tests and the step plug-ins share no symbols, so they talk through notifications:
// WZTTestStepEvent comes in and fills log, and WZTTestStepReply goes out through reply(). Close
// notices are gathered the same way. The steps read their behaviour for a test from the Test...
// launch options.
class Assistant : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the first launch, since a step name is only found among installed or
        // allowed plug-ins.
        platform::Bundle::allowCodeFolder(COMMONLIB_ASSISTANT_TEST_PLUGINS);
        events_ = platform::NotificationCenter::defaultCenter().addObserver(
            "WZTTestStepEvent", nullptr, [this](const platform::Notification& n) {
                log.push_back({field(n.userInfo, "step"), field(n.userInfo, "event"), field(n.userInfo, "detail")});
            });
        closed_ = platform::NotificationCenter::defaultCenter().addObserver(
            kWZTAssistantControllerDidCloseNotification, nullptr, [this](const platform::Notification& n) {
                const auto* status = n.userInfo.find(kWZTAssistantControllerLaunchedStatusKey);
                // A notice without an integer status is kept as -1 instead of being dropped, so
                // the number of notices stays right.
                closeNotices.push_back(status && status->isInteger() ? status->toInt() : -1);
                closeSender = n.sender;
            });
    }
    void TearDown() override {
        // A test that stopped halfway may leave its assistant running, and a running one makes the
        // next launch fail. The observers are members, so they still listen during this cancel.
        if (assistant && assistant->isRunning()) assistant->cancel();
        assistant.reset();
    }

    // Mode 3 with the named steps; extra options for the steps.
    bool launch(const std::vector<std::string>& steps, platform::Dictionary options = {},
                std::shared_ptr<WZTTransport> connection = nullptr) {
        options.set(std::string(kWZTLaunchOptionTaskControllersKey), strings(steps));
        return launchWith(std::move(options), std::move(connection));
    }
    bool launchWith(platform::Dictionary options, std::shared_ptr<WZTTransport> connection = nullptr) {
        // Each launch gets a new controller, and the assignment lets go of the previous one. A
        // test that launches twice therefore has to cancel the first run beforehand.
        assistant = WZTAssistantController::create();
        return assistant->launchAssistantWithPrinterConnection(std::move(connection), options);
    }
    std::string current() const {
        const auto task = assistant->currentTask();
        return task ? task->taskName() : std::string("(none)");
    }
    int count(const std::string& step, const std::string& event) const {
        int n = 0;
        // The comparison counts as 0 or 1, so n is the number of log entries that match both step
        // and event.
        for (const auto& e : log) n += e.step == step && e.event == event;
        return n;
    }
    std::vector<std::string> eventsOf(const std::string& step) const {
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.step == step) out.push_back(e.event);
        return out;
    }
    // Answers an applicability request that a step listed under TestSlowSteps has left open.
    // Without a reason the step counts as applicable and is shown.
    void reply(const std::string& step, const char* reason = nullptr) {
        platform::Dictionary info{{"step", step}};
        if (reason) info.set("reason", std::string(reason));
        platform::NotificationCenter::defaultCenter().post("WZTTestStepReply", nullptr, std::move(info));
    }

    std::shared_ptr<WZTAssistantController> assistant;
    std::vector<Event> log;
    std::vector<long long> closeNotices;
    // Kept only to be compared with the controller's address.
    const void* closeSender = nullptr;

private:
    platform::NotificationCenter::Observer events_, closed_;
};

// What a case does on the assistant, with the counter of cancel blocks run.
struct Press {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> groups;  // steps that expand into three sub-steps
    std::function<void(WZTAssistantController&, int& cancelRuns)> act;
    std::string expectedStep;  // "(none)" once closed
    // What lastAssistantAction() gives afterwards: in this table 0 follows a continue, 1 a go
    // back, 2 a skip and 3 a cancel.
    int expectedAction;
    int expectedCancelRuns;
    long long expectedCloseStatus;  // -1: still running
};

}  // namespace

TEST_F(Assistant, ButtonsAndBlockAnswersMoveAsTheCurrentStepSays) {
    using W = WZTAssistantController;
    auto wf = [](W& a) { return a.assistantWorkflowManager(); };
    // The block keeps a reference to the counter of the round, so it may run long after act has
    // returned, as long as the round lasts.
    auto counting = [](int& runs) { return [&runs] { ++runs; }; };
    const std::vector<Press> cases = {
        {"continue without a block moves on", {A, B, C}, {}, [](W& a, int&) { a.continueToNext(); }, B, 0, 0, -1},
        {"continue 0 stays", {A, B, C}, {},
         [&](W& a, int&) {
             wf(a)->setContinueBlock([] { return 0; });
             a.continueToNext();
         }, A, 0, 0, -1},
        {"continue 1 moves on", {A, B, C}, {},
         [&](W& a, int&) {
             wf(a)->setContinueBlock([] { return 1; });
             a.continueToNext();
         }, B, 0, 0, -1},
        {"continue -1 passes the rest of the expanded step", {Group, C}, {Group},
         [&](W& a, int&) {
             // The group stands at its first sub-step, .1. The answer -1 passes over .2 and .3 and
             // lands on C, where 1 would have led to .2.
             wf(a)->setContinueBlock([] { return -1; });
             a.continueToNext();
         }, C, 0, 0, -1},
        {"continue -1 on a step of its own is the next step", {A, B, C}, {},
         [&](W& a, int&) {
             // A has no sub-steps left to pass over, so -1 comes to the same as 1 here.
             wf(a)->setContinueBlock([] { return -1; });
             a.continueToNext();
         }, B, 0, 0, -1},
        {"continue 1 inside an expanded step is its next sub-step", {Group, C}, {Group},
         [&](W& a, int&) {
             wf(a)->setContinueBlock([] { return 1; });
             a.continueToNext();
         }, std::string(Group) + ".2", 0, 0, -1},
        {"go back 0 stays", {A, B, C}, {},
         [&](W& a, int& runs) {
             // This cancel block belongs to A. B then refuses to go back, so A is not returned to
             // and the counter stays at 0, yet the action is still recorded as 1.
             wf(a)->setCancelBlock(counting(runs));
             a.continueToNext();
             wf(a)->setGoBackBlock([] { return 0; });
             a.goBack();
         }, B, 1, 0, -1},
        {"go back 1 goes back and runs the cancel block left there once", {A, B, C}, {},
         [&](W& a, int& runs) {
             // A keeps its cancel block when it is left forwards, and the block runs on the return
             // from B, which makes the counter 1. The second trip to B and back finds it used up,
             // so the counter is still 1.
             wf(a)->setCancelBlock(counting(runs));
             a.continueToNext();
             wf(a)->setGoBackBlock([] { return 1; });
             a.goBack();
             a.continueToNext();  // A set no block again: nothing left to run
             a.goBack();
         }, A, 1, 1, -1},
        {"go back without a block goes back", {A, B, C}, {},
         [&](W& a, int&) {
             a.continueToNext();
             a.continueToNext();
             a.goBack();
         }, B, 1, 0, -1},
        {"go back on the first step stays", {A, B, C}, {}, [](W& a, int&) { a.goBack(); }, A, 0, 0, -1},
        {"skip moves on without the continue block", {A, B, C}, {},
         [&](W& a, int&) {
             // Would hold the user on A if it were asked; arriving at B shows that skip does not
             // ask it.
             wf(a)->setContinueBlock([] { return 0; });
             a.skip();
         }, B, 2, 0, -1},
        {"forced continue runs the continue block with Continue disabled", {Group, C}, {Group},
         [&](W& a, int&) {
             // Forcing passes by the disabled button but not by the block: its -1 still decides,
             // and leads from the first sub-step to C.
             wf(a)->setContinueButtonEnabled(false);
             wf(a)->setContinueBlock([] { return -1; });
             wf(a)->forceContinueToNextStep();
         }, C, 0, 0, -1},
        {"forced skip with Skip hidden", {A, B, C}, {},
         [&](W& a, int&) {
             wf(a)->setSkipButtonHidden(true);
             wf(a)->forceSkipCurrentStep();
         }, B, 2, 0, -1},
        {"cancel runs the current cancel block and closes", {A, B, C}, {},
         [&](W& a, int& runs) {
             a.continueToNext();
             // Set after the move, so it belongs to B, the step on show when the assistant is
             // cancelled.
             wf(a)->setCancelBlock(counting(runs));
             a.cancel();
         }, "(none)", 3, 1, WZTAssistantLaunchedStatusCancelled},
        {"continue past the last step finishes", {A, B}, {},
         [](W& a, int&) {
             a.continueToNext();
             a.continueToNext();
         }, "(none)", 0, 0, WZTAssistantLaunchedStatusFinished},
        {"finishing after a step asked for a task", {A}, {},
         [](W& a, int&) {
             // Noted while the step is still current; it changes the status of the later finish
             // from Finished to FinishedOpeningTask.
             a.noteStepOpensTaskAfterClose();
             a.continueToNext();
         }, "(none)", 0, 0, WZTAssistantLaunchedStatusFinishedOpeningTask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Cases that end with the assistant still running cancel it below, which posts a notice of
        // its own. Clearing keeps that one out of the next case.
        closeNotices.clear();
        platform::Dictionary options;
        if (!c.groups.empty()) options.set("TestGroupSteps", strings(c.groups));
        ASSERT_TRUE(launch(c.steps, options));
        int cancelRuns = 0;
        c.act(*assistant, cancelRuns);
        EXPECT_EQ(current(), c.expectedStep);
        EXPECT_EQ(assistant->lastAssistantAction(), c.expectedAction);
        EXPECT_EQ(cancelRuns, c.expectedCancelRuns);
        if (c.expectedCloseStatus < 0) {
            EXPECT_TRUE(assistant->isRunning());
            EXPECT_TRUE(closeNotices.empty());
            // Only one assistant can run at a time, so the next case could not launch without
            // this.
            assistant->cancel();
        } else {
            EXPECT_FALSE(assistant->isRunning());
            EXPECT_EQ(assistant->assistantMode(), 0);
            // Comparing the whole list also shows that the close was announced once and not twice.
            EXPECT_EQ(closeNotices, std::vector<long long>{c.expectedCloseStatus});
            EXPECT_EQ(closeSender, assistant.get());
        }
        // Let go while cancelRuns still exists, because the blocks set by the case refer to it.
        assistant.reset();
    }
}

TEST_F(Assistant, StepsJoinAreToldAroundTheirViewAndLeaveOnClose) {
    ASSERT_TRUE(launch({A, Group}, platform::Dictionary{{"TestGroupSteps", strings({Group})}}));
    EXPECT_EQ(assistant->assistantMode(), WZTAssistantModeTaskControllers);
    // A and the three sub-steps make 4: the group is replaced by what it expands into and is not
    // counted itself.
    ASSERT_EQ(assistant->stepCount(), 4u);
    // The contents list shows every step, sub-steps included.
    ASSERT_EQ(assistant->contentsList()->count(), 4);
    EXPECT_EQ(assistant->contentsList()->item(3)->text().toStdString(), std::string(Group) + ".3");
    // The step joins and is asked whether it applies before it is told anything about its view.
    EXPECT_EQ(eventsOf(A), (std::vector<std::string>{"join", "applicability", "willBecomeActive", "didBecomeActive"}));
    // The expanded step reports its sub-steps as they are made.
    EXPECT_EQ(count(Group, "join"), 1);
    // One report of progress for each sub-step made, then a single one when the expansion is
    // complete.
    EXPECT_EQ(count(Group, "subtaskProgress"), 3);
    EXPECT_EQ(count(Group, "subtaskComplete"), 1);
    EXPECT_EQ(count(std::string(Group) + ".2", "join"), 1);

    assistant->continueToNext();
    // A resigns while the action is already the forward one.
    EXPECT_EQ(eventsOf(A).back(), "willResignActive");
    // The last two entries belong to the new step becoming active, so A's resignation is the third
    // from the end. Its detail is the action at that moment, 0 for continue.
    EXPECT_EQ(log[log.size() - 3].detail, "0");
    EXPECT_EQ(current(), std::string(Group) + ".1");
    EXPECT_TRUE(assistant->window()->isVisible());
    EXPECT_TRUE(assistant->goBackButton()->isEnabled());
    EXPECT_FALSE(assistant->skipButton()->isVisible());
    assistant->assistantWorkflowManager()->setSkipButtonHidden(false);
    assistant->assistantWorkflowManager()->setSkipButtonEnabled(true);
    // isVisibleTo() asks whether the button would show along with its window, so the answer does
    // not hang on the window itself being on screen.
    EXPECT_TRUE(assistant->skipButton()->isVisibleTo(assistant->window()));
    EXPECT_TRUE(assistant->skipButton()->isEnabled());
    assistant->assistantWorkflowManager()->setGoBackButtonEnabled(false);
    EXPECT_FALSE(assistant->goBackButton()->isEnabled());
    // The button titles come from the library's table.
    EXPECT_EQ(assistant->continueButton()->text().toStdString(), "Continue");
    EXPECT_EQ(assistant->goBackButton()->text().toStdString(), "Go Back");

    assistant->cancelButton()->click();
    // The group has no view of its own, .1 was on show and .3 was never reached, but all of them
    // joined, and whatever joined is told to leave once.
    for (const std::string& step : {std::string(A), std::string(Group), std::string(Group) + ".1", std::string(Group) + ".3"})
        EXPECT_EQ(count(step, "leave"), 1) << step;
    EXPECT_EQ(count(std::string(Group) + ".1", "willResignActive"), 1);
    EXPECT_FALSE(assistant->window()->isVisible());
}

TEST_F(Assistant, InapplicableStepsAreSkippedAndModeThreeRunsOnlyTheGivenTasks) {
    struct Case {
        const char* name;
        platform::Dictionary options;
        std::vector<std::string> expectedShown;
        int expectedMode;
    };
    // Makes the named plug-in play the search step. The key that carries the names then picks the
    // mode: task controllers give mode 3, action arguments mode 1.
    platform::Dictionary searchFirst{{"TestSearchSteps", strings({Search})}};
    platform::Dictionary mode3 = searchFirst;
    mode3.set(std::string(kWZTLaunchOptionTaskControllersKey), strings({Search, A}));
    platform::Dictionary mode1 = searchFirst;
    mode1.set(std::string(kWZTLaunchOptionActionArgumentsKey), strings({Search}));
    platform::Dictionary mode1HW = searchFirst;
    // No connection is passed, so there is no device for HWGuideAssistant to work on, and the run
    // comes down to the search step, shown once.
    mode1HW.set(std::string(kWZTLaunchOptionActionArgumentsKey), strings({"HWGuideAssistant", Search}));
    platform::Dictionary skipB{{"TestInapplicableSteps", strings({B})}};
    skipB.set(std::string(kWZTLaunchOptionTaskControllersKey), strings({A, B, C}));
    platform::Dictionary skipFirst{{"TestInapplicableSteps", strings({A})}};
    skipFirst.set(std::string(kWZTLaunchOptionTaskControllersKey), strings({A, B}));
    const std::vector<Case> cases = {
        {"a step with a reason is skipped", skipB, {A, C}, 3},
        {"an inapplicable first step", skipFirst, {B}, 3},
        {"the search step answers unsupported mode in mode 3", mode3, {A}, 3},
        {"the search plug-in named in mode 1", mode1, {Search}, 1},
        {"HWGuideAssistant without a device is the search", mode1HW, {Search}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(launchWith(c.options));
        EXPECT_EQ(assistant->assistantMode(), c.expectedMode);
        std::vector<std::string> shown;
        // Ends because continuing past the last applicable step closes the assistant. With B
        // inapplicable the rounds note A, then C, and the next continue finishes.
        while (assistant->isRunning()) {
            shown.push_back(current());
            assistant->continueToNext();
        }
        EXPECT_EQ(shown, c.expectedShown);
        assistant.reset();
    }
}

TEST_F(Assistant, WaitingForApplicabilityShowsTheNavigationPanelAndCancelReachesTheStep) {
    // B leaves its applicability open until reply() is called, which keeps the move from A to B
    // waiting as long as the test needs.
    ASSERT_TRUE(launch({A, B}, platform::Dictionary{{"TestSlowSteps", strings({B})}}));
    assistant->continueToNext();
    EXPECT_TRUE(assistant->isWaitingForApplicability());
    // A stays current until the answer is in, so there is still a step to return to if the wait is
    // cancelled.
    EXPECT_EQ(current(), A);
    auto* panel = assistant->navigationProgressPanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->title().toStdString(), "Checking WZTTestStepB");
    EXPECT_FALSE(assistant->continueButton()->isVisibleTo(assistant->window()));

    // The panel's Cancel: the request is cancelled, the user stays; a late answer is dropped.
    panel->cancelButton()->click();
    // The second click finds no request left to cancel, so the step is told once.
    panel->cancelButton()->click();
    EXPECT_EQ(count(B, "cancelApplicability"), 1);
    EXPECT_FALSE(assistant->isWaitingForApplicability());
    EXPECT_FALSE(panel->isRunning());
    EXPECT_EQ(current(), A);
    EXPECT_TRUE(assistant->continueButton()->isEnabled());
    // Answers the request that was just cancelled. Were it still heeded, it would carry the user
    // off to B after they had chosen to stay.
    reply(B);
    EXPECT_EQ(current(), A);

    // Asked again, the answer shows it.
    assistant->continueToNext();
    reply(B);
    EXPECT_EQ(current(), B);
    EXPECT_FALSE(panel->isRunning());

    // The assistant's Cancel while waiting reaches the step too.
    assistant->goBack();
    EXPECT_EQ(current(), A);
    // B is asked anew on each move towards it: the answer it gave a moment ago is not reused, so
    // the assistant waits again.
    assistant->continueToNext();
    ASSERT_TRUE(assistant->isWaitingForApplicability());
    assistant->cancel();
    // One from the panel's Cancel further up and one from the assistant's own.
    EXPECT_EQ(count(B, "cancelApplicability"), 2);
    EXPECT_EQ(closeNotices, std::vector<long long>{WZTAssistantLaunchedStatusCancelled});
}

TEST_F(Assistant, NavigationProgressPanelCallsItsCancelHandlerOnce) {
    ASSERT_TRUE(launch({A}));
    int cancels = 0;
    assistant->startNavigationProgressPanelWithTitle("Searching", [&] { ++cancels; });
    EXPECT_TRUE(assistant->isNavigationProgressPanelShown());
    // The panel takes the place of the buttons while it is shown; stopping it below brings
    // Continue back, enabled.
    EXPECT_FALSE(assistant->continueButton()->isVisibleTo(assistant->window()));
    assistant->navigationProgressPanel()->cancelButton()->click();
    assistant->navigationProgressPanel()->cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    assistant->stopNavigationProgressPanel();
    EXPECT_FALSE(assistant->isNavigationProgressPanelShown());
    EXPECT_TRUE(assistant->continueButton()->isVisibleTo(assistant->window()));
    EXPECT_TRUE(assistant->continueButton()->isEnabled());
}

TEST_F(Assistant, OneAssistantAtATimeAndNoneWithoutSteps) {
    ASSERT_TRUE(launch({A}));
    auto second = WZTAssistantController::create();
    platform::Dictionary options{{std::string(kWZTLaunchOptionTaskControllersKey), strings({B})}};
    // Refused because another controller is running. The refused one stays at mode 0 and leaves
    // the running one as it was.
    EXPECT_FALSE(second->launchAssistantWithPrinterConnection(nullptr, options));
    EXPECT_EQ(second->assistantMode(), 0);
    // The running controller refuses a second launch on itself too, and keeps going with its first
    // steps.
    EXPECT_FALSE(assistant->launchAssistantWithPrinterConnection(nullptr, options));
    EXPECT_EQ(WZTAssistantController::runningAssistant(), assistant);
    assistant->cancel();
    EXPECT_EQ(WZTAssistantController::runningAssistant(), nullptr);

    // Names are plain names of installed or allowed plug-ins; nothing else makes a step.
    for (const std::vector<std::string>& names :
         std::vector<std::vector<std::string>>{{}, {"NoSuchTask"}, {"../WZTTestStepA"}, {"/tmp/WZTTestStepA"}, {""}}) {
        // An empty list, an unknown name, two paths and an empty name in turn. The paths end in
        // the name of a real plug-in, so it is their form that is refused.
        EXPECT_FALSE(launch(names)) << (names.empty() ? "(none)" : names[0]);
        EXPECT_EQ(assistant->assistantMode(), 0);
        // A launch that fails must not stay registered as the running assistant, or it would block
        // the ones after it.
        EXPECT_EQ(WZTAssistantController::runningAssistant(), nullptr);
    }
    // Entries that are not names make no step either.
    platform::Array numbers{platform::Value(7), platform::Value(true)};
    EXPECT_FALSE(launchWith(platform::Dictionary{{std::string(kWZTLaunchOptionTaskControllersKey),
                                                  platform::Value(std::move(numbers))}}));
    // Only the one assistant that ran posted its close notice.
    EXPECT_EQ(closeNotices, std::vector<long long>{WZTAssistantLaunchedStatusCancelled});
}

TEST_F(Assistant, TerminationCancelsWhileTheStepIsBusyElseClosesTheAssistant) {
    ASSERT_TRUE(launch({A, B}, platform::Dictionary{{"TestBusySteps", strings({A})}}));
    // The busy step A refuses, so the program has to stay and the assistant remains open.
    EXPECT_EQ(assistant->performTerminateAssistant(), 0);  // cancel
    EXPECT_TRUE(assistant->isRunning());
    // B is not listed as busy, so the same question now gets 1 and the assistant closes as
    // cancelled.
    assistant->continueToNext();
    EXPECT_EQ(assistant->performTerminateAssistant(), 1);  // now
    EXPECT_FALSE(assistant->isRunning());
    EXPECT_EQ(closeNotices, std::vector<long long>{WZTAssistantLaunchedStatusCancelled});
}

TEST_F(Assistant, DiscoverableModelNamesComeFromTheOptions) {
    ASSERT_TRUE(launch({A}));
    EXPECT_TRUE(assistant->discoverableDeviceModelNames().empty());
    // The first run has to end before the second launch, which would otherwise be refused.
    assistant->cancel();
    ASSERT_TRUE(launch({A}, platform::Dictionary{{std::string(kWZTLaunchOptionDiscoverableDeviceModelNamesKey),
                                                  strings({"QX90", "QX80"})}}));
    EXPECT_EQ(assistant->discoverableDeviceModelNames(), (std::vector<std::string>{"QX90", "QX80"}));
    // The cache the steps share.
    auto connection = std::make_shared<int>(5);
    assistant->setCachedObject(connection, kWZTSHCNetworkCacheKey);
    EXPECT_EQ(assistant->cachedObjectAs<int>(kWZTSHCNetworkCacheKey), connection);
    // Asking for the entry under another type gives null and not a pointer of the wrong type.
    EXPECT_EQ(assistant->cachedObjectAs<WZTTransport>(kWZTSHCNetworkCacheKey), nullptr);
    assistant->removeCachedObjectForKey(kWZTSHCNetworkCacheKey);
    EXPECT_FALSE(assistant->cachedObjectForKey(kWZTSHCNetworkCacheKey).has_value());
}

namespace {

// A private configuration folder for the defaults the test writes.
class ScopedConfigHome {
public:
    ScopedConfigHome() {
        // mkdtemp() writes the final name over the X characters, so it needs a string of its own
        // that can be changed.
        std::string tmpl = (std::filesystem::temp_directory_path() / "assistant config XXXXXX").string();
        folder_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
        // Copied into a string at once, because the pointer from getenv() may no longer hold after
        // setenv().
        if (const char* old = ::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    }
    ~ScopedConfigHome() {
        // The optional tells a variable that was not set from one set to an empty text, so each is
        // put back as it was.
        if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        // With an error code remove_all() reports a failure there and does not throw out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

private:
    std::string folder_;
    std::optional<std::string> old_;
};

// Describes a device on this machine with separate ports for printing and HTTP: uriOf(9, 80) ends
// in IPPort=9&HTTPPort=80.
std::string uriOf(std::uint16_t printPort, std::uint16_t httpPort) {
    return "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&IPPort=" + std::to_string(printPort) +
           "&HTTPPort=" + std::to_string(httpPort);
}

}  // namespace

TEST_F(Assistant, DroppedTasksAreLeftOutAndTheOptionsGoWhenItCloses) {
    // Comes before the defaults are made, so that they are written to the private folder.
    ScopedConfigHome home;
    const std::string uri = uriOf(9, 80);
    auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(uri));
    ASSERT_TRUE(connection);
    auto defaults = std::make_shared<platform::UserDefaults>("com.orvane.tests.assistant");
    // Stored under the device's URI. The connection is made from the same URI, which is how the
    // assistant finds these options again.
    ASSERT_TRUE(com_orvane_ch_addPostponedSetupOptions(
        *defaults, platform::Dictionary{{std::string(kKVRPostponedSetupOptionsDroppedTasksKey), strings({B})}}, uri));

    assistant = WZTAssistantController::create();
    // Has to precede the launch, because the list of steps is settled there.
    assistant->setPostponedSetupOptionsDefaults(defaults);
    platform::Dictionary options{{std::string(kWZTLaunchOptionTaskControllersKey), strings({A, B, C})}};
    ASSERT_TRUE(assistant->launchAssistantWithPrinterConnection(connection, options));
    // Three names less the dropped B leave 2, and B does not even join.
    EXPECT_EQ(assistant->stepCount(), 2u);
    EXPECT_EQ(assistant->cachedObjectAs<WZTTransport>(kWZTActivePrinterConnectionKey), connection);
    EXPECT_EQ(count(B, "join"), 0);
    assistant->continueToNext();
    EXPECT_EQ(current(), C);
    assistant->continueToNext();
    EXPECT_EQ(closeNotices, std::vector<long long>{WZTAssistantLaunchedStatusFinished});
    // Finishing uses the options up, so B is not left out again the next time this device is set
    // up.
    EXPECT_TRUE(com_orvane_ch_postponedSetupOptionsForDevice(*defaults, uri).empty());
}

TEST_F(Assistant, ALostConnectionIsToldToTheStepAndARestoredOneClosesTheSheet) {
    platform::TestClock::ScopedScale scale(0.05);  // checks every 0.1 s
    devicetest::SimulatedDevice device;
    simprinter::PrintPort printPort(device.state(), std::filesystem::temp_directory_path().string());
    platform::Error error;
    // Port 0 lets the system pick a free port; port() then tells which one to put in the URI.
    ASSERT_TRUE(printPort.start("127.0.0.1", 0, &error)) << error.localizedDescription();
    auto connection = WZTTransport::transportWithDeviceInfo(
        WZTDeviceInfo::deviceInfoWithURI(uriOf(printPort.port(), device.httpPort())));
    ASSERT_TRUE(connection);

    struct Case {
        const char* name;
        // What the step's connection-lost block returns: whether the assistant puts up its sheet
        // or the step shows its own.
        int lostAnswer;
        bool sheetAtOnce;
    };
    for (const Case& c : {Case{"the assistant's sheet", kWZTConnectionLostShowAssistantSheet, true},
                          Case{"the step's own sheet first", kWZTConnectionLostStepShowsSheet, false}}) {
        SCOPED_TRACE(c.name);
        assistant = WZTAssistantController::create();
        ASSERT_TRUE(assistant->launchAssistantWithPrinterConnection(
            connection, platform::Dictionary{{std::string(kWZTLaunchOptionTaskControllersKey), strings({A, B})}}));
        auto workflow = assistant->assistantWorkflowManager();
        int lost = 0, restored = 0;
        workflow->setConnectionLostBlock([&] {
            ++lost;
            return c.lostAnswer;
        });
        workflow->setConnectionRestoredBlock([&] { ++restored; });
        workflow->startMonitoringConnection();
        // Leaves time for several checks while the device answers; none of them may report a loss.
        platform::gui::testing::spinFor(0.5);
        EXPECT_EQ(lost, 0);

        device.apply({"offline", "on"});
        ASSERT_TRUE(waitUntil([&] { return lost > 0; }, 10.0));
        // The device stays offline over more checks, which must not call the block again.
        platform::gui::testing::spinFor(0.4);
        EXPECT_EQ(lost, 1);  // once per change
        EXPECT_EQ(assistant->connectionLostAlert() != nullptr, c.sheetAtOnce);
        if (!c.sheetAtOnce) {
            // The step repeats that its own sheet is enough, so the assistant still shows none.
            // The second reply hands over, and the sheet is there without further waiting.
            workflow->replyToConnectionLost(kWZTConnectionLostStepShowsSheet);
            EXPECT_EQ(assistant->connectionLostAlert(), nullptr);
            workflow->replyToConnectionLost(kWZTConnectionLostShowAssistantSheet);
        }
        ASSERT_NE(assistant->connectionLostAlert(), nullptr);
        EXPECT_TRUE(assistant->connectionLostAlert()->panel()->isVisible());

        device.apply({"offline", "off"});
        ASSERT_TRUE(waitUntil([&] { return restored > 0; }, 10.0));
        // Nobody pressed a button: the restored connection takes the sheet away and the assistant
        // carries on.
        EXPECT_EQ(assistant->connectionLostAlert(), nullptr);
        EXPECT_TRUE(assistant->isRunning());
        // The blocks refer to lost and restored, which end with this round, so the watching stops
        // and the assistant goes before they do.
        workflow->stopMonitoringConnection();
        assistant->cancel();
        assistant.reset();
    }
    printPort.stop();
}

TEST_F(Assistant, RetryOnTheConnectionLostSheetChecksAgainAndCancelEndsTheAssistant) {
    platform::TestClock::ScopedScale scale(0.05);
    std::uint16_t httpPort = 0;
    {
        // Lives just long enough to lend its port number. Once it is gone nothing is expected to
        // answer there, so the connection counts as lost from the start.
        devicetest::SimulatedDevice gone;
        httpPort = gone.httpPort();
    }
    auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(uriOf(httpPort, httpPort)));
    ASSERT_TRUE(connection);
    assistant = WZTAssistantController::create();
    ASSERT_TRUE(assistant->launchAssistantWithPrinterConnection(
        connection, platform::Dictionary{{std::string(kWZTLaunchOptionTaskControllersKey), strings({A})}}));
    // No connection-lost block is set here; without one the assistant shows its own sheet.
    assistant->assistantWorkflowManager()->startMonitoringConnection();
    ASSERT_TRUE(waitUntil([&] { return assistant->connectionLostAlert() != nullptr; }, 10.0));
    // Retry: still lost, so the sheet comes back.
    assistant->connectionLostAlert()->buttons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return assistant->connectionLostAlert() != nullptr; }, 10.0));
    // Cancel ends the assistant.
    auto* alert = assistant->connectionLostAlert();
    // Checked before the index is used: the first button is Retry and the second is Cancel.
    ASSERT_GE(alert->buttons().size(), 2u);
    alert->buttons()[1]->click();
    ASSERT_TRUE(waitUntil([&] { return !assistant->isRunning(); }));
    EXPECT_EQ(closeNotices, std::vector<long long>{WZTAssistantLaunchedStatusCancelled});
    // Cancelling from the sheet leaves the same traces as the assistant's own Cancel: the
    // cancelled status and the cancel action.
    EXPECT_EQ(assistant->lastAssistantAction(), WZTAssistantActionCancel);
}

TEST_F(Assistant, Screenshot) {
    ASSERT_TRUE(launch({Search, A, B}));
    // One step forward puts A on show with a step before it and one after it, so the picture has
    // both directions to go.
    assistant->continueToNext();
    assistant->window()->resize(760, 440);
    ASSERT_TRUE(waitUntil([&] { return assistant->window()->isVisible(); }));
    // Gives the window time to lay out at its new size and paint before it is captured.
    platform::gui::testing::spinFor(0.2);
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(assistant->window(), "docs/images/setup-assistant.png"));
}
