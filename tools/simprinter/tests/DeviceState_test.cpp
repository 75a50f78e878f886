// labels: concurrency
#include "DeviceState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "TreeReader.h"

using simprinter::Command;
using simprinter::DeviceState;

namespace {

// The tests depend on details here: K stands before C, Alerts starts empty, and the catalogs hold
// one alert and one panel event. Of the two mgl objects, FaxArchiveHostName can be written with up
// to 8 characters and FirmwareRevision cannot be written.
simprinter::Scenario scenario() {
    simprinter::Scenario s;
    s.identity = {{"ModelName", "QX90"}, {"MakeAndModel", "Orvane QX90"}, {"SerialNumber", "S1"}, {"UUID", "u"}};
    s.trees.set("Supplies", platform::Dictionary{{"K", platform::Dictionary{{"level", 90}, {"colorName", "Black"}}},
                                                 {"C", platform::Dictionary{{"level", 80}, {"colorName", "Cyan"}}}});
    s.trees.set("ProductStatusDyn",
                platform::Dictionary{{"statusList", platform::Array{platform::Dictionary{{"statusCategory", "ready"}}}}});
    s.trees.set("Alerts", platform::Dictionary{});
    s.alertCatalog.set("CoverOpen", platform::Dictionary{{"type", "coverOpen"}});
    s.panelCatalog.set("Scan", platform::Dictionary{{"destination", ""}});
    s.mgl.push_back({"1.4.1.0", "FaxArchiveHostName", "", true, 8});
    s.mgl.push_back({"1.1.1.0", "FirmwareRevision", "r1", false, 255});
    return s;
}

// Parses and applies in one go, with "test" as the source. False means that either stage refused,
// and error then comes from that stage, so callers need not know which one checks a rule.
bool run(DeviceState& state, const std::vector<std::string>& words, platform::Error* error = nullptr) {
    const auto command = simprinter::parseCommand(words, error);
    return command && state.apply(*command, "test", nullptr, error);
}

// Goes through the rendered document and the reader, not through the stored values, so it shows
// what a client would see. A document that cannot be read gives a null value.
platform::Value treeValue(DeviceState& state, const char* tree) {
    const auto doc = treereader::read(*state.treeDocument(tree));
    return doc ? doc->content : platform::Value();
}

TEST(DeviceState, ControlChangesKeepTypesAndFailuresChangeNothing) {
    DeviceState state(scenario(), "");
    // The word "5" is stored as an integer because level already holds one. The same rule makes
    // "low" fail below with a type error.
    ASSERT_TRUE(run(state, {"set", "Supplies/K/level", "5"}));
    EXPECT_EQ(state.valueAt("Supplies/K/level"), platform::Value(5));
    // Taken after the successful set, so it holds level 5; the refused commands must leave exactly
    // this document.
    const auto before = state.treeDocument("Supplies");
    struct Case {
        std::vector<std::string> words;
        const char* message;
    } const refused[] = {
        {{"set", "Supplies/K/level", "low"}, "type"},
        {{"set", "Supplies/K", "1"}, "container"},
        {{"set", "Nope/K/level", "1"}, "no tree"},
        {{"set", "Supplies", "1"}, "inside a tree"},
        {{"add", "Supplies/K"}, "exists"},
        {{"add", "Supplies/9x"}, "bad name"},
        {{"remove", "Supplies/Q"}, "no value"},
        {{"raise", "alert", "Nope"}, "catalog"},
        {{"raise", "panel", "Nope"}, "scenario"},
    };
    // Only a fragment of each message is compared, so the wording around it can change, but each
    // refusal must still name its own reason.
    for (const auto& c : refused) {
        platform::Error error;
        EXPECT_FALSE(run(state, c.words, &error)) << c.words[0] << " " << c.words[1];
        EXPECT_NE(error.localizedDescription().find(c.message), std::string::npos) << error.localizedDescription();
    }
    EXPECT_EQ(state.treeDocument("Supplies"), before);
    // The one successful set took number 1; the nine refusals took none.
    EXPECT_EQ(state.changeSequence(), 1u);
}

TEST(DeviceState, TreeDocumentsReadBackByTheSchemaRules) {
    DeviceState state(scenario(), "");
    // Holds the markup characters, both quotes and control whitespace. An XML parser turns a raw
    // CR LF into a single LF, so the text comes back equal only if the writer puts the CR as a
    // character reference.
    const std::string hostile = "<&>\"' \r\n\ttab";
    ASSERT_TRUE(run(state, {"add", "Supplies/Y", "level=7", "colorName=" + hostile, "ratio=0.25", "genuine=true"}));
    const auto doc = treereader::read(*state.treeDocument("Supplies"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->name, "tree");
    EXPECT_EQ(simprinter::lookup(doc->attributes, "resourceType").stringOr(), "xdm:qzXdmSupplies");
    // Revision and change sequence are different counts: after this single change the revision is
    // 2, while the test above finds changeSequence() at 1 after one set.
    EXPECT_EQ(simprinter::lookup(doc->attributes, "revision").stringOr(), "2");
    const platform::Value& y = doc->content["Y"];
    // Y is new, so there are no old values to take types from. They follow from the words: 7 is an
    // integer, 0.25 a real and true a boolean.
    EXPECT_EQ(y["level"], platform::Value(7));
    EXPECT_EQ(y["colorName"].stringOr(), hostile);
    EXPECT_EQ(y["ratio"], platform::Value(0.25));
    EXPECT_EQ(y["genuine"], platform::Value(true));
    // Identifiers keep the device's order, new ones last.
    EXPECT_EQ(doc->content.dictionary()->keys(), (std::vector<std::string>{"K", "C", "Y"}));
    // Covers arrays as well: the status list comes back as an array whose first item is still a
    // dictionary.
    EXPECT_EQ(treeValue(state, "ProductStatusDyn")["statusList"].at(0)["statusCategory"].stringOr(), "ready");
}

TEST(DeviceState, DiscoveryListsEveryTreeWithItsUrl) {
    DeviceState state(scenario(), "");
    const auto doc = treereader::read(state.discoveryDocument());
    ASSERT_TRUE(doc);
    const auto* resources = doc->content["resources"].array();
    ASSERT_TRUE(resources);
    // The checks inside the loop run only for a matching entry. Without this flag a list that
    // lacks the tree would pass unnoticed.
    bool found = false;
    for (const auto& r : *resources)
        if (r["resourceType"].stringOr() == "xdm:qzXdmProductStatusDyn") {
            found = true;
            EXPECT_EQ(r["url"].stringOr(), "/xdm/trees/ProductStatusDyn");
            EXPECT_EQ(r["interface"].stringOr(), "IXDMProductStatusDyn");
        }
    EXPECT_TRUE(found);
}

TEST(DeviceState, RaisedAlertsCarryIncreasingSequenceNumbers) {
    auto s = scenario();
    s.trees.erase("Alerts");  // the device makes the tree it raises alerts in
    DeviceState state(std::move(s), "");
    ASSERT_TRUE(run(state, {"raise", "alert", "CoverOpen"}));
    const auto first = state.valueAt("Alerts/CoverOpen/sequenceNumber")->toInt();
    // The entry is gone before the second raise, so its number cannot be read from the tree. The
    // count has to be kept outside the alert itself.
    ASSERT_TRUE(run(state, {"remove", "Alerts/CoverOpen"}));
    ASSERT_TRUE(run(state, {"raise", "alert", "CoverOpen"}));
    EXPECT_GT(state.valueAt("Alerts/CoverOpen/sequenceNumber")->toInt(), first);
    // The raised alert takes its fields from the catalog entry, next to the sequence number the
    // device adds.
    EXPECT_EQ(state.valueAt("Alerts/CoverOpen/type")->stringOr(), "coverOpen");
}

TEST(DeviceState, ChangeFeedWakesAWaitingReader) {
    DeviceState state(scenario(), "");
    std::string answer;
    // It does not matter whether the reader or the set comes first: a reader asking after 0 is
    // either woken by change 1 or finds it already there. The 60 seconds are only an upper limit.
    // answer is read after join(), so it needs no lock.
    std::thread reader([&] { answer = state.waitChanges(0, std::chrono::seconds(60)); });
    ASSERT_TRUE(run(state, {"set", "Supplies/C/level", "3"}));
    reader.join();
    const auto doc = treereader::read(answer);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->children.size(), 1u);
    EXPECT_EQ(simprinter::lookup(doc->children[0].attributes, "path").stringOr(), "Supplies/C/level");
    EXPECT_EQ(simprinter::lookup(doc->attributes, "reset").stringOr(), "false");
    // A reader already up to date waits out its time and gets nothing new.
    const auto idle = treereader::read(state.waitChanges(1, std::chrono::milliseconds(0)));
    EXPECT_TRUE(idle->children.empty());
    // A reader ahead of the device (the device restarted) is told to start over.
    EXPECT_EQ(simprinter::lookup(treereader::read(state.waitChanges(99, std::chrono::milliseconds(0)))->attributes, "reset")
                  .stringOr(), "true");
}

// Asked to, the feed carries each changed tree once, as it stands when the answer is made,
// after the changes: its revision is that of the tree's last change in the answer.
TEST(DeviceState, ChangeFeedCarriesTheChangedTreesWhenAsked) {
    DeviceState state(scenario(), "");
    ASSERT_TRUE(run(state, {"set", "Supplies/C/level", "3"}));
    ASSERT_TRUE(run(state, {"raise", "alert", "CoverOpen"}));
    ASSERT_TRUE(run(state, {"set", "Supplies/C/level", "2"}));
    const auto plain = treereader::read(state.waitChanges(0, std::chrono::milliseconds(0)));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->children.size(), 3u);  // changes only

    const auto doc = treereader::read(state.waitChanges(0, std::chrono::milliseconds(0), DeviceState::Include::Trees));
    ASSERT_TRUE(doc);
    // Three changes come first, then two trees. Supplies changed twice but is carried once.
    ASSERT_EQ(doc->children.size(), 5u);
    std::map<std::string, std::string> lastRevision;
    for (int i = 0; i < 3; ++i) {
        const auto& c = doc->children[i];
        ASSERT_EQ(c.name, "change");
        // A later change to the same tree overwrites the earlier entry, which leaves the revision
        // of each tree's last change.
        lastRevision[simprinter::lookup(c.attributes, "tree").stringOr()] = simprinter::lookup(c.attributes, "revision").stringOr();
    }
    const auto& supplies = doc->children[3];
    const auto& alerts = doc->children[4];
    EXPECT_EQ(supplies.name, "tree");
    EXPECT_EQ(simprinter::lookup(supplies.attributes, "name").stringOr(), "Supplies");
    EXPECT_EQ(simprinter::lookup(supplies.attributes, "resourceType").stringOr(), "xdm:qzXdmSupplies");
    EXPECT_EQ(simprinter::lookup(supplies.attributes, "revision").stringOr(), lastRevision["Supplies"]);
    // The tree shows the level at the time of the answer, 2, and not the 3 written by the first
    // change.
    EXPECT_EQ(supplies.content["C"]["level"].toInt(), 2);
    EXPECT_EQ(treereader::read(*state.treeDocument("Supplies"))->content, supplies.content);
    EXPECT_EQ(simprinter::lookup(alerts.attributes, "name").stringOr(), "Alerts");
    EXPECT_EQ(simprinter::lookup(alerts.attributes, "revision").stringOr(), lastRevision["Alerts"]);
    EXPECT_EQ(alerts.content["CoverOpen"]["type"].stringOr(), "coverOpen");

    // Only the trees changed after `after`; none on a reset (the reader fetches them all).
    const auto later = treereader::read(state.waitChanges(2, std::chrono::milliseconds(0), DeviceState::Include::Trees));
    // Only change 3, the second set of the level, comes after 2. That makes one change and one
    // tree; Alerts last changed at 2 and is left out.
    ASSERT_EQ(later->children.size(), 2u);
    EXPECT_EQ(simprinter::lookup(later->children[1].attributes, "name").stringOr(), "Supplies");
    const auto reset = treereader::read(state.waitChanges(99, std::chrono::milliseconds(0), DeviceState::Include::Trees));
    EXPECT_EQ(simprinter::lookup(reset->attributes, "reset").stringOr(), "true");
    for (const auto& c : reset->children) EXPECT_EQ(c.name, "change");
}

// Asked for values, each set carries the value it wrote (not the tree's latest), and only a
// tree with a change of another kind is carried whole.
TEST(DeviceState, ChangeFeedCarriesWrittenValuesWhenAsked) {
    DeviceState state(scenario(), "");
    ASSERT_TRUE(run(state, {"set", "Supplies/C/level", "3"}));
    ASSERT_TRUE(run(state, {"raise", "alert", "CoverOpen"}));
    ASSERT_TRUE(run(state, {"set", "Supplies/C/level", "2"}));
    ASSERT_TRUE(run(state, {"set", "Supplies/C/colorName", "Teal"}));
    const auto doc = treereader::read(state.waitChanges(0, std::chrono::milliseconds(0), DeviceState::Include::Values));
    ASSERT_TRUE(doc);
    // Four changes and one tree. Supplies had only sets, which carry their values, so it is not
    // repeated whole; the raise in Alerts is of another kind.
    ASSERT_EQ(doc->children.size(), 5u);
    struct Expected {
        const char* kind;
        // The two level sets must show 3 and then 2. A feed that looked up the current value for
        // each change would show 2 twice.
        platform::Value value;  // null: carries none
    } const expected[] = {{"set", platform::Value(3)}, {"raise", platform::Value()}, {"set", platform::Value(2)},
                          {"set", platform::Value("Teal")}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Adds the index to failure messages, since the two level sets look alike in them.
        SCOPED_TRACE(i);
        const auto& c = doc->children[i];
        ASSERT_EQ(c.name, "change");
        EXPECT_EQ(simprinter::lookup(c.attributes, "kind").stringOr(), expected[i].kind);
        if (expected[i].value.isNull()) {
            // A raise has no single written value; its effect reaches the reader through the
            // Alerts tree at the end of the answer.
            EXPECT_TRUE(c.children.empty());
        } else {
            ASSERT_EQ(c.children.size(), 1u);
            EXPECT_EQ(c.children[0].name, "value");
            EXPECT_EQ(c.content["value"], expected[i].value);
        }
    }
    EXPECT_EQ(doc->children[4].name, "tree");
    EXPECT_EQ(simprinter::lookup(doc->children[4].attributes, "name").stringOr(), "Alerts");
}

TEST(DeviceState, ReaderFallenBehindTheFeedStartsOver) {
    DeviceState state(scenario(), "");
    // Makes five changes more than the feed keeps. Changes 1 to 5 drop out, so a reader that
    // stopped at 2 has missed 3 to 5 and cannot catch up from the feed.
    for (std::size_t i = 0; i < DeviceState::kFeedLength + 5; ++i)
        ASSERT_TRUE(run(state, {"set", "Supplies/C/level", std::to_string(i % 100)}));
    const auto doc = treereader::read(state.waitChanges(2, std::chrono::milliseconds(0)));
    EXPECT_EQ(simprinter::lookup(doc->attributes, "reset").stringOr(), "true");
    // The reset answer still lists all the changes the feed holds, not only those after the number
    // the reader gave.
    EXPECT_EQ(doc->children.size(), DeviceState::kFeedLength);
}

TEST(DeviceState, PanelEventsAreAcknowledgedOnceAndLogged) {
    DeviceState state(scenario(), "");
    std::string answer;
    // As in the change feed, the event may come before or during the wait, and both orders must
    // give the same answer.
    std::thread reader([&] { answer = state.waitPanel(0, std::chrono::seconds(60)); });
    ASSERT_TRUE(run(state, {"raise", "panel", "Scan", "destination=Desk"}));
    reader.join();
    const auto doc = treereader::read(answer);
    ASSERT_EQ(doc->children.size(), 1u);
    // The word given with the raise replaces the empty destination of the catalog entry.
    EXPECT_EQ(doc->children[0].content["parameters"]["destination"].stringOr(), "Desk");
    const auto seq = static_cast<std::uint64_t>(std::stoull(simprinter::lookup(doc->children[0].attributes, "seq").stringOr()));
    platform::Error error;
    EXPECT_TRUE(state.acknowledgePanelEvent(seq, "test", &error));
    // The same number is refused the second time, and so is the next one, for which no event
    // exists. Neither may count as an acknowledgement.
    EXPECT_FALSE(state.acknowledgePanelEvent(seq, "test", &error));
    EXPECT_FALSE(state.acknowledgePanelEvent(seq + 1, "test", &error));
    EXPECT_NE(state.actionLog().find("ack panel Scan sequence 1"), std::string::npos);
}

TEST(DeviceState, MglSetsAreCheckedAndLogged) {
    DeviceState state(scenario(), "");
    using R = DeviceState::MglSetResult;
    EXPECT_EQ(state.setMgl("1.4.1.0", "host", "snmp"), R::Ok);
    EXPECT_EQ(state.setMgl("1.4.1.0", 5, "snmp"), R::WrongType);
    // This has 13 characters where the object takes 8.
    EXPECT_EQ(state.setMgl("1.4.1.0", "much-too-long", "snmp"), R::WrongLength);
    // Two bytes would fit the limit of 8, so it is the control byte that is refused here, with the
    // same result as a wrong length. The explicit count sets the string to exactly these two
    // bytes.
    EXPECT_EQ(state.setMgl("1.4.1.0", std::string("a\x01", 2), "snmp"), R::WrongLength);
    // The value has the right type and a fitting length, which leaves the missing write permission
    // as the only reason to refuse.
    EXPECT_EQ(state.setMgl("1.1.1.0", "x", "snmp"), R::NotWritable);
    EXPECT_EQ(state.setMgl("9", "x", "snmp"), R::NoSuchObject);
    // The refused sets in between left the first value in place.
    EXPECT_EQ(state.mglObjects()[0].value, platform::Value("host"));
    EXPECT_NE(state.actionLog().find("set mgl FaxArchiveHostName (1.4.1.0) host"), std::string::npos);
}

TEST(DeviceState, ActionLogEscapesControlBytes) {
    DeviceState state(scenario(), "");
    state.logAction("http", "raw _PCMDE 0X37\r\nforged line");
    const std::string log = state.actionLog();
    EXPECT_NE(log.find("raw _PCMDE 0X37\\r\\nforged line\n"), std::string::npos);
    // The log has one line per action, and the CR LF inside the text is written as visible
    // escapes. The single newline counted here is the one that ends the entry.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(DeviceState, ReadersDuringChangesSeeWholeDocuments) {
    DeviceState state(scenario(), "");
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            // The readers fetch and parse for as long as the writer below is at work, so documents
            // are read while the tree changes. Each must parse and hold an integer level,
            // whichever of the writes it shows.
            while (!done) {
                const auto doc = treereader::read(*state.treeDocument("Supplies"));
                ASSERT_TRUE(doc);
                EXPECT_TRUE(doc->content["K"]["level"].isInteger());
            }
        });
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(run(state, {"set", "Supplies/K/level", std::to_string(i)}));
    // Has to be set before the joins, because it is what ends the readers' loops.
    done = true;
    for (auto& t : readers) t.join();
    // Each of the 300 sets took one number; none was lost or counted twice while the readers were
    // busy.
    EXPECT_EQ(state.changeSequence(), 300u);
}

TEST(DeviceState, ShutdownEndsLongPolls) {
    DeviceState state(scenario(), "");
    // Both waits are an hour long, so a shutdown that failed to end them would show as a hanging
    // test.
    std::thread reader([&] { (void)state.waitChanges(0, std::chrono::hours(1)); });
    ASSERT_TRUE(run(state, {"stall", "on"}));
    // False tells the caller that the stall did not end: the wait was cut off while the device was
    // still stalled.
    std::thread stalled([&] { EXPECT_FALSE(state.waitWhileStalled(DeviceState::Clock::now() + std::chrono::hours(1))); });
    // Nothing makes sure that the two threads are already waiting at this point. Shutdown must
    // therefore also end waits that begin after it, not only wake those in progress.
    state.shutdown();
    reader.join();
    stalled.join();
}

}  // namespace
