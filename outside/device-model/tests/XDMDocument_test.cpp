// Device documents: typed trees in device order, feeds, and the documents a reader must refuse.
#include "device-model/XDMDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

// The root element is left open: each user appends its content and the closing tree tag. The name
// T and revision 2 are what the first test reads back.
const std::string kHead = R"(<tree xmlns="urn:orvane:device-tree:1" name="T" resourceType="xdm:qzXdmT" revision="2">)";

TEST(XDMDocumentTest, TreeValuesKeepTypesAndDeviceOrder) {
    auto tree = xdm::parseTree(kHead +
                               R"(<Z><n type="integer">-5</n></Z><A><s type="string">a&#13;b</s><r type="real">0.25</r>)"
                               R"(<b type="boolean">true</b><d type="date">2026-12-19T09:00:00Z</d><x type="data">00ff</x>)"
                               R"(<list type="array"><item type="integer">1</item><item><k type="string">v</k></item></list></A></tree>)");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->name, "T");
    EXPECT_EQ(tree->revision, 2u);
    // Z comes before A in the document and vector comparison respects order, so a dictionary that
    // sorted its keys would give A, Z and fail.
    EXPECT_EQ(tree->content.keys(), (std::vector<std::string>{"Z", "A"}));
    // This refers into tree's own content, so tree has to stay alive and unchanged while a is in
    // use.
    const auto& a = *xdm::at(tree->content, "A").dictionary();
    // The carriage return is written as a character reference because an XML parser turns a
    // literal one into a line feed. Through the reference it must arrive intact.
    EXPECT_EQ(xdm::at(a, "s").stringOr(), "a\rb");
    EXPECT_DOUBLE_EQ(xdm::at(a, "r").toDouble(), 0.25);
    EXPECT_TRUE(xdm::at(a, "b").isBool());
    EXPECT_EQ(xdm::at(a, "d").date()->iso8601(), "2026-12-19T09:00:00Z");
    // Two hex digits make one byte, so 00ff gives 0x00 and 0xff; the leading zero byte must not be
    // lost.
    EXPECT_EQ(*xdm::at(a, "x").data(), (platform::Data{0x00, 0xff}));
    // The second item has no type attribute and is read as a dictionary, just as Z and A are.
    EXPECT_EQ(xdm::at(a, "list").at(1)["k"].stringOr(), "v");
    EXPECT_EQ(xdm::at(tree->content, "Z")["n"].toInt(), -5);
}

// Documents under the size cap whose shape would cost libxml2 minutes: refused before it
// parses them, in a fraction of a second; markup that only looks like tags is not counted.
TEST(XDMDocumentTest, AbsurdShapesAreRefusedBeforeParsing) {
    // Builds one element with n attributes; n = 2 gives a0 and a1. The names must differ, since a
    // repeated attribute is not well-formed XML and would be refused for that reason instead of
    // for the count.
    auto attributes = [](int n, const char* quote) {
        std::string tag = "<K";
        for (int i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=" + quote + "1" + quote;
        return kHead + tag + "/></tree>";
    };
    // Each item takes 7 characters, so 250,000 of them come to about 1.75 million. The element
    // count must be the reason for refusal, which is why the loop below first asserts that the
    // text fits the document cap.
    std::string manyElements = kHead + "<L type=\"array\">";
    for (int i = 0; i < 250000; ++i) manyElements += "<item/>";
    manyElements += "</L></tree>";
    // Text that a careless scan would miscount: tags and equals signs inside comments, closing
    // brackets inside a quoted value, and a CDATA section. The CDATA holds 33 name=value pairs, b
    // to z and then A to H, the same number that is refused on a real element.
    std::string lookalikes = kHead + "<!-- <a b=1 c=2 d=3> -->";
    for (int i = 0; i < 100; ++i) lookalikes += "<!-- x=1 y=2 -->";
    lookalikes += R"(<K type="string" note=">=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>">x=y)";
    lookalikes += "<![CDATA[<a b=1 c=2 d=3 e=4 f=5 g=6 h=7 i=8 j=9 k=10 l=11 m=12 n=13 o=14 p=15 q=16 r=17 "
                  "s=18 t=19 u=20 v=21 w=22 x=23 y=24 z=25 A=26 B=27 C=28 D=29 E=30 F=31 G=32 H=33>]]></K></tree>";
    struct Case {
        const char* what;
        std::string xml;
        bool parses;
    } cases[] = {
        {"200,000 attributes on one element", attributes(200000, "\""), false},
        {"the same with single quotes", attributes(200000, "'"), false},
        {"33 attributes", attributes(33, "\""), false},
        {"250,000 elements", manyElements, false},
        {"equals signs in comments, values and CDATA", lookalikes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.xml.size(), kXDMMaxDocument);
        // The clock is steady, so a change of the system time cannot distort the measurement.
        const auto start = std::chrono::steady_clock::now();
        platform::Error error;
        auto tree = xdm::parseTree(c.xml, &error);
        // The same text also goes through the feed parser inside the timed span, so one 500 ms
        // budget covers both. Null is passed because the error details are not needed here.
        auto feed = xdm::parseChangeFeed(c.xml, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        if (c.parses) {
            EXPECT_TRUE(tree) << error.localizedDescription();
        } else {
            EXPECT_FALSE(tree);
            // Checking the code separates a refusal for shape from one for malformed XML or a
            // schema error.
            EXPECT_EQ(error.code(), 2) << error.localizedDescription();  // too large
        }
    }
}

TEST(XDMDocumentTest, RefusesDocumentsOutsideTheSchema) {
    // Builds 20 properly closed levels, so only the depth can be at fault. The 20 must stay above
    // the nesting cap: if the cap were raised to allow it, this case would parse and the test
    // would fail.
    const std::string deep = [] {
        std::string open, close;
        for (int i = 0; i < 20; ++i) open += "<a>", close = "</a>" + close;
        return open + close;
    }();
    // Only the first row is broken XML. The others are well-formed, so the reader's own rules must
    // refuse them. The DOCTYPE row declares its entity, so a parser that accepted it could expand
    // it to boom. The integer of twenty nines is beyond 64 bits, the date has month 13, and the
    // long string is one character over its cap.
    struct Case {
        const char* what;
        std::string xml;
    } cases[] = {
        {"not XML", "<tree"},
        {"a DOCTYPE (entities)", R"(<!DOCTYPE tree [<!ENTITY x "boom">]>)" + kHead + "<a type=\"string\">&x;</a></tree>"},
        {"wrong namespace", R"(<tree xmlns="urn:other" name="T" resourceType="t" revision="1"/>)"},
        {"wrong root", R"(<changes xmlns="urn:orvane:device-tree:1" seq="1" reset="false"/>)"},
        {"no revision", R"(<tree xmlns="urn:orvane:device-tree:1" name="T" resourceType="t"/>)"},
        {"integer with text", kHead + R"(<n type="integer">12abc</n></tree>)"},
        {"integer out of range", kHead + R"(<n type="integer">99999999999999999999</n></tree>)"},
        {"boolean spelled otherwise", kHead + R"(<b type="boolean">yes</b></tree>)"},
        {"upper-case data", kHead + R"(<x type="data">FF</x></tree>)"},
        {"malformed date", kHead + R"(<d type="date">2026-13-01T00:00:00Z</d></tree>)"},
        {"unknown type", kHead + R"(<v type="blob">1</v></tree>)"},
        {"array entry not an item", kHead + R"(<l type="array"><x type="integer">1</x></l></tree>)"},
        {"repeated key", kHead + R"(<k type="integer">1</k><k type="integer">2</k></tree>)"},
        {"value with elements", kHead + R"(<k type="string"><x/></k></tree>)"},
        {"string over the cap", kHead + "<s type=\"string\">" + std::string(kXDMMaxString + 1, 'a') + "</s></tree>"},
        {"nesting over the cap", kHead + deep + "</tree>"},
        {"document over the cap", kHead + std::string(kXDMMaxDocument, ' ') + "</tree>"},
    };
    for (const auto& c : cases) {
        platform::Error error;
        EXPECT_FALSE(xdm::parseTree(c.xml, &error)) << c.what;
        // Every refusal must report an error in the reader's domain. The code is left open, so the
        // rows do not fix which rule catches them.
        EXPECT_EQ(error.domain(), kXDMErrorDomain) << c.what;
    }
}

TEST(XDMDocumentTest, FeedsAndTheirRefusals) {
    auto changes = xdm::parseChangeFeed(R"(<changes xmlns="urn:orvane:device-tree:1" seq="42" reset="false">)"
                                        R"(<change seq="41" tree="Supplies" path="Supplies/K/level" kind="set" revision="7"/>)"
                                        R"(<change seq="42" tree="Alerts" path="Alerts/CoverOpen" kind="raise" revision="2"/></changes>)");
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->seq, 42u);
    // The size is asserted before the elements are indexed, so a short list fails the test instead
    // of reading past the end.
    ASSERT_EQ(changes->changes.size(), 2u);
    EXPECT_EQ(changes->changes[1].kind, "raise");
    EXPECT_EQ(changes->changes[0].revision, 7u);

    auto panel = xdm::parsePanelFeed(R"(<panelEvents xmlns="urn:orvane:device-tree:1" seq="5" reset="true">)"
                                     R"(<event seq="5" name="Scan" time="2026-12-19T09:00:00Z" acknowledged="false">)"
                                     R"(<parameters><destination type="string">Desk</destination></parameters></event></panelEvents>)");
    ASSERT_TRUE(panel);
    // A panel answer marked reset still delivers its events. In a change feed the same mark causes
    // the carried trees to be left out.
    EXPECT_TRUE(panel->reset);
    ASSERT_EQ(panel->events.size(), 1u);
    EXPECT_EQ(xdm::at(panel->events[0].parameters, "destination").stringOr(), "Desk");

    // One broken rule per row: a negative seq, a reset that is neither true nor false, an unknown
    // kind, and a child that is not a change. Each refuses the whole answer, whereas a bad carried
    // tree costs only that tree.
    const char* refused[] = {
        R"(<changes xmlns="urn:orvane:device-tree:1" seq="-1" reset="false"/>)",
        R"(<changes xmlns="urn:orvane:device-tree:1" seq="1" reset="maybe"/>)",
        R"(<changes xmlns="urn:orvane:device-tree:1" seq="1" reset="false"><change seq="1" tree="T" path="p" kind="drop" revision="1"/></changes>)",
        R"(<changes xmlns="urn:orvane:device-tree:1" seq="1" reset="false"><event/></changes>)",
    };
    for (const char* xml : refused) EXPECT_FALSE(xdm::parseChangeFeed(xml)) << xml;
    // An unreadable event time likewise refuses the whole panel answer; the event is not skipped
    // on its own.
    EXPECT_FALSE(xdm::parsePanelFeed(R"(<panelEvents xmlns="urn:orvane:device-tree:1" seq="1" reset="false">)"
                                     R"(<event seq="1" name="Scan" time="yesterday" acknowledged="false"/></panelEvents>)"));
}

// A tree carried in a feed answer is taken only when it passes every check; a piece that
// fails leaves its tree to be fetched and the changes stand.
TEST(XDMDocumentTest, FeedCarriesChangedTreesOnlyWhenTheyCheckOut) {
    // The root is left open so that pieces can be appended. Both changes name Supplies, at
    // revisions 6 and then 7, so a carried Supplies tree must be at 7, the revision of the last
    // change.
    const std::string head = R"(<changes xmlns="urn:orvane:device-tree:1" seq="9" reset="false">)"
                             R"(<change seq="8" tree="Supplies" path="Supplies/K/level" kind="set" revision="6"/>)"
                             R"(<change seq="9" tree="Supplies" path="Supplies/K/state" kind="set" revision="7"/>)";
    auto piece = [](const char* attrs, const char* body = R"(<K><level type="integer">5</level></K>)") {
        return std::string(R"(<tree xmlns="urn:orvane:device-tree:1" )") + attrs + ">" + body + "</tree>";
    };
    const char* good = R"(name="Supplies" resourceType="xdm:qzXdmSupplies" revision="7")";
    auto carried = xdm::parseChangeFeed(head + piece(good) + "</changes>");
    ASSERT_TRUE(carried);
    ASSERT_EQ(carried->trees.size(), 1u);
    EXPECT_EQ(carried->trees.at("Supplies").revision, 7u);
    EXPECT_EQ(xdm::at(carried->trees.at("Supplies").content, "K")["level"].toInt(), 5);
    EXPECT_EQ(carried->droppedTrees, 0u);

    // Each row spoils one property of the good piece, except the last, which sends the good piece
    // twice. Then neither copy is taken: the tree list must be empty, not hold the first one.
    struct Case {
        const char* what;
        std::string pieces;
    } const dropped[] = {
        {"an earlier revision than the last change", piece(R"(name="Supplies" resourceType="xdm:qzXdmSupplies" revision="6")")},
        {"a later revision", piece(R"(name="Supplies" resourceType="xdm:qzXdmSupplies" revision="8")")},
        {"a tree no change names", piece(R"(name="Covers" resourceType="xdm:qzXdmCovers" revision="7")")},
        {"another tree's resource type", piece(R"(name="Supplies" resourceType="xdm:qzXdmCovers" revision="7")")},
        {"no revision", piece(R"(name="Supplies" resourceType="xdm:qzXdmSupplies")")},
        {"a value of the wrong type", piece(good, R"(<K><level type="integer">five</level></K>)")},
        {"a string over the cap", piece(good, ("<s type=\"string\">" + std::string(kXDMMaxString + 1, 'a') + "</s>").c_str())},
        {"a repeated key", piece(good, R"(<K/><K/>)")},
        {"the same tree twice", piece(good) + piece(good)},
    };
    for (const auto& c : dropped) {
        auto feed = xdm::parseChangeFeed(head + c.pieces + "</changes>");
        ASSERT_TRUE(feed) << c.what;
        EXPECT_EQ(feed->changes.size(), 2u) << c.what;
        EXPECT_TRUE(feed->trees.empty()) << c.what;
        // At least one, because the row with two pieces may count one drop or two, and the test
        // does not fix which.
        EXPECT_GE(feed->droppedTrees, 1u) << c.what;
    }
    // A reset answer asks for every tree: a piece in it is not taken.
    std::string reset = head + piece(good) + "</changes>";
    // The 13 is the length of the attribute text being replaced: reset is 5 characters, the equals
    // sign 1, the quotes 2 and false 5. The first match is the one on the root element.
    reset.replace(reset.find(R"(reset="false")"), 13, R"(reset="true")");
    EXPECT_TRUE(xdm::parseChangeFeed(reset)->trees.empty());
    // A piece that is not well-formed makes the whole answer malformed, as before.
    EXPECT_FALSE(xdm::parseChangeFeed(head + "<tree name=\"Supplies\"></changes>"));
}

// A set's carried value is taken only as the change's one `value` element that passes the tree
// rules at the depth it goes to; anything doubtful leaves the change without one (the reader
// fetches the tree), never refuses the answer.
TEST(XDMDocumentTest, FeedCarriesSetValuesOnlyWhenTheyCheckOut) {
    // Wraps the body in a single change, so that kind, path and body can vary while seq, tree and
    // revision stay fixed.
    auto feed = [](const std::string& kind, const std::string& path, const std::string& body) {
        return xdm::parseChangeFeed(std::string(R"(<changes xmlns="urn:orvane:device-tree:1" seq="9" reset="false">)") +
                                    R"(<change seq="9" tree="Supplies" path=")" + path + R"(" kind=")" + kind +
                                    R"(" revision="7">)" + body + "</change></changes>");
    };
    // The path alone uses up the depth cap, and the dictionary's x then lies one level deeper.
    // With a cap of 2 the path would be Supplies/d/d and x would be at level 3. The value is
    // shallow by itself, so the check has to count from where it will be written.
    std::string deep = "Supplies";
    for (int i = 0; i < kXDMMaxDepth; ++i) deep += "/d";
    // An empty value means that the change must arrive without one. Blanks around the value
    // element do not count as content, and a value without a type is read as a dictionary.
    struct Case {
        const char* what;
        std::string kind, path, body;
        std::optional<platform::Value> value;
    } const cases[] = {
        {"an integer", "set", "Supplies/K/state", R"(<value type="integer">4</value>)", platform::Value(4)},
        {"a string with blanks around", "set", "Supplies/K/name", " <value type=\"string\">Black</value> ", platform::Value("Black")},
        {"a dictionary", "set", "Supplies/K", R"(<value><level type="integer">5</level></value>)",
         platform::Value(platform::Dictionary{{"level", platform::Value(5)}})},
        {"none", "set", "Supplies/K/state", "", std::nullopt},
        {"not a set", "add", "Supplies/K/state", R"(<value type="integer">4</value>)", std::nullopt},
        {"two values", "set", "Supplies/K/state", R"(<value type="integer">4</value><value type="integer">5</value>)", std::nullopt},
        {"another element", "set", "Supplies/K/state", R"(<level type="integer">4</level>)", std::nullopt},
        {"outside the namespace", "set", "Supplies/K/state", R"(<value xmlns="urn:other" type="integer">4</value>)", std::nullopt},
        {"a malformed integer", "set", "Supplies/K/state", R"(<value type="integer">four</value>)", std::nullopt},
        {"an unknown type", "set", "Supplies/K/state", R"(<value type="color">red</value>)", std::nullopt},
        {"a string over the cap", "set", "Supplies/K/name",
         "<value type=\"string\">" + std::string(kXDMMaxString + 1, 'a') + "</value>", std::nullopt},
        {"nested past the depth cap", "set", deep, R"(<value><x type="integer">1</x></value>)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = feed(c.kind, c.path, c.body);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->changes.size(), 1u);
        // Both sides are optionals, so this one comparison covers the carried values and the cases
        // where none may be present.
        EXPECT_EQ(parsed->changes[0].value, c.value);
    }
    EXPECT_FALSE(feed("set", "Supplies/K/state", "<value type=\"integer\">4</change>"));  // not well-formed
}

TEST(XDMDocumentTest, ApplySetWritesOnlyWhereThePathLeads) {
    XDMTree base;
    base.name = "Supplies";
    // One entry for each thing a path can meet: a dictionary, an array with a single dictionary in
    // it, and a plain number that cannot be entered.
    base.content = platform::Dictionary{
        {"K", platform::Value(platform::Dictionary{{"state", platform::Value(0)}})},
        {"list", platform::Value(platform::Array{platform::Value(platform::Dictionary{{"x", platform::Value(1)}})})},
        {"flat", platform::Value(7)}};
    // The first segment must be the tree's name and at least one non-empty key must follow. The
    // last key may be new in a dictionary, as in K/new, but the steps before it must exist, so
    // missing/state is refused. An array takes only an index it already has: list holds one entry,
    // so 0 is replaced and 1 is not appended.
    struct Case {
        const char* path;
        bool applies;
        const char* check;  // where the value is then, under "/"-separated keys or indexes
    } const cases[] = {
        {"Supplies/K/state", true, "K/state"},
        {"Supplies/K/new", true, "K/new"},
        {"Supplies/top", true, "top"},
        {"Supplies/list/0/x", true, "list/0/x"},
        {"Supplies/list/0", true, "list/0"},
        {"Covers/K/state", false, nullptr},
        {"Supplies", false, nullptr},
        {"Supplies/", false, nullptr},
        {"Supplies//state", false, nullptr},
        {"Supplies/missing/state", false, nullptr},
        {"Supplies/flat/x", false, nullptr},
        {"Supplies/list/1", false, nullptr},
        {"Supplies/list/1/x", false, nullptr},
        {"Supplies/list/-1", false, nullptr},
        {"Supplies/list/x", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Every case starts from a fresh copy, so a write made by one row cannot help or spoil the
        // next, and base stays available for comparison.
        XDMTree tree = base;
        EXPECT_EQ(xdm::applySet(tree, c.path, platform::Value(42)), c.applies);
        if (!c.applies) {
            // A refused path must leave no trace, such as an empty dictionary created for missing
            // before the write was given up.
            EXPECT_EQ(tree.content, base.content);
            continue;
        }
        const platform::Value* v = nullptr;
        // v will point into root, so root is a named local that outlives the walk.
        platform::Value root(tree.content);
        v = &root;
        std::string rest = c.check;
        // Follows check one segment at a time. For list/0/x the parts start at 0, 5 and 7: list
        // finds the array, 0 its entry and x the value, and the break comes when no slash is left.
        // A key that is not found makes v null, which ends the loop and fails the assertion below.
        for (std::size_t at = 0; v;) {
            const std::size_t slash = rest.find('/', at);
            const std::string part = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            // The segment is converted to a number only when the current value is an array. That
            // relies on the table, since std::stoul throws on text without a number.
            v = v->isArray() ? &(*v->array())[std::stoul(part)] : v->dictionary()->find(part);
            if (slash == std::string::npos) break;
            at = slash + 1;
        }
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, platform::Value(42));
    }
}

TEST(XDMDocumentTest, DiscoveryAnswersATreeURLByResourceType) {
    auto discovery = xdm::parseTree(
        R"(<tree xmlns="urn:orvane:device-tree:1" name="DiscoveryTree" resourceType="xdm:qzXdmDiscoveryTree" revision="1">)"
        R"(<resources type="array"><item><resourceType type="string">xdm:qzXdmShopForSupplies</resourceType>)"
        R"(<url type="string">/xdm/trees/ShopForSupplies</url><revision type="integer">3</revision></item></resources></tree>)");
    ASSERT_TRUE(discovery);
    // Without a revision the resource type alone decides.
    EXPECT_EQ(xdm::treeURLForResourceType(*discovery, "xdm:qzXdmShopForSupplies"), "/xdm/trees/ShopForSupplies");
    EXPECT_EQ(xdm::treeURLForResourceType(*discovery, "xdm:qzXdmShopForSupplies", 3), "/xdm/trees/ShopForSupplies");
    // The entry is listed at revision 3, which answers a request for 3 but not one for 4. Like an
    // unknown resource type, that gives an empty result and not an outdated URL.
    EXPECT_FALSE(xdm::treeURLForResourceType(*discovery, "xdm:qzXdmShopForSupplies", 4));
    EXPECT_FALSE(xdm::treeURLForResourceType(*discovery, "xdm:qzXdmNothing"));
}

}  // namespace
