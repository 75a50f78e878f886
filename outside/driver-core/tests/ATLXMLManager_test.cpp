// Repository manager and node queries: qz-matches, quoting, the per-node cache, values, safe parsing.
#include "outside/driver-core/ATLXMLManager.h"

#include <gtest/gtest.h>

#include <string>

#include "outside/driver-core/ATLXMLNode.h"
#include "outside/driver-core/XPathQuoting.h"

namespace {

// Loads XML repositories through a manager, takes a product element from it and queries that
// element and the nodes below it. The plain query form can report an error, while the cached form
// remembers its answer per node. Names enter a query as a quoted literal, a whole-word pattern or
// a bound variable, and hostile.xml holds names full of quotes and pattern characters to try each
// way. The manager tests settle which locations and documents are refused before a query can run.
std::string dataFile(const char* name) { return std::string(TEST_DATA_DIR) + "/" + name; }

// The manager goes away on return, so the element has to keep its document usable by itself. A
// failed load is recorded here with its reason, but an unknown product only gives null, which is
// why callers assert the result.
std::shared_ptr<ATLXMLElement> loadProduct(const char* file, const char* product) {
    platform::Error error;
    auto manager = ATLXMLManager::managerWithContentsOfURL(dataFile(file), "linux", &error);
    if (!manager) {
        ADD_FAILURE() << error.localizedDescription();
        return nullptr;
    }
    return manager->infoForProductName(product);
}

// A failed query and one without matches both give an empty list, so a test that must tell them
// apart checks the optional first.
std::vector<std::string> namesOf(const std::optional<ATLXMLNodeList>& nodes) {
    std::vector<std::string> out;
    if (nodes)
        for (const auto& n : *nodes) out.push_back(n->alternativeName());
    return out;
}

// A word counts when blanks or the ends of the subject bound it: "Gloss" fails in "Plain Glossy"
// because an "s" follows, and "lain" because a "P" precedes. A word may hold blanks itself.
// Pattern characters stand for themselves, so "Photo.Paper" must not find "PhotoXPaper".
TEST(QzMatches, MatchesOnlyWholeBlankSeparatedWords) {
    auto product = loadProduct("hostile.xml", "Hostile");
    ASSERT_TRUE(product);
    struct Case {
        const char* subject;
        const char* word;
        bool matches;
    } cases[] = {
        {"Plain Glossy", "Plain", true},
        {"Plain Glossy", "Glossy", true},
        {"Plain Glossy", "Gloss", false},
        {"Plain Glossy", "lain", false},
        {"Plain Glossy", "Plain Glossy", true},
        {"Plain\tGlossy", "Glossy", true},
        {"PlainGlossy", "Plain", false},
        {"", "Plain", false},
        {"Plain", "", false},
        {"Photo.Paper", "Photo.Paper", true},
        {"PhotoXPaper", "Photo.Paper", false},
        {"c+d (x)", "c+d", true},
        {"ccd (x)", "c+d", false},
        {"a]b", "a]b", true},
        {"a]b", "]", false},
        {"anything", ".*", false},
        {".*", ".*", true},
    };
    for (const auto& c : cases) {
        // The subject goes in as plain text, while the word becomes a pattern, so only the word
        // needs its special characters escaped.
        const std::string xpath = "boolean(qz-matches(" + outside::xpathLiteral(c.subject) + "," +
                                  outside::wholeWordPatternLiteral(c.word) + "))";
        // A boolean expression yields no nodes; select the product node when it is true instead.
        const std::string select = "self::node()[qz-matches(" + outside::xpathLiteral(c.subject) + "," +
                                   outside::wholeWordPatternLiteral(c.word) + ")]";
        platform::Error error;
        auto nodes = product->nodesForXPath(select, &error);
        ASSERT_TRUE(nodes) << select << ": " << error.localizedDescription();
        EXPECT_EQ(!nodes->empty(), c.matches) << "subject '" << c.subject << "' word '" << c.word << "'";
        // The boolean form has no nodes to offer but must still count as a query that succeeded.
        EXPECT_TRUE(product->nodesForXPath(xpath)) << xpath;
    }
}

TEST(QzMatches, InvalidPatternMatchesNothingAndWrongArityFails) {
    auto product = loadProduct("hostile.xml", "Hostile");
    ASSERT_TRUE(product);
    // The lone parenthesis is written by hand, because wholeWordPatternLiteral would turn it into
    // literal text. A bad pattern is no match rather than an error.
    auto none = product->nodesForXPath("job/print-modes/print-mode[qz-matches(@quality, '(')]");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    platform::Error error;
    // A missing argument, unlike a bad pattern, fails the whole query.
    EXPECT_FALSE(product->nodesForXPath("job/print-modes/print-mode[qz-matches(@quality)]", &error));
    EXPECT_EQ(error.domain(), kATLXMLErrorDomain);
}

TEST(XPathQuoting, HostileNamesSelectOnlyThemselves) {
    auto product = loadProduct("hostile.xml", "Hostile");
    ASSERT_TRUE(product);
    // One of these names holds both kinds of quote, so wrapping it in either kind would end the
    // literal too early.
    for (const char* name : {"Plain", "O'Brien", "say \"hi\" o'clock", "a]b", ".*", "x' or '1'='1"}) {
        const std::string xpath =
            "capabilities/media-size-pick/media-size[@name=" + outside::xpathLiteral(name) + "]";
        auto nodes = product->nodesForXPath(xpath);
        ASSERT_TRUE(nodes) << xpath;
        // If "x' or '1'='1" broke out of its literal, the condition would hold for all sizes and
        // the list would have more than one name.
        EXPECT_EQ(namesOf(nodes), std::vector<std::string>{name}) << xpath;
    }
    // Names that exist nowhere select nothing, however they are spelled.
    for (const char* name : {"' or '1'='1", "*", "Plain']|//*['", "]"}) {
        auto nodes = product->nodesForXPath("capabilities/media-size-pick/media-size[@name=" +
                                            outside::xpathLiteral(name) + "]");
        ASSERT_TRUE(nodes);
        EXPECT_TRUE(nodes->empty()) << name;
    }
}

TEST(XPathQuoting, HostileWordsInPrintModePatternsMatchOnlyTheirMode) {
    auto product = loadProduct("hostile.xml", "Hostile");
    ASSERT_TRUE(product);
    struct Case {
        // The attribute holds several words, such as "c+d (x)" on the fast mode, so both "c+d" and
        // "(x)" find that mode. As a raw pattern ".*" would match all modes; here it must find
        // none.
        const char* media;
        std::vector<std::string> qualities;
    } cases[] = {
        {"a]b", {"draft"}}, {"O'Brien", {"draft"}}, {".*", {}}, {"Photo.Paper", {"best"}},
        {"c+d", {"fast"}},  {"Plain", {"normal"}},  {"(x)", {"fast"}},
    };
    for (const auto& c : cases) {
        const std::string xpath = "job/print-modes/print-mode[qz-matches(@media-type," +
                                  outside::wholeWordPatternLiteral(c.media) + ")]";
        auto nodes = product->nodesForXPath(xpath);
        ASSERT_TRUE(nodes) << xpath;
        std::vector<std::string> qualities;
        // Dereferenced without a check, so each mode matched here needs a quality attribute.
        for (const auto& n : *nodes) qualities.push_back(*n->asElement()->valueOfAttributeForLocalName("quality"));
        EXPECT_EQ(qualities, c.qualities) << c.media;
    }
}

TEST(XPathQuoting, BoundVariablesAreNeverParsed) {
    auto product = loadProduct("hostile.xml", "Hostile");
    ASSERT_TRUE(product);
    // The value is bound to the variable and is not part of the query text, so it needs no quoting
    // helper.
    auto nodes = product->nodesForXPath("capabilities/media-size-pick/media-size[@name=$n]",
                                        ATLXPathVariables{{"n", "x' or '1'='1"}});
    EXPECT_EQ(namesOf(nodes), std::vector<std::string>{"x' or '1'='1"});
    platform::Error error;
    // A variable without a value fails the query instead of passing for an empty string.
    EXPECT_FALSE(product->nodesForXPath("capabilities/media-size-pick/media-size[@name=$unbound]", &error));
}

TEST(NodeCache, EvaluatesEachQueryOncePerNodeIncludingEmptyAndFailedOnes) {
    auto product = loadProduct("hostile.xml", "Hostile");
    ASSERT_TRUE(product);
    // Read first, so that evaluations made before this point do not count.
    const auto start = product->xpathEvaluationCount();
    // One query with matches, one that finds nothing and one that does not parse.
    const char* queries[] = {"capabilities/media-size-pick/media-size", "no/such/path", "invalid[[["};
    // Nine calls may add only three evaluations. If only the successful answer were remembered,
    // the count would be 1 + 3 + 3 = 7.
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(product->cachedNodesForXPath(queries[0]));
        // The cached form gives no list for an empty result, where the plain form gives an empty
        // one.
        EXPECT_FALSE(product->cachedNodesForXPath(queries[1]));
        EXPECT_FALSE(product->cachedNodesForXPath(queries[2]));
    }
    EXPECT_EQ(product->xpathEvaluationCount() - start, 3u);

    // The single-node form answers the last match and shares the cache.
    auto last = product->cachedNodeForXPath(queries[0]);
    ASSERT_TRUE(last);
    // The fixture must keep this size last in the document, because the single-node form picks by
    // position.
    EXPECT_EQ(last->alternativeName(), "x' or '1'='1");
    EXPECT_EQ(product->xpathEvaluationCount() - start, 3u);

    // Another node has a cache of its own.
    auto pick = product->cachedNodeForXPath("capabilities/media-size-pick");
    ASSERT_TRUE(pick);
    // The count belongs to the node, so the queries made on the product do not show up in it.
    const auto pickStart = pick->xpathEvaluationCount();
    pick->cachedNodesForXPath("media-size");
    pick->cachedNodesForXPath("media-size");
    EXPECT_EQ(pick->xpathEvaluationCount() - pickStart, 1u);
}

TEST(NodeCache, SameDocumentNodeIsTheSameObjectWhileHeld) {
    auto product = loadProduct("hostile.xml", "Hostile");
    ASSERT_TRUE(product);
    auto a = product->nodesForXPath("capabilities/media-size-pick");
    auto b = product->nodesForXPath("capabilities/media-size-pick/media-size/..");
    // The second query climbs back from several sizes to their common parent, which a node set
    // holds only once.
    ASSERT_TRUE(a && b && a->size() == 1 && b->size() == 1);
    // Compares objects, not contents. The cache belongs to the node object, so a second object for
    // the same element would not share its answers.
    EXPECT_EQ(a->front().get(), b->front().get());
}

TEST(NodeValues, CommandTemplatesDecodeHexAndKeepMarkersLiteral) {
    auto product = loadProduct("hostile.xml", "Hostile");
    ASSERT_TRUE(product);
    auto data = [&](const char* name) {
        auto n = product->cachedNodeForXPath(std::string("job/rendering/group/command[@name=") +
                                             outside::xpathLiteral(name) + "]");
        return n ? n->dataValue() : platform::Data{0xFF};
    };
    const std::string plain = "AB$%1%$";
    EXPECT_EQ(data("plain"), platform::Data(plain.begin(), plain.end()));
    // The zero byte in the middle shows that the data keeps its length rather than ending there.
    // The marker "$%1%$" stays as five characters between decoded bytes.
    const platform::Data hex{0x1B, 0x45, 0x00, '$', '%', '1', '%', '$', 0x0D, 0x0A};
    EXPECT_EQ(data("hex"), hex);
    // Broken hex gives no data at all, not the part decoded up to the mistake.
    EXPECT_TRUE(data("badhex").empty());
    EXPECT_TRUE(data("nonhex").empty());
}

TEST(NodeValues, TypedValuesAttributesAndNames) {
    auto product = loadProduct("hostile.xml", "Hostile");
    ASSERT_TRUE(product);
    EXPECT_EQ(product->alternativeName(), "Hostile");
    auto mode = product->cachedNodeForXPath("job/print-modes/print-mode[@quality='fast']");
    ASSERT_TRUE(mode);
    auto element = mode->asElement();
    ASSERT_TRUE(element);
    EXPECT_EQ(element->valueOfAttributeForLocalName("media-type"), "c+d (x)");
    // An absent attribute is distinct from one with an empty value.
    EXPECT_EQ(element->valueOfAttributeForLocalName("missing"), std::nullopt);
    auto attr = product->cachedNodeForXPath("job/print-modes/print-mode[@quality='fast']/@media-type");
    ASSERT_TRUE(attr);
    EXPECT_EQ(attr->kind(), ATLXMLNode::Kind::Attribute);
    EXPECT_EQ(attr->stringValue(), "c+d (x)");
    // For an attribute node the alternative name is simply its value.
    EXPECT_EQ(attr->alternativeName(), "c+d (x)");
    platform::Dictionary d = mode->dictionaryRepresentation();
    EXPECT_EQ(d["quality"], platform::Value("fast"));
}

TEST(ATLXMLManager, RefusesEntitiesExternalDTDsAndMalformedDocuments) {
    struct Case {
        const char* file;
        // Code 3 is shared by the entity and truncated files, and 4 is for a wrong root element,
        // so a caller can tell these two kinds of refusal apart.
        long long code;
    } cases[] = {{"entities.xml", 3}, {"external-entity.xml", 3}, {"truncated.xml", 3}, {"wrong-root.xml", 4}};
    for (const auto& c : cases) {
        platform::Error error;
        EXPECT_FALSE(ATLXMLManager::managerWithContentsOfURL(dataFile(c.file), "linux", &error)) << c.file;
        EXPECT_EQ(error.domain(), kATLXMLManagerErrorDomain) << c.file;
        EXPECT_EQ(error.code(), c.code) << c.file << ": " << error.localizedDescription();
    }
    // An external DTD is neither fetched nor required.
    auto manager = ATLXMLManager::managerWithContentsOfURL(dataFile("external-dtd.xml"), "linux");
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->infoForProductName("RemoteDTD"));
}

TEST(ATLXMLManager, AcceptsOnlyLocalURLs) {
    const std::string path = dataFile("hostile.xml");
    // The path is absolute, so this URL has three slashes and an empty host. The name "localhost"
    // is accepted in its place.
    EXPECT_TRUE(ATLXMLManager::managerWithContentsOfURL("file://" + path, "linux"));
    EXPECT_TRUE(ATLXMLManager::managerWithContentsOfURL("file://localhost" + path, "linux"));
    // Refused in turn: another scheme, a relative path, a foreign host, an empty string and a
    // percent sign without two hex digits.
    for (std::string url : {std::string("http://127.0.0.1/") + path, std::string("file:relative"),
                            std::string("file://host/x"), std::string(""), std::string("file://%zz")}) {
        platform::Error error;
        EXPECT_FALSE(ATLXMLManager::managerWithContentsOfURL(url, "linux", &error)) << url;
    }
}

TEST(ATLXMLManager, LoadsFoldersAndFindsProductsByNameOnly) {
    platform::Error error;
    auto manager = ATLXMLManager::managerWithContentsOfURL(std::string(ORVANE_SOURCE_DIR) + "/data/printer-info",
                                                           "linux-x86_64", &error);
    ASSERT_TRUE(manager) << error.localizedDescription();
    EXPECT_EQ(manager->platform(), "linux-x86_64");
    EXPECT_EQ(manager->productNames(), std::vector<std::string>{"QX90"});  // variants/ is not read
    EXPECT_TRUE(manager->infoForProductName("QX90"));
    // A name must match whole and in its exact case: the prefix "QX9" and the lower-case "qx90"
    // both miss, and the quoted one must not turn into a condition that holds for "QX90".
    for (const char* name : {"QX9", "qx90", "QX90' or '1'='1", ""}) {
        platform::Error e;
        EXPECT_FALSE(manager->infoForProductName(name, &e)) << name;
        EXPECT_EQ(e.code(), 5);
    }
}

TEST(ATLXMLManager, LoadsTheVariantFixtures) {
    platform::Error error;
    auto manager = ATLXMLManager::managerWithContentsOfURL(
        "file://" + std::string(ORVANE_SOURCE_DIR) + "/data/printer-info/variants", "linux", &error);
    ASSERT_TRUE(manager) << error.localizedDescription();
    // The comparison covers the order of the names as well as the names.
    EXPECT_EQ(manager->productNames(), (std::vector<std::string>{"QX90-Branches", "QX90-Defaults"}));
    auto branches = manager->infoForProductName("QX90-Branches");
    ASSERT_TRUE(branches);
    // Two modes match normal quality on matte; the later one is the last node.
    auto mode = branches->cachedNodeForXPath("job/print-modes/print-mode[qz-matches(@quality," +
                                             outside::wholeWordPatternLiteral("normal") + ")]");
    ASSERT_TRUE(mode);
    // Moving the matching modes around in the fixture would change this answer, since the choice
    // rests on document order alone.
    EXPECT_EQ(mode->asElement()->valueOfAttributeForLocalName("color-format"), "XRGB32_K1");
    auto defaults = manager->infoForProductName("QX90-Defaults");
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->cachedNodeForXPath("product/features"));
}

}  // namespace
