// QzEvent and QzEventSource: setter rules, validity, the device-event protocol, texts,
// identifiers and the exported constants.
#include "event-store/QzEvent.h"

#include <gtest/gtest.h>

#include <set>

#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStringExtensions.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The arguments go through the setters, which ignore empty strings, so source("SN2", "") gives a
// source with an identifier and no name, and source("", "Other") one with a name and no
// identifier.
std::shared_ptr<QzEventSource> source(std::string id, std::string name) {
    auto s = std::make_shared<QzEventSource>();
    s->setIdentifier(id);
    s->setName(name);
    return s;
}

// The base event of these tests has everything isValidEvent() asks for. Date{0} is the reference
// date that the description test prints as 2001-01-01 00:00:00 +0000.
QzEvent validEvent() {
    QzEvent e("E1");
    e.setClassID("com.orvane.printer.state.supply.status.lowonink");
    e.setHandler("OrvaneSuppliesStatusEventPlugin");
    e.setTriggerTime(platform::Date{0});
    e.setSource(source("SN1", "QX90"));
    return e;
}

}  // namespace

// Each setter gets the missing value of its own type: an empty string, nullopt, a null pointer, or
// a source without an identifier. The old values must survive, so a set field cannot be emptied
// through its setter.
TEST(QzEventTest, SettersIgnoreMissingValues) {
    QzEvent e = validEvent();
    e.setClassID("");
    e.setHandler("");
    e.setTriggerTime(std::nullopt);
    e.setSource(source("", "Other"));
    e.setSource(nullptr);
    EXPECT_EQ(e.classID(), "com.orvane.printer.state.supply.status.lowonink");
    EXPECT_EQ(e.handler(), "OrvaneSuppliesStatusEventPlugin");
    ASSERT_TRUE(e.triggerTime());
    EXPECT_EQ(e.source()->identifier(), "SN1");
    e.setValue("v", "");  // a missing key is ignored
    EXPECT_TRUE(e.additionalInfo().empty());
}

TEST(QzEventTest, SeverityFollowsTheOverrideAndIsFixedOnceStored) {
    QzEvent e = validEvent();
    e.setSeverity(1);
    // setValue() takes the value first and the key second. The override lives in the additional
    // info, so severity() answers 3 while storedSeverity() keeps the 1 that was set.
    e.setValue(3, QzDeviceMonitoringOverriddenSeverityKey);
    EXPECT_EQ(e.severity(), 3);
    EXPECT_EQ(e.storedSeverity(), 1);
    e.setValue(Value(), QzDeviceMonitoringOverriddenSeverityKey);  // null removes the entry
    EXPECT_EQ(e.severity(), 1);
    // The override is gone by now, so the 1 read after setSeverity(4) can only be the event's own
    // severity, which the stored mark has fixed.
    e.setAsPersistentlyStored(true);
    e.setSeverity(4);
    EXPECT_EQ(e.severity(), 1);
}

TEST(QzEventTest, ValidityNeedsEveryFieldAndANamedSource) {
    EXPECT_TRUE(validEvent().isValidEvent());
    struct Case {
        const char* what;
        std::function<void(QzEvent&)> change;
    };
    // All changes but the first start again from a fresh event and leave one field out, because
    // the setters ignore missing values and could not clear a field of validEvent(). The first
    // needs no fresh event: a source with an identifier but no name passes setSource() and is
    // refused only by isValidEvent().
    const Case cases[] = {
        {"source without name", [](QzEvent& e) { e.setSource(source("SN2", "")); }},
        {"no class", [](QzEvent& e) { e = QzEvent("E1"), e.setHandler("h"), e.setTriggerTime(platform::Date{}), e.setSource(source("S", "N")); }},
        {"no handler", [](QzEvent& e) { e = QzEvent("E1"), e.setClassID("c"), e.setTriggerTime(platform::Date{}), e.setSource(source("S", "N")); }},
        {"no time", [](QzEvent& e) { e = QzEvent("E1"), e.setClassID("c"), e.setHandler("h"), e.setSource(source("S", "N")); }},
        {"no source", [](QzEvent& e) { e = QzEvent("E1"), e.setClassID("c"), e.setHandler("h"), e.setTriggerTime(platform::Date{}); }},
        {"no identifier", [](QzEvent& e) { e = QzEvent(""), e.setClassID("c"), e.setHandler("h"), e.setTriggerTime(platform::Date{}), e.setSource(source("S", "N")); }},
    };
    for (const auto& c : cases) {
        QzEvent e = validEvent();
        c.change(e);
        EXPECT_FALSE(e.isValidEvent()) << c.what;
    }
    // The same rule holds for the source on its own: an identifier without a name is not enough.
    auto nameless = std::make_shared<QzEventSource>();
    nameless->setIdentifier("SN3");
    EXPECT_FALSE(nameless->isValidSource());
}

TEST(QzEventTest, DeviceEventProtocolTable) {
    struct Case {
        const char* what;
        Dictionary info;
        Value alertID, alertType, properties;
    };
    // Two colours share one selectability number here. The expected supply list has one entry per
    // colour, and "7A" is repeated in both.
    Dictionary twoColours{{std::string(QzDeviceMonitoringSupplyColorNameKey), Array{"cyan", "magenta"}},
                          {std::string(QzDeviceMonitoringSupplySelectabilityNumberKey), "7A"}};
    Array supplies{Dictionary{{"WZTSupplyColorName", "cyan"}, {"WZTSupplySelectabilityNumber", "7A"}},
                   Dictionary{{"WZTSupplyColorName", "magenta"}, {"WZTSupplySelectabilityNumber", "7A"}}};
    // alertID() prefers the IO reference and falls back to the product status ID, while
    // alertType() looks at the product status alone. With 12 and "ps" present they give 12 and
    // "ps"; with "ps" alone both give "ps". Colours that are not an array count as no supplies at
    // all, and a colour without a selectability number gives an entry without that key.
    const Case cases[] = {
        {"nothing", {}, Value(), Value(), Value()},
        {"both alert ids", {{"Event: Alert IO Reference", 12}, {"Event: Product Status Alert ID", "ps"}}, 12, "ps", Value()},
        {"product status only", {{"Event: Product Status Alert ID", "ps"}}, "ps", "ps", Value()},
        {"two colours one selectability", twoColours, Value(), Value(), Dictionary{{"WZTEventPropertySupplyInfo", supplies}}},
        {"colours not an array", {{std::string(QzDeviceMonitoringSupplyColorNameKey), "cyan"}}, Value(), Value(), Value()},
        {"colour without selectability", {{std::string(QzDeviceMonitoringSupplyColorNameKey), Array{"black"}}}, Value(),
         Value(), Dictionary{{"WZTEventPropertySupplyInfo", Array{Dictionary{{"WZTSupplyColorName", "black"}}}}}},
    };
    for (const auto& c : cases) {
        QzEvent e = validEvent();
        for (const auto& [k, v] : c.info) e.setValue(v, k);
        EXPECT_EQ(e.alertID(), c.alertID) << c.what;
        EXPECT_EQ(e.alertType(), c.alertType) << c.what;
        EXPECT_EQ(e.properties(), c.properties) << c.what;
        // When there are no properties, supplyInfo() must still return an empty list, so a caller
        // can loop over it without asking first.
        if (c.properties.isNull()) {
            EXPECT_TRUE(e.supplyInfo().empty()) << c.what;
        }
    }
    // The model name is the source's name and the serial number is its identifier. An event
    // without a source gives an empty dictionary rather than null entries.
    EXPECT_EQ(Value(validEvent().deviceProperties()),
              Value(Dictionary{{"WZTDeviceModelName", "QX90"}, {"WZTDeviceSerialNumber", "SN1"}}));
    EXPECT_TRUE(QzEvent("X").deviceProperties().empty());
}

TEST(QzEventTest, DescriptionsAreTheDesignedTexts) {
    QzEvent e = validEvent();
    e.setSeverity(2);
    e.setStatus({1, 2});
    e.setReadStatus(true);
    e.setValue("x", "k");
    // Of the status {1, 2} only the current state 1 gets a line; the length 2 is not printed. The
    // info part is built with Value's own description, so this test does not fix the layout of
    // dictionaries.
    EXPECT_EQ(e.description(),
              "Qz Event with ID:E1\n\tClassID : com.orvane.printer.state.supply.status.lowonink\n\tSource : QX90\n\t"
              "Trigger Time : 2001-01-01 00:00:00 +0000\n\tEvent Handler : OrvaneSuppliesStatusEventPlugin\n\t"
              "Read : YES\n\tSolved : NO\n\tEvent severity : 2\n\tEvent Current Status : 1\n\tAdditional info : "
                  + Value(Dictionary{{"k", "x"}}).description());
    QzEvent bare("B");
    // The first 60 characters end inside the word "Trigger", after the two fields that print as
    // (null), so the text of a missing time is left out of the comparison.
    EXPECT_EQ(bare.description().substr(0, 60), "Qz Event with ID:B\n\tClassID : (null)\n\tSource : (null)\n\tTrigg");
    auto s = source("SN1", "QX90");
    s->setAlternateName("Front desk");
    EXPECT_EQ(s->description(), "Qz Event Source with ID:SN1\n\tName : QX90\n\tAlternate Name : Front desk");
}

TEST(QzEventTest, SourceAnnouncesChangesOfItsThreeStrings) {
    QzEventSource s;
    std::vector<std::string> keys;
    // The callback gets its key as a string_view, so the test copies each one into a string before
    // keeping it. The token is what removeChangeCallback() needs later.
    auto token = s.addChangeCallback([&](const QzEventSource&, std::string_view key) { keys.emplace_back(key); });
    s.setIdentifier("SN1");
    // A name given with a language is announced under the same key, "name", as one given without.
    s.setName("QX90", "de");
    s.setAlternateName("Desk");
    s.setName("");  // ignored, not announced
    EXPECT_EQ(keys, (std::vector<std::string>{"identifier", "name", "alternateName"}));
    s.removeChangeCallback(token);
    // With the callback removed the name still changes, but the list of keys stays at three.
    s.setName("QX91");
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(s.name(), "QX91");
}

TEST(QzEventTest, NewEventsGetDistinctUpperCaseUUIDs) {
    // 8-4-4-4-12 upper-case hex digits, version 4, RFC 4122 variant.
    auto wellFormed = [](const std::string& id) {
        if (id.size() != 36) return false;
        for (std::size_t i = 0; i < id.size(); ++i) {
            // The groups of 8, 4, 4, 4 and 12 digits put the four dashes at indexes 8, 13, 18 and
            // 23, which makes 36 characters in all.
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            char c = id[i];
            // A dash position accepts only a dash and every other position only 0-9 or A-F, so a
            // lower-case digit fails.
            if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        }
        // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth
        // group, whose top two bits are 10 for this variant, which leaves 8, 9, A and B.
        return id[14] == '4' && std::string("89AB").find(id[19]) != std::string::npos;
    };
    // A set drops repeats, so it reaches 1000 entries only if no two identifiers were equal.
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = QzEvent().identifier();
        ASSERT_TRUE(wellFormed(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    // An identifier passed to the constructor is taken as it is, without any check of its shape.
    // The rest shows the starting state of an event: not stored, version 0, status {0, 0}.
    QzEvent e("given");
    EXPECT_EQ(e.identifier(), "given");
    EXPECT_FALSE(e.isPersistentlyStored());
    EXPECT_EQ(e.versionNumber(), 0);
    EXPECT_EQ(e.status(), (QzEventStatus{0, 0}));
}

TEST(QzEventTest, ReplaceArrayReplacesInOrder) {
    struct Case {
        std::string text;
        std::vector<std::string> from, to;
        std::string expected;
    };
    // Each pair replaces every occurrence from left to right without overlap: in "aaa" the first
    // two letters become "b" and the last stays, giving "ba". For "abc" the pair a to X gives
    // "Xbc", and the pair X to Y then gives "Ybc".
    const Case cases[] = {
        {"__$<SourceID>$__ == %@ AND __$<SourceID>$__ != nil", {"__$<SourceID>$__"}, {"eventSourceID"},
         "eventSourceID == %@ AND eventSourceID != nil"},
        {"abc", {"a", "X"}, {"X", "Y"}, "Ybc"},  // later pairs see earlier replacements
        {"abc", {}, {}, "abc"},
        {"abc", {"a"}, {}, "abc"},  // unequal lengths change nothing
        {"aaa", {"aa"}, {"b"}, "ba"},
    };
    for (const auto& c : cases) EXPECT_EQ(replaceArray(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(QzEventTest, ConstantsCarryTheirDesignedTexts) {
    // Names and texts are matched letter for letter, spelling included, so changing a text means
    // changing it here too.
    const std::pair<std::string_view, std::string_view> table[] = {
        {kStoreUpdated, "Store Updated"},
        {kFileUpdated, "File Updated"},
        {QzEventStoreChangedEventIDKey, "Event ID"},
        {QzEventStoreModifierUserName, "Current User Name"},
        {kErrorCode, "Error code"},
        {kUser, "User Name"},
        {QzDeviceMonitoringOverriddenSeverityKey, "Event: Overridden Severity"},
        {QzDeviceMonitoringAlertProductStatusAlertID, "Event: Product Status Alert ID"},
        {QzDeviceMonitoringMediaSizeKey, "Event: Media Size"},
        {kWZTEventPropertySupplyInfoKey, "WZTEventPropertySupplyInfo"},
        {kQzEventStoreFile, "VyEventStore.vystore"},
        {kEventStoreFolder, "Orvane Event Store"},
        {kEventVersionNo, "eventVersionNumber"},
        {kBlockedSourceID, "blockedEventSourceID"},
        {kIsEventUnsolved, "eventCurrentState != eventClass.totalStates"},
        {QzESAttributeEventSolutionStatus, "__$<EventSolutionStatus>$__"},
        {preicateForSolvedEventType3, "1 == __$<EventSolutionStatus>$__"},
        {kEventIDForLaunch, "-eventID"},
        {QzEventStoreErrorDomain, "com.orvane.eventstoring"},
        {kRecoverySuggesstionForMissingStore, "MissingEventStoreRecoverySuggesstion"},
        {kEntryNotFoundInStore,
         "The operation could not be completed because the entry you have selected not found in store."},
        {kSave, "Save"},
    };
    // Both sides are string views, so the characters are compared and not the addresses.
    for (const auto& [constant, text] : table) EXPECT_EQ(constant, text);
}
