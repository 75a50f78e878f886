// The display policy: the device's alert settings, hold-back, resolve, timers and the end.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "AlertsTestSupport.h"
#include "alerts/QzEventAlertManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

using namespace alerts_test;

namespace {

struct Rig {
    std::shared_ptr<RecordingTheme> theme = std::make_shared<RecordingTheme>();
    std::map<std::string, std::shared_ptr<TestSettings>> settings;
    int terminations = 0;
    std::unique_ptr<QzEventAlertManager> manager;

    Rig() {
        QzEventAlertManager::Options o;
        o.themeController = theme;
        o.settingsProvider = [this](const std::string& serial) -> std::shared_ptr<DMMDeviceMonitorSettingsProxy> {
            auto it = settings.find(serial);
            // A serial that no test has set up gets null, which stands for a device whose settings
            // cannot be had.
            return it == settings.end() ? nullptr : it->second;
        };
        o.terminate = [this] { ++terminations; };
        o.observeNotifications = false;
        manager = std::make_unique<QzEventAlertManager>(o);
    }
    // Creates the settings on first use, so merely calling this makes the device known to the
    // manager. The reference stays good when more devices are added, because the map holds
    // pointers to the settings.
    TestSettings& device(const std::string& serial = "SN1") {
        auto& s = settings[serial];
        if (!s) s = std::make_shared<TestSettings>();
        return *s;
    }
};

// The switch, the category and the severity go in; shown is what the rule alone should answer.
struct DisplayCase {
    bool displays;
    const char* category;
    std::int64_t severity;
    bool shown;  // by the rule, for an alert that may be dismissed automatically
};

// With the switch off, nothing passes. "all" takes severity 0 as well, "error" starts at 3, and
// "non-error" and "information" refuse 0 but accept 1 and 2 respectively. Each case runs twice,
// for an alert that may be dismissed automatically and for one that may not.
TEST(QzEventAlertManager, DisplayRuleOverSeverityCategorySwitchAndAutoDisposal) {
    const DisplayCase cases[] = {
        {false, "all", 3, false},        {false, "all", 0, false},        {true, "all", 0, true},
        {true, "all", 4, true},          {true, "error", 0, false},       {true, "error", 1, false},
        {true, "error", 2, false},       {true, "error", 3, true},        {true, "error", 4, true},
        {true, "non-error", 1, true},    {true, "non-error", 0, false},   {true, "information", 0, false},
        {true, "information", 2, true},  {true, "non-information", 3, true}, {true, "non-information", 7, true},
    };
    for (const auto& c : cases) {
        for (bool autoDisposal : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.displays << " " << c.category << " severity " << c.severity
                                            << " autoDisposal " << autoDisposal);
            Rig rig;
            rig.device().displays = c.displays;
            rig.device().displayCategory = c.category;
            auto alert = std::make_shared<TestAlert>(makeEvent("E", "com.orvane.printer.state.x", c.severity), autoDisposal);
            // The rule itself takes no notice of autoDisposal: the same answer is expected in both
            // runs.
            EXPECT_EQ(rig.manager->supportsDisplayOfAlert(*alert), c.shown);
            rig.manager->displayEvent(alert);
            // An alert that cannot be dismissed automatically is shown against the rule. With the
            // switch off and severity 3, the first run adds nothing and ends the program, while
            // the second adds one alert and keeps it running.
            bool expectShown = c.shown || !autoDisposal;
            EXPECT_EQ(rig.theme->added.size(), expectShown ? 1u : 0u);
            // Turned away with nothing else pending: the program ends at once.
            EXPECT_EQ(rig.terminations, expectShown ? 0 : 1);
        }
    }
}

// The event's severity of 1 fails the "error" category. Once the controller reports 3, the same
// alert passes.
TEST(QzEventAlertManager, SeverityOfTheControllerOverridesTheEvent) {
    Rig rig;
    rig.device().displays = true;
    rig.device().displayCategory = "error";
    auto alert = std::make_shared<TestAlert>(makeEvent("E", "c", 1));
    EXPECT_FALSE(rig.manager->supportsDisplayOfAlert(*alert));
    // Asked for just to create the controller, which is null until then.
    alert->bezelControllerForThemeWithID(kQzMacAlertThemeID, nullptr);
    alert->controller->severity = 3;
    EXPECT_TRUE(rig.manager->supportsDisplayOfAlert(*alert));
}

// For the fax archive class the fax setting decides alone: the alert has severity 0 and the
// general switch is off, yet it passes while faxes is true.
TEST(QzEventAlertManager, FaxArchiveAndMissingSettings) {
    Rig rig;
    rig.device().displays = false;
    auto fax = std::make_shared<TestAlert>(makeEvent("F", "com.orvane.printer.faxarchive.done", 0));
    rig.device().faxes = true;
    EXPECT_TRUE(rig.manager->supportsDisplayOfAlert(*fax));
    rig.device().faxes = false;
    EXPECT_FALSE(rig.manager->supportsDisplayOfAlert(*fax));
    // No source: no settings, so only an alert that cannot be dismissed shows.
    auto orphan = std::make_shared<TestAlert>(makeEvent("O", "c", 4, ""));
    // Severity 4 would pass any category that the display test tries it with, so the refusal comes
    // from the missing settings.
    EXPECT_FALSE(rig.manager->supportsDisplayOfAlert(*orphan));
    EXPECT_FALSE(rig.manager->suportsAutoDisposalOfAlert(*orphan));
    // Without settings there is no interval to read, and the answer is zero.
    EXPECT_EQ(rig.manager->autodismissalTimeIntervalForEvent(*orphan), 0);
}

struct DismissCase {
    bool autodismisses;
    const char* category;
    std::int64_t severity;
    bool dismissed;
};

// "all" lets any of the listed severities close by themselves, and "information" just 0. "error"
// here works as a ceiling and not as a selection: severity 0 may close, but 3 and 4 stay. With the
// switch off even severity 0 stays.
TEST(QzEventAlertManager, AutoDismissRule) {
    const DismissCase cases[] = {
        {false, "all", 0, false},        {true, "all", 4, true},          {true, "all", 1, true},
        {true, "information", 0, true},  {true, "information", 1, false}, {true, "information", 2, false},
        {true, "information", 3, false}, {true, "error", 3, false},       {true, "error", 4, false},
        {true, "non-error", 2, true},    {true, "error", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.autodismisses << " " << c.category << " severity " << c.severity);
        Rig rig;
        rig.device().autodismisses = c.autodismisses;
        rig.device().autodismissCategory = c.category;
        auto alert = std::make_shared<TestAlert>(makeEvent("E", "c", c.severity));
        EXPECT_EQ(rig.manager->suportsAutoDisposalOfAlert(*alert), c.dismissed);
        // The alert's own refusal wins over the settings, whatever the category and severity.
        auto fixed = std::make_shared<TestAlert>(makeEvent("F", "c", c.severity), false);
        EXPECT_FALSE(rig.manager->suportsAutoDisposalOfAlert(*fixed));
    }
}

// Runs the main loop until every alert is closed or the deadline passes.
void runUntilClosed(Rig& rig, std::size_t count, std::chrono::milliseconds limit) {
    // The limit keeps a timer that never fires from hanging the suite. Nothing is returned, so the
    // caller has to check how many alerts did close.
    auto deadline = platform::Clock::now() + limit;
    while (rig.theme->removed.size() < count && platform::Clock::now() < deadline)
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.01);
}

// The time to close is the device's interval or 5 seconds, whichever is shorter, and 5 when
// automatic dismissal is off. "TWO" therefore closes after 2 seconds, "TEN" after 5 and "OFF"
// after 5 although its interval is 2.
TEST(QzEventAlertManager, QuietModeAlertsCloseWithinFiveSeconds) {
    // Set before any alert is displayed, so that the timers start under this scale. 2 seconds
    // become 100 ms and 5 seconds become 250 ms.
    platform::TestClock::ScopedScale scale(0.05);  // 1 s -> 50 ms
    Rig rig;
    const char* quiet = "com.orvane.printer.state.devicestatus.processinginquietmode";
    struct Device {
        const char* serial;
        bool autodismisses;
        double interval;
    };
    // 2 s when allowed and shorter than 5; 10 s is cut to 5; with auto-dismissal off, 5.
    const Device devices[] = {{"TWO", true, 2}, {"TEN", true, 10}, {"OFF", false, 2}};
    std::map<std::string, std::shared_ptr<TestAlert>> alerts;
    for (const auto& d : devices) {
        auto& s = rig.device(d.serial);
        s.displays = true;
        s.autodismisses = d.autodismisses;
        s.autodismissCategory = "all";
        s.interval = d.interval;
        // The serial doubles as the event's identifier, so the closing times below can be looked
        // up by device.
        auto alert = std::make_shared<TestAlert>(makeEvent(d.serial, quiet, 1, d.serial));
        alerts[d.serial] = alert;
        rig.manager->displayEvent(alert);
    }
    ASSERT_EQ(rig.theme->added.size(), 3u);
    auto start = platform::Clock::now();
    std::map<std::string, platform::Clock::duration> closedAfter;
    auto deadline = start + std::chrono::seconds(5);
    while (closedAfter.size() < 3 && platform::Clock::now() < deadline) {
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.005);
        for (const auto& c : rig.theme->removed) {
            auto id = c->representedObject()->identifier();
            // Removed controllers stay in the list, so the time is taken the first time one is
            // seen and not overwritten on later turns.
            if (!closedAfter.count(id)) closedAfter[id] = platform::Clock::now() - start;
        }
    }
    ASSERT_EQ(closedAfter.size(), 3u);
    using std::chrono::milliseconds;
    // The clock is read after the timers have started, so a measured time may fall a little short.
    // The bounds allow 5 ms for that: 95 for 100 and 245 for 250.
    EXPECT_GE(closedAfter["TWO"], milliseconds(95));
    EXPECT_GE(closedAfter["TEN"], milliseconds(245));
    EXPECT_GE(closedAfter["OFF"], milliseconds(245));
    EXPECT_LT(closedAfter["TWO"], closedAfter["TEN"]);
    EXPECT_LT(closedAfter["TWO"], closedAfter["OFF"]);
    EXPECT_EQ(rig.terminations, 1);  // the last close leaves nothing pending
}

// The category stays at its default, "information", so the alert of severity 0 gets a timer and
// the one of severity 1 does not. One second is scaled to 10 ms.
TEST(QzEventAlertManager, OrdinaryAlertsStartATimerOnlyWhenAllowed) {
    platform::TestClock::ScopedScale scale(0.01);
    Rig rig;
    rig.device().displays = true;
    rig.device().autodismisses = true;
    rig.device().interval = 1;
    auto warning = std::make_shared<TestAlert>(makeEvent("W", "c", 1));  // category "information": stays
    auto info = std::make_shared<TestAlert>(makeEvent("I", "c", 0));
    rig.manager->displayEvent(warning);
    rig.manager->displayEvent(info);
    // Two closings are asked for though one is expected. The loop then runs for the full 300 ms,
    // long enough to catch the warning if it closed by mistake.
    runUntilClosed(rig, 2, std::chrono::milliseconds(300));
    ASSERT_EQ(rig.theme->removed.size(), 1u);
    EXPECT_EQ(rig.theme->removed[0]->representedObject()->identifier(), "I");
    // The warning is still on screen, so closing the other alert must not end the program.
    EXPECT_EQ(rig.terminations, 0);
}

// An event that carries the assistant key is held instead of shown. The tests set the key to true,
// "YES" and 1, and all three count as yes.
TEST(QzEventAlertManager, HoldBackUntilTheAssistantEnds) {
    Rig rig;
    rig.device().displays = true;
    auto held = makeEvent("H", "c", 1);
    held->setValue(platform::Value(true), kQzSetupAssistantRunningKey);
    auto heldOff = makeEvent("X", "c", 1, "SN2");
    heldOff->setValue(platform::Value("YES"), kQzSetupAssistantRunningKey);
    rig.device("SN2").displays = true;
    rig.manager->displayEvent(std::make_shared<TestAlert>(held));
    rig.manager->displayEvent(std::make_shared<TestAlert>(heldOff));
    EXPECT_TRUE(rig.theme->added.empty());
    EXPECT_EQ(rig.manager->blockedEventsCount(), 2u);
    // Nothing is on screen at this point; the held alerts alone must keep the program from ending.
    rig.manager->terminateApplicationIfNeeded();
    EXPECT_EQ(rig.terminations, 0);
    // Meanwhile the second device's alerts were switched off: the rule is asked again.
    rig.device("SN2").displays = false;
    // Releasing empties the list and asks the display rule again with the settings of this moment.
    // "H" is shown, and "X" is dropped because its device has since been switched off.
    rig.manager->displayBlockedEvents();
    ASSERT_EQ(rig.theme->added.size(), 1u);
    EXPECT_EQ(rig.theme->added[0]->representedObject()->identifier(), "H");
    EXPECT_EQ(rig.manager->blockedEventsCount(), 0u);
    // A later hold-back starts a new list; when none of it shows, the program ends.
    auto again = makeEvent("Y", "c", 1, "SN2");
    again->setValue(platform::Value(1), kQzSetupAssistantRunningKey);
    rig.manager->displayEvent(std::make_shared<TestAlert>(again, false));
    EXPECT_EQ(rig.manager->blockedEventsCount(), 1u);
    rig.theme->shown.clear();
    rig.device("SN2").displays = false;
    rig.manager->displayBlockedEvents();  // not dismissable: shown regardless
    // The history holds "H" and now "Y", which may not be dismissed automatically and so is shown
    // although its device is switched off.
    EXPECT_EQ(rig.theme->added.size(), 2u);
}

// A notice that a problem is resolved closes an alert when the device, the event class, the supply
// type and the colour agree and the alert does not need the user. The alerts here differ from "K"
// in one of these points at a time, so that a closing too many shows which condition failed.
TEST(QzEventAlertManager, ResolveClosesMatchingSupplyAlertsOnly) {
    Rig rig;
    rig.device().displays = true;
    const std::string missing = "com.orvane.printer.state.supply.status.missing";
    auto make = [&](const char* id, const char* cls, const char* type, std::vector<std::string> colours) {
        auto e = makeEvent(id, cls, 3, "SN1", "QX90", colours);
        if (type) e->setValue(platform::Value(type), QzDeviceMonitoringSupplyTypeKey);
        auto a = std::make_shared<TestAlert>(e);
        rig.manager->displayEvent(a);
        return a;
    };
    auto k = make("K", missing.c_str(), "ink", {"K"});
    auto c = make("C", missing.c_str(), "ink", {"C"});
    auto head = make("P", missing.c_str(), "printhead", {"K"});
    auto fixed = make("F", missing.c_str(), "ink", {"K"});
    // Set after the display, because displaying the alert is what creates its controller.
    fixed->controller->intervention = true;
    auto bin = make("B", "com.orvane.printer.state.devicestatus.outputbinclosed", nullptr, {});
    auto other = make("O", "com.orvane.printer.state.devicestatus.dooropen", nullptr, {});
    ASSERT_EQ(rig.theme->added.size(), 6u);

    // Builds the notice in the shape the manager receives: class and device at the top, supply
    // type and colours in a nested dictionary. Without a type that key is left out, but the colour
    // array is present even when empty.
    auto resolve = [&](const std::string& cls, const char* type, std::vector<std::string> colours, const char* serial) {
        platform::Dictionary details;
        if (type) details.set(std::string(QzDeviceMonitoringSupplyTypeKey), type);
        platform::Array a;
        for (auto& s : colours) a.push_back(platform::Value(s));
        details.set(std::string(QzDeviceMonitoringSupplyColorNameKey), a);
        platform::Dictionary info;
        info.set("Event Class ID", cls);
        info.set("Device ID", serial);
        info.set(std::string(QzDeviceMonitoringAdditionalEventDetailsKey), details);
        rig.manager->deviceEventDidResolve(info);
    };
    resolve(missing, "ink", {"K"}, "SN2");  // another device
    EXPECT_TRUE(rig.theme->removed.empty());
    resolve(missing, "ink", {"K"}, "SN1");
    // Just "K" closes. "C" has another colour, "P" another supply type, and "F" needs the user.
    ASSERT_EQ(rig.theme->removed.size(), 1u);
    EXPECT_EQ(rig.theme->removed[0], k->controller);
    resolve("com.orvane.printer.state.devicestatus.dooropen", nullptr, {}, "SN1");  // not among the thirteen
    // An open alert with this very class and device exists, and it stays. Agreement is not enough;
    // the class must also be one that may be closed by a notice.
    EXPECT_EQ(rig.theme->removed.size(), 1u);
    resolve("com.orvane.printer.state.devicestatus.outputbinclosed", nullptr, {}, "SN1");
    // This class has no supply, so the device and the class are enough to close it.
    ASSERT_EQ(rig.theme->removed.size(), 2u);
    EXPECT_EQ(rig.theme->removed[1], bin->controller);
    // Malformed notices change nothing.
    rig.manager->deviceEventDidResolve({});
    platform::Dictionary bad;
    // A number where text belongs: the notice has to be ignored and not read as a class.
    bad.set("Event Class ID", 5);
    bad.set("Device ID", "SN1");
    rig.manager->deviceEventDidResolve(bad);
    EXPECT_EQ(rig.theme->removed.size(), 2u);
    (void)c;
    (void)head;
    (void)other;
}

// Neither way in asks the display rule. With the device's alerts switched off, one alert is forced
// open from the message centre and another is taken over as snoozed.
TEST(QzEventAlertManager, MessageCentreAndSnoozedAlerts) {
    Rig rig;
    rig.device().displays = false;
    auto forced = std::make_shared<TestAlert>(makeEvent("M", "c", 1));
    rig.manager->displayEventFromMessageCenter(forced);
    EXPECT_EQ(rig.theme->forced.size(), 1u);
    EXPECT_TRUE(rig.theme->added.empty());
    auto snoozed = std::make_shared<TestAlert>(makeEvent("S", "c", 1));
    rig.manager->manageSnoozedEvent(snoozed);
    ASSERT_EQ(rig.theme->snoozed.size(), 1u);
    // A snoozed alert is not on screen, but its controller must start watching for events, and do
    // so once.
    EXPECT_EQ(snoozed->controller->observing, 1);
    // Leaves the snoozed alert as the one thing pending, so the check below depends on it alone.
    rig.theme->forced.clear();
    rig.manager->terminateApplicationIfNeeded();
    EXPECT_EQ(rig.terminations, 0);  // a snoozed alert keeps the program
}

}  // namespace
