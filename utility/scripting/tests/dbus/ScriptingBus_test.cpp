// The scripting interface on a real session bus: the listener serves it beside the launch
// requests, and `qx90-utility --script` calls it and prints the results.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "../../../app/tests/UtilityTestSupport.h"
#include "BusTesting.h"
#include "utility/launch/WZTAppleEventListener.h"
#include "utility/scripting/WZTScriptCommands.h"

using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// Has task items only, since these tests are about the way over the bus and not about picking
// items from a mixed menu.
class MenuWindow : public utility_test::StandInWindow {
public:
    std::vector<std::string> tasks;
    std::vector<std::string> performed;
    void setupItemsInViewMenu(QMenu* menu) override {
        for (const auto& t : tasks) {
            QAction* item = menu->addAction(QString::fromStdString(t));
            item->setProperty("tag", -103);
            QObject::connect(item, &QAction::triggered, item, [this, t] { performed.push_back(t); });
        }
    }
};

class ScriptingBus : public ::testing::Test {
protected:
    void SetUp() override {
        utility_test::qtApplication();
        auto host = std::make_shared<WZTScriptingHost>();
        // This and the launch function reach into the fixture, so the listener that holds them
        // must not outlive its members.
        host->window = [this] { return shown ? &window : nullptr; };
        host->launch = [this](std::shared_ptr<WZTDeviceInfo> d) { launched.push_back(d->uri()); };
        host->queues.systemURIWithQueueID = [](std::string_view q) {
            return q == "QX90_Front" ? std::string("socket://10.0.0.5") : std::string();
        };
        host->queues.printerNameWithQueueID = [](std::string_view) { return std::string(); };
        WZTAppleEventListener::Options options;
        options.busName = std::string(kWZTUtilityBusName);  // the private bus of this test
        options.queues = host->queues;
        options.log = [](const std::string&) {};
        // The members' handlers hold the host from here on, so it lives on after this local
        // pointer is gone. They must be set before the options are moved into the listener.
        options.members = WZTScriptingMembers(host);
        listener = std::make_unique<WZTAppleEventListener>(std::move(options));
        ASSERT_TRUE(listener->startListen());
    }

    // Runs the utility's --script while the main loop serves; its status and output lines.
    int script(const std::vector<std::string>& words, std::vector<std::string>* lines) {
        // The shell joins the error output to the standard output, then exec puts the utility in
        // its place, so the exit status is the utility's own. The program path arrives as $0 and
        // the words after it as $@.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", UTILITY_PROGRAM, "--script"};
        argv.insert(argv.end(), words.begin(), words.end());
        PeerProcess p = PeerProcess::start(argv);
        std::optional<int> status;
        // The listener answers from this same main loop. Blocking until the child ends would leave
        // its call unanswered, so the loop keeps running between short waits.
        EXPECT_TRUE(runMainLoopUntil([&] { return (status = p.wait(0.01)).has_value(); }, 30.0));
        while (auto line = p.readLine(0.5)) lines->push_back(*line);
        // -1 stands for a child that did not end in time, a value no expected status equals.
        return status.value_or(-1);
    }

    // Members are initialised in declaration order, so this line must stay above window. The comma
    // expression makes the application and then yields true.
    bool app = (utility_test::qtApplication(), true);  // before the window's widget
    MenuWindow window;
    bool shown = true;
    std::vector<std::string> launched;
    // Declared last and so destroyed first, while the window and the records its handlers use
    // still exist.
    std::unique_ptr<WZTAppleEventListener> listener;
};

TEST_F(ScriptingBus, ScriptCommandsReachTheRunningUtility) {
    window.tasks = {"Alignment", "Supplies"};
    std::vector<std::string> out;
    EXPECT_EQ(script({"listtasks"}, &out), 0);
    EXPECT_EQ(out, (std::vector<std::string>{"Alignment", "Supplies"}));

    // script appends to the lines it is given, so they are cleared before each call whose output
    // matters.
    out.clear();
    EXPECT_EQ(script({"SelectTask", "SUPPLIES"}, &out), 0);
    EXPECT_EQ(window.performed, std::vector<std::string>{"Supplies"});

    out.clear();
    EXPECT_EQ(script({"SelectedTask"}, &out), 0);
    EXPECT_EQ(out, std::vector<std::string>{"none"});

    out.clear();
    EXPECT_EQ(script({"Connect", "QX90_Front"}, &out), 0);
    // The launch is already recorded here, because the utility exits only after the handler has
    // answered.
    EXPECT_EQ(launched, std::vector<std::string>{"socket://10.0.0.5"});

    // No window: no result, an empty list on the bus and nothing printed.
    shown = false;
    out.clear();
    EXPECT_EQ(script({"ListTasks"}, &out), 0);
    EXPECT_TRUE(out.empty());

    // Usage errors never reach the bus.
    out.clear();
    // An unknown name, a missing argument and one too many each give 2. The usage text lands in
    // out too, but only the status is checked.
    EXPECT_EQ(script({"Format"}, &out), 2);
    EXPECT_EQ(script({"Connect"}, &out), 2);
    EXPECT_EQ(script({"ListTasks", "extra"}, &out), 2);
}

}  // namespace
