/*
 * Checks how per-device feature settings are read, stored, matched to devices and reported through
 * hooks. The first three tests call free functions; the others use a fixture that gives each test
 * its own config directory. There, stored values are put into the defaults before load() builds
 * the store, and changes then go through the store's methods. Hook calls arrive as queued tasks,
 * so a test has to call runTasks() before it compares the recorded calls. To check the file
 * itself, storedKey() waits for the writes and reads through a new UserDefaults.
 */
#include "agent/settings/QzFeatureSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <tuple>

#include "platform/foundation/PropertyList.h"

using namespace platform;
using namespace agent;

namespace {

// Runs posted tasks when told, as the main thread would, and records the hooks.
class RecordingEffects : public QzFeatureSettingsEffects {
public:
    // Only queues the task, so a test can tell what happened during a store call from what was
    // left for the main thread.
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    // Each hook adds one line of text, such as "change -1 alertSettings SN1", so a test can
    // compare the kinds, arguments and order of calls in one step.
    void noteSettingsDidChange(int change, const std::string& feature, const std::string& serial) override {
        calls.push_back("change " + std::to_string(change) + " " + feature + " " + serial);
    }
    void noteScanningToComputerDisabled(const std::string& serial) override { calls.push_back("scan-off " + serial); }
    void stopMonitoringDevice(const std::string& serial) override { calls.push_back("stop " + serial); }
    void preserveScanHostDestinations(const std::string& serial) override { calls.push_back("preserve " + serial); }
    void runTasks() {
        // The list is moved out before it runs, because a task may post another one and growing
        // the vector would break the loop over it. Such a new task waits for the next runTasks().
        auto pending = std::move(tasks);
        // A moved-from vector is valid but its contents are unspecified, so it is emptied
        // explicitly.
        tasks.clear();
        for (auto& t : pending) t();
    }
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> calls;
};

class FeatureSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a writable string that
        // ends in them. The spaces in the name make the tests run with a path that contains
        // spaces.
        std::string tmpl = (std::filesystem::temp_directory_path() / "agent settings XXXXXX").string();
        home_ = mkdtemp(tmpl.data());
        // Set before UserDefaults is constructed, so that a path taken from this variable leads
        // into the test's directory and not to the user's own settings.
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        defaults = std::make_shared<UserDefaults>(std::string(kQzDeviceMonitorDefaultsDomain));
        effects = std::make_shared<RecordingEffects>();
    }
    void TearDown() override {
        // The store goes before its directory, so that it does not outlive the place it writes to.
        store.reset();
        std::filesystem::remove_all(home_);
    }
    // Reads whatever the test has put into defaults so far, so stored values must be set before
    // this call. The returned reference ends with the fixture's store: at TearDown or at another
    // load().
    QzFeatureSettingsStore& load() {
        store = std::make_unique<QzFeatureSettingsStore>(defaults, effects);
        store->loadSettings();
        return *store;
    }
    // The stored file as a fresh reader sees it.
    Value storedKey(std::string_view key) {
        // Without this wait, the new reader could open the file before the latest change has
        // reached it.
        store->waitForWrites();
        UserDefaults fresh{std::string(kQzDeviceMonitorDefaultsDomain)};
        return fresh.objectForKey(key);
    }

    std::string home_;
    std::shared_ptr<UserDefaults> defaults;
    // Shared with the store, so the test can run the tasks and read the calls while the store
    // holds the same object.
    std::shared_ptr<RecordingEffects> effects;
    std::unique_ptr<QzFeatureSettingsStore> store;
};

}  // namespace

TEST(FeatureTables, ControlKeysAndEventSets) {
    EXPECT_EQ(featureNameToControlKeyMap().size(), 7u);
    EXPECT_EQ(featureNameToControlKeyMap().at("productResearchSettings"), "notifiesForRapidSnapshots");
    const auto& events = featureNameToEventIDsMap();
    EXPECT_EQ(events.at("alertSettings").size(), 156u);
    EXPECT_EQ(events.at("alertSettings"), events.at("emailAlertSettings"));
    EXPECT_TRUE(events.at("alertSettings").count("com.orvane.printer.state.devicestatus.attentionneeded.inreservemode"));
    EXPECT_TRUE(events.at("alertSettings").count("com.orvane.printer.state.supply.status.alteredNotEnabled"));
    // at() throws for a missing name, so this also proves that the feature has an entry.
    EXPECT_TRUE(events.at("productResearchSettings").empty());
    EXPECT_EQ(events.at("helpSettings"), std::set<std::string>{"com.orvane.printer.frontpanelevent.help"});
}

// Passes one stored value at a time to the reader. A case with a kept value states what must come
// back, possibly converted; nullopt means that the key must be left out.
TEST(FeatureReaders, AcceptedValues) {
    struct Case {
        const char* feature;
        const char* key;
        Value stored;
        std::optional<Value> kept;
    };
    // Switches accept 0 and 1 as numbers, 1.0 included, and become booleans; 2, 0.5 and "YES" are
    // dropped. Lists are filtered by element: the first recipient loses its numeric EmailID but
    // keeps its Name, while "x" and the entry with just "Other" disappear. When no recipient is
    // left, the key goes too.
    const Case cases[] = {
        {"alertSettings", "displaysAlerts", Value(1), Value(true)},
        {"alertSettings", "displaysAlerts", Value(0), Value(false)},
        {"alertSettings", "displaysAlerts", Value(2), std::nullopt},
        {"alertSettings", "displaysAlerts", Value("YES"), std::nullopt},
        {"alertSettings", "displaysAlerts", Value(1.0), Value(true)},
        {"alertSettings", "displaysAlerts", Value(0.5), std::nullopt},
        {"alertSettings", "autodismissalTimeInterval", Value(-1), std::nullopt},
        {"alertSettings", "autodismissalTimeInterval", Value(30.5), Value(30.5)},
        {"alertSettings", "alertCategoryToDisplay", Value("warning"), std::nullopt},
        {"alertSettings", "alertCategoryToDisplay", Value("non-information"), Value("non-information")},
        {"alertSettings", "alertCategoryToAutodismiss", Value("error"), std::nullopt},
        {"alertSettings", "alertCategoryToAutodismiss", Value("non-error"), Value("non-error")},
        {"digitalFaxArchiveSettings", "faxArchiveDestinationURL", Value("smb://host/Fax Inbox"),
         Value("smb://host/Fax Inbox")},
        {"digitalFaxArchiveSettings", "faxArchiveDestinationURL", Value("smb://host/%zz"), std::nullopt},
        {"digitalFaxArchiveSettings", "faxArchiveDestinationURL", Value(""), std::nullopt},
        {"emailAlertSettings", "emailAlertRecipients",
         Value(Array{Value(Dictionary{{"Name", "A"}, {"EmailID", Value(5)}}), Value("x"),
                     Value(Dictionary{{"Other", "y"}})}),
         Value(Array{Value(Dictionary{{"Name", "A"}})})},
        {"emailAlertSettings", "emailAlertRecipients", Value(Array{Value(Dictionary{{"EmailID", Value(1)}})}),
         std::nullopt},
        {"deviceInformation", "URIs", Value(Array{"usb://a", Value(3)}), Value(Array{"usb://a"})},
        {"helpSettings", "displaysHelp", Value(true), Value(true)},
        {"helpSettings", "unknownKey", Value(true), std::nullopt},
        {"unknownFeature", "displaysAlerts", Value(true), std::nullopt},
    };
    for (const Case& c : cases) {
        auto read = featureSettingsFromPreferences(c.feature, Dictionary{{c.key, c.stored}});
        // Either no dictionary at all or one without the key counts as rejected.
        if (!c.kept) {
            EXPECT_FALSE(read && read->contains(c.key)) << c.feature << " " << c.key;
            continue;
        }
        ASSERT_TRUE(read) << c.feature << " " << c.key;
        ASSERT_TRUE(read->find(c.key)) << c.key;
        EXPECT_EQ(*read->find(c.key), *c.kept) << c.key;
        // The type is checked as well as the value, so that an unconverted 1 cannot pass should
        // Value treat it as equal to true.
        if (c.kept->isBool()) {
            EXPECT_TRUE(read->find(c.key)->isBool()) << c.key;
        }
    }
}

TEST(DeviceURIIdentifier, Cases) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"dnssd://Office%20Printer._ipp._tcp.local./", "Office Printer"},
        {"dnssd://A._ipp._tcp.local./", "A"},
        {"dnssd://A._pdl-datastream._tcp.local./", "A"},
        {"ipp://printer.local./ipp", "printer"},
        {"IPP://printer.LOCAL./ipp", "printer"},
        {"ipp://x._a.local./", "x._a"},
        {"socket://10.0.0.7", "10.0.0.7"},
        {"socket://10.0.0.7:9100", "10.0.0.7"},
        {"lpd://[fe80::1]/queue", "fe80::1"},
        {"usb://Orvane/QX90%20Pro?serial=SN1", "usb://Orvane/QX90 Pro?serial=SN1"},
        {"usb://bad%zz", std::nullopt},
        {"usb://bad%FF", std::nullopt},
        {"not a uri", std::nullopt},
        {"", std::nullopt},
        {"ipp:///nohost", std::nullopt},
    };
    for (const auto& [uri, identifier] : cases) EXPECT_EQ(deviceURIIdentifier(uri), identifier) << uri;
}

TEST_F(FeatureSettingsTest, LoadingKeepsOnlyKnownFeaturesAndValidKeys) {
    // SN1 has one valid key per feature plus a bogus one. The other three devices have nothing
    // usable: an unknown feature, a value of the wrong type, and a string in place of a
    // dictionary. They must vanish entirely, not stay as empty entries.
    ASSERT_TRUE(defaults->setObject(
        kWZTSettingsKey,
        Value(Dictionary{
            {"SN1", Value(Dictionary{{"alertSettings", Value(Dictionary{{"displaysAlerts", 1}, {"bogus", 1}})},
                                     {"scanToComputerSettings", Value(Dictionary{{"scansToComputer", 0}})}})},
            {"SN2", Value(Dictionary{{"unknownFeature", Value(Dictionary{{"displaysAlerts", true}})}})},
            {"SN3", Value(Dictionary{{"alertSettings", Value(Dictionary{{"displaysAlerts", "YES"}})}})},
            {"SN4", Value("not a map")},
        })));
    // Legacy settings are keyed by URI identifier, because their serial number is not known yet.
    ASSERT_TRUE(defaults->setObject(
        kWZTUnresolvedLegacySettingsKey,
        Value(Dictionary{{"Office", Value(Dictionary{{"alertSettings", Value(Dictionary{{"displaysAlerts", true}})},
                                                      {"deviceInformation", Value(Dictionary{{"modelName", "X"}})}})},
                         {"Desk", Value(Dictionary{{"helpSettings", Value(Dictionary{{"displaysHelp", false}})}})}})));
    auto& s = load();
    EXPECT_EQ(s.settingsSnapshot(),
              (Dictionary{{"SN1", Value(Dictionary{{"alertSettings", Value(Dictionary{{"displaysAlerts", true}})},
                                                   {"scanToComputerSettings",
                                                    Value(Dictionary{{"scansToComputer", false}})}})}}));
    // scansToComputer was loaded as false, so that feature stays in SN1's settings but not among
    // its monitored features.
    EXPECT_EQ(s.serialNumberToMonitoredFeaturesMap,
              (std::map<std::string, std::set<std::string>>{{"SN1", {"alertSettings"}}}));
    EXPECT_EQ(s.URIIdentifierToMonitoredFeaturesMap,
              (std::map<std::string, std::set<std::string>>{{"Office", {"alertSettings"}}}));
    // For legacy entries, features that are switched off are tracked too: Desk has displaysHelp
    // false and so appears here.
    EXPECT_EQ(s.URIIdentifierToDisabledFeaturesMap,
              (std::map<std::string, std::set<std::string>>{{"Desk", {"helpSettings"}}}));
    auto legacy = s.unresolvedLegacySettingsSnapshot();
    ASSERT_TRUE(legacy);
    EXPECT_FALSE(legacy->find("Office")->dictionary()->contains("deviceInformation"));
}

TEST_F(FeatureSettingsTest, ChangesReportTheControlKeyTransition) {
    auto& s = load();
    struct Step {
        const char* feature;
        Dictionary given;
        int change;
    };
    // The change compares the control key before and after: 1 for turned on, -1 for turned off, 0
    // for neither. A null value removes its key, and a missing control key counts as off, so
    // removing displaysAlerts while it is true gives -1. Removing autodismissesAlerts gives 0,
    // since it is not the control key. A feature without a control key also reports 0.
    const Step steps[] = {
        {"alertSettings", {{"displaysAlerts", true}, {"autodismissesAlerts", true}}, 1},
        {"alertSettings", {{"alertCategoryToDisplay", "error"}}, 0},
        {"alertSettings", {{"autodismissesAlerts", Value()}}, 0},
        {"alertSettings", {{"displaysAlerts", Value()}}, -1},
        {"alertSettings", {{"displaysAlerts", true}}, 1},
        {"alertSettings", {{"displaysAlerts", false}}, -1},
        {"scanToComputerSettings", {{"scansToComputer", true}}, 1},
        {"scanToComputerSettings", {{"scansToComputer", false}}, -1},
        {"madeUpFeature", {{"x", 1}}, 0},
    };
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        s.setSettings(step.given, step.feature, "SN1");
        expected.push_back("change " + std::to_string(step.change) + " " + step.feature + " SN1");
        // Turning scanning off calls a second hook, right after the change itself.
        if (step.change < 0 && std::string(step.feature) == "scanToComputerSettings") expected.push_back("scan-off SN1");
    }
    EXPECT_TRUE(effects->calls.empty()) << "hooks run only from main-thread tasks";
    effects->runTasks();
    EXPECT_EQ(effects->calls, expected);
    // Given keys are merged into the stored ones: alertCategoryToDisplay survives from the second
    // step although later steps do not name it, while the null removed autodismissesAlerts.
    EXPECT_EQ(*s.settingsForFeature("alertSettings", "SN1"),
              (Dictionary{{"alertCategoryToDisplay", "error"}, {"displaysAlerts", false}}));
    // With its last feature off, the serial number leaves the map instead of staying with an empty
    // set.
    EXPECT_TRUE(s.serialNumberToMonitoredFeaturesMap.empty());
    EXPECT_FALSE(s.settingsForFeature("alertSettings", "nobody"));

    // A new serial number gets an entry with that one feature; the file follows.
    s.setSettings({{"archivesFaxes", true}}, "digitalFaxArchiveSettings", "SN2");
    effects->runTasks();
    EXPECT_EQ(s.serialNumberToMonitoredFeaturesMap.at("SN2"), std::set<std::string>{"digitalFaxArchiveSettings"});
    // No writeAll() comes before this, so it shows that setSettings stores the change by itself.
    const Value stored = storedKey(kWZTSettingsKey);
    ASSERT_TRUE(stored.dictionary());
    EXPECT_EQ(*stored.dictionary()->find("SN2"),
              Value(Dictionary{{"digitalFaxArchiveSettings", Value(Dictionary{{"archivesFaxes", true}})}}));
}

TEST_F(FeatureSettingsTest, DisablingDevicesDropsLegacySettingsAndStopsMonitoring) {
    auto& s = load();
    s.setSettings({{"displaysAlerts", true}}, "alertSettings", "SN1");
    s.setSettings({{"displaysHelp", true}}, "helpSettings", "SN2");
    s.addUnresolvedLegacySettings("Office", "alertSettings", {{"displaysAlerts", true}});
    // Puts the legacy settings into the file, so that the null expected below means they were
    // removed and not that they were never written.
    s.writeAll();
    effects->runTasks();
    effects->calls.clear();

    // Both devices are in the set, so no monitoring stops. The legacy settings go all the same,
    // from memory and from the file, since no serial number in the set stands for them.
    s.disableAllFeaturesForDevicesExcludedFromSet({"SN1", "SN2"});
    effects->runTasks();
    EXPECT_TRUE(effects->calls.empty());
    EXPECT_FALSE(s.hasUnresolvedLegacySettings());
    EXPECT_TRUE(s.URIIdentifierToMonitoredFeaturesMap.empty());
    EXPECT_TRUE(storedKey(kWZTUnresolvedLegacySettingsKey).isNull());

    s.disableAllFeaturesForDevicesExcludedFromSet({"SN1"});
    effects->runTasks();
    // The scan hook is called even though SN2 never had scanning on, and no "change" line is
    // recorded on this path.
    EXPECT_EQ(effects->calls, (std::vector<std::string>{"stop SN2", "scan-off SN2"}));
    EXPECT_EQ(s.serialNumberToMonitoredFeaturesMap.count("SN2"), 0u);
    // The control key is set to false here, not removed.
    EXPECT_EQ(*s.settingsForFeature("helpSettings", "SN2"), (Dictionary{{"displaysHelp", false}}));

    effects->calls.clear();
    s.disableAllFeaturesForDevice("SN1");
    s.disableAllFeaturesForDevice("SN1");  // nothing left on: no second task
    effects->runTasks();
    EXPECT_EQ(effects->calls, (std::vector<std::string>{"stop SN1", "scan-off SN1"}));
}

TEST_F(FeatureSettingsTest, SerialNumbersForURIsAndTheConfirmedList) {
    ASSERT_TRUE(defaults->setObject(
        kWZTSettingsKey,
        Value(Dictionary{
            {"SN1", Value(Dictionary{{"deviceInformation",
                                      Value(Dictionary{{"URIs", Value(Array{"dnssd://A._ipp._tcp.local./",
                                                                            "usb://QX90?serial=SN1"})}})}})},
            {"SN2", Value(Dictionary{{"deviceInformation",
                                      Value(Dictionary{{"URIs", Value(Array{"ipp://B.local./ipp"})}})}})},
            {"SN3", Value(Dictionary{{"deviceInformation",
                                      Value(Dictionary{{"URIs", Value(Array{"ipp://b.local./ipp"})}})}})},
        })));
    auto& s = load();
    // The stored URI names another service, but both reduce to the identifier "A", which is what
    // gets compared.
    EXPECT_EQ(s.serialNumberForDeviceWithURI("dnssd://A._pdl-datastream._tcp.local./"), "SN1");
    EXPECT_EQ(s.serialNumberForDeviceWithURI("usb://QX90?serial=SN1"), "SN1");
    // SN2 has "B" and SN3 has "b", which match without regard to case. With two candidates the
    // answer is none, not the first one found.
    EXPECT_EQ(s.serialNumberForDeviceWithURI("ipp://b.local./"), std::nullopt) << "two loaded devices match";
    EXPECT_EQ(s.serialNumberForDeviceWithURI("bad uri"), std::nullopt);

    // Confirmed in this run: answers at once, even after a loaded match.
    s.updateURI("dnssd://B._ipp._tcp.local./", std::nullopt, "SN3");
    // The confirmed URI has another scheme and "B" in capitals, yet it matches through its
    // identifier and settles the tie between SN2 and SN3.
    EXPECT_EQ(s.serialNumberForDeviceWithURI("ipp://b.local./"), "SN3");

    // The first update of a run replaces the loaded list; later ones insert sorted, case-insensitively.
    s.updateURI("usb://B", std::string("QX90"), "SN1");
    s.updateURI("USB://a", std::nullopt, "SN1");
    // A URI that is already listed is not added twice, and a missing model name leaves the stored
    // "QX90" in place.
    s.updateURI("usb://B", std::nullopt, "SN1");
    EXPECT_EQ(*s.settingsForFeature("deviceInformation", "SN1"),
              (Dictionary{{"URIs", Value(Array{"USB://a", "usb://B"})}, {"modelName", "QX90"}}));
    // Unlike setSettings, updateURI creates no entry for a serial number it does not know.
    s.updateURI("usb://x", std::string("Y"), "unknown");
    EXPECT_FALSE(s.settingsForFeature("deviceInformation", "unknown"));
}

TEST_F(FeatureSettingsTest, LegacySettingsResolveToASerialNumber) {
    auto& s = load();
    // These settings conflict with the legacy ones added next, to show which side wins.
    s.setSettings({{"scansToComputer", true}}, "scanToComputerSettings", "SN1");
    s.setSettings({{"displaysAlerts", false}, {"autodismissesAlerts", true}}, "alertSettings", "SN1");
    s.addUnresolvedLegacySettings("Office Printer", "alertSettings", {{"displaysAlerts", true}});
    s.addUnresolvedLegacySettings("Office Printer", "scanToComputerSettings", {{"scansToComputer", false}});
    s.addUnresolvedLegacySettings("Desk", "helpSettings", {{"displaysHelp", true}});
    effects->runTasks();
    effects->calls.clear();

    // The first URI decodes to "Office Printer", the key used above. The second has no identifier
    // and the third matches no legacy entry, so neither resolves anything.
    s.resolveLegacySettingsFromDeviceURIsToSerialNumbers(
        {{"SN1", "dnssd://Office%20Printer._ipp._tcp.local./"}, {"SN2", "not a uri"}, {"SN3", "usb://none"}});
    effects->runTasks();
    // Legacy values win key by key: displaysAlerts turns from false to true, while
    // autodismissesAlerts, which the legacy entry lacks, keeps its value.
    EXPECT_EQ(*s.settingsForFeature("alertSettings", "SN1"),
              (Dictionary{{"displaysAlerts", true}, {"autodismissesAlerts", true}}));
    EXPECT_EQ(s.serialNumberToMonitoredFeaturesMap.at("SN1"), std::set<std::string>{"alertSettings"});
    // Resolving turned alerts on and scanning off, but just the scan hook is called; there is no
    // "change" line for either.
    EXPECT_EQ(effects->calls, std::vector<std::string>{"scan-off SN1"});
    auto remaining = s.unresolvedLegacySettingsSnapshot();
    ASSERT_TRUE(remaining);
    EXPECT_EQ(remaining->keys(), std::vector<std::string>{"Desk"});

    // Takes the identifier directly instead of a URI. SN4 had no settings, so this creates its
    // entry.
    s.resolveLegacySettingsFromDeviceURIIdentifier("Desk", "SN4");
    EXPECT_FALSE(s.hasUnresolvedLegacySettings());
    EXPECT_EQ(*s.settingsForFeature("helpSettings", "SN4"), (Dictionary{{"displaysHelp", true}}));
    // Once the last legacy entry is resolved, the key leaves the file rather than holding an empty
    // dictionary.
    EXPECT_TRUE(storedKey(kWZTUnresolvedLegacySettingsKey).isNull());
}

TEST_F(FeatureSettingsTest, ScanningStopsUnlessConfiguredForNetworkConnections) {
    auto& s = load();
    s.setSettings({{"scansToComputer", true}, {"configuredForNetworkConnections", true}}, "scanToComputerSettings",
                  "NET");
    s.setSettings({{"scansToComputer", true}}, "scanToComputerSettings", "USB");
    effects->runTasks();
    effects->calls.clear();
    s.disableScanningToComputerUnlessConfiguredForNetworkConnections("NET");
    s.disableScanningToComputerUnlessConfiguredForNetworkConnections("USB");
    effects->runTasks();
    // NET has the network flag and is left alone, so it adds no lines. For USB the scan
    // destinations are preserved before the change is reported, and the "scan-off" hook that
    // setSettings would trigger is not called.
    EXPECT_EQ(effects->calls, (std::vector<std::string>{"preserve USB", "change -1 scanToComputerSettings USB"}));
    EXPECT_EQ(s.serialNumberToMonitoredFeaturesMap.at("NET"), std::set<std::string>{"scanToComputerSettings"});
    EXPECT_EQ(s.serialNumberToMonitoredFeaturesMap.count("USB"), 0u);
    // The control key is removed here, not set to false as when a whole device is disabled; the
    // feature stays, with an empty dictionary.
    EXPECT_EQ(*s.settingsForFeature("scanToComputerSettings", "USB"), Dictionary{});
}
