// labels: dbus
#include "agent/connection/QzDeviceMonitorConnection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "BusTesting.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ipc/BusProxy.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using namespace platform;
using agent::QzDeviceMonitorConnection;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// Holds a space and an underscore, so both escapes show up in the bus name: "_20" and "_5F".
const std::string kUser = "test user_1";

std::string member(const char* selector) { return BusService::memberNameForSelector(selector); }

// A temporary configuration directory for one test, removed with the object. Tests declare it
// before the host process, so it is destroyed after the host.
class ConfigHome {
public:
    ConfigHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "agent-connection-XXXXXX").string();
        // mkdtemp fills in the X characters in place and returns the same buffer, which is copied
        // here before tmpl goes away.
        path_ = mkdtemp(tmpl.data());
    }
    ~ConfigHome() { std::filesystem::remove_all(path_); }
    // The form a child process takes in its environment. Tests that run the connection in their
    // own process call setenv with path() instead.
    std::string env() const { return "XDG_CONFIG_HOME=" + path_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Starts the settings host as a separate process, with the test user as its argument and its
// settings kept under the given home.
PeerProcess startHost(const ConfigHome& home) { return PeerProcess::start({SETTINGS_TEST_HOST, kUser}, {}, {home.env()}); }

BusProxy connectionProxy() {
    return BusProxy(agent::deviceMonitorConnectionName(kUser), std::string(agent::kQzDeviceMonitorConnectionPath));
}

}  // namespace

// Checks the name for a plain, an escaped and an empty user, then that the name admits one host at
// a time.
TEST(DeviceMonitorConnection, NameCarriesTheEscapedUserAndASecondHostExits) {
    EXPECT_EQ(agent::deviceMonitorConnectionName("jdoe"), "com.orvane.print.QX90.utility.devicemonitorconnection.jdoe");
    EXPECT_EQ(agent::deviceMonitorConnectionName(kUser),
              "com.orvane.print.QX90.utility.devicemonitorconnection.test_20user_5F1");
    EXPECT_EQ(agent::deviceMonitorConnectionName(""), "");

    ConfigHome home;
    PeerProcess first = startHost(home);
    // The host prints this after it has taken the name. Without the wait, the second host could
    // win the name and the test would fail at random.
    ASSERT_EQ(first.readLine(), "ready");
    PeerProcess second = startHost(home);
    // 3 is the exit code of the host when it can't register its name.
    EXPECT_EQ(second.wait(), 3);
    // The failed attempt must leave the first host as owner.
    EXPECT_TRUE(connectionProxy().hasOwner(5));
}

// Sends three partial updates and checks both the merged settings and the change reported for each
// one.
TEST(DeviceMonitorConnection, SetThenGetAnswersTheMergeAndHooksSeeEachChange) {
    ConfigHome home;
    PeerProcess host = startHost(home);
    ASSERT_EQ(host.readLine(), "ready");
    BusProxy proxy = connectionProxy();
    const std::string set = member("setSettings:forFeature:forDeviceWithSerialNumber:");
    const std::string get = member("settingsForFeature:forDeviceWithSerialNumber:");

    // The updates merge key by key. The first sets both flags to true, the second changes only
    // displaysAlerts to false, and the third adds the category and removes autodismissesAlerts
    // with a null. Two keys remain.
    EXPECT_TRUE(proxy.callOneWay(set, {Value(Dictionary{{"displaysAlerts", true}, {"autodismissesAlerts", true}}),
                                       "alertSettings", "SN1"}));
    EXPECT_TRUE(proxy.callOneWay(set, {Value(Dictionary{{"displaysAlerts", false}}), "alertSettings", "SN1"}));
    EXPECT_TRUE(proxy.callOneWay(
        set, {Value(Dictionary{{"alertCategoryToDisplay", "error"}, {"autodismissesAlerts", Value()}}),
              "alertSettings", "SN1"}));
    // The sets are one-way and return before the host has handled them. This call waits for a
    // reply and is served after them, so it sees the final merge.
    auto reply = proxy.call(get, {"alertSettings", "SN1"}, 10);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 1u);
    EXPECT_EQ((*reply)[0], Value(Dictionary{{"displaysAlerts", false}, {"alertCategoryToDisplay", "error"}}));

    // The number follows displaysAlerts: 1 when it is turned on, -1 when it is turned off, and 0
    // for the third update, which leaves it alone.
    EXPECT_EQ(host.readLine(), "change 1 alertSettings SN1");
    EXPECT_EQ(host.readLine(), "change -1 alertSettings SN1");
    EXPECT_EQ(host.readLine(), "change 0 alertSettings SN1");

    auto none = proxy.call(get, {"alertSettings", "unknown"}, 10);
    ASSERT_TRUE(none);
    ASSERT_EQ(none->size(), 1u);
    // A device without settings is a successful reply holding one null, not an error.
    EXPECT_TRUE((*none)[0].isNull());
}

// Sends requests that fail in different ways, then a good one to the same host to show that it
// still answers.
TEST(DeviceMonitorConnection, MalformedRequestsGetAnErrorAndTheThreadGoesOn) {
    ConfigHome home;
    PeerProcess host = startHost(home);
    ASSERT_EQ(host.readLine(), "ready");
    BusProxy proxy = connectionProxy();
    const std::string get = member("settingsForFeature:forDeviceWithSerialNumber:");
    struct Case {
        std::string member;
        Array args;
    };
    // The cases cover a missing argument, wrong argument types, wrong types inside an array or
    // dictionary, and observers with a bad name, a bad path or a bad alert list. Where the path or
    // the alert list is at fault, the bus name "a.b" is valid, so the intended check is the one
    // that fails.
    const Case cases[] = {
        {get, {}},
        {get, {Value(1), "SN1"}},
        {get, {"alertSettings", Value()}},
        {member("setSettings:forFeature:forDeviceWithSerialNumber:"), {"not a map", "alertSettings", "SN1"}},
        {member("disableAllFeaturesForDevicesExcludedFromSet:"), {Value(Array{"SN1", Value(2)})}},
        {member("resolveLegacySettingsFromDeviceURIsToSerialNumbers:"), {Value(Dictionary{{"SN1", Value(3)}})}},
        {member("noteSetupAssistantIsRunning:"), {"yes"}},
        {member("addObserver:device:alerts:"),
         {Value(Dictionary{{"busName", "not a name"}, {"path", "/a"}}), "SN1", Value(Array{})}},
        {member("addObserver:device:alerts:"),
         {Value(Dictionary{{"busName", "a.b"}, {"path", "no/slash"}}), "SN1", Value(Array{})}},
        {member("addObserver:device:alerts:"),
         {Value(Dictionary{{"busName", "a.b"}, {"path", "/a"}}), "SN1", Value(Array{Value(1)})}},
        {member("removeAlertsObserver:device:"), {"a.b", "SN1"}},
    };
    for (const Case& c : cases) {
        Error e;
        EXPECT_FALSE(proxy.call(c.member, c.args, 10, &e)) << c.member;
        // The client sees the general IPC failure code here, not the code 1 that the connection
        // sets on its own side.
        EXPECT_EQ(e.code(), kIPCFailedError) << c.member;
    }
    auto reply = proxy.call(get, {"alertSettings", "SN1"}, 10);
    ASSERT_TRUE(reply);
    // Null also shows that the malformed set request above stored nothing for SN1.
    EXPECT_TRUE((*reply)[0].isNull());
}

namespace {

// Effects for a store that runs inside the test process. Posted tasks go to the main run loop, so
// they wait until a test runs that loop; the hooks do nothing, as these tests read results over
// the bus.
class QueueingEffects : public agent::QzFeatureSettingsEffects {
public:
    void post(std::function<void()> task) override { RunLoop::main()->perform(std::move(task)); }
    void noteSettingsDidChange(int, const std::string&, const std::string&) override {}
    void noteScanningToComputerDisabled(const std::string&) override {}
    void stopMonitoringDevice(const std::string&) override {}
    void preserveScanHostDestinations(const std::string&) override {}
};

}  // namespace

// Checks that a task posted from inside the process runs on the service's loop and finds the
// device that an earlier bus request created.
TEST(DeviceMonitorConnection, InternalMessagesRunAfterEarlierRequests) {
    ConfigHome home;
    // Set before the defaults object is made, so that the test works on the temporary directory
    // and not on the user's own settings.
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    auto defaults = std::make_shared<UserDefaults>("com.orvane.devicemonitor");
    auto store = std::make_shared<agent::QzFeatureSettingsStore>(defaults, std::make_shared<QueueingEffects>());
    store->loadSettings();
    QzDeviceMonitorConnection connection(store, "internal");
    ASSERT_TRUE(connection.start());
    BusProxy proxy(connection.busName(), std::string(agent::kQzDeviceMonitorConnectionPath));
    ASSERT_TRUE(proxy.callOneWay(member("setSettings:forFeature:forDeviceWithSerialNumber:"),
                                 {Value(Dictionary{{"displaysAlerts", true}}), "alertSettings", "SN9"}));
    // The one-way set must land before the internal update, or the update finds no device.
    auto first = proxy.call(member("serialNumberForDeviceWithURI:"), {"usb://QX90?serial=SN9"}, 10);
    // Only the arrival of a reply matters: it shows that the earlier one-way set has been handled.
    // Its value is not checked, as no URI has been stored for SN9 yet.
    ASSERT_TRUE(first);
    connection.postUpdateURI("usb://QX90?serial=SN9", std::string("QX90"), "SN9");
    // A request sent after the post may be served in the same pass of the service's loop,
    // before the posted task: wait for the update rather than race it.
    std::optional<Array> reply;
    // Each round asks again with a blocking call and ends once the URI resolves to SN9.
    EXPECT_TRUE(runMainLoopUntil([&] {
        reply = proxy.call(member("serialNumberForDeviceWithURI:"), {"usb://QX90?serial=SN9"}, 10);
        return reply && !reply->empty() && (*reply)[0] == Value("SN9");
    }));
    auto info = proxy.call(member("settingsForFeature:forDeviceWithSerialNumber:"), {"deviceInformation", "SN9"}, 10);
    ASSERT_TRUE(info);
    // The one update stored both facts under the deviceInformation feature: the model name as a
    // string and the URI as the single entry of a list.
    EXPECT_EQ((*info)[0], Value(Dictionary{{"modelName", "QX90"}, {"URIs", Value(Array{"usb://QX90?serial=SN9"})}}));
    // Stopping first means no further request can change the store while its writes are awaited.
    connection.stop();
    store->waitForWrites();
}

// Checks that the setup assistant flag is announced when its value changes and not when it is
// repeated.
TEST(DeviceMonitorConnection, SetupAssistantNoticesFollowChangesOnly) {
    ConfigHome home;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    auto store = std::make_shared<agent::QzFeatureSettingsStore>(
        std::make_shared<UserDefaults>("com.orvane.devicemonitor"), std::make_shared<QueueingEffects>());
    QzDeviceMonitorConnection connection(store, "setup");
    ASSERT_TRUE(connection.start());
    // Filled by the two observers below through references, in order of arrival, so one list shows
    // the sequence of both notifications.
    std::vector<std::string> seen;
    auto& centre = DistributedNotificationCenter::defaultCenter();
    auto launch = centre.addObserver("WZTSetupAssistantDidLaunchNotification", std::nullopt,
                                     [&](const DistributedNotification& n) { seen.push_back(n.name); });
    auto end = centre.addObserver("WZTSetupAssistantDidTerminateNotification", std::nullopt,
                                  [&](const DistributedNotification& n) { seen.push_back(n.name); });
    BusProxy proxy(connection.busName(), std::string(agent::kQzDeviceMonitorConnectionPath));
    const std::string note = member("noteSetupAssistantIsRunning:");
    // Repeated values post nothing; the last change marks the end of the sequence.
    for (bool running : {true, true, false, false, true}) ASSERT_TRUE(proxy.call(note, {Value(running)}, 10));
    // The five calls make three changes from the initial false: launch at the first true,
    // terminate at the first false, launch at the last true. The main loop has to run here,
    // because the connection posts its notifications from there.
    EXPECT_TRUE(runMainLoopUntil([&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"WZTSetupAssistantDidLaunchNotification",
                                              "WZTSetupAssistantDidTerminateNotification",
                                              "WZTSetupAssistantDidLaunchNotification"}));
    // Read after the third notice, when the main loop has already stored the last value.
    EXPECT_TRUE(connection.isSetupRunning());
    connection.stop();
}
