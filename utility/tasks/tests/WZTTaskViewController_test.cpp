// labels: gui
// Loading task plug-ins from their bundles, the save-changes sheet, reconnect parameters and
// the locked-feature requests (offscreen, stand-in bundles, a simulated QX90).
#include <gtest/gtest.h>

#include <QApplication>

#include "TasksTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "utility/tasks/WZTLockedFeatureViewController.h"
#include "utility/tasks/WZTTasksConstants.h"

using taskstest::control;
using taskstest::plugin;
namespace t = platform::gui::testing;

namespace {

// Checks how a task bundle becomes a controller, when a failed load is announced, and how a loaded
// task answers requests to leave it. The base fixture supplies resources, a simulated device and a
// notice counter; the sheet fixtures derived from it add a shown window and a root that holds the
// task. A test loads a task, steers the bundle's own code through control(task), then compares
// return values with what the root and window recorded. Notices and sheet replies need the run
// loop, so the tests spin or wait before checking them.
class TaskLoading : public ::testing::Test {
protected:
    viewstest::ResourceBundle resources{true, taskstest::coreCompatibility()};
    taskstest::Device device;
    int notices = 0;
    // Declared last, so it is destroyed before the counter and the device its handler uses. The
    // handler checks the sender itself, so a notice about another connection is counted and also
    // fails the test.
    platform::NotificationCenter::Observer observer = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTIncompatibleTasksNotification, nullptr, [this](const platform::Notification& n) {
            ++notices;
            EXPECT_EQ(n.sender, device.connection.get());
        });
    TaskLoading() { taskstest::allowStandIns(); }
};

TEST_F(TaskLoading, LoaderTable) {
    struct Case {
        const char* plugin;
        bool loads;
    };
    // A name with a parent-directory step and an empty name must give null just like a bundle that
    // cannot load.
    const Case cases[] = {
        {"StandInNormal", true},           {"LandingPage", true},        {"Message Center", true},
        {"StandInUnloadableEqual", false}, {"StandInNoPrincipal", false}, {"NoSuchPlugin", false},
        {"../StandInNormal", false},       {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugin);
        auto task = WZTTaskViewController::loadTask(plugin(c.plugin), device.connection);
        EXPECT_EQ(task != nullptr, c.loads);
        if (task) {
            // The principal class is the bundle's own, reached across RTLD_LOCAL.
            EXPECT_TRUE(dynamic_cast<WZTTaskController*>(task->taskController().get()));
            EXPECT_TRUE(control(task));
            EXPECT_EQ(task->taskController()->printerConnection(), device.connection);
            EXPECT_EQ(task->taskBundleName(), c.plugin);
        }
    }
    // Notices are expected only once the run loop turns, so a zero read straight after the loads
    // would prove nothing.
    t::spinFor(0.1);
    EXPECT_EQ(notices, 0) << "a load failure with an equal CoreCompatibility is not reported";

    // Two failures with a different value before the run loop is idle: one notice.
    EXPECT_FALSE(WZTTaskViewController::loadTask(plugin("StandInUnloadableOther"), device.connection));
    EXPECT_FALSE(WZTTaskViewController::loadTask(plugin("StandInUnloadableOther"), device.connection));
    ASSERT_TRUE(t::waitUntil([&] { return notices > 0; }));
    // The wait above ends at the first notice; this extra time lets a second one show up if the
    // two failures were not merged.
    t::spinFor(0.1);
    EXPECT_EQ(notices, 1);
}

// The same bundle caused no notice in LoaderTable, where the resources carried a value equal to
// its own. With no value to compare, the failure counts as a mismatch.
TEST_F(TaskLoading, AUtilityWithoutTheValueCountsEveryLoadFailure) {
    viewstest::ResourceBundle plain;  // no CoreCompatibility
    EXPECT_FALSE(WZTTaskViewController::loadTask(plugin("StandInUnloadableEqual"), device.connection));
    EXPECT_TRUE(t::waitUntil([&] { return notices == 1; }));
}

// The bundle decides the controller's type: loadTask returns the derived class for a task that
// forces a reconnect and another class for an ordinary one.
TEST_F(TaskLoading, ReconnectForcingTasksGetTheirOwnController) {
    auto task = WZTTaskViewController::loadTask(plugin("StandInReconnect"), device.connection);
    ASSERT_TRUE(task);
    EXPECT_TRUE(std::dynamic_pointer_cast<WZTReconnectForcingTaskViewController>(task));
    auto normal = WZTTaskViewController::loadTask(plugin("StandInNormal"), device.connection);
    EXPECT_FALSE(std::dynamic_pointer_cast<WZTReconnectForcingTaskViewController>(normal));
}

TEST_F(TaskLoading, OfflineDeviceDropsTasksWithoutOfflineSupportUnasked) {
    auto online = WZTTaskViewController::loadTask(plugin("StandInNormal"), device.connection);
    ASSERT_TRUE(online);
    // The exact log shows that isOfflineSupported is not asked while the device is online. For the
    // offline device below it appears between init and isApplicable.
    EXPECT_EQ(control(online)->log, (std::vector<std::string>{"init", "isApplicable"}));

    // Another QX90, offline from the start (status answers are shared per device address).
    taskstest::Device other;
    other.simulated.apply({"offline", "on"});
    auto offline = other.connection;
    EXPECT_FALSE(WZTTaskViewController::loadTask(plugin("StandInNormal"), offline));
    auto landing = WZTTaskViewController::loadTask(plugin("LandingPage"), offline);  // supports offline
    ASSERT_TRUE(landing);
    EXPECT_EQ(control(landing)->log, (std::vector<std::string>{"init", "isOfflineSupported", "isApplicable"}));
}

// The save sheet on a shown window, with a root that waits for the task's decision.
class SaveSheet : public TaskLoading {
protected:
    taskstest::Window window;
    std::shared_ptr<taskstest::Root> root = std::make_shared<taskstest::Root>();
    std::shared_ptr<WZTTaskViewController> task;
    std::vector<std::string> performed;

    // A fatal failure leaves only this helper, but load runs from SetUp, and googletest skips the
    // test body after a fatal failure there. The tests can therefore use task without checking it
    // again.
    void load(const char* name) {
        task = WZTTaskViewController::loadTask(plugin(name), device.connection);
        ASSERT_TRUE(task);
        task->setParent(root);
        root->held = task;
        QWidget* view = task->currentView();
        view->setParent(&window.widget);
        window.widget.show();
        // QWidget::setParent hides the widget it moves, so the view is shown explicitly after
        // joining the window.
        view->show();
    }
    // The name is captured by value because the root may keep the action until the sheet is
    // answered, long after this call has returned.
    WZTPostponedAction action(const std::string& name) {
        return {name, [this, name](const platform::Value&, const platform::Dictionary*) { performed.push_back(name); }};
    }
    platform::gui::SheetHost* sheets() { return platform::gui::SheetHost::forWindow(&window.widget); }
    // Ends the sheet as a button press would, then spins so that the reply has reached the root
    // before the caller looks at it.
    void answer(int code) {
        ASSERT_TRUE(sheets()->hasAttachedSheet());
        sheets()->endSheet(code);
        t::spinFor(0.05);
    }
    void SetUp() override { load("StandInNormal"); }
};

TEST_F(SaveSheet, BusyRefusesWithoutASheetAndUnchangedAllows) {
    control(task)->busy = true;
    control(task)->changed = true;
    // Busy wins over changed: both are set, yet the answer is a plain refusal and not a
    // postponement with a sheet.
    EXPECT_EQ(task->shouldAllowChangesFor(root.get(), nullptr), kWZTDenyChanges);
    EXPECT_FALSE(sheets()->hasAttachedSheet());
    control(task)->busy = false;
    control(task)->changed = false;
    EXPECT_EQ(task->shouldAllowChangesFor(root.get(), nullptr), kWZTAllowChanges);
    EXPECT_FALSE(sheets()->hasAttachedSheet());
}

TEST_F(SaveSheet, TwoAsksShowOneSheet) {
    control(task)->changed = true;
    EXPECT_EQ(task->shouldAllowChangesFor(root.get(), nullptr), kWZTPostponeChanges);
    auto* first = task->changesAlert();
    EXPECT_EQ(task->shouldAllowChangesFor(root.get(), nullptr), kWZTPostponeChanges);
    EXPECT_EQ(task->changesAlert(), first);
    // The count stays at 1 over both asks, so the window was told to make room once, for the one
    // sheet that is shown.
    EXPECT_EQ(window.sheetsClosed, 1);
    EXPECT_TRUE(sheets()->hasAttachedSheet());
}

TEST_F(SaveSheet, AnswersTable) {
    // Each row ends in one of three ways: the change ran, it was refused, or it still waits. runs
    // and stillWaits name two of them, and refusal is what remains when both are false.
    struct Case {
        const char* what;
        int code;
        bool applySucceeds;
        bool runs;       // the waiting change ran
        bool stillWaits;  // nothing was replied
        int applies;
    };
    const Case cases[] = {
        {"apply", 1, true, true, false, 1},
        {"apply fails", 1, false, false, false, 1},
        {"don't apply runs the change although still changed", 0, true, true, false, 0},
        {"cancel", -1, true, false, false, 0},
        {"closed by the window counts as cancel", -1000, true, false, false, 0},
        {"an unknown code replies nothing", 7, true, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one task and one root, so the records and counters of the previous row
        // have to go first.
        performed.clear();
        root->refused.clear();
        control(task)->changed = true;
        control(task)->applySucceeds = c.applySucceeds;
        control(task)->applyCount = 0;
        // False means the action did not run at once: the changed task postponed it, and the root
        // now holds it as its one waiting action.
        EXPECT_FALSE(root->performPostponedAction(action("terminate:"), {}, nullptr));
        EXPECT_EQ(root->waitingActionCount(), 1u);
        answer(c.code);
        EXPECT_EQ(!performed.empty(), c.runs);
        EXPECT_EQ(root->waitingActionCount(), c.stillWaits ? 1u : 0u);
        // For "apply fails" both flags are false, so a refusal is expected although apply was
        // called once. For code 7 stillWaits is true, so neither a run nor a refusal may be
        // recorded.
        EXPECT_EQ(!root->refused.empty(), !c.runs && !c.stillWaits);
        EXPECT_EQ(control(task)->applyCount, c.applies);
        EXPECT_FALSE(task->isChangesAlertShown());
        if (c.stillWaits) {
            // Let the next row start clean: an allow ends the wait.
            control(task)->changed = false;
            task->replyToShouldAllowChanges(true);
        }
    }
}

TEST_F(SaveSheet, ClosingTheWindowsSheetLetsAPendingQuitFinish) {
    control(task)->changed = true;
    root->performPostponedAction(action("terminate:"), {}, nullptr);
    ASSERT_TRUE(sheets()->hasAttachedSheet());
    window.closeAttachedSheetIfNeeded();  // as the window does before its own sheet
    t::spinFor(0.05);
    // A sheet closed from outside must still produce a reply. Without one the action would stay in
    // the waiting list, as it does for the unknown code in AnswersTable.
    EXPECT_EQ(root->waitingActionCount(), 0u);
    EXPECT_EQ(root->refused, std::vector<std::string>{"terminate:"});
}

class ReconnectSheet : public SaveSheet {
protected:
    void SetUp() override { load("StandInReconnect"); }
};

TEST_F(ReconnectSheet, ParametersOnlyWhileTheChangeWaits) {
    const platform::Dictionary parameters{{"WZTNewUriKey", "simprinter://other"}};
    // An unchanged task allows the change immediately, so there is no waiting period and the
    // parameters are never handed to it.
    EXPECT_EQ(task->shouldAllowChangesFor(root.get(), &parameters), kWZTAllowChanges);
    EXPECT_TRUE(control(task)->reconnectParameters.empty());

    control(task)->changed = true;
    // Holds the number of parameter records at the moment the change runs. 1 means set but not yet
    // cleared; 2 would mean the null had already arrived.
    std::size_t seenDuringChange = 0;
    root->performPostponedAction({"performSelectDevice:",
                                  [&](const platform::Value&, const platform::Dictionary*) {
                                      seenDuringChange = control(task)->reconnectParameters.size();
                                  }},
                                 {}, &parameters);
    ASSERT_EQ(control(task)->reconnectParameters.size(), 1u);
    EXPECT_NE(control(task)->reconnectParameters[0].find("simprinter://other"), std::string::npos);
    answer(0);
    EXPECT_EQ(seenDuringChange, 1u) << "the change ran while the task still had its parameters";
    ASSERT_EQ(control(task)->reconnectParameters.size(), 2u);
    // The clearing null comes after the change has run, which makes it the second record.
    EXPECT_EQ(control(task)->reconnectParameters[1], "nil");
}

TEST_F(SaveSheet, LockedFeatureRequests) {
    task->didInstall();
    QWidget* taskView = task->taskController()->taskView();
    const QSize initial = task->initialTaskViewSize();
    EXPECT_EQ(initial, QSize(500, 300));
    // An empty optional leaves the key out of the dictionary, so a missing flag can be told apart
    // from an explicit false.
    auto post = [&](std::optional<bool> flag) {
        platform::Dictionary info;
        if (flag) info.set(std::string(kWZTShowLockedViewFlagKey), platform::Value(*flag));
        platform::NotificationCenter::defaultCenter().post(kWZTTaskControllerWantsShowLockedFeatureView,
                                                           task->taskController().get(), info);
    };
    post(std::nullopt);
    EXPECT_FALSE(task->lockedFeatureViewController());
    EXPECT_TRUE(taskView->isVisible());

    post(false);  // nothing shown: the initial size is asked again and the task stays visible
    ASSERT_EQ(root->sizes.size(), 1u);
    EXPECT_EQ(root->sizes.back(), initial);
    EXPECT_TRUE(taskView->isVisible());

    post(true);
    ASSERT_TRUE(task->lockedFeatureViewController());
    EXPECT_TRUE(taskView->isHidden());
    EXPECT_EQ(task->currentView(), task->lockedFeatureViewController()->view());
    // The locked view takes the task view's place in the same parent; only the task view is
    // hidden, not removed.
    EXPECT_EQ(task->lockedFeatureViewController()->view()->parentWidget(), &window.widget);
    // One size request came from the earlier false and one from showing the locked view.
    EXPECT_EQ(root->sizes.size(), 2u);

    post(false);
    EXPECT_FALSE(task->lockedFeatureViewController());
    EXPECT_TRUE(taskView->isVisible());
    EXPECT_EQ(task->currentView(), taskView);

    post(true);
    task->willUninstall();  // always ends with no locked view and the task visible
    EXPECT_FALSE(task->lockedFeatureViewController());
    // isHidden looks at the widget's own state, whereas isVisible also depends on its ancestors
    // being shown.
    EXPECT_FALSE(taskView->isHidden());
}

TEST_F(SaveSheet, InstallMakesTheTaskTheWindowsCurrentTask) {
    task->willInstall();
    task->didInstall();
    EXPECT_EQ(window.current, task->taskController());
    // Undoes the install: the window's current task is cleared, and the last message the task
    // receives is that it resigns.
    task->willUninstall();
    EXPECT_EQ(window.current, nullptr);
    EXPECT_EQ(control(task)->log.back(), "taskWillResignActive");
}

}  // namespace
