// labels: concurrency
// The poller against the simulated QX90: interval rule and thinning, alerts to the window
// (device first, hidden when the link shows them), cartridges unknown, and nothing shown or
// called after a stop or once freed.
#include "WZTPollingMonitor.h"

#include <gtest/gtest.h>

#include "UniversalTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "platform/foundation/TestClock.h"

using namespace universaltest;

namespace {

// Stands in for the alert window. It counts calls to show and hide and keeps the lists of the
// latest updateAlert call, so a test sees the current alerts and not their history.
class RecordingWindow final : public WZTAlertWindowControlling {
public:
    int shown = 0, hidden = 0;
    std::vector<std::string> titles, explanations;
    void show() override { ++shown; }
    void hide() override { ++hidden; }
    void updateAlert(const std::vector<std::string>& t, const std::vector<std::string>& e) override {
        titles = t;
        explanations = e;
    }
};

// Stands in for the monitor's user interface. The counters go up on each call, even when the text
// is the same as before, which lets a test detect a text being handed over again without a change.
class RecordingHost final : public WZTMonitorHostProtocol {
public:
    std::string device, supplies;
    int deviceChanges = 0, suppliesChanges = 0, notices = 0;
    RecordingWindow window;
    bool hasWindow = true;
    void setDeviceState(const std::string& s) override {
        device = s;
        ++deviceChanges;
    }
    void setSuppliesState(const std::string& s) override {
        supplies = s;
        ++suppliesChanges;
    }
    void updateWindowTitle() override {}
    // Returns a pointer to a member, so the host keeps ownership of the window and the pointer is
    // good for as long as the host lives.
    WZTAlertWindowControlling* alertWindowController() override { return hasWindow ? &window : nullptr; }
    void postDeviceStatusDidChangeNotificationWithUserInfo(const platform::Dictionary&) override { ++notices; }
};

// A poller whose answer about who shows alerts can be fixed by the test, so that the window's
// behaviour does not depend on link settings on the machine running it.
class TestPoller final : public WZTPollingMonitor {
public:
    using WZTPollingMonitor::WZTPollingMonitor;
    static std::shared_ptr<TestPoller> make(WZTMonitorHostProtocol* host, std::shared_ptr<WZTTransport> c,
                                            std::shared_ptr<WZTInfo> cfg) {
        // The constructor is called with new inside a static member because the inherited
        // constructors keep the access they have in the base class, which std::make_shared could
        // not get past if they are not public.
        return std::shared_ptr<TestPoller>(new TestPoller(host, std::move(c), std::move(cfg), nullptr));
    }
    std::optional<bool> linkShowsAlerts;  // nothing: the real link
    // A set value wins over the base class, including a set false. Testing the optional first
    // keeps "false" apart from "not set".
    bool displaysAlerts() override { return linkShowsAlerts ? *linkShowsAlerts : WZTPollingMonitor::displaysAlerts(); }
};

// The tests reach the three device entries by setting state 4 for PaperJam, 10 for
// PrintheadMissing and 0 for Ready. The interval of 1 second keeps the waits short, and
// PrintheadMissing carries the action that blanks the supplies text.
const char* kStates = R"(<PollingMonitor><PollingInterval>1</PollingInterval></PollingMonitor>
  <DeviceStates>
    <PaperJam localizedKey="Jam" alertTitle="JamTitle" alertMessage="JamMessage"/>
    <PrintheadMissing localizedKey="NoHead" action="setCartridgesStateToUnknown"/>
    <Ready localizedKey="Ready"/>
  </DeviceStates>
  <SuppliesStates>
    <Ink><Empty localizedKey="Empty"><Black alertTitle="EmptyTitle" alertMessage="EmptyMessage"/></Empty></Ink>
    <DefaultState>AllFine</DefaultState>
  </SuppliesStates>)";

class Poller : public ::testing::Test {
protected:
    devicetest::SimulatedDevice device;
    std::shared_ptr<WZTTransport> connection = connectionTo(device);
    // The pollers get a raw pointer to this host. They are held in locals of the test bodies, so
    // the tests let go of them before the fixture destroys the host.
    RecordingHost host;
};

// A missing interval and one of 0.5 both give 2 seconds, while 1 and 7 are taken as written. The
// value 1 shows that the lower limit does not exclude it.
TEST_F(Poller, IntervalRule) {
    struct Case {
        const char* body;
        double interval;
    };
    const Case cases[] = {{"", 2},
                          {"<PollingMonitor><PollingInterval>0.5</PollingInterval></PollingMonitor>", 2},
                          {"<PollingMonitor><PollingInterval>1</PollingInterval></PollingMonitor>", 1},
                          {"<PollingMonitor><PollingInterval>7</PollingInterval></PollingMonitor>", 7}};
    for (const Case& c : cases)
        EXPECT_EQ(TestPoller::make(&host, connection, config(c.body))->pollingInterval(), c.interval) << c.body;
}

// Pins the boundary of the thinning rule. With an interval of 1 second, a refresh exactly 1 second
// after the last update starts nothing, and one at 1.001 seconds does.
TEST_F(Poller, ARefreshAtExactlyTheIntervalStartsNoUpdater) {
    auto poller = TestPoller::make(&host, connection, config(kStates));
    poller->start();
    // The updaters begun by start() must have drained, or the exact counts checked later would
    // include them.
    ASSERT_TRUE(eventuallyOnMain([&] { return poller->deviceUpdatersCount() == 0 && poller->suppliesUpdatersCount() == 0; }));
    poller->stop();
    // Thinning alone, with a clock the test holds.
    platform::TimePoint now = platform::Clock::now();
    // The lambda reads the local variable by reference, so adding to now moves the poller's clock
    // without any real waiting.
    poller->setClockForTesting([&] { return now; });
    poller->start();
    ASSERT_TRUE(eventuallyOnMain([&] { return poller->deviceUpdatersCount() == 0 && poller->suppliesUpdatersCount() == 0; }));
    // Set after the restart's own updaters are done, so that their completion cannot overwrite the
    // dates the boundary check depends on.
    poller->setLastUpdateDatesForTesting(now - std::chrono::seconds(1), now - std::chrono::seconds(1));
    poller->deviceStatusDidRefresh();
    poller->suppliesDidRefresh();
    EXPECT_EQ(poller->deviceUpdatersCount(), 0u);
    EXPECT_EQ(poller->suppliesUpdatersCount(), 0u);
    now += std::chrono::milliseconds(1);
    poller->deviceStatusDidRefresh();
    poller->deviceStatusDidRefresh();  // one outstanding updater per kind
    // Two refreshes past the interval were delivered, but the second finds an updater of its kind
    // outstanding and adds none, so the count is 1 and not 2.
    EXPECT_EQ(poller->deviceUpdatersCount(), 1u);
    poller->stop();
}

// Follows the alerts from a healthy device through a jam plus an empty cartridge and back, with
// the link's answer switched halfway.
TEST_F(Poller, LinesAlertsDeviceFirstAndTheLinkHidingTheWindow) {
    auto poller = TestPoller::make(&host, connection, config(kStates));
    poller->linkShowsAlerts = false;
    poller->start();
    ASSERT_TRUE(eventuallyOnMain([&] { return host.device == "Ready" && host.supplies == "AllFine"; }));
    EXPECT_EQ(host.window.shown, 0);
    device.apply({"set", "Device/deviceStates/0", "4"});
    device.apply({"set", "Supplies/K/state", "outofink"});
    // The two changes can arrive in separate refreshes, so for a while one title may be present.
    // Waiting for two avoids comparing a half-finished list.
    ASSERT_TRUE(eventuallyOnMain([&] { return host.window.titles.size() == 2; }));
    EXPECT_EQ(host.window.titles, (std::vector<std::string>{"JamTitle", "EmptyTitle"}));
    EXPECT_EQ(host.window.explanations, (std::vector<std::string>{"JamMessage", "EmptyMessage"}));
    EXPECT_EQ(host.device, "Jam");
    // More than one refresh can ask for the window, so a lower bound is checked and not an exact
    // count.
    EXPECT_GE(host.window.shown, 1);
    // The link shows the device's alerts itself: the window hides on the next change.
    poller->linkShowsAlerts = true;
    // The switched link answer is a plain field and triggers nothing itself. Restoring K changes
    // the alerts, which makes the poller ask displaysAlerts() again and hide the window.
    device.apply({"set", "Supplies/K/state", "ok"});
    ASSERT_TRUE(eventuallyOnMain([&] { return host.window.hidden >= 1; }));
    // Lines are only handed over when they change.
    const int changes = host.deviceChanges;
    // Longer than two polling intervals, so several refreshes pass with the same device state and
    // none of them may call setDeviceState again.
    spinMain(2.5);
    EXPECT_EQ(host.deviceChanges, changes);
    poller->stop();
}

TEST_F(Poller, NoSerialNumberMeansNoLinkSettingsSoTheWindowShows) {
    auto noSerial = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(
        "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(device.httpPort())));
    auto poller = TestPoller::make(&host, noSerial, config(kStates));
    // The URI carries no serial number, but the transport may still learn one from the device. The
    // check would then test a different condition, so the test is skipped.
    if (!noSerial->serialNumber().empty()) GTEST_SKIP() << "the record names a serial number";
    // linkShowsAlerts is left without a value here, so this runs the base class's own decision.
    EXPECT_FALSE(poller->displaysAlerts());
}

// Setting the unknown flag must blank the supplies text and hold it there, and clearing the flag
// must bring the normal text back without a restart.
TEST_F(Poller, CartridgesUnknownCancelsSuppliesUntilCleared) {
    auto poller = TestPoller::make(&host, connection, config(kStates));
    poller->linkShowsAlerts = false;
    poller->start();
    ASSERT_TRUE(eventuallyOnMain([&] { return host.supplies == "AllFine"; }));
    device.apply({"set", "Device/deviceStates/0", "10"});
    ASSERT_TRUE(eventuallyOnMain([&] { return poller->isCartridgesUnknown(); }));
    // Checked without another wait, so the host's text must already have been replaced by the time
    // the flag is visible.
    EXPECT_EQ(host.supplies, "DeviceStatusUnknown");
    // Spans more than one interval. A supplies updater that was not cancelled would put AllFine
    // back during this time.
    spinMain(1.5);
    EXPECT_EQ(host.supplies, "DeviceStatusUnknown");
    device.apply({"set", "Device/deviceStates/0", "0"});
    ASSERT_TRUE(eventuallyOnMain([&] { return !poller->isCartridgesUnknown() && host.supplies == "AllFine"; }));
    poller->stop();
}

TEST_F(Poller, AStoppedPollerShowsNoLateResultAndAFreedOneIsNeverCalled) {
    auto poller = TestPoller::make(&host, connection, config(kStates));
    poller->start();
    poller->stop();  // its first updaters are still running
    // Taken directly after stop(), before the main loop runs, so a late completion delivered
    // during the spin would show up as a difference.
    const int device = host.deviceChanges, supplies = host.suppliesChanges;
    spinMain(1.0);
    EXPECT_EQ(host.deviceChanges, device);
    EXPECT_EQ(host.suppliesChanges, supplies);
    // Started again it is told once per refresh; freed, the dealers and completions skip it.
    poller->start();
    // Drops the test's reference while the poller is started and its updaters may be running. The
    // refresh below then makes the status notify whoever is registered. There is no EXPECT after
    // this point; the test passes if nothing touches the freed object.
    poller.reset();
    spinMain(1.0);
    auto status = WZTDeviceStatusDealer::shared().deviceStatusForPrinterConnection(connection);
    status->refresh();
    spinMain(0.2);
}

}  // namespace
