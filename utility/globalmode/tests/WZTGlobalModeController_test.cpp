// labels: gui
// The global mode over the stand-in study: availability, validation that joins or gives way,
// the progress sheet after 0.5 s and its stop, the refusal alerts, the study's window and the
// way back to mode 1.
#include "utility/globalmode/WZTGlobalModeController.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include "StudyStandIn.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTProgressPanel.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

using platform::Dictionary;
using platform::Error;
using platform::Value;
using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;

namespace {

// The utility window as the global mode sees it.
class FakeWindowController : public WZTWindowControllerBase {
public:
    // The window starts out visible, so a later isVisible() of false shows that the mode has
    // hidden it.
    FakeWindowController() {
        window_.setWindowTitle("QX90 Utility");
        window_.resize(640, 420);
        window_.show();
    }
    QWidget* window() override { return &window_; }
    QWidget window_;
};

// Records mode switches instead of carrying them out. Tests wait for modes to fill as the sign
// that the controller has finished with the study, and its size also tells a second return from
// the first. The current pointer is not owned.
class FakeShell : public WZTGlobalModeShell {
public:
    WZTWindowControllerBase* currentWindowController() override { return current; }
    void setCurrentWindowController(WZTWindowControllerBase* controller) override { current = controller; }
    void switchToMode(unsigned mode, const Dictionary*) override { modes.push_back(mode); }
    WZTWindowControllerBase* current = nullptr;
    std::vector<unsigned> modes;
};

// Collects what a mode handler was told. Counting the calls, rather than keeping a flag, lets a
// test notice a handler that runs twice or not at all.
struct Outcome {
    int calls = 0;
    bool success = false;
    Error error;
    WZTGlobalModeController::ModeHandler handler() {
        // The lambda writes through this, so the Outcome must stay alive and in place until the
        // handler has run or been dropped.
        return [this](bool ok, const Error& e) {
            ++calls;
            success = ok;
            error = e;
        };
    }
};

// Each test gets a new controller over a visible utility window, a recording shell, and the script
// through which it sets the study's answers and reads its counters. The controller is given shell_
// and defaults_ as plain pointers, so both have to outlive it.
class GlobalMode : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run side by side out of each
        // other's folders.
        root_ = std::filesystem::temp_directory_path() / ("global mode controller " + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        // The variables are redirected before the preferences object is created, so that what
        // looks up these folders from here on lands in the temporary tree and not in the user's
        // own settings.
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            ::setenv(v, (root_ / v).c_str(), 1);
        defaults_ = std::make_unique<platform::UserDefaults>("com.orvane.test.globalmode");
        platform::Bundle::allowCodeFolder(UTILITY_TEST_BUNDLES);
        auto study = platform::Bundle::open(std::string(UTILITY_TEST_BUNDLES) + "/ProductImprovementStudy.vytask");
        ASSERT_TRUE(study);
        // The script comes from a function inside the study's own bundle, so the test and the
        // running study work on one and the same object. It is not owned here, and reset() puts
        // its counters back to zero for this test.
        auto scriptFunction = reinterpret_cast<StudyStandInScriptFunction>(study->functionPointerForName("KVRStudyStandInScript"));
        ASSERT_NE(scriptFunction, nullptr);
        script_ = scriptFunction();
        script_->reset();
        utility_ = std::make_unique<FakeWindowController>();
        shell_.current = utility_.get();
        // The country is passed as a function that reads country_ at the moment of asking, so a
        // test can change the territory while a study is running.
        controller_ = WZTGlobalModeController::create(
            {&shell_, defaults_.get(), platform::Bundle::open(UTILITY_BUNDLE), [this] { return country_; }});
        // The observers are tied to the utility window controller as sender, so utility_ must
        // exist before they are registered. Notifications from another sender don't count.
        willStart_ = platform::NotificationCenter::defaultCenter().addObserver(
            kWZTCriticalTaskWillStartNotification, static_cast<const void*>(utility_.get()),
            [this](const platform::Notification&) { ++willStart; });
        // What the utility window's status monitor observes to start again.
        didFinish_ = platform::NotificationCenter::defaultCenter().addObserver(
            kWZTCriticalTaskDidFinishNotification, static_cast<const void*>(utility_.get()),
            [this](const platform::Notification&) { ++didFinish; });
    }
    // The order matters: the controller goes first, because it works on the utility window and the
    // preferences. The event loop then runs while that window still exists, so late events don't
    // meet a destroyed one. The folder is removed last, once the preferences object is gone.
    void TearDown() override {
        controller_.reset();
        spinFor(0.05);  // pending panels and flip notices
        utility_.reset();
        defaults_.reset();
        std::filesystem::remove_all(root_);
    }

    static Dictionary parameters(std::vector<std::string> uris, std::string task = std::string(kWZTProductImprovementStudyTaskName)) {
        std::vector<std::shared_ptr<WZTDeviceInfo>> records;
        for (const auto& uri : uris)
            records.push_back(WZTDeviceInfo::deviceInfoWithDictionary(
                Dictionary{{std::string(kWZTDeviceInfoURIKey), uri},
                           {std::string(kWZTDeviceInfoSerialNumberKey), "SN-" + uri.substr(uri.size() - 1)}}));
        return Dictionary{{std::string(kWZTModeTaskNameKey), task},
                          {std::string(kWZTModeDevicesKey), WZTGlobalModeController::modeDevicesValue(records)}};
    }
    // Looks at the utility window only. Once the study's window is up, sheets are attached there
    // and have to be looked for on that window.
    platform::gui::SheetHost* sheets() { return platform::gui::SheetHost::forWindow(utility_->window()); }
    // Starts the mode and waits until the study's window has turned up.
    void enterMode(Outcome& outcome) {
        const Dictionary p = parameters({"socket://10.0.0.1", "socket://10.0.0.2"});
        controller_->startModeWithParameters(&p, outcome.handler());
        // A failed ASSERT leaves only this helper, not the test that called it. Success is
        // reported once the study's window is showing, so callers can inspect that window right
        // away.
        ASSERT_TRUE(waitUntil([&] { return outcome.calls == 1; }));
        ASSERT_TRUE(outcome.success);
    }

    std::filesystem::path root_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    StudyStandInScript* script_ = nullptr;
    std::unique_ptr<FakeWindowController> utility_;
    FakeShell shell_;
    std::shared_ptr<WZTGlobalModeController> controller_;
    std::string country_ = "DE";
    platform::NotificationCenter::Observer willStart_, didFinish_;
    int willStart = 0, didFinish = 0;
};

TEST_F(GlobalMode, AvailabilityIsKeptPerTaskAndAMissingBundleIsNamed) {
    const Dictionary missing = parameters({"socket://10.0.0.1"}, "NoSuchStudy");
    EXPECT_FALSE(controller_->isModeAvailableWithParameters(nullptr));
    EXPECT_FALSE(controller_->isModeAvailableWithParameters(&missing));
    ASSERT_TRUE(controller_->lastError());
    EXPECT_EQ(controller_->lastError().domain(), "com.orvane.kvr");
    EXPECT_EQ(controller_->lastError().code(), 1);
    const Value* ids = controller_->lastError().userInfo().find("KVRMissingSoftwareIdentifiers");
    ASSERT_TRUE(ids && ids->array());
    // The identifier is the task name with the bundle's extension: "NoSuchStudy" is reported as
    // "NoSuchStudy.vytask".
    EXPECT_EQ(*ids->array(), (platform::Array{Value("NoSuchStudy.vytask")}));

    // The study itself is there; a refusal then becomes the last error, and asking about
    // the missing one again answers from what was kept, leaving that error alone.
    const Dictionary study = parameters({"socket://10.0.0.1"});
    EXPECT_TRUE(controller_->isModeAvailableWithParameters(&study));
    script_->errorCode = 4;
    // With a negative delay the study answers inside the call. The handler has then already run on
    // return, and there is no id to cancel with, hence the nullptr.
    script_->delay = -1;
    Outcome refused;
    EXPECT_EQ(controller_->startValidatingModeApplicabilityWithParameters(&study, nullptr, refused.handler()), nullptr);
    ASSERT_EQ(refused.calls, 1);
    EXPECT_EQ(controller_->lastError().code(), 4);
    EXPECT_FALSE(controller_->isModeAvailableWithParameters(&missing));
    EXPECT_EQ(controller_->lastError().code(), 4);

    // Validating the missing one reports it by name; no task name is NO without error.
    Outcome none, absent;
    EXPECT_EQ(controller_->startValidatingModeApplicabilityWithParameters(&missing, nullptr, absent.handler()), nullptr);
    EXPECT_FALSE(absent.success);
    EXPECT_EQ(absent.error.code(), 1);
    const Dictionary empty;
    EXPECT_EQ(controller_->startValidatingModeApplicabilityWithParameters(&empty, nullptr, none.handler()), nullptr);
    // The handler is called even when there is nothing to validate, so a caller waiting for it is
    // not left hanging.
    EXPECT_EQ(none.calls, 1);
    EXPECT_FALSE(none.error);
}

TEST_F(GlobalMode, AQuickAnswerShowsNoSheetAndASlowOneDoes) {
    script_->delay = 0.1;
    bool sheetSeen = false;
    Outcome quick;
    const Dictionary p = parameters({"socket://10.0.0.1"});
    controller_->startModeWithParameters(&p, quick.handler());
    ASSERT_TRUE(waitUntil([&] {
        // The sheet is sampled on each check of the wait and remembered, so one that came up and
        // went away before the answer would still be noticed.
        sheetSeen = sheetSeen || sheets()->hasAttachedSheet();
        return quick.calls == 1;
    }));
    EXPECT_TRUE(quick.success);
    EXPECT_FALSE(sheetSeen);
    EXPECT_EQ(controller_->progressPanel(), nullptr);
    // The first run has to be ended, and the return to mode 1 awaited, before another start: the
    // quick answer has already put the study's window up.
    script_->end(1, {}, {});
    ASSERT_TRUE(waitUntil([&] { return !shell_.modes.empty(); }));

    // Other devices, answered after 1.5 s: the sheet comes after 0.5 s with the study's title
    // and goes when the answer comes.
    script_->delay = 1.5;
    Outcome slow;
    const Dictionary other = parameters({"socket://10.0.0.2"});
    controller_->startModeWithParameters(&other, slow.handler());
    // At 0.3 s the 0.5 s limit is not reached, so no sheet may be there. The next wait lasts at
    // most 1.0 s more, to about 1.3 s, which still lies before the answer at 1.5 s; a sheet seen
    // there was shown while the validation was running.
    spinFor(0.3);
    EXPECT_FALSE(sheets()->hasAttachedSheet());
    ASSERT_TRUE(waitUntil([&] { return sheets()->hasAttachedSheet(); }, 1.0));
    ASSERT_NE(controller_->progressPanel(), nullptr);
    EXPECT_EQ(controller_->progressPanel()->title(), "Looking at your printers");
    ASSERT_TRUE(waitUntil([&] { return slow.calls == 1; }));
    EXPECT_TRUE(slow.success);
    // Checked without another wait: the sheet must already be detached when the handler has run.
    EXPECT_FALSE(sheets()->hasAttachedSheet());
}

TEST_F(GlobalMode, StopGivesNoAndForgetsTheDevices) {
    // Long enough that the answer can't arrive first, which leaves the stop button as the way out.
    script_->delay = 30;
    Outcome stopped;
    const Dictionary p = parameters({"socket://10.0.0.1"});
    controller_->startModeWithParameters(&p, stopped.handler());
    ASSERT_TRUE(waitUntil([&] { return sheets()->hasAttachedSheet(); }));
    EXPECT_TRUE(controller_->hasDevices());
    ASSERT_NE(controller_->progressPanel(), nullptr);
    controller_->progressPanel()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return stopped.calls == 1; }));
    EXPECT_FALSE(stopped.success);
    // A stop by the user is told apart from a refusal by the empty error: both give success false,
    // but a refusal carries its code.
    EXPECT_FALSE(stopped.error);
    EXPECT_EQ(script_->cancellations, 1);
    EXPECT_FALSE(controller_->hasDevices());
    EXPECT_FALSE(controller_->isValidating(std::string(kWZTProductImprovementStudyTaskName)));

    // The same devices validate anew.
    script_->delay = -1;
    Outcome again;
    EXPECT_EQ(controller_->startValidatingModeApplicabilityWithParameters(&p, nullptr, again.handler()), nullptr);
    // One validation before the stop and one now make 2. Had the stopped run left a result or its
    // devices behind, the second call would have been answered without asking the study.
    EXPECT_EQ(script_->validations, 2);
    EXPECT_TRUE(again.success);
}

TEST_F(GlobalMode, SameDevicesJoinAndOtherDevicesTakeOver) {
    const Dictionary a = parameters({"socket://10.0.0.1", "socket://10.0.0.2"});
    // The same two devices in the other order. They must count as the same set, or the second call
    // below would cancel the first instead of joining it.
    const Dictionary aReordered = parameters({"socket://10.0.0.2", "socket://10.0.0.1"});
    const Dictionary b = parameters({"socket://10.0.0.3"});
    script_->delay = 0.2;

    Outcome first, joined, leaving;
    auto id1 = controller_->startValidatingModeApplicabilityWithParameters(&a, nullptr, first.handler());
    auto id2 = controller_->startValidatingModeApplicabilityWithParameters(&aReordered, nullptr, joined.handler());
    auto id3 = controller_->startValidatingModeApplicabilityWithParameters(&a, nullptr, leaving.handler());
    ASSERT_TRUE(id1 && id2 && id3);
    // Three requests share one run of the study, yet each has its own id, so a single handler can
    // be withdrawn without stopping the others.
    EXPECT_EQ(script_->validations, 1);
    EXPECT_EQ(script_->cancellations, 0);
    controller_->cancelValidatingModeApplicabilityWithID(id3);  // only that handler leaves
    EXPECT_EQ(script_->cancellations, 0);
    ASSERT_TRUE(waitUntil([&] { return first.calls == 1 && joined.calls == 1; }));
    EXPECT_TRUE(first.success && joined.success);
    // A withdrawn handler is dropped silently; it isn't told about the cancellation.
    EXPECT_EQ(leaving.calls, 0);
    controller_->cancelValidatingModeApplicabilityWithID(id1);  // after the result: nothing
    EXPECT_EQ(first.calls, 1);

    // Nothing runs: the same devices get the recorded result at once.
    Outcome recorded;
    // A null id with the handler already called means the answer came from the record. The count
    // of 1 below confirms that the study was not asked again.
    EXPECT_EQ(controller_->startValidatingModeApplicabilityWithParameters(&a, nullptr, recorded.handler()), nullptr);
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_TRUE(recorded.success);
    EXPECT_EQ(script_->validations, 1);

    // Other devices while one runs: the running one is cancelled (its late answer, an error,
    // is dropped) and both handlers get the second one's result.
    script_->completesOnCancel = true;
    Outcome onA, onB;
    auto idA = controller_->startValidatingModeApplicabilityWithParameters(&b, nullptr, onA.handler());
    // This set was validated at the start of the test, but b has been requested since, so its old
    // result no longer serves and the study runs again. The count goes from 1 to 2 for b and to 3
    // here, with one cancellation for b.
    auto idB = controller_->startValidatingModeApplicabilityWithParameters(&a, nullptr, onB.handler());
    ASSERT_TRUE(idA && idB);
    EXPECT_EQ(script_->validations, 3);
    EXPECT_EQ(script_->cancellations, 1);
    // The first handler is neither called nor lost when its run is cancelled; it moves over to the
    // new run and waits for that result.
    EXPECT_EQ(onA.calls, 0);
    ASSERT_TRUE(waitUntil([&] { return onA.calls == 1 && onB.calls == 1; }));
    EXPECT_TRUE(onA.success && onB.success);
    EXPECT_FALSE(onA.error);
    EXPECT_EQ(script_->validatedURIs.back(), (std::vector<std::string>{"socket://10.0.0.1", "socket://10.0.0.2"}));
}

// A refusal is recorded like a success and repeated for the same devices, except for code 8, after
// which the study is asked again.
TEST_F(GlobalMode, OnlyCodeEightValidatesTheSameDevicesAgain) {
    struct Case {
        long long code;
        int validationsAfterRepeat;
    };
    // Both requests use the same device. With code 8 each one reaches the study, which makes 2;
    // with code 4 the second gets the recorded refusal, which leaves 1.
    for (const Case& c : {Case{8, 2}, Case{4, 1}}) {
        SCOPED_TRACE(c.code);
        // A new controller for each case, as the old one would still hold the result of the case
        // before for this very device.
        controller_ = WZTGlobalModeController::create({&shell_, defaults_.get(), platform::Bundle::open(UTILITY_BUNDLE), {}});
        script_->reset();
        script_->delay = -1;
        script_->errorCode = c.code;
        const Dictionary p = parameters({"socket://10.0.0.1"});
        Outcome first, repeat;
        (void)controller_->startValidatingModeApplicabilityWithParameters(&p, nullptr, first.handler());
        (void)controller_->startValidatingModeApplicabilityWithParameters(&p, nullptr, repeat.handler());
        EXPECT_EQ(script_->validations, c.validationsAfterRepeat);
        // Whether asked again or answered from the record, the second handler gets the same code
        // as the first.
        EXPECT_FALSE(repeat.success);
        EXPECT_EQ(repeat.error.code(), c.code);
    }
}

TEST_F(GlobalMode, ARefusalAlertsWithTheTextOfItsCode) {
    auto bundle = platform::Bundle::open(UTILITY_BUNDLE);
    ASSERT_TRUE(bundle);
    struct Case {
        long long code;
        const char* description;  // key, or null for no text
    };
    // Codes 4 and 8 each have a text of their own. Code 3 stands for one without: the alert still
    // appears, with the title and an empty informative text.
    for (const Case& c : {Case{4, "HaldenUnavailableAlertDescription"},
                          Case{8, "HaldenUnavailableForOnlineDevicesAlertDescription"}, Case{3, nullptr}}) {
        SCOPED_TRACE(c.code);
        script_->reset();
        script_->delay = 0.05;
        script_->errorCode = c.code;
        Outcome refused;
        const Dictionary p = parameters({"socket://10.0.0." + std::to_string(c.code)});
        controller_->startModeWithParameters(&p, refused.handler());
        ASSERT_TRUE(waitUntil([&] { return sheets()->hasAttachedSheet(); }));
        ASSERT_NE(controller_->alert(), nullptr);
        const std::string title = bundle->localizedString("HaldenUnavailableAlertTitle", "Localizable");
        EXPECT_NE(title, "HaldenUnavailableAlertTitle");  // the table has it
        EXPECT_EQ(controller_->alert()->messageText().toStdString(), title);
        EXPECT_EQ(controller_->alert()->informativeText().toStdString(),
                  c.description ? bundle->localizedString(c.description, "Localizable") : std::string());
        // The handler waits for the alert to be dismissed. A caller that reacts to the refusal
        // therefore doesn't act while the alert is still on the window.
        EXPECT_EQ(refused.calls, 0);
        ASSERT_EQ(controller_->alert()->buttons().size(), 1u);
        controller_->alert()->buttons()[0]->click();
        ASSERT_TRUE(waitUntil([&] { return refused.calls == 1; }));
        EXPECT_FALSE(refused.success);
        EXPECT_EQ(refused.error.code(), c.code);
        // A refused validation must end the attempt before the study is started.
        EXPECT_EQ(script_->starts, 0);
    }
}

TEST_F(GlobalMode, TheStudysWindowIsTitledWithTheHostAndTheStudy) {
    Outcome entered;
    enterMode(entered);
    QWidget* study = controller_->window();
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->windowTitle().toStdString(), "QX90 Utility - Product Improvement Study");
    EXPECT_TRUE(study->isVisible());
    EXPECT_FALSE(utility_->window()->isVisible());
    // The controller takes the utility window controller's place in the shell and remembers it as
    // its source, which is what it later puts back.
    EXPECT_EQ(shell_.current, controller_.get());
    EXPECT_EQ(controller_->sourceWindowController(), utility_.get());
    EXPECT_EQ(willStart, 1);  // the utility window's monitor stops
    EXPECT_EQ(script_->validatedURIs.back(), (std::vector<std::string>{"socket://10.0.0.1", "socket://10.0.0.2"}));
    // The study asks its host: model and serial number by URI.
    EXPECT_EQ(script_->host->deviceAttributeForName(kKVRDeviceSerialNumber, "socket://10.0.0.2"), Value("SN-2"));
    EXPECT_EQ(script_->host->name(), "QX90 Utility");

    EXPECT_TRUE(platform::gui::testing::Screenshot::write(study, "docs/images/utility-global-mode.png"));

    // Sheets now go on the study's window.
    bool informed = false;
    script_->viewHost->presentInformativeText("Thank you.", [&] { informed = true; });
    ASSERT_TRUE(waitUntil([&] { return platform::gui::SheetHost::forWindow(study)->hasAttachedSheet(); }));
    platform::gui::SheetHost::forWindow(study)->attachedSheet()->accept();
    ASSERT_TRUE(waitUntil([&] { return informed; }));

    // The study's own progress sheet: a second handler replaces the first (-1002); its stop
    // button answers 1000.
    std::vector<long long> codes;
    // Each handler leaves its mark in the last digit, so the list shows both who was called and
    // with what: the first gets -1002, stored as -10019, and the second gets 1000, stored as
    // 10002.
    script_->viewHost->startModalProgress(-1, "Sending", "", [&](long long c) { codes.push_back(c * 10 + 1); });
    script_->viewHost->startModalProgress(-1, "Sending more", "Stop", [&](long long c) { codes.push_back(c * 10 + 2); });
    ASSERT_NE(controller_->progressPanel(), nullptr);
    EXPECT_EQ(controller_->progressPanel()->title(), "Sending more");
    controller_->progressPanel()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return codes.size() == 2; }));
    EXPECT_EQ(codes, (std::vector<long long>{-10020 + 1, 10000 + 2}));
    // No sheet and no title: -1001.
    script_->viewHost->startModalProgress(-1, "", "", [&](long long c) { codes.push_back(c); });
    // Read without a wait: with nothing to show, the handler is called before startModalProgress
    // returns.
    EXPECT_EQ(codes.back(), -1001);
    // Ending the study and waiting for the switch lets the way back finish before TearDown takes
    // the controller and the window apart.
    script_->end(0, {}, {});
    ASSERT_TRUE(waitUntil([&] { return !shell_.modes.empty(); }));
}

TEST_F(GlobalMode, ThePostalCodeHoldsWhileTheTerritoryIsUnchanged) {
    Outcome entered;
    enterMode(entered);
    // Nothing has been stored in this test's new preferences, so the study starts without a postal
    // code.
    EXPECT_TRUE(script_->postalCodeAtStart.isNull());
    script_->end(1, Dictionary{{"KVRResultPostalCode", "10115"}}, {});
    ASSERT_TRUE(waitUntil([&] { return !shell_.modes.empty(); }));
    // The current country is stored next to the code. Both are needed later, because the code is
    // handed out again only while the two countries agree.
    EXPECT_EQ(defaults_->stringForKey(kWZTZIPCodeCountryPreferenceKey), "DE");
    EXPECT_EQ(defaults_->stringForKey(kWZTZIPCodePreferenceKey), "10115");

    Outcome again;
    enterMode(again);
    EXPECT_EQ(script_->postalCodeAtStart, Value("10115"));
    // The running study's host sees the change at once: the stored "DE" no longer equals "FR", so
    // the postal code reads as null although "10115" is still in the preferences.
    country_ = "FR";
    EXPECT_TRUE(script_->host->attributeForName(kKVRHostPostalCode).isNull());
    // A study that ends without success stores nothing.
    script_->end(0, Dictionary{{"KVRResultPostalCode", "75001"}}, {});
    // The first run already left one entry in modes, so this return is recognised by the second.
    ASSERT_TRUE(waitUntil([&] { return shell_.modes.size() == 2; }));
    EXPECT_EQ(defaults_->stringForKey(kWZTZIPCodePreferenceKey), "10115");
}

TEST_F(GlobalMode, TheEndReturnsToModeOneAndRestartsTheMonitor) {
    Outcome entered;
    enterMode(entered);
    EXPECT_EQ(didFinish, 0);
    script_->end(1, {}, {});
    ASSERT_TRUE(waitUntil([&] { return !shell_.modes.empty(); }));
    // Comparing the whole list also rules out a second switch for the same end.
    EXPECT_EQ(shell_.modes, (std::vector<unsigned>{1}));
    EXPECT_EQ(didFinish, 1);  // the utility window's status monitor starts again
    EXPECT_EQ(shell_.current, utility_.get());
    EXPECT_EQ(controller_->sourceWindowController(), nullptr);
    EXPECT_TRUE(utility_->window()->isVisible());
    EXPECT_FALSE(controller_->window()->isVisible());
    // The study's controller is released at the end of the run, while the mode controller stays
    // and can start another, as happens below.
    EXPECT_EQ(controller_->currentTaskController(), nullptr);
    // The handler reported that the mode was entered; the end of the study is not reported through
    // it a second time.
    EXPECT_EQ(entered.calls, 1);  // said once

    // A study that ends before the flip in: the mode ends NO with the study's error and
    // nothing turns.
    Outcome early;
    script_->delay = -1;
    // A device not used before in this test, so the recorded success for the first two can't stand
    // in for a validation.
    const Dictionary p = parameters({"socket://10.0.0.7"});
    controller_->startModeWithParameters(&p, early.handler());
    // With the negative delay, validation and start both happen inside the call above, so the
    // study is already running while its window has not been turned to yet. The count is 2 with
    // the start from enterMode().
    ASSERT_EQ(script_->starts, 2);
    script_->end(0, {}, Error("com.orvane.kvr", 5));
    // No event loop has run since end(), so the failure must be reported directly from the study's
    // end.
    EXPECT_EQ(early.calls, 1);
    EXPECT_FALSE(early.success);
    EXPECT_EQ(early.error.code(), 5);
    // Gives a flip that was scheduled in spite of the early end time to show itself; without this
    // the checks below could pass too soon.
    spinFor(0.3);
    // Still the 1 from the first run: the utility window was not told to pause its monitor for a
    // study that never came into view.
    EXPECT_EQ(willStart, 1);
    EXPECT_EQ(shell_.current, utility_.get());
    EXPECT_TRUE(utility_->window()->isVisible());
}

}  // namespace
