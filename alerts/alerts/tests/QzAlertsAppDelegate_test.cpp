// The shell: launch URLs, snoozed records over a real store, removals by other programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "AlertsTestSupport.h"
#include "alerts/QzAlertsAppDelegate.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzStoreCoordinator.h"
#include "platform/foundation/UserDefaults.h"

using namespace alerts_test;
namespace fs = std::filesystem;

namespace {

struct Rig {
    std::shared_ptr<RecordingTheme> theme = std::make_shared<RecordingTheme>();
    std::shared_ptr<TestSettings> settings = std::make_shared<TestSettings>();
    std::map<std::string, std::shared_ptr<QzEvent>> store;
    std::vector<std::shared_ptr<QzEvent>> alerted;
    int terminations = 0;
    std::unique_ptr<QzAlertsAppDelegate> delegate;

    explicit Rig(bool realStore = false) {
        // TestSettings starts with alerts switched off, which would turn away the alerts these
        // tests expect to see.
        settings->displays = true;
        QzAlertsAppDelegate::Options o;
        o.manager.themeController = theme;
        // One settings object serves all serial numbers, so a change to it applies to whichever
        // device an event names.
        o.manager.settingsProvider = [this](const std::string&) { return settings; };
        // Counts the request instead of quitting, so the test process lives on and can go on using
        // the same delegate.
        o.manager.terminate = [this] { ++terminations; };
        // Nothing arrives from outside during a test; store changes are handed over by calling
        // eventStoreModifiedExternally directly.
        o.manager.observeNotifications = false;
        o.manager.alertMaker = [this](const std::shared_ptr<QzEvent>& e) {
            alerted.push_back(e);
            return std::make_shared<TestAlert>(e);
        };
        // With a real store the lookup stays unset, and identifiers are resolved through the
        // database that StoreRig prepares.
        if (!realStore) {
            o.eventWithEventID = [this](const std::string& id) -> std::shared_ptr<QzEvent> {
                auto it = store.find(id);
                return it == store.end() ? nullptr : it->second;
            };
        }
        o.serveLaunchRequests = false;
        o.installSignals = false;
        // A fixed number makes the result independent of the account that runs the tests. The
        // removal cases use 1234 as "ours".
        o.userID = 1234;
        delegate = std::make_unique<QzAlertsAppDelegate>(o);
        // Launching comes before any URL is handled, in the same order as in main. EXPECT is used
        // because the ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(delegate->applicationWillFinishLaunching());
    }
};

struct URLCase {
    const char* url;
    const char* shown;   // identifier shown under the policy, or ""
    const char* forced;  // identifier forced open, or ""
};

// Each row holds a URL, the identifier shown under the display policy and the identifier forced
// open. The value of force is decoded before it is read: "%20%2B01" becomes " +01" and counts as
// yes, while "0" and "no" leave the policy in charge. The scheme must be in lower case and the
// host must not be empty. A missing, malformed or unknown event-id shows nothing.
TEST(QzAlertsAppDelegate, LaunchURLs) {
    const std::string popup = "vyevent://localhost/com.orvane.devicemonitor.action.alert.popup";
    const std::string table[][3] = {
        {popup + "?event-id=E1", "E1", ""},
        {popup + "/?event-id=E1", "E1", ""},
        {popup + "?event-id=E1&force=0", "E1", ""},
        {popup + "?event-id=E1&force=no", "E1", ""},
        {popup + "?force=1&event-id=E1", "", "E1"},
        {popup + "?event-id=E1&force=YES", "", "E1"},
        {popup + "?event-id=E1&force=%20%2B01", "", "E1"},
        {popup + "?event-id=E%31", "E1", ""},
        {"VYEVENT://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=E1", "", ""},
        {"vyevent:///com.orvane.devicemonitor.action.alert.popup?event-id=E1", "", ""},
        {popup, "", ""},
        {popup + "?id=E1", "", ""},
        {popup + "?event-id=%zz", "", ""},
        {popup + "?event-id=E1'%20OR%20'1'='1", "", ""},
        {popup + "?event-id=nope", "", ""},
        {"vyevent://localhost/com.orvane.devicemonitor.action.alert.other?event-id=E1", "", ""},
        {"vyevent://localhost/com.orvane.devicemonitor.action.alert.snooze?event-id=E1", "", ""},
        {"", "", ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row[0]);
        // A new rig for each row, so an alert from one URL cannot satisfy the check of the next.
        Rig rig;
        rig.store["E1"] = makeEvent("E1", "c", 1);
        rig.delegate->handleGetURLEvent(row[0]);
        EXPECT_EQ(rig.theme->added.empty() ? "" : rig.theme->added[0]->representedObject()->identifier(), row[1]);
        EXPECT_EQ(rig.theme->forced.empty() ? "" : rig.theme->forced[0]->representedObject()->identifier(), row[2]);
        // A URL leads to one display at most, either under the policy or forced, never both.
        EXPECT_LE(rig.theme->added.size() + rig.theme->forced.size(), 1u);
    }
}

// The same event is sent twice with the device's alerts switched off. With force=0 the policy
// turns it away, and with force=1 it opens all the same.
TEST(QzAlertsAppDelegate, ForcedOpenBypassesTheSettings) {
    Rig rig;
    rig.store["E1"] = makeEvent("E1", "c", 1);
    rig.settings->displays = false;
    rig.delegate->handleGetURLEvent("vyevent://h/com.orvane.devicemonitor.action.alert.popup?event-id=E1&force=0");
    EXPECT_TRUE(rig.theme->added.empty());
    // The alert that was turned away leaves nothing pending, so the delegate asks to quit. The rig
    // merely counts that, which lets the second URL follow.
    EXPECT_EQ(rig.terminations, 1);
    rig.delegate->handleGetURLEvent("vyevent://h/com.orvane.devicemonitor.action.alert.popup?event-id=E1&force=1");
    EXPECT_EQ(rig.theme->forced.size(), 1u);
}

// An empty uid or mask means that the key is left out of the notice altogether, which is not the
// same as a zero. The user name is sent in all cases, to show that it has no say.
struct RemovalCase {
    const char* what;
    std::optional<platform::Value> uid;
    std::optional<platform::Value> mask;
    const char* userName;
    bool closes;
};

// An alert closes when the notice carries this user's uid as a number and bit 8 is set in the low
// 16 bits of the mask. 8 | 2 | 65536 is 65546, whose low 16 bits are 10, so bit 8 is there. 8 <<
// 16 leaves the low 16 bits at zero, so the alert stays.
TEST(QzAlertsAppDelegate, RemovalsCountOnlyFromThisUsersUid) {
    const RemovalCase cases[] = {
        {"ours, removed", platform::Value(1234), platform::Value(8), "someone", true},
        {"ours, removed among others", platform::Value(1234), platform::Value(8 | 2 | 65536), "", true},
        {"our name, another uid", platform::Value(0), platform::Value(8), "me", false},
        {"no uid", std::nullopt, platform::Value(8), "me", false},
        {"uid as text", platform::Value("1234"), platform::Value(8), "me", false},
        {"ours, no bit 8", platform::Value(1234), platform::Value(2 | 4 | 16), "me", false},
        {"ours, bit 8 beyond 16 bits", platform::Value(1234), platform::Value(8 << 16), "me", false},
        {"ours, no mask", platform::Value(1234), std::nullopt, "me", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.store["E1"] = makeEvent("E1", "c", 1);
        rig.delegate->addEventWithID("E1");
        // Without this check, an alert that was never shown would pass for one that had been
        // closed.
        ASSERT_EQ(rig.theme->shown.size(), 1u);
        platform::Dictionary info;
        info.set(std::string(QzEventStoreChangedEventIDKey), "E1");
        if (c.mask) info.set(std::string(QzEventStoreChangeKey), *c.mask);
        if (c.uid) info.set(std::string(QzEventStoreModifierUserIDKey), *c.uid);
        info.set(std::string(QzEventStoreModifierUserName), c.userName);
        rig.delegate->eventStoreModifiedExternally(info);
        EXPECT_EQ(rig.theme->shown.empty(), c.closes);
        // The closed alert was the only one, so closing it must also end the program. An ignored
        // notice must not.
        EXPECT_EQ(rig.terminations, c.closes ? 1 : 0);
    }
}

// A private root with the shared store and the user's preferences.
class StoreRig : public testing::Test {
protected:
    // The variables are changed before the database is configured and opened, so that it is found
    // under the private root and not in the user's own files.
    void SetUp() override {
        // mkdtemp writes the real name over the X's, so it needs a buffer of its own that can be
        // changed. The spaces in the name also put paths with spaces to the test.
        std::string tmpl = (fs::temp_directory_path() / "alerts store XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        root_ = tmpl;
        fs::create_directories(root_ + "/root/var/lib/orvane/Shared");
        fs::create_directories(root_ + "/config");
        // Saved before the variables are overwritten. An empty optional records that a variable
        // was not set, so TearDown removes it instead of leaving it as an empty string.
        saved_ = {{"ORVANE_ROOT", get("ORVANE_ROOT")}, {"XDG_CONFIG_HOME", get("XDG_CONFIG_HOME")}};
        ::setenv("ORVANE_ROOT", (root_ + "/root").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_RESOURCES;
        c.programIdentifier = "com.orvane.events.orvanealerts";
        QzDatabaseAccessor::setSharedConfiguration(c);
        ASSERT_TRUE(QzDatabaseAccessor::sharedDBAccessor());
    }
    void TearDown() override {
        for (const auto& [k, v] : saved_) {
            if (v) ::setenv(k.c_str(), v->c_str(), 1);
            else ::unsetenv(k.c_str());
        }
        std::error_code ec;
        // With an error code the call reports a failure there instead of throwing out of TearDown.
        fs::remove_all(root_, ec);
    }
    // Copies the text, because the pointer from getenv may no longer hold after a later setenv.
    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::string root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One snoozed alert as the preferences keep it: a dictionary of strings, filed in an array under
// the device's serial number.
platform::Dictionary record(const std::string& id, const std::string& cls, const std::string& colour,
                            const std::string& part, const std::string& selectability) {
    platform::Dictionary r;
    r.set(std::string(kQzAlertSnoozedEventIdentifier), id);
    r.set(std::string(kQzAlertSnoozedEventClassID), cls);
    r.set(std::string(kQzAlertSnoozedEventSupplyColor), colour);
    r.set(std::string(kQzAlertSupplyPartNumber), part);
    r.set(std::string(kQzAlertSupplySelectabilityNumber), selectability);
    return r;
}

// Four records go in: an event still in the store, a missing event of a known class, a missing
// event of an unknown class, and a value that is no record. The first is used as stored, the
// second is built anew from its class and the record, and the other two are passed over without
// stopping the rest.
TEST_F(StoreRig, SnoozedRecordsBecomeSnoozedAlertsEvenWhenTheEventIsGone) {
    const std::string low = "com.orvane.printer.state.supply.status.lowonink";
    auto stored = eventWithEventClassID(low);
    ASSERT_TRUE(stored);
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SN-7");
    source->setName("QX90");
    stored->setSource(source);
    stored->setTriggerTime(platform::Date::now());
    ASSERT_TRUE(QzStoreCoordinator::sharedInstance().addEvent(*stored));

    // The same identifier as in the fixture's configuration, so the delegate reads the records
    // written here.
    platform::UserDefaults prefs{"com.orvane.events.orvanealerts"};
    platform::Array records{platform::Value(record(stored->identifier(), low, "K", "P1", "S1")),
                            platform::Value(record("gone-id", low, "C", "P2", "S2")),
                            platform::Value(record("gone-too", "com.orvane.test.unknownclass", "M", "P3", "S3")),
                            platform::Value("not a record")};
    ASSERT_TRUE(prefs.setObject("SN-7", platform::Value(records)));
    // Written out before the delegate is built, since it reads the preferences through an object
    // of its own.
    ASSERT_TRUE(prefs.synchronize());

    Rig rig(true);
    rig.delegate->handleGetURLEvent("vyevent://localhost/com.orvane.devicemonitor.action.alert.snooze?serial-number=SN-7");
    // The order of the records is kept, which lets the checks below go by index.
    ASSERT_EQ(rig.theme->snoozed.size(), 2u);
    auto first = rig.theme->snoozed[0]->representedObject();
    EXPECT_EQ(first->identifier(), stored->identifier());
    auto built = rig.theme->snoozed[1]->representedObject();
    // The rebuilt event has an identifier of its own and does not take over the one in the record.
    EXPECT_NE(built->identifier(), "gone-id");
    EXPECT_EQ(built->classID(), low);
    // The record holds no handler, so this value has to come from the event class.
    EXPECT_EQ(built->handler(), "OrvaneSuppliesStatusEventPlugin");
    ASSERT_TRUE(built->source());
    EXPECT_EQ(built->source()->identifier(), "SN-7");
    EXPECT_EQ(built->valueForKey(QzDeviceMonitoringSupplyPartNumberKey), platform::Value("P2"));
    EXPECT_EQ(built->valueForKey(QzDeviceMonitoringSupplySelectabilityNumberKey), platform::Value("S2"));
    // The record keeps the colour as plain text, "C", while the event holds an array. The text
    // becomes its single element.
    EXPECT_EQ(built->valueForKey(QzDeviceMonitoringSupplyColorNameKey), platform::Value(platform::Array{platform::Value("C")}));
    // Rebuilding an event for display must not put it back into the store.
    EXPECT_FALSE(built->isPersistentlyStored());

    // A device without records, and no serial number: nothing.
    rig.delegate->addSnoozedEventsForSource("SN-8");
    rig.delegate->addSnoozedEventsForSource("");
    EXPECT_EQ(rig.theme->snoozed.size(), 2u);
    // An identifier is only looked up.
    rig.delegate->addEventWithID("x' OR 1=1 --");
    // The quotes in the identifier are part of the text to look for, so it matches no event and
    // nothing is shown.
    EXPECT_TRUE(rig.theme->added.empty());
}

}  // namespace
