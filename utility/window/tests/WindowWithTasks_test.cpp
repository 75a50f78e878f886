// labels: gui
// The utility window with the real tasks host and stand-in task bundles, offscreen: a device
// chosen in the window reaches the host, the grid shows its tasks, an opened task becomes the
// window's current task, and the View menu's "show all tasks" gets back to the grid.
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QToolBar>

#include "TasksTestSupport.h"
#include "WindowTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTUtilityLauncher.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/PropertyList.h"
#include "platform/gui/testing/Screenshot.h"
#include "utility/tasks/WZTTaskSelectionViewController.h"
#include "utility/tasks/WZTTasksHostController.h"
#include "utility/tasks/WZTTasksWindowServices.h"
#include "utility/window/WZTHostProtocols.h"
#include "utility/window/WZTSplittedViewController.h"
#include "utility/window/WZTUtilityWindow.h"
#include "utility/window/WZTUtilityWindowController.h"

using window_test::StandInDeviceListPane;

PLATFORM_REGISTER_CLASS(StandInDeviceListPane, "WZTBaseViewController");

namespace {

class WindowWithTasks : public ::testing::Test {
protected:
    void SetUp() override {
        utility_test::qtApplication();
        taskstest::allowStandIns();
        // A private installation whose QX90 description names three stand-in tasks, one hidden.
        const std::filesystem::path models = home.path() / "prefix" / "share/orvane/common-lib/Models";
        std::filesystem::create_directories(models);
        ASSERT_TRUE(platform::PropertyList::writeFile((models / "QX90.plist").string(),
                                                      platform::Value(taskstest::model({"StandInNormal", "StandInAdvanced", "StandInHidden"})),
                                                      platform::PropertyList::Format::XML));
        ::setenv("ORVANE_PREFIX", (home.path() / "prefix").c_str(), 1);

        WZTUtilityWindowController::Options options;
        options.schema = platform::Dictionary{
            {"ControllerClass", "WZTMainHostController"},
            {"ControllerParameters", platform::Dictionary{{"SplitIsVertical", true}}},
            {"SubControllers", platform::Array{platform::Dictionary{{"ControllerClass", "StandInDeviceListPane"}},
                                               platform::Dictionary{{"ControllerClass", "WZTTasksHostController"}}}}};
        options.defaultsDomain = "com.orvane.print.QX90.utility.tasksjointest";
        options.isGlobalModeAvailable = [](const std::string&) { return false; };
        options.checkNotDirect = [](const WZTDeviceInfo&) { return 0; };
        window = std::make_unique<WZTUtilityWindowController>(std::move(options));
        host = window->rootViewController()->implementorForInterface<WZTTasksHostController>();
        list = window->rootViewController()->implementorForInterface<StandInDeviceListPane>();
        window->window()->show();
    }
    void TearDown() override {
        window.reset();
        ::unsetenv("ORVANE_PREFIX");
    }
    bool until(const std::function<bool()>& done, double seconds = 20.0) {
        return devicetest::runLoopUntil(platform::RunLoop::main(), done, seconds);
    }
    // Chooses the simulated QX90 the way a click in the device list does.
    void chooseDevice() {
        auto record = WZTDeviceInfo::deviceInfoWithDictionary(
            {{std::string(kWZTDeviceInfoURIKey), device.record->uri()}, {std::string(kWZTDeviceInfoModelNameKey), "QX90"}});
        window->deviceSelectionViewControllerDidSelectDevice(record, {});
        ASSERT_TRUE(until([this] { return host->taskSelectionController() && host->isGridShown(); }));
    }
    QAction* viewMenuItem(QMenu& menu, int tag) {
        window->setupItemsInViewMenu(&menu);
        for (QAction* item : menu.actions())
            if (item->data().toInt() == tag) return item;
        return nullptr;
    }

    utility_test::TemporaryHome home;
    viewstest::ResourceBundle resources{true, taskstest::coreCompatibility()};
    taskstest::Device device;
    std::unique_ptr<WZTUtilityWindowController> window;
    std::shared_ptr<WZTTasksHostController> host;
    std::shared_ptr<StandInDeviceListPane> list;
};

TEST_F(WindowWithTasks, TheWindowServesTheTasksHost) {
    ASSERT_TRUE(host) << "the schema's tasks host is the real one";
    // The window's seam and the host's are one protocol: the window finds the host by it.
    EXPECT_TRUE(window->rootViewController()->implementorForInterface<WZTTasksHostControllerProtocol>());
    EXPECT_EQ(WZTTasksWindowServices::forWidget(host->view()) != nullptr, true);
    EXPECT_TRUE(host->messageController()) << "no device yet: the message panel";
    // The toolbar's "Tasks" and "Search" items are the host's.
    bool tasksItem = false, searchItem = false;
    for (QAction* item : window->toolbar()->actions()) {
        auto* own = dynamic_cast<WZTToolbarItem*>(item);
        if (own && own->identifier() == "Tasks") tasksItem = own->target() == host.get();
        if (own && own->identifier() == "Search") searchItem = own->target() == host.get();
    }
    EXPECT_TRUE(tasksItem);
    EXPECT_TRUE(searchItem);
    EXPECT_TRUE(host->searchField());
    EXPECT_EQ(window->utilityWindow()->eventHandler(), host->searchField()) << "the search field hooks the window";
}

TEST_F(WindowWithTasks, ADeviceChosenInTheWindowShowsItsTasks) {
    ASSERT_TRUE(host);
    chooseDevice();
    ASSERT_TRUE(window->printerConnection());
    const auto& tasks = host->taskSelectionController()->tasks();
    std::vector<std::string> names;
    for (const auto& task : tasks)
        if (host->taskSelectionController()->isVisible(*task)) names.push_back(task->taskBundleName());
    std::sort(names.begin(), names.end());
    // The landing page comes with every device's tasks; the advanced one waits for the advanced
    // mode and the hidden one for its sequence.
    EXPECT_EQ(names, (std::vector<std::string>{"LandingPage", "StandInNormal"}));
    EXPECT_EQ(tasks.size(), 4u);
    EXPECT_FALSE(window->currentTask());

    // The grid spans the pane, though the pane was sized while hidden.
    QWidget* pane = host->taskSelectionController()->view();
    ASSERT_TRUE(host->taskSelectionController()->tasksView());
    EXPECT_GE(host->taskSelectionController()->tasksView()->width(), pane->width() - 20);
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(window->window(), "docs/images/utility-window-tasks.png"));

    // Opening a task from the grid makes it the window's current task.
    auto normal = host->taskSelectionController()->taskViewControllerForTaskWithBundleName("StandInNormal");
    ASSERT_TRUE(normal);
    host->taskSelectionViewController(*host->taskSelectionController(), normal);
    ASSERT_TRUE(until([this] { return host->isTaskShown(); }));
    EXPECT_EQ(window->currentTask(), normal->taskController());
    EXPECT_EQ(window->currentTaskBundleName(), "StandInNormal");

    // The View menu's "show all tasks" goes through the root's postponed actions to the host.
    QMenu menu;
    QAction* showAll = viewMenuItem(menu, kWZTShowAllTasksTag);
    ASSERT_TRUE(showAll);
    showAll->trigger();
    ASSERT_TRUE(until([this] { return host->isGridShown(); }));
    EXPECT_FALSE(window->currentTask());
}

TEST_F(WindowWithTasks, TheWindowsUnhideSequenceReachesTheHost) {
    ASSERT_TRUE(host);
    chooseDevice();
    auto hidden = host->taskSelectionController()->taskViewControllerForTaskWithBundleName("StandInHidden");
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(host->taskSelectionController()->isVisible(*hidden));
    unsigned long ms = 1000;
    for (int k : {Qt::Key_H, Qt::Key_I, Qt::Key_D}) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::AltModifier, QString(QChar(static_cast<char16_t>(k))).toLower());
        press.setTimestamp(ms += 100);
        QApplication::sendEvent(window->utilityWindow(), &press);
    }
    EXPECT_TRUE(host->taskSelectionController()->isVisible(*hidden));
}

TEST_F(WindowWithTasks, ABusyTaskKeepsTheWindowOnIt) {
    ASSERT_TRUE(host);
    chooseDevice();
    auto normal = host->taskSelectionController()->taskViewControllerForTaskWithBundleName("StandInNormal");
    ASSERT_TRUE(normal);
    host->taskSelectionViewController(*host->taskSelectionController(), normal);
    ASSERT_TRUE(until([this] { return host->isTaskShown(); }));
    taskstest::control(normal)->busy = true;
    // "Show all tasks" waits for the task's consent, which a busy task refuses.
    host->showAllTasks();
    EXPECT_TRUE(host->isTaskShown());
    EXPECT_EQ(window->currentTask(), normal->taskController());
    taskstest::control(normal)->busy = false;
    host->showAllTasks();
    EXPECT_TRUE(host->isGridShown());
}

}  // namespace
