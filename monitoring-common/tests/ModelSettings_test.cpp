/*
 * Runs the model lookups against one temporary settings folder and checks the small parsing
 * helpers on their own. The fixture writes two sources: model settings, which load once per
 * process, and an event-details table, which is read again when it changes. A model's event list
 * mixes full records with names that are looked up in that table. The fixture's tests share the
 * folder, and the one that rewrites the table has to come after those that rely on its first
 * contents.
 */
#include "monitoring-common/QzModelSettings.h"

#include <gtest/gtest.h>

#include <set>

#include "ModelSettingsSupport.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

const std::optional<std::string> kModel = std::string("QX90");
// Table entries named by their event identifier, as the model sets read them.
const char* const kScan = "com.orvane.printer.frontpanelevent.scan";

// Without plugins the pluginPath key is left out altogether, so the record stands for an event
// that has no handlers.
Dictionary record(std::string id, std::string iface, Dictionary plugins = {}) {
    Dictionary r;
    r.set("eventID", std::move(id));
    r.set("interfaceName", std::move(iface));
    if (!plugins.empty()) r.set("pluginPath", std::move(plugins));
    return r;
}

// Written once for this program: the settings load once per process.
class ModelSettings : public ::testing::Test {
protected:
    // Later changes to the model settings would go unseen, so whatever the tests need from them
    // has to be written here, before the first lookup.
    static void SetUpTestSuite() {
        Dictionary details;
        // The table name A differs from the event identifier X, which shows whether a lookup goes
        // by one or the other.
        details.set("A", record("X", "ADMCoversStatus", Dictionary{{"0", "StoreX"}, {"2", "ActX"}}));
        details.set(kScan, record("com.orvane.printer.frontpanelevent.scan", "IDMDeviceEventMonitor"));
        Dictionary qx90;
        // Six entries of which two lead nowhere: Missing names nothing in the table, and 5 is
        // neither a name nor a record.
        qx90.set("eventDetails", Array{"Missing", "A", record("Y", "ADMSuppliesStatus"), 5, kScan,
                                       record("com.orvane.printer.frontpanelevent.help", "IDMDeviceEventMonitor")});
        qx90.set("supplyColorDetails.color", Array{"Cyan", "Black"});
        qx90.set("unloadOptions.unloadAppInfo.applicationIdentifier", "com.orvane.unload");
        qx90.set("unloadOptions.unloadAppInfo.appPath", 12);  // wrong type: absent
        qx90.set("helpPath", Dictionary{{"app", "https://help.invalid/qx90"}});
        qx90.set("isTPSBasedProduct", true);
        qx90.set("canStorePhotoLink", "yes");  // wrong type: NO
        Dictionary other;
        // The filmscan record with its own handler stands before the plain scan name, and this
        // order decides whether the model counts as one with host scan events.
        other.set("eventDetails",
                  Array{record("com.orvane.printer.frontpanelevent.filmscan", "IDMDeviceEventMonitor",
                               Dictionary{{"2", "OtherHandler"}}),
                        kScan, record("com.orvane.printer.frontpanelevent.imageunload", "IDMDeviceEventMonitor")});
        Dictionary settings;
        settings.set("QX90", qx90);
        settings.set("QX10", other);
        settings.set("QX20", Dictionary{{"eventDetails", Array{kScan}}});
        folder_ = new SettingsFolder(settings, details);
        setModelSettingsResourceFolder(folder_->path);
    }
    static void TearDownTestSuite() { delete folder_; }
    // Owned by the suite from SetUpTestSuite to TearDownTestSuite and shared by its tests.
    static SettingsFolder* folder_;
};
SettingsFolder* ModelSettings::folder_ = nullptr;

}  // namespace

TEST_F(ModelSettings, LookupsResolveTableNamesAndSkipTheRest) {
    // X is found by way of the name A: the list entry leads to the table, and the identifier is
    // compared with the record found there.
    auto x = modelEventInfoForEventID(kModel, "X");
    ASSERT_TRUE(x);
    EXPECT_EQ((*x)["interfaceName"], Value("ADMCoversStatus"));
    EXPECT_TRUE(modelEventInfoForEventID(kModel, "Y"));
    EXPECT_FALSE(modelEventInfoForEventID(kModel, "Z"));
    EXPECT_FALSE(modelEventInfoForEventID(std::string("QX99"), "X"));
    EXPECT_FALSE(modelEventInfoForEventID(std::nullopt, "X"));
    EXPECT_EQ(modelHandlerNameForEvent(kModel, "X", "0"), "StoreX");
    EXPECT_EQ(modelHandlerNameForEvent(kModel, "X", "2"), "ActX");
    EXPECT_FALSE(modelHandlerNameForEvent(kModel, "X", "1"));
    // Y exists but has no pluginPath, so it has no handler for any value.
    EXPECT_FALSE(modelHandlerNameForEvent(kModel, "Y", "0"));
    // The raw list keeps all six entries, with the unresolved name and the number among them. Only
    // the lookups skip those.
    EXPECT_EQ(modelEventDetails(kModel)->size(), 6u);
    // The table lookup takes the table's own name, so A is found here although its event
    // identifier is X.
    EXPECT_TRUE(defaultEventInfoForEventID("A"));
    EXPECT_FALSE(defaultEventInfoForEventID("Missing"));
}

TEST_F(ModelSettings, ValuesOfTheWrongTypeReadAsAbsent) {
    EXPECT_EQ(modelSupplyColorDetails(kModel), (Array{"Cyan", "Black"}));
    EXPECT_EQ(modelUnloadApplicationIdentifier(kModel), "com.orvane.unload");
    EXPECT_FALSE(modelUnloadApplicationPath(kModel));
    EXPECT_EQ(modelHelpPaths(kModel), (Dictionary{{"app", "https://help.invalid/qx90"}}));
    EXPECT_TRUE(modelIsTPSBased(kModel));
    EXPECT_FALSE(modelCanStorePhotoLink(kModel));
    // QX10 has no such key, and a missing flag reads as false.
    EXPECT_FALSE(modelIsTPSBased(std::string("QX10")));
    EXPECT_FALSE(modelSupplyColorDetails(std::string("QX10")));
}

// QX10 also lists the plain scan name, but after its filmscan record, so it stays out of the first
// set. QX20 has nothing but the name and gets in.
TEST_F(ModelSettings, ModelSets) {
    // QX90's first scan event is a table name; QX10's is a record with another handler.
    EXPECT_EQ(modelsWithHostScanEvents(), (std::set<std::string>{"QX90", "QX20"}));
    EXPECT_EQ(modelsWithImageUnloadEvents(), (std::set<std::string>{"QX10"}));
    EXPECT_EQ(modelsWithHelpEvents(), (std::set<std::string>{"QX90"}));
}

TEST_F(ModelSettings, TheDetailsTableIsReadAgainWhenItChanges) {
    EXPECT_TRUE(modelEventInfoForEventID(kModel, "X"));
    Dictionary details;
    // The new table also lacks the scan entry, so QX90 and QX20 would no longer resolve it in a
    // test that runs after this one.
    details.set("A", record("X2", "ADMCoversStatus"));
    ASSERT_TRUE(platform::PropertyList::writeFile(folder_->path + "/Event Details.plist", Value(details),
                                                  platform::PropertyList::Format::Binary));
    // The model still lists A. Only what A leads to has changed, and no reload call is needed to
    // see it.
    EXPECT_TRUE(modelEventInfoForEventID(kModel, "X2"));
    EXPECT_FALSE(modelEventInfoForEventID(kModel, "X"));
}

TEST(ModelSettingsFunctions, EventKinds) {
    const std::vector<std::pair<const char*, std::int64_t>> cases = {
        {"ADMCoversStatus", 1},       {"ADMDeviceStatus", 1},        {"ADMSuppliesStatus", 1},
        {"ADMCDPrintingStatus", 1},   {"ADMSpecialtyPrintingStatus", 1}, {"ADMTraysStatus", 1},
        {"IDMDeviceEventMonitor", 2}, {"ADMAlertsStatus", 0},        {"", 0},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(eventTypeForEventInfo(record("E", name)), kind) << name;
    // A name that is not a string is treated like an unknown one and gives kind 0.
    EXPECT_EQ(eventTypeForEventInfo(Dictionary{{"interfaceName", 1}}), 0);
}

TEST(ModelSettingsFunctions, ParsedStrings) {
    // Only text that begins with < is changed, and then every angle bracket goes: <a>b> becomes
    // ab, while A<B> stays whole.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"<ABC>", "ABC"}, {"A<B>", "A<B>"}, {"<A<B", "AB"}, {"", ""}, {"<>", ""}, {"plain", "plain"}, {"<a>b>", "ab"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(parsedString(in), out) << in;
    // Strings are parsed one by one, and values of other types pass through as they are.
    EXPECT_EQ(parsedDictionary(Dictionary{{"ip", "<10.0.0.2>"}, {"n", 3}}), (Dictionary{{"ip", "10.0.0.2"}, {"n", 3}}));
}

TEST(ModelSettingsFunctions, PrimaryAddressIsDottedAndNotLoopback) {
    auto address = primaryIPv4Address();
    if (!address) GTEST_SKIP() << "no IPv4 address besides the loopback";
    EXPECT_NE(*address, "127.0.0.1");
    EXPECT_EQ(std::count(address->begin(), address->end(), '.'), 3);
}
