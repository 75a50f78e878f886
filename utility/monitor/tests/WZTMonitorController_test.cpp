// labels: gui
// The monitor host offscreen with the stand-in "Universal.orvanemonitor": the lost device's
// alert and its answers, the reconnect's outcomes (a fake reconnect gives the codes), the
// reachability re-checks against a loopback port, critical operations, screen sleep through
// a screen saver source without a bus, and the scanner wait. TestClock makes 2.0 s 0.1 s.
#include <gtest/gtest.h>

#include <optional>

#include "MonitorTestSupport.h"
#include "common-lib/WZTConnectWindowController.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/DelayedPerform.h"
#include "platform/system/ScreenSleepMonitor.h"
#include "utility/monitor/WZTWorkspaceScreenNotices.h"
#include "utility/views/WZTUtilityResources.h"

using monitortest::alertButton;
using monitortest::control;
using monitortest::libraryText;
namespace t = platform::gui::testing;

namespace {

// Each test starts with an installed and started host, a device that refuses and a fake reconnect
// waiting for its code. Members are destroyed in reverse order, so the installation and its prefix
// outlast the window and the host.
class MonitorHost : public ::testing::Test {
protected:
    monitortest::Installation installation;
    viewstest::ResourceBundle resources;
    platform::TestClock::ScopedScale fast{0.05};
    monitortest::Window window;
    monitortest::Listener device;  // closed: the device does not answer until reopened
    // Built in place because its mutex makes it neither copyable nor movable. It is optional so
    // that a test can drop it and get the connection's own reconnect.
    std::optional<monitortest::FakeReconnect> reconnect{std::in_place};
    std::shared_ptr<WZTMonitorController> host;
    // Counts reconnect notices sent by this window; the observer filters by sender.
    int reconnectNotices = 0;
    platform::NotificationCenter::Observer noticeObserver;

    // The port is closed before anything can try it, and the observer is in place before the host
    // is, so no notice is missed.
    void SetUp() override {
        device.close();
        window.connection = monitortest::connectionTo(device.uri());
        ASSERT_TRUE(window.connection);
        window.device = window.connection->deviceInfo();
        window.widget.show();
        noticeObserver = platform::NotificationCenter::defaultCenter().addObserver(
            kWZTDeviceDidReconnectNotification, window.sender(), [this](const platform::Notification&) { ++reconnectNotices; });
        install();
    }
    // The order matters. The host goes first and stops a reconnect that is still blocked, then the
    // fake waits for the threads. The image capture lookup and the screen watching are static and
    // would otherwise reach into the next test.
    void TearDown() override {
        uninstall();
        reconnect.reset();
        WZTMonitorController::setImageCaptureDeviceLookup({});
        WZTWorkspaceScreenNotices::stopWatching();
    }
    // As the tasks host does: made for the connection, its view in the window, started.
    void install() {
        // The host is made for the connection the window has at this moment, so a test that wants
        // another one sets it before calling install().
        host = WZTMonitorController::create(window.connection);
        ASSERT_TRUE(host && control(host)) << "the stand-in monitor was not made";
        host->setParent(window.root);
        host->view()->setParent(&window.widget);
        host->view()->setGeometry(0, 0, 640, 96);
        host->view()->show();
        // Installed first, started second; most tests rely on the monitor running from here on,
        // with one start counted.
        host->didInstall();
        host->startStatusMonitor();
    }
    // Does nothing without a host, so TearDown can follow a test that has already uninstalled.
    void uninstall() {
        if (!host) return;
        host->willUninstall();
        host.reset();
    }
    // Needs an installed host: the result of control() is dereferenced unchecked.
    StandInMonitorControl& monitor() { return *control(host); }
    bool started() { return host->statusMonitor()->isStarted(); }
    // The monitor reports the device gone; the alert opens in the next pass.
    platform::gui::Alert* lose() {
        // The notice merely schedules the alert, so event passes have to run before it exists. If
        // none opens within 5.0 the result is null, which callers must check before they use it.
        monitor().reportUnreachable();
        t::waitUntil([this] { return host->connectionLostAlert() != nullptr; }, 5.0);
        return host->connectionLostAlert();
    }
    bool reconnectSheetShown() { return host->reconnectWindowController().isShown(); }
    // Lost, then the alert's reconnect button; answers once the fake reconnect runs.
    void reconnectWith(int code) {
        // A failed ASSERT leaves just this helper and the test goes on, so callers still check the
        // outcome they came for.
        platform::gui::Alert* alert = lose();
        ASSERT_TRUE(alert);
        // Taken as a difference because one fake serves several reconnects within a test.
        const int before = reconnect->calls();
        alertButton(alert, libraryText("kDeviceUnavailabilityAlertReconnectButtonTitleKey"))->click();
        ASSERT_TRUE(t::waitUntil([&] { return reconnect->calls() == before + 1; }));
        EXPECT_TRUE(reconnectSheetShown());
        reconnect->answer(code);
        // Returns when the sheet has closed; effects that come later, such as a delayed notice,
        // need their own wait.
        ASSERT_TRUE(t::waitUntil([&] { return !reconnectSheetShown(); }));
    }
};

TEST_F(MonitorHost, HostsTheUniversalMonitorThroughTheLibrary) {
    auto shown = host->statusMonitor();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->printerConnection(), window.connection);
    // The pane has no view of its own when it has a monitor: it hands out the monitor's.
    EXPECT_EQ(host->view(), shown->view());
    EXPECT_EQ(host->view()->objectName(), "StandInMonitorView");
    EXPECT_TRUE(started());
    EXPECT_EQ(monitor().starts, 1);
    host->stopStatusMonitor();
    EXPECT_FALSE(started());
    // Stopped: its unreachable notice is not listened to.
    monitor().reportUnreachable();
    // An alert would open in a later pass, so its absence means something only after some passes
    // have run.
    t::spinFor(0.2);
    EXPECT_FALSE(host->connectionLostAlert());
}

TEST_F(MonitorHost, WithoutAMonitorThePaneIsEmptyAndStartDoesNothing) {
    // Empty parameters carry no connection, so no monitor is made. Start, stop and uninstall must
    // all cope with that, since the pane is driven the same way either way.
    auto empty = std::make_shared<WZTMonitorController>();
    ASSERT_TRUE(empty->initWithParameters({}));
    EXPECT_FALSE(empty->statusMonitor());
    EXPECT_EQ(empty->view()->objectName(), "EmptyMonitorView");
    empty->startStatusMonitor();
    empty->stopStatusMonitor();
    empty->willUninstall();
}

TEST_F(MonitorHost, TheLostDeviceAlertAsked) {
    platform::gui::Alert* alert = lose();
    ASSERT_TRUE(alert);
    // Losing the device stops the monitor at once; it stays stopped behind the alert.
    EXPECT_FALSE(started());
    EXPECT_EQ(alert->messageText(), libraryText("kDeviceUnavailabilityAlertTitleKey"));
    EXPECT_EQ(alert->informativeText(), libraryText("kDeviceUnavailabilityAlertMessageKey"));
    EXPECT_EQ(alert->alertStyle(), platform::gui::AlertStyle::Critical);
    EXPECT_EQ(alert->buttons().size(), 2u);
    EXPECT_TRUE(alertButton(alert, libraryText("kDeviceUnavailabilityAlertReconnectButtonTitleKey")));
    EXPECT_TRUE(alertButton(alert, libraryText("kDeviceUnavailabilityAlertSelectOtherButtonTitleKey")));
    EXPECT_EQ(window.sheetsClosed, 1);  // the window's own sheets go first
    // The library's texts, not their keys, when its bundle is there.
    EXPECT_NE(libraryText("kDeviceUnavailabilityAlertTitleKey"), "kDeviceUnavailabilityAlertTitleKey");
    // While it is up the device is checked again every 2.0 s; the port still refuses.
    t::spinFor(0.4);
    // The same pointer means that failed checks leave the open alert alone instead of closing it
    // and opening another.
    EXPECT_EQ(host->connectionLostAlert(), alert);
    EXPECT_TRUE(host->reachabilityVerifier());
    // The address that was lost is remembered, to be compared with the connection's address after
    // a reconnect.
    EXPECT_EQ(host->oldDeviceURI(), device.uri());
}

TEST_F(MonitorHost, AnUnreachableNoticeCalledOffInTheSamePassGivesNoAlert) {
    const struct {
        const char* name;
        std::string_view notice;  // posted right after the unreachable notice; "" none
        bool alert;
    } cases[] = {
        {"nothing else", "", true},
        {"the device's address changed", kWZTUriChangedNotification, false},
        {"a critical operation started", kWZTCriticalTaskWillStartNotification, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also in the first round the host is replaced, so each case begins with a running monitor
        // and no alert from the case before.
        uninstall();
        install();
        // The report and the second notice are posted with no event pass between them, so the
        // alert is scheduled but not yet open when the second one arrives.
        monitor().reportUnreachable();
        if (!c.notice.empty()) platform::NotificationCenter::defaultCenter().post(c.notice, window.sender());
        t::spinFor(0.3);
        EXPECT_EQ(host->connectionLostAlert() != nullptr, c.alert);
        // Stopped in all three cases: calling off the alert does not start the monitor again.
        EXPECT_FALSE(started());
    }
}

TEST_F(MonitorHost, TheAlertsAnswers) {
    const struct {
        const char* name;
        int code;
        bool reconnects;
    } cases[] = {
        {"reconnect (1)", WZTMonitorController::kAlertReconnect, true},
        {"another printer (0)", WZTMonitorController::kAlertSelectOther, false},
        {"ended by the utility (-1000)", WZTMonitorController::kAlertEndedByUtility, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uninstall();
        install();
        window.startSelecting.clear();
        // The fake is shared by the cases, so each one compares with the count it started from.
        const int calls = reconnect->calls();
        platform::gui::Alert* alert = lose();
        ASSERT_TRUE(alert);
        if (c.code == WZTMonitorController::kAlertReconnect)
            alertButton(alert, libraryText("kDeviceUnavailabilityAlertReconnectButtonTitleKey"))->click();
        else if (c.code == WZTMonitorController::kAlertSelectOther)
            alertButton(alert, libraryText("kDeviceUnavailabilityAlertSelectOtherButtonTitleKey"))->click();
        else
            window.closeAttachedSheetIfNeeded();
        // Checked without waiting: the alert is gone by the time the click or the close returns.
        // An alert ended by the utility is treated like the reconnect button, so the device is not
        // given up by accident.
        EXPECT_FALSE(host->connectionLostAlert());
        EXPECT_FALSE(host->reachabilityVerifier());  // checking stops with the alert
        if (c.reconnects) {
            ASSERT_TRUE(t::waitUntil([&] { return reconnect->calls() == calls + 1; }));
            EXPECT_TRUE(reconnectSheetShown());
            EXPECT_EQ(host->reconnectWindowController().title().toStdString(),
                      "Connecting to \u201cOffice QX90\u201d\u2026");
            EXPECT_TRUE(host->reconnectWindowController().abortButton()->isEnabled());
            EXPECT_EQ(host->oldDeviceURI(), device.uri());
            EXPECT_TRUE(window.startSelecting.empty());
            // Answered even though this test is about the alert, so that no blocked reconnect is
            // carried into the next case.
            reconnect->answer(WZTMonitorController::kReconnectConnected);
            ASSERT_TRUE(t::waitUntil([&] { return !reconnectSheetShown(); }));
        } else {
            // Gives a reconnect that should not happen the time to show itself.
            t::spinFor(0.2);
            EXPECT_EQ(reconnect->calls(), calls);
            EXPECT_FALSE(reconnectSheetShown());
            // One request with no device: the window is told to deselect and nothing more.
            EXPECT_EQ(window.startSelecting, std::vector<std::string>{""});
        }
    }
}

TEST_F(MonitorHost, ReconnectOutcomes) {
    // Its address just has to differ from the listener's; the fake reconnect gives the code
    // whatever the address is.
    const auto elsewhere = monitortest::connectionTo("socket://127.0.0.1:9/?bidi");
    const struct {
        const char* name;
        int code;
        bool movedAway;  // the window's connection names another address by then
        bool started, notice, deselected, reselected, alertAgain;
        std::size_t taskUpdates;
    } cases[] = {
        {"connected (2)", 2, false, true, true, false, false, false, 1},
        {"connected at a new address (2)", 2, true, false, false, false, true, false, 0},
        {"still unreachable (1)", 1, false, false, false, false, false, true, 0},
        {"given up (0)", 0, false, false, false, true, false, false, 0},
        {"any other code", 5, false, false, false, false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before install(), which reads it. A fresh connection is needed because the case with
        // a new address leaves the other one in the window.
        window.connection = monitortest::connectionTo(device.uri());
        uninstall();
        install();
        window.startSelecting.clear();
        window.selected.clear();
        window.root->updates.clear();
        reconnectNotices = 0;
        platform::gui::Alert* alert = lose();
        ASSERT_TRUE(alert);
        alertButton(alert, libraryText("kDeviceUnavailabilityAlertReconnectButtonTitleKey"))->click();
        // Waiting for the sheet is enough here: an answer given before the fake is called is kept
        // for it.
        ASSERT_TRUE(t::waitUntil([&] { return host->reconnectWindowController().isShown(); }));
        // Changed between the start of the reconnect and its answer, so the host meets the new
        // address when it handles the result. Code 2 then leads to a new selection instead of a
        // restart.
        if (c.movedAway) window.connection = elsewhere;
        // Read while the monitor is stopped. For code 2 at the same address it must rise by one,
        // with one notice and one task update; the other rows leave it as it was.
        const int starts = monitor().starts;
        reconnect->answer(c.code);
        ASSERT_TRUE(t::waitUntil([&] { return !reconnectSheetShown(); }));
        // The sheet closes before everything else is done; a second alert, for one, may open in a
        // later pass.
        t::spinFor(0.1);
        EXPECT_EQ(started(), c.started);
        EXPECT_EQ(monitor().starts, starts + (c.started ? 1 : 0));
        EXPECT_EQ(reconnectNotices, c.notice ? 1 : 0);
        EXPECT_EQ(window.startSelecting.size(), c.deselected ? 1u : 0u);
        EXPECT_EQ(window.root->updates.size(), c.taskUpdates);
        if (c.taskUpdates) {
            // The tasks get the very connection the monitor uses, not another one to the same
            // address.
            EXPECT_EQ(window.root->updates[0], host->statusMonitor()->printerConnection());
        }
        // An ASSERT, because the lines below index the list.
        ASSERT_EQ(window.selected.size(), c.reselected ? 1u : 0u);
        if (c.reselected) {
            // A fresh record of the new address, marked available.
            EXPECT_EQ(window.selected[0]->uri(), elsewhere->deviceInfo()->uri());
            EXPECT_EQ(window.selected[0]->objectForKey(kWZTDeviceInfoAvailableKey), platform::Value(true));
            EXPECT_FALSE(host->reconnectWindowController().abortButton()->isEnabled());
        }
        platform::gui::Alert* again = host->connectionLostAlert();
        // Code 1 alone brings an alert back, and it has a title of its own that tells a failed
        // reconnect from the first loss.
        ASSERT_EQ(again != nullptr, c.alertAgain);
        if (again) {
            EXPECT_EQ(again->messageText(), libraryText("kDeviceReconnectUnavailabilityAlertTitleKey"));
            EXPECT_TRUE(host->reachabilityVerifier());  // checked again with it
        }
    }
}

TEST_F(MonitorHost, AbortStopsTheConnectionsOwnReconnect) {
    // The fake's destructor clears the reconnector, so the host falls back to the connection's
    // own.
    reconnect.reset();  // the connection's own reconnect, against a port that refuses
    platform::gui::Alert* alert = lose();
    ASSERT_TRUE(alert);
    alertButton(alert, libraryText("kDeviceUnavailabilityAlertReconnectButtonTitleKey"))->click();
    // Abort is pressed once the connection is really reconnecting, so the click has a running
    // attempt to stop.
    ASSERT_TRUE(t::waitUntil([&] { return window.connection->isReconnecting(); }));
    host->reconnectWindowController().abortButton()->click();
    // The click just asks for the stop; the outcome comes after the thread has ended by itself,
    // hence the longer limit.
    ASSERT_TRUE(t::waitUntil([&] { return !window.startSelecting.empty(); }, 10.0));
    EXPECT_EQ(window.startSelecting, std::vector<std::string>{""});  // gave up: deselected
    EXPECT_FALSE(reconnectSheetShown());
    EXPECT_TRUE(t::waitUntil([] { return WZTMonitorController::runningReconnectThreads() == 0; }));
}

TEST_F(MonitorHost, DeviceReachableWhileTheAlertIsUpClosesItAndReconnects) {
    platform::gui::Alert* alert = lose();
    ASSERT_TRUE(alert);
    t::spinFor(0.35);  // a few re-checks at the refusing port
    ASSERT_EQ(host->connectionLostAlert(), alert);
    // Failed checks do not start a reconnect; the alert still waits for an answer.
    EXPECT_EQ(reconnect->calls(), 0);
    // The listener kept its number when it closed, so the device returns at the address being
    // checked.
    device.open(device.port());
    // No button is pressed: the next successful check closes the alert and starts the reconnect.
    ASSERT_TRUE(t::waitUntil([&] { return reconnect->calls() == 1; }));
    EXPECT_FALSE(host->connectionLostAlert());
    EXPECT_FALSE(host->reachabilityVerifier());
    EXPECT_TRUE(reconnectSheetShown());
    reconnect->answer(WZTMonitorController::kReconnectConnected);
    ASSERT_TRUE(t::waitUntil([&] { return started(); }));
    EXPECT_EQ(reconnectNotices, 1);
}

TEST_F(MonitorHost, ACriticalOperationPausesTheMonitorWithItsState) {
    // The text under deviceState travels with the notice and ends up in the monitor's device line.
    // Posting calls the observers directly, so the checks need no wait.
    platform::NotificationCenter::defaultCenter().post(kWZTCriticalTaskWillStartNotification, window.sender(),
                                                       {{"deviceState", "Cleaning the print head"}});
    EXPECT_FALSE(started());
    EXPECT_EQ(monitor().states, std::vector<std::string>{"Cleaning the print head"});
    EXPECT_NE(monitor().deviceLine().find("Cleaning the print head"), std::string::npos);
    // Another window's operation is not this pane's.
    QWidget other;
    // The sender decides: a finish from another object must not restart a monitor that this
    // window's operation has paused.
    platform::NotificationCenter::defaultCenter().post(kWZTCriticalTaskDidFinishNotification, static_cast<const void*>(&other));
    EXPECT_FALSE(started());
    platform::NotificationCenter::defaultCenter().post(kWZTCriticalTaskDidFinishNotification, window.sender());
    EXPECT_TRUE(started());
}

TEST_F(MonitorHost, ScreenSleepAndWake) {
    // The test calls the source's change handler itself, so sleep and wake happen at exact points
    // and need no desktop session.
    platform::system::ScreenSleepMonitor& screenSaver = WZTWorkspaceScreenNotices::watchWithoutBus();
    screenSaver.screenSaverActiveChanged(true);
    EXPECT_TRUE(WZTWorkspaceScreenNotices::screensAreAsleep());
    EXPECT_FALSE(started());
    screenSaver.screenSaverActiveChanged(false);
    EXPECT_TRUE(started());
    // One start from install() and one from the wake.
    EXPECT_EQ(monitor().starts, 2);

    // Already stopped at sleep (a critical operation): wake does not start it.
    platform::NotificationCenter::defaultCenter().post(kWZTCriticalTaskWillStartNotification, window.sender());
    // The operation has already stopped the monitor, so sleep finds nothing to stop and wake has
    // nothing to restore; the count must not move.
    const int starts = monitor().starts;
    screenSaver.screenSaverActiveChanged(true);
    screenSaver.screenSaverActiveChanged(false);
    EXPECT_FALSE(started());
    EXPECT_EQ(monitor().starts, starts);
    platform::NotificationCenter::defaultCenter().post(kWZTCriticalTaskDidFinishNotification, window.sender());
    // The sleep in between does not cost the operation its own restart.
    EXPECT_TRUE(started());

    // Asleep when the pane goes: the wake finds nobody.
    screenSaver.screenSaverActiveChanged(true);
    // Holding the monitor keeps it alive after its host, so its state can still be read when the
    // wake comes.
    auto monitorOfGonePane = host->statusMonitor();
    uninstall();
    screenSaver.screenSaverActiveChanged(false);
    EXPECT_FALSE(monitorOfGonePane->isStarted());
}

TEST_F(MonitorHost, AnImageCaptureDeviceWaitsForItsScannerNews) {
    platform::TestClock::ScopedScale wider(0.25);  // the 2.0 s notice leaves the test room to act first
    // The name returned here is what a scanner notice has to carry to count as news of this
    // device.
    WZTMonitorController::setImageCaptureDeviceLookup([](const WZTTransport&) { return std::string("scanner-1"); });
    // The window now answers that its device is an image capture one, which makes the host wait
    // for scanner news when the device is lost.
    window.imageCapture = true;
    auto scannerNews = [](const std::string& name) {
        // Sent without a sender, so the name in the dictionary is all that ties the news to a
        // device.
        platform::NotificationCenter::defaultCenter().post(kWZTDeviceDataSourceDidAddScannersNotification, nullptr,
                                                           {{std::string(kWZTICDeviceKey), name}});
    };

    platform::gui::Alert* alert = lose();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(host->isWaitingScannerNotification());
    scannerNews("scanner-1");  // no reconnect yet: nothing to announce
    EXPECT_EQ(reconnectNotices, 0);
    alertButton(alert, libraryText("kDeviceUnavailabilityAlertReconnectButtonTitleKey"))->click();
    ASSERT_TRUE(t::waitUntil([&] { return reconnect->calls() == 1; }));
    reconnect->answer(WZTMonitorController::kReconnectConnected);
    // The monitor restarts as soon as the reconnect succeeds; only the notice to the others is
    // held back.
    ASSERT_TRUE(t::waitUntil([&] { return started(); }));
    // The notice waits (2.0 s, scaled) for the news of this very scanner, which brings it forward.
    EXPECT_EQ(reconnectNotices, 0);
    scannerNews("scanner-2");
    // News of another scanner leaves the wait as it is.
    EXPECT_EQ(reconnectNotices, 0);
    scannerNews("scanner-1");
    // Delivered within the post itself, so the count is right without a wait.
    EXPECT_EQ(reconnectNotices, 1);
    EXPECT_FALSE(host->isWaitingScannerNotification());
    t::spinFor(0.3);
    EXPECT_EQ(reconnectNotices, 1);  // the delayed one was called off

    // Without news it comes 2.0 s (scaled) later.
    reconnectWith(WZTMonitorController::kReconnectConnected);
    // The sheet has closed, but the second notice is still pending.
    EXPECT_EQ(reconnectNotices, 1);
    ASSERT_TRUE(t::waitUntil([&] { return reconnectNotices == 2; }));
    EXPECT_FALSE(host->isWaitingScannerNotification());

    // A failed reconnect ends the wait too.
    reconnectWith(WZTMonitorController::kReconnectGivenUp);
    // Nothing was reconnected, so nothing is announced: the count stays at 2 while the wait is
    // cleared for the next loss.
    EXPECT_FALSE(host->isWaitingScannerNotification());
    EXPECT_EQ(reconnectNotices, 2);
}

TEST_F(MonitorHost, UninstallEndsTheAlertAndEveryDelayedCall) {
    ASSERT_TRUE(lose());
    // Between two checks there may be a delayed call or a verifier at work; either shows that
    // uninstalling has something to end.
    ASSERT_GT(platform::gui::DelayedPerform::pendingCount(host.get()) + (host->reachabilityVerifier() ? 1 : 0), 0u);
    auto* sheets = platform::gui::SheetHost::forWindow(&window.widget);
    ASSERT_TRUE(sheets->hasAttachedSheet());
    // Kept as a key for the count below; the object is gone by then.
    const WZTMonitorController* gone = host.get();
    uninstall();
    EXPECT_FALSE(sheets->hasAttachedSheet());
    EXPECT_EQ(platform::gui::DelayedPerform::pendingCount(gone), 0u);
    // Leaves time for a scheduled check or a late answer of the alert to run if one had survived.
    t::spinFor(0.3);
    EXPECT_EQ(reconnect->calls(), 0);  // the ended alert does not reconnect
    // Ending the alert by uninstalling counts as no answer: it neither reconnects nor deselects
    // the device.
    EXPECT_TRUE(window.startSelecting.empty());
}

}  // namespace
