// The smart groups model: matching, unique names, the stored form and re-matching.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceDataSourceProtocol.h"
#include "common-lib/WZTDeviceInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "utility/smartgroups/WZTSmartGroup.h"

namespace {

// Builds a record that holds only the fields given: an empty argument leaves its key out, so a
// device can lack a name or an address instead of having an empty one. The rows "name contains
// empty: no name" and "ip is not, no ip (USB)" rely on this.
std::shared_ptr<WZTDeviceInfo> device(std::string uri, std::string name = "", std::string model = "", std::string ip = "") {
    platform::Dictionary fields{{std::string(kWZTDeviceInfoURIKey), std::move(uri)}};
    if (!name.empty()) fields.set(std::string(kWZTDeviceInfoNameKey), std::move(name));
    if (!model.empty()) fields.set(std::string(kWZTDeviceInfoModelNameKey), std::move(model));
    if (!ip.empty()) fields.set(std::string(kWZTDeviceInfoIPAddressKey), std::move(ip));
    return WZTDeviceInfo::deviceInfoWithDictionary(fields);
}

// A plain in-memory device list for the manager. The vector is public so that a test can swap a
// single record and match again. The manager gets a bare pointer to it, so the source has to
// outlive that use.
class DataSource : public WZTDeviceDataSourceProtocol {
public:
    std::size_t deviceCount() const override { return devices.size(); }
    // at() throws std::out_of_range for a bad index, so a wrong count shows up as a test failure
    // instead of a stray read.
    std::shared_ptr<WZTDeviceInfo> deviceAtIndex(std::size_t i) const override { return devices.at(i); }
    std::vector<std::shared_ptr<WZTDeviceInfo>> addDevices(const std::vector<std::shared_ptr<WZTDeviceInfo>>& d) override {
        devices.insert(devices.end(), d.begin(), d.end());
        return d;
    }
    void removeDevices(const std::vector<std::shared_ptr<WZTDeviceInfo>>&) override {}
    void informAboutSelectedDevice(const std::shared_ptr<WZTDeviceInfo>&) override {}
    std::vector<std::shared_ptr<WZTDeviceInfo>> devices;
};

TEST(SmartGroupRule, MatchingTable) {
    auto frontDesk = device("socket://10.0.0.5", "Front Desk", "QX90", "10.0.0.5");
    // The model is in lower case on purpose: with "QX90" as the rule text, "is" has to fail on it
    // while "contains" succeeds.
    auto deskPrinter = device("socket://10.0.0.6", "Desk Printer", "qx90");
    auto usb = device("usb://Orvane/QX90?serial=1", "USB one", "QX90");
    auto bonjour = device("dnssd://QX90._pdl-datastream._tcp.local./", "Shared");
    auto noName = device("socket://10.0.0.7");
    struct Case {
        const char* what;
        // The initializers give property, criterion, then value. As the rows show, properties 0 to
        // 4 are model, name, URI, IP address and connection type; criteria 0 to 5 are contains,
        // doesn't contain, is, is not, starts with and ends with. The value is text, or a value
        // type constant for property 4.
        WZTSmartGroupRule rule;
        std::shared_ptr<WZTDeviceInfo> device;
        bool matches;
    };
    // Two rules are easy to break here. A device without the tested value fails even a negative
    // criterion: no IP address, or an unrecognized URI scheme, does not satisfy "is not". And
    // unknown codes differ: criterion 9 on a known property matches, while property 7 matches
    // nothing.
    const Case cases[] = {
        {"name contains empty: any named", {1, 0, std::string()}, frontDesk, true},
        {"name contains empty: no name", {1, 0, std::string()}, noName, false},
        {"name starts with empty", {1, 4, std::string()}, frontDesk, true},
        {"name doesn't contain empty", {1, 1, std::string()}, frontDesk, false},
        {"ip is not, no ip (USB)", {3, 3, std::string("10.0.0.5")}, usb, false},
        {"ip is not, other ip", {3, 3, std::string("10.0.0.9")}, frontDesk, true},
        {"model is: case-sensitive", {0, 2, std::string("QX90")}, deskPrinter, false},
        {"model contains: ignores case", {0, 0, std::string("QX90")}, deskPrinter, true},
        {"name ends with desk", {1, 5, std::string("desk")}, frontDesk, true},
        {"name ends with desk: Desk Printer", {1, 5, std::string("desk")}, deskPrinter, false},
        {"name starts with front", {1, 4, std::string("FRONT")}, frontDesk, true},
        {"uri contains", {2, 0, std::string("10.0.0.5")}, frontDesk, true},
        {"unknown criterion", {1, 9, std::string("x")}, frontDesk, true},
        {"connection is not USB: unknown type", {4, 3, kWZTSmartGroupRuleValueTypeUSB}, device("weird://x"), false},
        {"connection is USB", {4, 2, kWZTSmartGroupRuleValueTypeUSB}, usb, true},
        {"connection is not USB: network", {4, 3, kWZTSmartGroupRuleValueTypeUSB}, frontDesk, true},
        {"DNS-SD is Bonjour", {4, 2, kWZTSmartGroupRuleValueTypeBonjour}, bonjour, true},
        {"DNS-SD is not IP", {4, 2, kWZTSmartGroupRuleValueTypeIP}, bonjour, false},
        {"socket is IP", {4, 2, kWZTSmartGroupRuleValueTypeIP}, frontDesk, true},
        {"connection contains: never", {4, 0, kWZTSmartGroupRuleValueTypeIP}, frontDesk, false},
        {"unknown property", {7, 0, std::string()}, frontDesk, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WZTSmartGroup::deviceIsSuitableForRule(*c.device, c.rule), c.matches) << c.what;
    // No rules: style 0 contains every device, style 1 none, any other style every one.
    EXPECT_TRUE(WZTSmartGroup::deviceIsSuitableForRules(*frontDesk, {}, 0));
    EXPECT_FALSE(WZTSmartGroup::deviceIsSuitableForRules(*frontDesk, {}, 1));
    EXPECT_TRUE(WZTSmartGroup::deviceIsSuitableForRules(*frontDesk, {}, 5));
    // "Front Desk" contains "front" but not "printer", so exactly one of the two rules holds.
    // Style 0 needs both and rejects the device; style 1 needs one and accepts it.
    WZTSmartGroupRules two = {std::make_shared<WZTSmartGroupRule>(1, 0, std::string("front")),
                              std::make_shared<WZTSmartGroupRule>(1, 0, std::string("printer"))};
    EXPECT_FALSE(WZTSmartGroup::deviceIsSuitableForRules(*frontDesk, two, 0));
    EXPECT_TRUE(WZTSmartGroup::deviceIsSuitableForRules(*frontDesk, two, 1));
}

TEST(SmartGroupRule, CanBeAppliedAndTables) {
    EXPECT_FALSE(WZTSmartGroupRule().canBeApplied());
    // A text value of nothing but spaces and tabs counts as blank, while " a " passes because
    // something is left between the blanks.
    EXPECT_FALSE(WZTSmartGroupRule(1, 0, std::string(" \t ")).canBeApplied());
    EXPECT_TRUE(WZTSmartGroupRule(1, 0, std::string(" a ")).canBeApplied());
    // A connection type rule carries a number instead of text, and zero is a real choice there, so
    // it must not be taken for a blank value.
    EXPECT_TRUE(WZTSmartGroupRule(4, 2, 0LL).canBeApplied());
    EXPECT_EQ(WZTSmartGroupRule::propertiesDictionary().size(), 5u);
    EXPECT_EQ(WZTSmartGroupRule::criteriaDictionaryForProperty(4).size(), 2u);
    EXPECT_EQ(WZTSmartGroupRule::criteriaDictionaryForProperty(1).size(), 6u);
    // Properties compared as text have no value types, so the result is empty and has to be tested
    // before it is dereferenced.
    EXPECT_FALSE(WZTSmartGroupRule::valueTypesDictionaryForProperty(1));
    EXPECT_EQ(WZTSmartGroupRule::valueTypesDictionaryForProperty(4)->size(), 4u);
}

class ManagerTest : public ::testing::Test {
protected:
    // Gives each test an empty preferences folder. The environment variable is set before the
    // defaults object is made, so the object never sees the user's own configuration folder.
    void SetUp() override {
        // The process id keeps test processes running side by side apart. Tests within one process
        // share the path, so TearDown has to remove it or the next test would start with leftover
        // groups.
        home = std::filesystem::temp_directory_path() / ("smart groups " + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        defaults = std::make_shared<platform::UserDefaults>("com.orvane.print.QX90.utility.smartgroupstest");
    }
    void TearDown() override {
        // The fixture's reference is dropped before the folder is deleted, so that the store is
        // not left open on a removed directory.
        defaults.reset();
        std::filesystem::remove_all(home);
    }
    std::filesystem::path home;
    std::shared_ptr<platform::UserDefaults> defaults;
};

TEST_F(ManagerTest, UniqueNames) {
    WZTSmartGroupsManager m(defaults);
    // Each name is worked out before its group is added, so it sees only the earlier ones:
    // "Office" is free, then taken, giving "Office 1", then "Office 2". The loop counter also
    // serves as the match style, which has no bearing on names.
    for (int i = 0; i < 3; ++i)
        m.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName(m.uniqueSmartGroupNameForProposedName("Office"), {}, i));
    EXPECT_EQ(m.smartGroupAtIndex(0)->name(), "Office");
    EXPECT_EQ(m.smartGroupAtIndex(1)->name(), "Office 1");
    EXPECT_EQ(m.smartGroupAtIndex(2)->name(), "Office 2");
    // Renaming "Office 1" to "Office": its own "Office 1" counts as taken, "Office 2" too.
    EXPECT_EQ(m.uniqueNameForSmartGroup(*m.smartGroupAtIndex(1), "Office"), "Office 3");
    // With "Office 2" gone, the names left are "Office" and the group's own "Office 1". Both count
    // as taken, so the first free number is 2.
    m.removeSmartGroupAtIndex(2);
    EXPECT_EQ(m.uniqueNameForSmartGroup(*m.smartGroupAtIndex(1), "Office"), "Office 2");
    // Renaming "Office" to "Office" keeps it; a group not in the list gives nothing.
    EXPECT_EQ(m.uniqueNameForSmartGroup(*m.smartGroupAtIndex(0), "Office"), "Office");
    EXPECT_FALSE(m.uniqueNameForSmartGroup(WZTSmartGroup("Elsewhere", {}, 0), "Office"));
    // Lookup by name is case-sensitive and gives null when nothing fits.
    EXPECT_EQ(m.smartGroupWithName("office"), nullptr);
    EXPECT_NE(m.smartGroupWithName("Office 1"), nullptr);
}

TEST_F(ManagerTest, StoredEveryChangeAndReadBack) {
    {
        WZTSmartGroupsManager m(defaults);
        WZTSmartGroupRules rules = {std::make_shared<WZTSmartGroupRule>(1, 5, std::string("desk")),
                                    std::make_shared<WZTSmartGroupRule>(4, 2, kWZTSmartGroupRuleValueTypeBonjour)};
        m.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName("Desks", rules, 1));
        // An empty name is replaced by the default "Smart Group", which is what the stored array
        // is checked for below.
        m.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName("", {}, 0));
        // Written at once, not only when the manager goes.
        platform::UserDefaults reader("com.orvane.print.QX90.utility.smartgroupstest");
        auto stored = reader.arrayForKey("SmartGroups");
        // ASSERT ends the test here; the lines below dereference the array and index into it,
        // which needs both entries to exist.
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->size(), 2u);
        const platform::Dictionary& first = *(*stored)[0].dictionary();
        EXPECT_EQ(first.find("SmartGroupName")->stringOr(), "Desks");
        EXPECT_EQ(first.find("SmartGroupRulesMatchStyle")->toInt(), 1);
        const platform::Dictionary& rule2 = *(*first.find("SmartGroupRules")->array())[1].dictionary();
        // A connection type rule stores its choice in the value type and leaves the text empty.
        EXPECT_EQ(rule2.find("SmartGroupRuleValue")->stringOr(), "");
        EXPECT_EQ(rule2.find("SmartGroupRuleValueType")->toInt(), 2);
        EXPECT_EQ((*stored)[1].dictionary()->find("SmartGroupName")->stringOr(), "Smart Group");
    }
    // Taken after the first manager is destroyed, so it also covers anything written at that
    // point.
    platform::Array before = defaults->arrayForKey("SmartGroups").value_or(platform::Array{});
    {
        WZTSmartGroupsManager m(defaults);
        ASSERT_EQ(m.numberOfSmartGroups(), 2u);
        // Writing back groups that were only loaded must reproduce the same array; a field lost or
        // altered in reading would show up as a difference.
        m.serializeSmartGroups();
    }
    EXPECT_EQ(defaults->arrayForKey("SmartGroups").value_or(platform::Array{}), before);

    // A stored text rule without a value type stays a text rule with its text; a missing
    // connection-type value type reads as USB; numbers are 32-bit.
    auto text = WZTSmartGroupRule::smartGroupRuleFromDictionary(
        {{"SmartGroupRuleProperty", 1}, {"SmartGroupRuleCriterion", 0}, {"SmartGroupRuleValue", "Office"}});
    // A value type of -1 marks a rule whose value is text.
    EXPECT_EQ(text->valueType(), -1);
    EXPECT_EQ(text->value(), "Office");
    auto connection = WZTSmartGroupRule::smartGroupRuleFromDictionary({{"SmartGroupRuleProperty", 4}});
    EXPECT_EQ(connection->valueType(), 0);
    auto wide = WZTSmartGroupRule::smartGroupRuleFromDictionary(
        {{"SmartGroupRuleProperty", 4294967297LL}, {"SmartGroupRuleValueType", 4294967295LL}});
    // 4294967297 is 2^32 + 1, so its low 32 bits give 1; 4294967295 is 2^32 - 1, which reads as -1
    // when signed.
    EXPECT_EQ(wide->property(), 1);
    EXPECT_EQ(wide->valueType(), -1);
}

TEST_F(ManagerTest, ReMatchingKeepsMemberObjects) {
    // Declared before the manager, so it is destroyed after it.
    DataSource source;
    source.devices = {device("socket://10.0.0.5", "Front Desk"), device("usb://Orvane/QX90?serial=1", "Back"),
                      device("socket://10.0.0.6", "Side Desk")};
    WZTSmartGroupsManager m(defaults);
    m.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName(
        "Desks", {std::make_shared<WZTSmartGroupRule>(1, 5, std::string("desk"))}, 0));
    m.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName("All", {}, 0));
    m.setDataSource(&source);
    auto desks = m.smartGroupAtIndex(0);
    // Setting the data source is enough to fill the groups, with no call to update. "Front Desk"
    // and "Side Desk" end with "desk" and "Back" does not, so index 1 is "Side Desk".
    ASSERT_EQ(desks->numberOfDevices(), 2u);
    auto member = desks->deviceAtIndex(1);
    // The same record objects: the same member objects.
    m.update();
    EXPECT_EQ(desks->deviceAtIndex(1), member);
    EXPECT_EQ(m.smartGroupForSmartGroupDevice(member), desks);
    // A device in two groups is in both member lists, each with its own member object.
    auto inAll = m.smartGroupAtIndex(1)->smartGroupDeviceForDeviceInfo(member->deviceInfo());
    ASSERT_TRUE(inAll);
    EXPECT_NE(inAll, member);
    // Rebuilt records: new members.
    source.devices[2] = device("socket://10.0.0.6", "Side Desk");
    // The new record has the same URI and name as the old one, so a changed member shows that
    // members are reused by record object, not by equal contents.
    m.update();
    EXPECT_NE(desks->deviceAtIndex(1), member);
    // An edit re-matches that group and is stored.
    m.updateSmartGroup(*desks, "Front", {std::make_shared<WZTSmartGroupRule>(1, 4, std::string("front"))}, 0);
    // Only "Front Desk" starts with "front". The group was edited in place, so the pointer
    // obtained earlier still refers to the listed group under its new name.
    EXPECT_EQ(desks->numberOfDevices(), 1u);
    EXPECT_EQ(m.smartGroupWithName("Front"), desks);
    // Bad indexes and null groups are ignored.
    m.insertSmartGroup(nullptr, 0);
    m.insertSmartGroup(WZTSmartGroupsManager::smartGroupWithName("X", {}, 0), 9);
    m.replaceSmartGroupAtIndex(5, WZTSmartGroupsManager::smartGroupWithName("Y", {}, 0));
    m.removeSmartGroupAtIndex(7);
    EXPECT_EQ(m.numberOfSmartGroups(), 2u);
    // Detaches the source while both objects are still alive, so the manager holds no pointer to
    // it during teardown.
    m.setDataSource(nullptr);
}

}  // namespace
