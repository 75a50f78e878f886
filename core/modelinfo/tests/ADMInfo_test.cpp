// Info trees: identifiers, shapes, values, lookups, copies and concurrent readers.
// labels: concurrency
#include "core/modelinfo/ADMInfo.h"

#include <gtest/gtest.h>

#include <thread>

#include "ModelInfoTestSupport.h"
#include "core/modelinfo/ADMPlistInfoElement.h"
#include "core/modelinfo/ADMXMLElementImp.h"
#include "core/modelinfo/ADMXMLParserFactory.h"

using platform::Value;

namespace {

// Builds small XML and property-list trees and checks their identifiers, shapes, typed values,
// lookups and copies, first on one thread and then with eight readers on shared trees. XML tests
// go through this helper, which readies the parser, fetches it from the factory and parses the
// text. It reports failures with EXPECT, because gtest's ASSERT macros need a function returning
// void; callers therefore assert the returned root before using it.
std::shared_ptr<ADMXMLElementImp> parse(const std::string& xml) {
    testsupport::ensureParser();
    auto parser = ADMXMLParserFactory::defaultFactory().defaultParser();
    EXPECT_TRUE(parser);
    std::string error;
    auto root = parser ? parser->parseData(testsupport::bytesOf(xml), &error) : nullptr;
    EXPECT_TRUE(root) << error;
    return root;
}

}  // namespace

TEST(XMLElementTest, IdentifiersSortAttributeNamesCaseInsensitively) {
    const struct {
        std::string name;
        ADMAttributes attributes;
        std::string identifier;
    } cases[] = {
        {"Supply", {}, "Supply"},
        {"Supply", {{"type", "ink"}, {"color", "cyan"}}, "Supplycolorcyantypeink"},
        {"Service", {{"name", "Scan"}}, "ServicenameScan"},
        {"E", {{"b", "1"}, {"A", "2"}, {"c", "3"}}, "EA2b1c3"},  // byte order would put "A" first anyway
        {"E", {{"Zed", "1"}, {"alpha", "2"}}, "Ealpha2Zed1"},     // byte order would not
    };
    for (const auto& c : cases) {
        auto element = ADMXMLElementImp::create(c.name, c.attributes);
        EXPECT_EQ(element->elementIdentifier(), c.identifier);
        // The static function and the element's stored identifier have to agree, since one builds
        // lookup keys and the other fills the index.
        EXPECT_EQ(ADMXMLElementImp::identifierNamed(c.name, c.attributes), c.identifier);
    }
    // The unsorted form keeps the attribute container's byte order, in which "Z" comes before "a".
    EXPECT_EQ(ADMXMLElementImp::create("E", {{"Zed", "1"}, {"alpha", "2"}})->identifier(), "EZed1alpha2");
}

TEST(XMLElementTest, ShapesAndValuesMirrorTheDocument) {
    const struct {
        std::string xml;
        bool array, matrix;
        std::string value;  // description of value()
    } cases[] = {
        {"<?xml version='1.0'?><R><Alert>a</Alert><Alert>b</Alert></R>", true, false, R"(["a","b"])"},
        {"<?xml version='1.0'?><R><A>1</A><B>2</B></R>", false, true, R"({"A":"1","B":"2"})"},
        {"<?xml version='1.0'?><R><Only>x</Only></R>", false, true, R"({"Only":"x"})"},
        {"<?xml version='1.0'?><R><S name='x'>1</S><S name='y'/></R>", false, true, R"({"Snamex":"1","Snamey":""})"},
        {"<?xml version='1.0'?><R><L><I>1</I><I/><I>3</I></L></R>", false, true, R"({"L":["1","3"]})"},
        {"<?xml version='1.0'?><R>text</R>", false, false, R"("text")"},
        {"<?xml version='1.0'?><R/>", false, false, "null"},
    };
    for (const auto& c : cases) {
        auto root = parse(c.xml);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->isArray(), c.array) << c.xml;
        EXPECT_EQ(root->isMatrix(), c.matrix) << c.xml;
        // Comparing the printed form checks nesting, order and the null case in one string.
        EXPECT_EQ(root->value().description(), c.value) << c.xml;
    }
}

TEST(XMLElementTest, NameLookupTakesTheFirstAndTheIndexTheLast) {
    auto root = parse(
        "<?xml version='1.0'?><R><P name='a' v='1'>first</P><P name='a' v='1'>second</P>"
        "<P name='b' extra='e'>third</P></R>");
    ASSERT_TRUE(root);
    // The lookup by name walks the children in order and stops at the first P.
    EXPECT_EQ(root->elementNamed("P")->stringValue(), Value("first"));
    // The first two P elements have the same identifier, so the index holds the second. This is
    // the one lookup here whose attributes match an element's full set.
    EXPECT_EQ(root->elementNamedWithAttributes("P", {{"name", "a"}, {"v", "1"}})->stringValue(), Value("second"));
    EXPECT_EQ(root->elementNamedWithAttributes("P", {{"name", "a"}})->stringValue(), Value("first"));  // by scan
    EXPECT_EQ(root->elementNamedWithAttributeValue("P", "b", "name")->stringValue(), Value("third"));  // by scan
    EXPECT_EQ(root->elementNamedWithAttributeValue("P", "B", "name"), nullptr);  // case-sensitive
    EXPECT_EQ(root->infoNamedAtIndex("P", 1)->stringValue(), Value("second"));
    // Three P elements give indices 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(root->infoNamedAtIndex("P", 3), nullptr);
    EXPECT_EQ(root->infoNamed("Missing"), nullptr);
    EXPECT_EQ(root->count(), 3u);
    // XML elements answer no paths, even for a name that exists as a child.
    EXPECT_TRUE(root->infoForPath("P").empty());
    EXPECT_EQ(root->property("none"), std::nullopt);
    EXPECT_TRUE(ADMXMLElementImp::create("Empty")->children().empty());
}

TEST(XMLElementTest, TypedLeafValues) {
    auto root = parse(
        "<?xml version='1.0'?><R><N>2.5</N><B>aGVsbG8=</B><T>hello!</T><D>2026-12-19 02:10:00 +0100</D><E/>"
        "<S>aGVs\n bG8 =</S><Z>QR==</Z></R>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->infoNamed("N")->numberValue(), Value(2.5));
    EXPECT_EQ(root->infoNamed("N")->stringValue(), Value("2.5"));
    // Valid base-64 is decoded; the "!" in the next case lies outside that alphabet, so the text's
    // own bytes come back.
    EXPECT_EQ(root->infoNamed("B")->dataValue(), Value(testsupport::bytesOf("hello")));
    EXPECT_EQ(root->infoNamed("T")->dataValue(), Value(testsupport::bytesOf("hello!")));
    // The strict decoder: white space anywhere is skipped; padding over bits that are not
    // zero is no base-64, so the leaf gives its text's bytes.
    EXPECT_EQ(root->infoNamed("S")->dataValue(), Value(testsupport::bytesOf("hello")));
    // R stands for 17, binary 010001, and with two padding signs its last four bits, 0001, are
    // left over and not zero.
    EXPECT_EQ(root->infoNamed("Z")->dataValue(), Value(testsupport::bytesOf("QR==")));
    // A leaf without a number reads as 0, whereas asking a non-leaf for its number gives null.
    EXPECT_EQ(root->infoNamed("T")->numberValue(), Value(0.0));
    // 02:10 at +0100 is 01:10 UTC, one hour less than the clock fields alone would give.
    EXPECT_EQ(root->infoNamed("D")->dateValue(), Value(platform::Date::fromUnix(1797642600)));
    EXPECT_TRUE(root->stringValue().isNull());  // not a leaf
    EXPECT_TRUE(root->infoNamed("E")->stringValue().isNull());
}

TEST(XMLElementTest, CopiesAreEqualTreesButNotTheSameObject) {
    auto root = parse("<?xml version='1.0'?><R a='1'><X>1</X><Y><Z>2</Z></Y></R>");
    ASSERT_TRUE(root);
    // Comparing a node with itself is false by definition, although everything in it matches.
    EXPECT_FALSE(root->isACopyOf(*root));
    auto copy = std::dynamic_pointer_cast<ADMXMLElementImp>(root->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), root.get());
    // This comparison stores the computed value in both roots.
    EXPECT_TRUE(copy->isACopyOf(*root));
    EXPECT_EQ(copy->elementNamed("Y")->elementNamed("Z")->value(), Value("2"));
    EXPECT_EQ(copy->elementsCount(), root->elementsCount());
    // The copy now has three children against two. That count decides the next check, as the
    // stored values still match and were not computed anew.
    copy->addElement(ADMXMLElementImp::create("W"));
    EXPECT_FALSE(copy->isACopyOf(*root));
    EXPECT_EQ(root->count(), 2u);  // the original is untouched
}

// A property list is wrapped so that dictionary entries are reached by key or by a path split at
// slashes, and array items by index.
TEST(PlistInfoTest, WrapsPropertyListsByKeyAndIndex) {
    platform::Dictionary information{{"VendorName", Value("Orvane")}, {"Rate", Value("1.5")}};
    platform::Dictionary rootMap{{"Information", Value(information)},
                                 {"List", Value(platform::Array{Value("a"), Value("b")})},
                                 {"", Value("empty key")}};
    auto root = ADMPlistInfoElement::plistInfoWithName(std::nullopt, Value(rootMap));
    EXPECT_EQ(root->count(), 3u);
    auto path = root->infoForPath("Information/VendorName");
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0]->stringValue(), Value("Orvane"));
    EXPECT_EQ(path[0]->name(), std::optional<std::string>("VendorName"));
    // The middle component is missing, so the walk ends with an empty list, not with a partial
    // result.
    EXPECT_TRUE(root->infoForPath("Information/Missing/VendorName").empty());
    ASSERT_EQ(root->infoForPath("").size(), 1u);  // an empty component looks up the empty key
    EXPECT_EQ(root->infoForPath("")[0]->stringValue(), Value("empty key"));
    EXPECT_TRUE(root->infoForPath("/").empty());   // ... and then the empty key of a string
    EXPECT_EQ(root->infoNamed("Information")->infoNamed("Rate")->numberValue(), Value(1.5));
    auto list = root->infoNamed("List");
    // Array items have no names, so an empty name is passed and the index alone selects "b".
    EXPECT_EQ(list->infoNamedAtIndex("", 1)->stringValue(), Value("b"));
    EXPECT_EQ(list->infoNamedAtIndex("", kDMNotFound), nullptr);
    EXPECT_EQ(list->infoNamedAtIndex("", 2), nullptr);
    EXPECT_EQ(list->infoNamed("x"), nullptr);
    // A string has no entries, so its count is 0.
    EXPECT_EQ(root->infoNamed("Information")->infoNamed("VendorName")->count(), 0u);
    EXPECT_FALSE(root->properties().has_value());
    EXPECT_TRUE(root->infoNamedWithPropertyValue("List", "v", "p"));  // properties are ignored
    EXPECT_TRUE(root->dataValue().isData());  // a map serialises as a property list
}

// Value and identifier are filled in on first use, and this test reads neither before the threads
// start, so the first round has them competing to store the same results.
TEST(InfoTreeConcurrencyTest, EightReadersComputeTheSameValues) {
    std::string xml = "<?xml version='1.0'?><R>";
    // Each S gets its own name attribute, which makes the root a dictionary of 50 entries. S
    // number 3 evaluates to L as ["3","x"] and V as "3", so lists and dictionaries are both
    // exercised.
    for (int i = 0; i < 50; ++i)
        xml += "<S name='s" + std::to_string(i) + "'><L><I>" + std::to_string(i) + "</I><I>x</I></L><V>" +
               std::to_string(i) + "</V></S>";
    xml += "</R>";
    auto xmlRoot = parse(xml);
    ASSERT_TRUE(xmlRoot);
    auto plistRoot = ADMPlistInfoElement::plistInfoWithName(
        std::nullopt, Value(platform::Dictionary{{"A", Value(platform::Dictionary{{"B", Value("c")}})}}));
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::string out;
            for (int round = 0; round < 20; ++round) {
                for (const auto& child : xmlRoot->allInfos()) out += child->value().description();
                out += xmlRoot->value().description();
                // Thread t reads element t, so this part of the text differs between threads.
                out += xmlRoot->elements()[static_cast<std::size_t>(t)]->elementIdentifier();
                out += plistRoot->infoForPath("A/B")[0]->stringValue().stringOr();
            }
            // All 20 rounds add text of equal length, so a twentieth of the total is exactly the
            // first round. Each thread writes its own slot and needs no lock.
            seen[static_cast<std::size_t>(t)] = out.substr(0, out.size() / 20) + std::to_string(out.size());
        });
    }
    for (auto& thread : threads) thread.join();
    // The first 200 characters come from the first few child values, which are alike for all
    // threads; the identifier that differs comes only after all 50.
    for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[static_cast<std::size_t>(t)].substr(0, 200), seen[0].substr(0, 200));
}
