// The display policy's notices over a real session bus: the set-up assistant's end releases
// held-back alerts (posted by another process, delivered immediately), and a resolve closes
// the alerts of its supply type and colours, never those needing the user.
#include <gtest/gtest.h>

#include "../AlertsTestSupport.h"
#include "BusTesting.h"
#include "alerts/QzEventAlertManager.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using namespace alerts_test;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// Checks how the alert manager reacts to notifications that travel over the session bus. Each test
// builds a Rig, whose manager observes notifications because that option is left at its default,
// and fills it through displayEvent(). It then posts a notice, from a peer process in the first
// test and from this process in the second, and runs the main loop until the recording theme shows
// the effect. Without that loop the notice would not be handled.
struct Rig {
    std::shared_ptr<RecordingTheme> theme = std::make_shared<RecordingTheme>();
    std::shared_ptr<TestSettings> settings = std::make_shared<TestSettings>();
    int terminations = 0;
    std::unique_ptr<QzEventAlertManager> manager;
    Rig() {
        settings->displays = true;
        QzEventAlertManager::Options o;
        o.themeController = theme;
        o.settingsProvider = [this](const std::string&) { return settings; };
        o.terminate = [this] { ++terminations; };
        manager = std::make_unique<QzEventAlertManager>(o);
    }
};

TEST(AlertNotices, AssistantEndReleasesHeldBackAlerts) {
    Rig rig;
    auto event = makeEvent("H", "com.orvane.printer.state.supply.status.lowonink", 1);
    // This mark on the event makes the manager hold it back: it counts as blocked and does not
    // reach the theme.
    event->setValue(platform::Value(true), kQzSetupAssistantRunningKey);
    rig.manager->displayEvent(std::make_shared<TestAlert>(event));
    ASSERT_EQ(rig.manager->blockedEventsCount(), 1u);
    // Held back while the notification centre is suspended: the notice passes anyway.
    platform::DistributedNotificationCenter::defaultCenter().setSuspended(true);
    auto peer = PeerProcess::start({platform::ipc_testing::peerProgram(), "post", "session",
                                    std::string(kWZTSetupAssistantDidTerminateNotification), "agent", "1", "immediate"});
    ASSERT_EQ(peer.readLine(), "posted");
    EXPECT_TRUE(runMainLoopUntil([&] { return !rig.theme->added.empty(); }, 20));
    // The centre is shared by the whole process, so the suspension must not outlast this step.
    platform::DistributedNotificationCenter::defaultCenter().setSuspended(false);
    ASSERT_EQ(rig.theme->added.size(), 1u);
    EXPECT_EQ(rig.theme->added[0]->representedObject()->identifier(), "H");
    EXPECT_EQ(rig.manager->blockedEventsCount(), 0u);
    EXPECT_EQ(peer.wait(), 0);
}

TEST(AlertNotices, ResolveClosesSameTypeAndColourOnly) {
    Rig rig;
    const std::string missing = "com.orvane.printer.state.supply.status.missing";
    // All alerts share class and device, and differ in supply type, colour and need for the user.
    // The notice below names ink and K: C fails on colour, H on type, and U matches both but needs
    // the user, which leaves K alone to be closed.
    auto add = [&](const char* id, const char* type, const char* colour, bool intervention) {
        auto e = makeEvent(id, missing, 3, "SN1", "QX90", {colour});
        e->setValue(platform::Value(type), QzDeviceMonitoringSupplyTypeKey);
        auto a = std::make_shared<TestAlert>(e);
        rig.manager->displayEvent(a);
        // Set after the alert is displayed, so what counts is its value when the resolve arrives.
        a->controller->intervention = intervention;
        return a;
    };
    auto k = add("K", "ink", "K", false);
    add("C", "ink", "C", false);
    add("H", "printhead", "K", false);
    add("U", "ink", "K", true);
    ASSERT_EQ(rig.theme->added.size(), 4u);

    platform::Dictionary details{{std::string(QzDeviceMonitoringSupplyTypeKey), platform::Value("ink")},
                                 {std::string(QzDeviceMonitoringSupplyColorNameKey), platform::Value(platform::Array{platform::Value("K")})}};
    // The class and device stand at the top level, the supply type and colours in the nested
    // details. The manager needs both levels to find the alert.
    platform::Dictionary info{{"Event Class ID", platform::Value(missing)},
                              {"Device ID", platform::Value("SN1")},
                              {std::string(QzDeviceMonitoringAdditionalEventDetailsKey), platform::Value(details)}};
    ASSERT_TRUE(platform::DistributedNotificationCenter::defaultCenter().post(kWZTDeviceEventDidResolveNotification,
                                                                            "agent", info));
    EXPECT_TRUE(runMainLoopUntil([&] { return !rig.theme->removed.empty(); }, 20));
    // Anything else queued behind it would have arrived by now.
    runMainLoopUntil([] { return false; }, 0.3);
    ASSERT_EQ(rig.theme->removed.size(), 1u);
    // Compares the controller object itself, not just an equal event.
    EXPECT_EQ(rig.theme->removed[0], k->controller);
}

}  // namespace
