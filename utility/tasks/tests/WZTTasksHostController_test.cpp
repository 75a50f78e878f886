// labels: gui
// The tasks host: what a device shows first, task actions, the width rule, menus, toolbar
// items and search (offscreen, stand-in bundles, a simulated QX90).
#include <gtest/gtest.h>

#include <QMenu>

#include "TasksTestSupport.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"
#include "utility/tasks/WZTTaskSelectionViewController.h"
#include "utility/tasks/WZTTasksConstants.h"
#include "utility/tasks/WZTTasksHostController.h"
#include "utility/views/WZTMessageViewController.h"

using taskstest::control;
using taskstest::model;
namespace t = platform::gui::testing;

namespace {

class TasksHost : public ::testing::Test {
protected:
    viewstest::ResourceBundle resources{true, taskstest::coreCompatibility()};
    taskstest::Device device;
    taskstest::Window window;
    std::shared_ptr<taskstest::Root> root = std::make_shared<taskstest::Root>();
    std::shared_ptr<WZTTasksHostController> host;

    TasksHost() {
        taskstest::allowStandIns();
        // The host is made by class name and comes back as its base type. If that fails, host
        // stays null and the rest of the setup is skipped, which is why the destructor tests it as
        // well.
        host = std::dynamic_pointer_cast<WZTTasksHostController>(
            WZTBaseViewController::controllerWithClassName("WZTTasksHostController", {}));
        if (!host) return;
        host->setParent(root);
        root->held = host;
        // The device pane's 241 points at the left, the tasks pane beside it.
        window.widget.resize(241 + 559, 600);
        host->view()->setParent(&window.widget);
        host->view()->setGeometry(241, 0, 559, 600);
        window.widget.show();
        window.connection = device.connection;
    }
    // The body runs before the members are destroyed, so the host uninstalls while its window,
    // root and device still exist. One test has already uninstalled by then, so willUninstall must
    // accept a second call.
    ~TasksHost() override {
        if (host) host->willUninstall();
    }
    // The model holds LandingPage besides the names given: an empty list opens it alone, and two
    // names make three cells in the grid.
    void show(const std::vector<std::string>& plugins, const platform::Dictionary& options = {}) {
        host->selectDevice(device.record, options, device.connection, model(plugins));
    }
    // Empty when the holder has nothing in it or has a controller of another type, since the cast
    // gives null in both cases.
    std::string shownBundle() {
        auto task = std::dynamic_pointer_cast<WZTTaskViewController>(host->taskHolderController());
        return task ? task->taskBundleName() : std::string();
    }
    // Looks among the tasks on offer, not in the holder, so a task that was refused or sent to the
    // assistant can be examined too.
    std::shared_ptr<WZTTaskViewController> task(const std::string& bundle) {
        return host->taskSelectionController()->taskViewControllerForTaskWithBundleName(bundle);
    }
};

TEST_F(TasksHost, StartsWithTheNoDeviceMessage) {
    ASSERT_TRUE(host);
    EXPECT_EQ(host->taskHolderController().get(), host->messageController());
    EXPECT_EQ(host->messageController()->messageView()->statusText(), utility::localizedString("DeviceNotSelectedMessageString"));
    EXPECT_TRUE(host->monitorHolder()->isHidden());
    // A device record without a connection is a different case from no device at all and has its
    // own message.
    host->selectDevice(device.record, {}, nullptr, std::nullopt);
    EXPECT_EQ(host->messageController()->messageView()->statusText(), utility::localizedString("DeviceNotAvailableMessageString"));
}

TEST_F(TasksHost, FirstThingToShowTable) {
    // The lone landing page opens directly.
    show({});
    EXPECT_EQ(shownBundle(), "LandingPage");
    EXPECT_EQ(window.current, task("LandingPage")->taskController());
    // Several tasks: the grid.
    show({"StandInNormal", "Message Center"});
    EXPECT_TRUE(host->isGridShown());
    EXPECT_EQ(host->taskSelectionController()->tasksView()->cells().size(), 3u);
    // The should-open-by-default feature cached, but no task answers YES: still the grid.
    device.connection->setCachedFeature(kShouldOpenByDefaultPluginNameKey, 1);
    show({"StandInNormal", "Message Center"});
    EXPECT_TRUE(host->isGridShown());
    // The cached feature belongs to the connection, which the rest of the test keeps using, so it
    // is put back first.
    device.connection->setCachedFeature(kShouldOpenByDefaultPluginNameKey, 0);
    // A launch with an action empties the holder; the action then opens its task, passed on.
    show({"StandInNormal", "Message Center"}, {{std::string(kWZTLaunchOptionActionKey), "status"}});
    // With an action among the launch options the host shows nothing by itself. The holder stays
    // empty until performTaskAction arrives.
    EXPECT_EQ(host->taskHolderController(), nullptr);
    host->performTaskAction("status", {"now"});
    EXPECT_EQ(shownBundle(), "StandInNormal");
    ASSERT_EQ(control(task("StandInNormal"))->actionsPerformed.size(), 1u);
    EXPECT_EQ(control(task("StandInNormal"))->actionsPerformed[0].second, std::vector<std::string>{"now"});
}

// The steps build on one another: Message Center, opened first, must still be shown after the
// refused and the assistant actions, which proves that neither touched the pane.
TEST_F(TasksHost, ActionsTable) {
    show({"StandInNormal", "StandInAdvanced", "StandInAccessRefused", "StandInAssistant", "Message Center"});
    // A bundle name instead of an action opens that task and passes the action on.
    host->performTaskAction("Message Center", {});
    EXPECT_EQ(shownBundle(), "Message Center");
    EXPECT_EQ(control(task("Message Center"))->actionsPerformed.size(), 1u);
    // A task that refuses access is not opened and gets no action.
    host->performTaskAction("refused", {"x"});
    EXPECT_EQ(shownBundle(), "Message Center");
    EXPECT_TRUE(control(task("StandInAccessRefused"))->actionsPerformed.empty());
    // An assistant-only task runs in the assistant; the pane stays, the action still goes.
    host->performTaskAction("assist", {});
    ASSERT_EQ(window.assistantTasks.size(), 1u);
    EXPECT_EQ(window.assistantTasks[0], task("StandInAssistant")->taskController());
    EXPECT_EQ(shownBundle(), "Message Center");
    EXPECT_EQ(control(task("StandInAssistant"))->actionsPerformed.size(), 1u);
    // Unknown: the first thing to show; the show-all action: the grid.
    host->performTaskAction("no such action", {});
    EXPECT_TRUE(host->isGridShown());
    // Opens a task so that the grid is gone; otherwise the check after the show-all action would
    // pass without that action doing anything.
    host->performTaskAction("status", {});
    host->performTaskAction(std::string(kWZTLaunchOptionShowAllTasksAction), {});
    EXPECT_TRUE(host->isGridShown());
}

TEST_F(TasksHost, WidthTable) {
    struct Case {
        const char* what;
        bool paneShown;
        int maximumWidth;
        const char* bundle;  // initial widths: StandInNormal 500, StandInAdvanced 900
        int width;
        int height;
    };
    // M = maximum - 241, X = maximum.
    const Case cases[] = {
        {"pane shown: the largest task width", true, 1200, "StandInNormal", 959, 300},
        {"pane shown, wide task within M", true, 1200, "StandInAdvanced", 959, 400},
        {"pane shown, M exceeded: the task's own width", true, 1000, "StandInAdvanced", 900, 400},
        {"pane hidden: the window's largest width", false, 1200, "StandInNormal", 1200, 300},
        {"pane hidden, M exceeded: the task's width plus the pane", false, 1000, "StandInAdvanced", 1141, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.maximum = QSize(c.maximumWidth, 900);
        // A hidden pane is imitated by geometry alone: the window shrinks to the host view's 559
        // points and the view moves to the left edge.
        window.widget.resize(c.paneShown ? 241 + 559 : 559, 600);
        host->view()->setGeometry(c.paneShown ? 241 : 0, 0, 559, 600);
        show({"StandInNormal", "StandInAdvanced"});
        // Drops size requests made while the device was being selected, so the last entry belongs
        // to the task opened next.
        root->sizes.clear();
        host->performTaskAction(c.bundle, {});
        ASSERT_EQ(shownBundle(), c.bundle);
        ASSERT_FALSE(root->sizes.empty());
        EXPECT_EQ(root->sizes.back(), QSize(c.width, c.height));
    }
}

TEST_F(TasksHost, ViewMenuSortedWithoutHints) {
    show({"StandInNormal", "StandInAdvanced", "StandInReconnect", "StandInHidden", "Message Center"});
    // The mode is set before the menu is built because the title of the -102 item is expected to
    // offer showing the advanced tasks.
    host->performAdvancedModeToggle(false);
    QMenu menu;
    host->setupItemsInViewMenu(&menu);
    std::vector<std::pair<int, std::string>> items;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) items.emplace_back(a->property("tag").toInt(), a->text().toStdString());
    // Fixed items come first, then the tasks by title. Six tasks are in the model counting
    // LandingPage, and the hidden one gets no item, which leaves five with tag -103.
    const std::vector<std::pair<int, std::string>> expected{
        {-104, utility::localizedString("SearchItemTitleString")},
        {-101, utility::localizedString("TasksItemTooltipString")},
        {-102, utility::localizedString("ShowAdvanced")},
        {-103, "ExpressSetup"},
        {-103, "Message Center"},
        {-103, "Network"},
        {-103, "Printer Status"},
        {-103, "Welcome"},
    };
    EXPECT_EQ(items, expected);
    for (QAction* a : menu.actions())
        if (a->property("tag").toInt() == -103) {
            // value(0) returns an invalid size when the icon is empty, so a missing icon fails the
            // comparison instead of reading past the list.
            EXPECT_EQ(a->icon().availableSizes().value(0), QSize(17, 17));
            EXPECT_TRUE(host->taskForMenuItem(a));
        }
    // Choosing the shown task again does nothing; another goes through the postponed road.
    QAction* network = nullptr;
    for (QAction* a : menu.actions())
        if (a->text() == "Network") network = a;
    ASSERT_TRUE(network);
    network->trigger();
    EXPECT_EQ(shownBundle(), "StandInReconnect");
    control(task("StandInReconnect"))->busy = true;  // refuses to be left
    host->showAllTasks();
    EXPECT_EQ(shownBundle(), "StandInReconnect");
    // Leaving goes through the root's postponed action, and the busy task denies it, so the root
    // records the refusal and the task stays.
    EXPECT_EQ(root->refused, std::vector<std::string>{"performShowAllTasks:"});
}

TEST_F(TasksHost, ActionsMenuByBundleNameWithoutHiddenTasks) {
    show({"StandInNormal", "StandInHidden", "Message Center"});
    QMenu menu;
    host->setupItemsInActionsMenu(&menu);
    std::vector<std::string> top;
    for (QAction* a : menu.actions()) top.push_back(a->text().toStdString());
    // Sorted by bundle name, while the View menu sorts by title. StandInNormal is therefore last,
    // which the back() below relies on.
    EXPECT_EQ(top, (std::vector<std::string>{"LandingPage", "Message Center", "StandInNormal"}));
    QMenu* normal = menu.actions().back()->menu();
    ASSERT_TRUE(normal);
    std::vector<std::string> sub;
    for (QAction* a : normal->actions()) sub.push_back(a->text().toStdString());
    EXPECT_EQ(sub, (std::vector<std::string>{"StandInNormal", "status", "shared"}));
    // Entry 0 of the submenu is the bundle itself and its actions follow, so index 1 is "status".
    normal->actions()[1]->trigger();
    EXPECT_EQ(shownBundle(), "StandInNormal");
    EXPECT_EQ(control(task("StandInNormal"))->actionsPerformed.back().first, "status");
}

TEST_F(TasksHost, ToolbarItemsValidateAndLoseTheirTargetOnUninstall) {
    WZTToolbarItem* tasks = host->toolbarItemForItemIdentifier("Tasks");
    WZTToolbarItem* search = host->toolbarItemForItemIdentifier("Search");
    EXPECT_EQ(host->toolbarItemForItemIdentifier("Other"), nullptr);
    window.bar->addAction(tasks);
    window.bar->addAction(search);
    EXPECT_EQ(tasks->tag(), 5);
    EXPECT_EQ(search->tag(), 6);
    EXPECT_EQ(window.handler, host->searchField());
    show({"StandInNormal", "Message Center"});
    tasks->validate();
    search->validate();
    EXPECT_FALSE(tasks->isEnabled());  // the grid is shown
    // The search item shows a widget of its own in the toolbar, so the widget's enabled state is
    // the one to check.
    EXPECT_TRUE(search->defaultWidget()->isEnabled());
    host->performTaskAction("status", {});
    tasks->validate();
    EXPECT_TRUE(tasks->isEnabled());
    // A task is still shown here, so the busy window alone is what disables the item.
    window.busy = true;
    tasks->validate();
    EXPECT_FALSE(tasks->isEnabled());
    window.busy = false;

    // The toolbar can keep its items after the host has gone, so uninstalling must detach them
    // from it.
    host->willUninstall();
    EXPECT_EQ(tasks->target(), nullptr);
    EXPECT_EQ(search->target(), nullptr);
    tasks->trigger();  // reaches nothing
    // A trigger that still reached the host would have replaced this task with the grid.
    EXPECT_EQ(shownBundle(), "StandInNormal");
}

TEST_F(TasksHost, SearchBringsTheGridBackAndTheSheetSearches) {
    show({"StandInNormal", "StandInReconnect", "Message Center"});
    host->performTaskAction("status", {});
    EXPECT_TRUE(host->searchStringsForKey("").empty());
    EXPECT_EQ(shownBundle(), "StandInNormal") << "an empty keyword leaves the task";
    auto answer = host->searchStringsForKey("pr");
    // Sorting takes the order of the answer out of the comparison. "improve" has the keyword in
    // its middle, so matching is not limited to the start of a string.
    std::sort(answer.begin(), answer.end());
    EXPECT_EQ(answer, (std::vector<std::string>{"Color printing", "improve", "printer"}));
    EXPECT_TRUE(host->isGridShown()) << "matches bring the grid back";
    EXPECT_EQ(host->searchWindowController().searchString(), "pr");

    // The sheet's Search (3) runs its string; Cancel (2) and closed (1) do nothing.
    host->searchWindowController().setSearchString("messages");
    host->searchWindowController(host->searchWindowController(), 2);
    // The new string is already set but not yet searched, so the found cells must not be the
    // single match for "messages".
    EXPECT_NE(host->taskSelectionController()->tasksView()->cellsFound().size(), 1u);
    host->searchWindowController(host->searchWindowController(), 3);
    EXPECT_EQ(host->taskSelectionController()->tasksView()->cellsFound().size(), 1u);
    // The search left one found cell, so the highlighted selection can only be Message Center.
    host->goToHighlightedSelection();
    EXPECT_EQ(shownBundle(), "Message Center");
}

TEST_F(TasksHost, ExitToTaskSelectionShowsTheGrid) {
    show({"StandInNormal", "Message Center"});
    host->performTaskAction("status", {});
    // Posted without a sender, so the host has to react whoever asks for it.
    platform::NotificationCenter::defaultCenter().post(kWZTExitToTaskSelectionNotification, nullptr);
    EXPECT_TRUE(host->isGridShown());
}

TEST_F(TasksHost, UnhideAndRefreshThroughTheHost) {
    show({"StandInNormal", "StandInHidden"});
    // LandingPage and StandInNormal. The hidden task becomes the third cell once its sequence has
    // been entered.
    EXPECT_EQ(host->taskSelectionController()->tasksView()->cells().size(), 2u);
    EXPECT_TRUE(host->unhideTaskWithSequence("hid"));
    EXPECT_EQ(host->taskSelectionController()->tasksView()->cells().size(), 3u);
    // The result tells whether the set of tasks changed. Nothing has changed yet; after
    // StandInNormal stops being applicable the same call answers true and the host falls back to
    // the grid.
    EXPECT_FALSE(host->updateCollectionOfAvailableTasksForPrinterConnection(device.connection));
    control(task("StandInNormal"))->applicable = false;
    EXPECT_TRUE(host->updateCollectionOfAvailableTasksForPrinterConnection(device.connection));
    EXPECT_TRUE(host->isGridShown());
}

}  // namespace

namespace {

TEST_F(TasksHost, ScreenshotOfTheGridWithTheSearchList) {
    window.widget.resize(241 + 600, 560);
    // The view begins 40 points down and is 520 high, which fills the 560 points of the window and
    // leaves a strip free above it.
    host->view()->setGeometry(241, 40, 600, 520);
    auto* search = host->toolbarItemForItemIdentifier("Search");
    window.bar->addAction(host->toolbarItemForItemIdentifier("Tasks"));
    window.bar->addAction(search);
    show({"StandInNormal", "StandInReconnect", "StandInAdvanced", "Message Center", "AdminDisabledFeatures"});
    host->performAdvancedModeToggle(false);
    t::spinFor(0.05);
    WZTSearchFieldWithSheet* field = host->searchField();
    ASSERT_TRUE(field);
    field->setFocus();
    field->setText("pr");
    // Called directly in place of typing, so the search runs now and the list is there for the
    // checks below.
    field->textDidChange();
    auto* grid = host->taskSelectionController()->tasksView();
    // Moves the grid's animation a full second ahead, so the picture shows the settled cells and
    // not a frame on the way.
    grid->advanceAnimation(platform::Clock::now() + std::chrono::seconds(1));
    ASSERT_TRUE(field->listWindow() && field->listWindow()->isVisible());
    // Order matters here, unlike in the search test: "printer" starts with the typed text and
    // comes before the three strings that contain it further in.
    EXPECT_EQ(field->listView()->strings(), (std::vector<std::string>{"printer", "Color printing", "express", "improve"}));
    t::spinFor(0.05);
    // The path is relative, so the file lands under the directory the test is run from.
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window.widget, "docs/images/utility-tasks-search.png"));
    field->clear();
}

}  // namespace
