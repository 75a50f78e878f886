// labels: gui
// The scripting commands against a stand-in window whose View menu the tasks host would fill,
// stand-in print queues and model descriptions.
#include "utility/scripting/WZTScriptCommands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "UtilityTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTTaskController.h"
#include "utility/views/WZTUtilityResources.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr int kTaskTag = -103;

// A task that has nothing but a fixed name, enough for SelectedTask to read.
class NamedTask : public WZTTaskController {
public:
    explicit NamedTask(std::string name) : name_(std::move(name)) {}
    std::string taskName() const override { return name_; }

private:
    std::string name_;
};

// A window whose View menu holds the search item, the show-all item and one item per task,
// as the tasks host makes them; performing an item records its title.
class MenuWindow : public utility_test::StandInWindow {
public:
    std::vector<std::string> tasks;
    std::vector<std::string> performed;
    std::shared_ptr<WZTTaskController> current;
    // Runs anew for each command that needs the menu, so a change to tasks shows in the next run.
    // The search item, the show-all item and the separator come first, which makes ListTasks
    // filter by tag and SelectTask look past them.
    void setupItemsInViewMenu(QMenu* menu) override {
        add(menu, "Search", -100);
        add(menu, QString::fromStdString(utility::localizedString("TasksItemTooltipString")), -101);
        menu->addSeparator();
        for (const auto& t : tasks) add(menu, QString::fromStdString(t), kTaskTag);
    }
    std::shared_ptr<WZTTaskController> currentTask() override { return current; }

private:
    void add(QMenu* menu, const QString& title, int tag) {
        QAction* item = menu->addAction(title);
        item->setProperty("tag", tag);
        // The title is captured by value because the slot runs after add has returned. It is the
        // menu's own spelling that gets recorded, not the spelling a command was given.
        QObject::connect(item, &QAction::triggered, item, [this, title] { performed.push_back(title.toStdString()); });
    }
};

class ScriptCommands : public ::testing::Test {
protected:
    void SetUp() override {
        utility_test::qtApplication();
        // Reads windowShown on each call, so a test can take the window away midway.
        host->window = [this] { return windowShown ? &window : nullptr; };
        // Keeps the whole dictionary so that a test can also check that a key is absent.
        host->launch = [this](std::shared_ptr<WZTDeviceInfo> d) { launches.push_back(d->infoDictionary()); };
        // Covers the three kinds of answer Connect tells apart: a real URI, the CUPS placeholder
        // and an empty string for an unknown queue.
        host->queues.systemURIWithQueueID = [](std::string_view q) {
            if (q == "QX90_Class") return std::string("file:///dev/null");  // CUPS: no device
            return q == "QX90_Front" || q == "QX90_Back" ? "socket://10.0.0.5" : std::string();
        };
        // QX90_Back has a URI but no printer name, which leads Connect to leave the name key out.
        host->queues.printerNameWithQueueID = [](std::string_view q) {
            return q == "QX90_Front" ? std::string("Front desk") : std::string();
        };
        // Of the four entries only "Supplies" and "Alignment" can yield a task: "Broken" fails in
        // the lookup below and the last entry has no name to look up.
        host->modelDescription = [](std::string_view model) -> std::optional<Dictionary> {
            if (model != "QX90") return std::nullopt;
            Array plugins;
            for (const char* n : {"Supplies", "Broken", "Alignment"})
                plugins.push_back(Value(Dictionary{{std::string(kDeviceConfigPluginNameKey), n}}));
            plugins.push_back(Value(Dictionary{}));  // a description without a name
            return Dictionary{{std::string(kDeviceConfigPluginsKey), Value(plugins)}};
        };
        host->taskNameOfPlugin = [](std::string_view name) -> std::optional<std::string> {
            if (name == "Broken") return std::nullopt;
            return std::string(name) + " task";
        };
    }
    // Makes a new command for each run, as the bus handler does. All of them share the host, so
    // what a test changes in it holds for the next run.
    template <class C>
    Value run(const Value& parameter = Value()) {
        return C(host).performDefaultImplementation(parameter);
    }

    std::shared_ptr<WZTScriptingHost> host = std::make_shared<WZTScriptingHost>();
    MenuWindow window;
    bool windowShown = true;
    std::vector<Dictionary> launches;
};

TEST_F(ScriptCommands, ListTasksGivesTheTaskItemsInMenuOrder) {
    EXPECT_TRUE(run<WZTListTasksScriptCommand>().isNull());  // no tasks: no result
    // The menu now has six entries, three of them tasks; just those three may come back, in the
    // order they were added.
    window.tasks = {"Alignment", "Print Quality", "Supplies"};
    EXPECT_EQ(run<WZTListTasksScriptCommand>(),
              Value(Array{Value(std::string("Alignment")), Value(std::string("Print Quality")), Value(std::string("Supplies"))}));
    windowShown = false;
    EXPECT_TRUE(run<WZTListTasksScriptCommand>().isNull());
}

TEST_F(ScriptCommands, SelectTaskMatchesAnyCaseElseShowsTheGrid) {
    window.tasks = {"Alignment", "Print Quality"};
    const std::string grid = utility::localizedString("TasksItemTooltipString");
    // Each case pairs a parameter with the titles that must have been triggered. "print QUALITY"
    // finds the task, while "NOPE" and "" match no item and end at the grid. The empty name also
    // checks that the separator is not taken for a match.
    const struct {
        Value parameter;
        std::vector<std::string> performed;
    } cases[] = {
        {Value(std::string("print QUALITY")), {"Print Quality"}},
        {Value(std::string("NOPE")), {grid}},
        {Value(std::string("")), {grid}},
        {Value(), {}},               // not a string: nothing
        {Value(7LL), {}},
    };
    for (const auto& c : cases) {
        // The record grows with each trigger, so it is emptied to keep one case out of the next.
        window.performed.clear();
        // The answer is null whether or not an item was triggered, so only the recorded titles
        // show what happened.
        EXPECT_TRUE(run<WZTSelectTaskScriptCommand>(c.parameter).isNull());
        EXPECT_EQ(window.performed, c.performed) << c.parameter.stringOr();
    }
    windowShown = false;
    window.performed.clear();
    run<WZTSelectTaskScriptCommand>(Value(std::string("Alignment")));
    EXPECT_TRUE(window.performed.empty());
}

TEST_F(ScriptCommands, SelectedTaskIsTheCurrentTasksNameOrNone) {
    // Here the window exists but has no current task.
    EXPECT_EQ(run<WZTSelectedTaskScriptCommand>(), Value(std::string("none")));
    window.current = std::make_shared<NamedTask>("Supplies");
    EXPECT_EQ(run<WZTSelectedTaskScriptCommand>(), Value(std::string("Supplies")));
    // The current task stays set, so "none" can now come only from the missing window.
    windowShown = false;
    EXPECT_EQ(run<WZTSelectedTaskScriptCommand>(), Value(std::string("none")));
}

TEST_F(ScriptCommands, ConnectLaunchesOnTheQueuesDevice) {
    run<WZTConnectScriptCommand>(Value(std::string("QX90_Front")));
    run<WZTConnectScriptCommand>(Value(std::string("QX90_Back")));  // no printer name
    // None of these may launch: "Nowhere" has no URI, QX90_Class has the placeholder, and the rest
    // are not names of a queue with a device.
    for (const char* refused : {"Nowhere", "QX90_Class", "bad/queue", "with blank", ""})
        run<WZTConnectScriptCommand>(Value(std::string(refused)));
    run<WZTConnectScriptCommand>(Value());
    // Two of the eight calls launch. This is an assertion that stops the test, because the lines
    // below index into launches.
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].find(kWZTDeviceInfoURIKey)->stringOr(), "socket://10.0.0.5");
    EXPECT_EQ(launches[0].find(kWZTDeviceInfoQueueIDKey)->stringOr(), "QX90_Front");
    EXPECT_EQ(launches[0].find(kWZTDeviceInfoNameKey)->stringOr(), "Front desk");
    EXPECT_EQ(launches[1].find(kWZTDeviceInfoQueueIDKey)->stringOr(), "QX90_Back");
    // The key must be missing altogether; an empty name would not pass.
    EXPECT_EQ(launches[1].find(kWZTDeviceInfoNameKey), nullptr);
    // Without the delegate's launch query nothing happens.
    host->launch = nullptr;
    EXPECT_TRUE(run<WZTConnectScriptCommand>(Value(std::string("QX90_Front"))).isNull());
}

TEST_F(ScriptCommands, DevicePluginsNamesTheTasksThatLoad) {
    // The model's order is kept and the gaps close up: Supplies, Broken, Alignment and the
    // nameless entry give two names.
    EXPECT_EQ(run<WZTDevicePlugnsScriptCommand>(Value(std::string("QX90"))),
              Value(Array{Value(std::string("Supplies task")), Value(std::string("Alignment task"))}));
    EXPECT_TRUE(run<WZTDevicePlugnsScriptCommand>(Value(std::string("QX10"))).isNull());
    EXPECT_TRUE(run<WZTDevicePlugnsScriptCommand>(Value()).isNull());
    // With every lookup failing the list of names stays empty, and the command must answer null
    // rather than an empty array.
    host->taskNameOfPlugin = [](std::string_view) { return std::optional<std::string>(); };
    EXPECT_TRUE(run<WZTDevicePlugnsScriptCommand>(Value(std::string("QX90"))).isNull());
    EXPECT_TRUE(run<WZTSelectPluginScriptCommand>(Value(std::string("Supplies"))).isNull());
}

}  // namespace
