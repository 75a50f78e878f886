// The alert window's action menu follows the set-up assistant: its launch and end, posted by
// another process on the session bus, switch every item off and on again.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <cstdlib>

#include "../AlertsTestSupport.h"
#include "BusTesting.h"
#include "alerts/QzActionButton.h"
#include "alerts/QzMacAlertWindowController.h"
#include "common-lib/WZTConstants.h"
#include "platform/gui/Application.h"

using namespace alerts_test;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

platform::gui::Application& application() {
    static int argc = 1;
    static char name[] = "alerts-menu-test";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static platform::gui::Application* app = new platform::gui::Application(argc, argv);  // for the process
    return *app;
}

void post(std::string_view name) {
    auto peer = PeerProcess::start(
        {platform::ipc_testing::peerProgram(), "post", "session", std::string(name), "agent", "1", "immediate"});
    ASSERT_EQ(peer.readLine(), "posted");
    EXPECT_EQ(peer.wait(), 0);
}

TEST(AlertWindowMenu, FollowsTheSetupAssistantOverTheBus) {
    application();
    auto controller = std::make_shared<TestController>(makeEvent("M", "c", 1));
    auto window = QzMacAlertWindowController::initWithEventManagementController(controller);
    ASSERT_TRUE(window->actionMenuButton());
    QMenu* menu = window->actionMenuButton()->menu();
    ASSERT_TRUE(menu);
    ASSERT_FALSE(menu->actions().isEmpty());
    runMainLoopUntil([] { return false; }, 0.1);  // the match rules are in place
    auto all = [&](bool enabled) {
        for (QAction* a : menu->actions())
            if (a->isEnabled() != enabled) return false;
        return true;
    };
    post(kWZTSetupAssistantDidLaunchNotification);
    EXPECT_TRUE(runMainLoopUntil([&] { return all(false); }, 20));
    post(kWZTSetupAssistantDidTerminateNotification);
    EXPECT_TRUE(runMainLoopUntil([&] { return all(true); }, 20));
    // Gone windows stop listening.
    window.reset();
    post(kWZTSetupAssistantDidLaunchNotification);
    runMainLoopUntil([] { return false; }, 0.2);
}

}  // namespace
