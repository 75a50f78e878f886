// labels: dbus
// The monitor link against the real agent connection (the settings test host), started by a
// fake "start": connecting, starting, failing, the cache, reconnection and the set-up report.
#include <gtest/gtest.h>

#include <mutex>

#include "BusTesting.h"
#include "MonitorLinkFixture.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::Error;
using platform::Value;
using platform::ipc_testing::runMainLoopUntil;

using DeviceMonitorManager = MonitorLinkTest;

TEST_F(DeviceMonitorManager, AReadWithADefaultAndNoJobAnswersAtOnceAndStartsNothing) {
    auto manager = makeManager();
    auto proxy = manager->settingsProxyForDevice("SN1");
    // Keys read with a default never start the agent.
    EXPECT_FALSE(proxy->displaysAlerts());
    EXPECT_FALSE(proxy->sendsEmailAlerts());
    EXPECT_FALSE(proxy->scansToComputer());
    EXPECT_FALSE(proxy->archivesFaxes());
    EXPECT_FALSE(proxy->notifiesForRapidSnapshots());
    EXPECT_EQ(proxy->modelName(), std::nullopt);
    EXPECT_EQ(starts(), 0);
    EXPECT_EQ(manager->messagesSent(), 0u);
}

TEST_F(DeviceMonitorManager, AReadWithoutADefaultStartsTheAgentAndAnswersItsValue) {
    auto manager = makeManager();
    auto proxy = manager->settingsProxyForDevice("SN1");
    // A new device: the table's defaults.
    EXPECT_EQ(proxy->alertCategoryToDisplay(), "all");
    EXPECT_EQ(starts(), 1);
    ASSERT_EQ(hosts().size(), 1u);
    EXPECT_EQ(proxy->autodismissalTimeInterval(), 5.0);
    EXPECT_TRUE(proxy->notifiesOfArchivedFaxes());
    EXPECT_EQ(proxy->alertCategoryToAutodismiss(), "information");
    EXPECT_EQ(proxy->faxArchiveDestinationRetryTimeInterval(), 120.0);

    proxy->setDisplaysAlerts(true);
    proxy->setAlertCategoryToDisplay("error");
    ASSERT_TRUE(proxy->commitAlertSettingsChangesWithError());
    manager->invalidateCaches();
    auto other = manager->settingsProxyForDevice("SN1");
    EXPECT_EQ(other->alertCategoryToDisplay(), "error");
    EXPECT_TRUE(other->displaysAlerts());
    EXPECT_EQ(starts(), 1);  // connected: no second start
    // The host's hook saw the control key switched on once (its main thread prints it).
    EXPECT_TRUE(runMainLoopUntil([&] { return !hookLines().empty(); }, 10));
    EXPECT_EQ(hookLines(), (std::vector<std::string>{"change 1 alertSettings SN1"}));
}

TEST_F(DeviceMonitorManager, AStartThatFailsIsError1AndTheCommitKeepsItsValues) {
    setMode("fail");
    auto manager = makeManager();
    auto proxy = manager->settingsProxyForDevice("SN1");
    proxy->setAutodismissesAlerts(true);
    Error error;
    EXPECT_FALSE(proxy->commitAlertSettingsChangesWithError(&error));
    EXPECT_EQ(error.domain(), "com.orvane.devicemonitoring");
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(), "The device monitor cannot be reached.");
    EXPECT_NE(error.userInfo().find(std::string(platform::kErrorRecoverySuggestionKey)), nullptr);
    EXPECT_EQ(starts(), 1);  // a failing start ends the attempt
    EXPECT_TRUE(proxy->autodismissesAlerts());
    EXPECT_FALSE(manager->activateMonitorWithError(&error));
    EXPECT_EQ(error.code(), 1);
}

TEST_F(DeviceMonitorManager, AnAgentThatNeverRegistersIsError2AfterTenSeconds) {
    setMode("silent");
    auto manager = makeManager();
    auto proxy = manager->settingsProxyForDevice("SN1");
    proxy->setArchivesFaxes(true);
    Error error;
    EXPECT_FALSE(proxy->commitDigitalFaxArchiveSettingsChangesWithError(&error));
    EXPECT_EQ(error.code(), 2);
    // Polled every 0.1 s with "start" run each time.
    EXPECT_GT(starts(), 10);
    // A read with a default and no job answers it at once.
    EXPECT_FALSE(manager->settingsProxyForDevice("SN1")->displaysAlerts());
}

TEST_F(DeviceMonitorManager, TwoReadsWithinTheCacheTimeSendOneMessage) {
    {
        auto writer = makeManager();
        auto proxy = writer->settingsProxyForDevice("SN2");
        proxy->setAlertCategoryToDisplay("non-information");
        ASSERT_TRUE(proxy->commitAlertSettingsChangesWithError());
    }
    // A cache time no load can outlast: the getters after the first are served from it.
    auto slow = makeManager(kUser, 10.0, 30.0);
    auto proxy = slow->settingsProxyForDevice("SN2");
    EXPECT_EQ(proxy->alertCategoryToDisplay(), "non-information");
    EXPECT_EQ(proxy->autodismissalTimeInterval(), 5.0);
    EXPECT_FALSE(proxy->displaysAlerts());
    EXPECT_EQ(slow->messagesSent(), 1u);
    // A cached map without the key answers nothing, even with a default.
    EXPECT_EQ(slow->settingForKey("displaysAlerts", "alertSettings", "SN2", Value(true)), std::nullopt);
    EXPECT_EQ(slow->messagesSent(), 1u);

    // The real cache time: once the entry has gone, the next read asks again.
    auto manager = makeManager();
    auto fresh = manager->settingsProxyForDevice("SN2");
    EXPECT_EQ(fresh->alertCategoryToDisplay(), "non-information");
    EXPECT_EQ(manager->messagesSent(), 1u);
    ASSERT_TRUE(runMainLoopUntil([&] { return !manager->hasCachedSettings("SN2", "alertSettings"); }, 10));
    EXPECT_EQ(fresh->alertCategoryToDisplay(), "non-information");
    EXPECT_EQ(manager->messagesSent(), 2u);
}

TEST_F(DeviceMonitorManager, AKilledAgentIsStartedAndReachedAgain) {
    auto manager = makeManager();
    auto proxy = manager->settingsProxyForDevice("SN3");
    proxy->setScansToComputer(true);
    ASSERT_TRUE(proxy->commitScanToComputerSettingsChangesWithError());
    ASSERT_EQ(hosts().size(), 1u);
    // The agent writes its defaults in the background: a kill before that would lose them.
    const std::string prefs = dir_ + "/config/orvane/com.orvane.devicemonitor.plist";
    ASSERT_TRUE(runMainLoopUntil([&] {
        std::ifstream f(prefs);
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return all.find("SN3") != std::string::npos;
    }));
    const pid_t first = hosts()[0];
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);

    manager->invalidateCaches();
    // Without a default: the dead link is dropped, the agent started again, the value read
    // from its stored settings.
    EXPECT_TRUE(manager->settingsProxyForDevice("SN3")->hasScanToComputerSettings());
    EXPECT_EQ(starts(), 2);
    ASSERT_EQ(hosts().size(), 2u);
    EXPECT_NE(hosts()[1], first);
}

TEST_F(DeviceMonitorManager, OnlyTheLastSetupReportReachesTheAgentBeforeTheNextMessage) {
    std::vector<std::string> seen;
    std::mutex lock;
    auto& centre = platform::DistributedNotificationCenter::defaultCenter();
    auto record = [&](const platform::DistributedNotification& n) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(n.name);
    };
    auto launched = centre.addObserver("WZTSetupAssistantDidLaunchNotification", std::nullopt, record);
    auto ended = centre.addObserver("WZTSetupAssistantDidTerminateNotification", std::nullopt, record);

    auto manager = makeManager();
    // Unreachable, and not started for a report: both wait, the second replacing the first.
    manager->noteSetupAssistantIsRunning(true);
    manager->noteSetupAssistantIsRunning(false);
    EXPECT_EQ(starts(), 0);
    EXPECT_EQ(manager->messagesSent(), 0u);

    auto proxy = manager->settingsProxyForDevice("SN4");
    EXPECT_EQ(proxy->alertCategoryToDisplay(), "all");  // starts the agent
    EXPECT_EQ(manager->messagesSent(), 2u);              // the one report, then the read
    // The delivered report was "not running": it changed nothing, so "running" now posts.
    manager->noteSetupAssistantIsRunning(true);
    EXPECT_EQ(manager->messagesSent(), 3u);
    ASSERT_TRUE(runMainLoopUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !seen.empty();
    }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"WZTSetupAssistantDidLaunchNotification"}));
}

TEST_F(DeviceMonitorManager, AnEmptyUserNameNeverConnects) {
    auto manager = makeManager("");
    auto proxy = manager->settingsProxyForDevice("SN5");
    proxy->setDisplaysAlerts(true);
    Error error;
    EXPECT_FALSE(proxy->commitAlertSettingsChangesWithError(&error));
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(starts(), 0);
    EXPECT_EQ(manager->serialNumberForDeviceURI("usb://QX90?serial=SN5"), std::nullopt);
    EXPECT_EQ(manager->messagesSent(), 0u);
}

TEST_F(DeviceMonitorManager, MessagesOfTheTableReachTheAgent) {
    auto manager = makeManager();
    auto proxy = manager->settingsProxyForDevice("SN6");
    proxy->setDisplaysAlerts(true);
    ASSERT_TRUE(proxy->commitAlertSettingsChangesWithError());
    // Unknown URI: no answer; the agent learns URIs only from its own discovery.
    EXPECT_EQ(manager->serialNumberForDeviceURI("usb://QX90?serial=SN6"), std::nullopt);
    proxy->disableAllFeatures();
    manager->invalidateCaches();
    // A fresh proxy: the committed layer keeps answering the first one.
    EXPECT_TRUE(proxy->displaysAlerts());
    EXPECT_FALSE(manager->settingsProxyForDevice("SN6")->displaysAlerts());
    auto again = manager->settingsProxyForDevice("SN7");
    again->setSendsEmailAlerts(true);
    ASSERT_TRUE(again->commitEmailAlertSettingsChangesWithError());
    manager->disableAllFeaturesForDevicesExcludedFromSet({"SN6"});
    manager->invalidateCaches();
    EXPECT_FALSE(manager->settingsProxyForDevice("SN7")->sendsEmailAlerts());
    manager->resolveLegacySettingsFromDeviceURIsToSerialNumbers({{"SN6", "usb://QX90?serial=SN6"}}, false);
    manager->applicationWillTerminate();
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(runMainLoopUntil([&] { return hookLines().size() >= 6; }, 10));
    EXPECT_EQ(hookLines(), (std::vector<std::string>{"change 1 alertSettings SN6", "stop SN6", "scan-disabled SN6",
                                                     "change 1 emailAlertSettings SN7", "stop SN7",
                                                     "scan-disabled SN7"}));
}
