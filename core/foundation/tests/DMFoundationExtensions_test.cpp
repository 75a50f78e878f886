// Dictionary pattern match, error mapping, data-store paths, XML, URLs, arrays,
// object cache, country codes, colours and locale strings.
#include <libxml/tree.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/foundation/ADMCoreUtilities.h"
#include "core/foundation/ADMCountryCodes.h"
#include "core/foundation/ADMObjectCache.h"
#include "core/foundation/DMArrayExtension.h"
#include "core/foundation/DMDataStoreStringExtension.h"
#include "core/foundation/DMDictionaryExtension.h"
#include "core/foundation/DMErrorExtension.h"
#include "core/foundation/DMURLExtension.h"
#include "core/foundation/DMXMLExtension.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The relation is one-way. What the pattern names must be found in the receiver, while further
// receiver entries do no harm. An empty pattern therefore matches even an empty receiver.
TEST(DMDictionaryExtension, PatternMatch) {
    struct Row {
        const char* what;
        Dictionary receiver;
        Dictionary pattern;
        bool matches;
    };
    // Values of different shapes are compared by containment. The scalar "IP" matches the array
    // USB, IP because it is one of its elements, while the pattern array IP, Bluetooth fails
    // because Bluetooth is absent; order plays no part. The same rule holds one level down, where
    // y = "q" is found in the nested array p, q. A scalar pattern a = 1 is also met by a
    // dictionary under "a" that itself holds a = 1. The integer 1 and the real 1.0 are equal, but
    // the string "1" and the number 1 are not.
    const Row rows[] = {
        {"scalar differs", {{"DMServiceConnectionType", "USB"}}, {{"DMServiceConnectionType", "IP"}}, false},
        {"scalar equal", {{"DMServiceConnectionType", "USB"}}, {{"DMServiceConnectionType", "USB"}}, true},
        {"element of array", {{"DMServiceConnectionType", Array{"USB", "IP"}}}, {{"DMServiceConnectionType", "IP"}}, true},
        {"array not all present", {{"DMServiceConnectionType", Array{"USB", "IP"}}},
         {{"DMServiceConnectionType", Array{"IP", "Bluetooth"}}}, false},
        {"array subset", {{"k", Array{"a", "b", "c"}}}, {{"k", Array{"c", "a"}}}, true},
        {"empty pattern array", {{"k", Array{"a"}}}, {{"k", Array{}}}, true},
        {"dictionary against scalar", {{"a", Dictionary{{"a", 1}}}}, {{"a", 1}}, true},
        {"dictionary against dictionary", {{"d", Dictionary{{"x", 1}, {"y", Array{"p", "q"}}}}},
         {{"d", Dictionary{{"y", "q"}}}}, true},
        {"nested mismatch", {{"d", Dictionary{{"x", 1}}}}, {{"d", Dictionary{{"x", 2}}}}, false},
        {"missing key", {{"a", 1}}, {{"b", 1}}, false},
        {"empty pattern", {{"a", 1}}, {}, true},
        {"empty both", {}, {}, true},
        {"number equals real", {{"n", 1}}, {{"n", 1.0}}, true},
        {"string never equals number", {{"n", "1"}}, {{"n", 1}}, false},
    };
    // The label is streamed into the message because it tells a reader at once which row failed.
    // EXPECT lets the remaining rows run after a failure.
    for (const auto& r : rows) EXPECT_EQ(com_qz_kpw_containsObjectsFromDictionary(r.receiver, r.pattern), r.matches) << r.what;
}

TEST(DMDictionaryExtension, ModelInfoAlertMatch) {
    // The alert children hold strings, while the receiver mixes a string, a number and a boolean.
    // This match therefore compares as text, unlike the pattern match above, where "1" and 1
    // differ.
    const Dictionary receiver{{"Status", "paper out"}, {"Code", 12}, {"Extra", true}};
    // Letter case is ignored, so "PAPER OUT" fits "paper out", and the number 12 fits the string
    // "12". The receiver's Extra entry is not named here and does not stand in the way.
    const DMModelInfoAlertChildren match{{"Status", "PAPER OUT"}, {"Code", "12"}};
    const DMModelInfoAlertChildren differs{{"Status", "door open"}};
    const DMModelInfoAlertChildren missing{{"Tray", "1"}};
    // Four children against three receiver entries: More has no counterpart, so the three that
    // could fit do not save the match.
    const DMModelInfoAlertChildren tooMany{{"Status", "paper out"}, {"Code", "12"}, {"Extra", "1"}, {"More", "x"}};
    EXPECT_TRUE(com_qz_kpw_matchesModelInfoAlert(receiver, &match));
    EXPECT_FALSE(com_qz_kpw_matchesModelInfoAlert(receiver, &differs));
    EXPECT_FALSE(com_qz_kpw_matchesModelInfoAlert(receiver, &missing));
    EXPECT_FALSE(com_qz_kpw_matchesModelInfoAlert(receiver, &tooMany));
    // The cast picks the overload. The function also takes an XML element, as below, so a bare
    // nullptr would not say which pointer type is meant.
    EXPECT_FALSE(com_qz_kpw_matchesModelInfoAlert(receiver, static_cast<const DMModelInfoAlertChildren*>(nullptr)));

    // The same alert in its XML form: the name attribute of an item is the key and its text the
    // value. "Paper Out" again differs from the receiver in case alone.
    const std::string xml = R"(<alert><item name="Status">Paper Out</item><item name="Code">12</item></alert>)";
    auto doc = com_qz_kpw_DocumentWithXMLString(&xml);
    ASSERT_TRUE(doc);
    // The root element belongs to the document, so doc has to stay alive for the length of this
    // call.
    EXPECT_TRUE(com_qz_kpw_matchesModelInfoAlert(receiver, xmlDocGetRootElement(doc.get())));
}

TEST(DMErrorExtension, FunctionalErrorMapping) {
    platform::Error inner("Inner", 5);
    platform::Error sameDomain("Mine", 7);
    platform::Error unauthorised("HTTP", 401);
    platform::Error timedOut("HTTP", -1001);
    // With an underlying error of its own, this error shows which one is passed on. The result
    // must carry Inner 5, and wrapping the service error itself would give HTTP -1001 instead.
    timedOut.setUnderlying(inner);
    platform::Error cancelled("HTTP", -3008);
    platform::Error other("HTTP", 500);

    // The rows point to the errors declared above, which must outlive the table. A null service
    // stands for a call that had no service error.
    struct Row {
        const char* what;
        const platform::Error* service;
        long long code;
        const char* underlyingDomain;  // nullptr: none
        long long underlyingCode;
    };
    const Row rows[] = {
        {"401 becomes -3006", &unauthorised, -3006, "HTTP", 401},
        {"-1001 keeps itself, underlying of the service error", &timedOut, -1001, "Inner", 5},
        {"-3008 keeps itself without underlying", &cancelled, -3008, nullptr, 0},
        {"other keeps requested code", &other, -2002, "HTTP", 500},
        {"no service error", nullptr, -2002, nullptr, 0},
    };
    for (const auto& r : rows) {
        // No code is passed, so the -2002 expected in two of the rows is the default. The codes
        // 401, -1001 and -3008 override it: 401 turns into -3006 and the other two are kept.
        const auto e = com_qz_kpw_functionalErrorWithDomain(std::string("Mine"), r.service);
        EXPECT_EQ(e.domain(), "Mine") << r.what;
        EXPECT_EQ(e.code(), r.code) << r.what;
        if (r.underlyingDomain) {
            // ASSERT stops here if there is no underlying error, before the next two lines
            // dereference it.
            ASSERT_TRUE(e.underlying()) << r.what;
            EXPECT_EQ(e.underlying()->domain(), r.underlyingDomain) << r.what;
            EXPECT_EQ(e.underlying()->code(), r.underlyingCode) << r.what;
        } else {
            EXPECT_FALSE(e.underlying()) << r.what;
        }
    }
    // Same domain: the service error itself.
    const auto same = com_qz_kpw_functionalErrorWithDomain(std::string("Mine"), 1, &sameDomain, {{"x", 1}});
    // The service error already has the requested domain, so it is returned unwrapped. Its code 7
    // wins over the requested 1, and the x = 1 passed in is dropped, which the empty user
    // information shows.
    EXPECT_EQ(same.code(), 7);
    EXPECT_TRUE(same.userInfo().empty());
    // Default domain and user information.
    const auto generic = com_qz_kpw_functionalErrorWithDomain(std::nullopt, 9, nullptr, {{"k", "v"}});
    EXPECT_EQ(generic.domain(), kDMGenericErrorDomain);
    EXPECT_EQ(objectForKey(generic, "k"), Value("v"));
    // A key that is absent gives a null value, so callers can look up without checking first.
    EXPECT_TRUE(objectForKey(generic, "missing").isNull());
}

TEST(DMDataStoreStringExtension, Paths) {
    const std::string domain = com_qz_kpw_stringByConvertingToDataStoreDomainName("prefs");
    EXPECT_EQ(domain, "domain[@name=\"prefs\"]");
    EXPECT_EQ(com_qz_kpw_stringByConvertingToDataStoreItemPath("k"), "item[@key=\"k\"]");
    // The inner call adds "a" to the domain and the outer one adds "b c" to that result. Each call
    // contributes one "/" and one item, and the space in the key is kept as it is.
    const std::string path = com_qz_kpw_stringByAppendingDataStorePathComponent(
        com_qz_kpw_stringByAppendingDataStorePathComponent(domain, "a"), "b c");
    EXPECT_EQ(path, "domain[@name=\"prefs\"]/item[@key=\"a\"]/item[@key=\"b c\"]");
    EXPECT_EQ(com_qz_kpw_dataStoreDomainName(path), "prefs");
    // A path that starts with an item has no domain, and the answer is then no value, not an empty
    // name.
    EXPECT_FALSE(com_qz_kpw_dataStoreDomainName("item[@key=\"a\"]"));

    struct Row {
        const char* path;
        // The optional separates a path that cannot be parsed from one that gives keys. A path
        // with no keys counts as unparsable too, so no row expects an empty list.
        std::optional<std::vector<std::string>> keys;
    };
    // Parsing is about form alone: the empty key in the third row is returned as a key, although
    // com_qz_kpw_isValidDataStoreKey refuses it below. One malformed component spoils the whole
    // path, so no partial list comes back.
    const Row rows[] = {
        {"domain[@name=\"d\"]/item[@key=\"a\"]/item[@key=\"b\"]", std::vector<std::string>{"a", "b"}},
        {"item[@key=\"a\"]", std::vector<std::string>{"a"}},
        {"item[@key=\"\"]", std::vector<std::string>{""}},
        {"domain[@name=\"d\"]", std::nullopt},              // domain without the "/"
        {"domain[@name=\"d\"]/", std::nullopt},             // no keys
        {"domain[@name=\"d/item[@key=\"a\"]", std::nullopt},
        {"item[@key=\"a\"]item[@key=\"b\"]", std::nullopt}, // missing "/"
        {"item[@key=\"a\"", std::nullopt},
        {"item[@key=\"a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(com_qz_kpw_dataStoreKeyList(r.path), r.keys) << r.path;

    EXPECT_FALSE(com_qz_kpw_isValidDataStoreKey(""));
    EXPECT_TRUE(com_qz_kpw_isValidDataStoreKey("k"));
    // The limits are 1 and 100 characters, both included. This line and the next stand on either
    // side of the upper one.
    EXPECT_TRUE(com_qz_kpw_isValidDataStoreKey(std::string(100, 'x')));
    EXPECT_FALSE(com_qz_kpw_isValidDataStoreKey(std::string(101, 'x')));
}

TEST(DMXMLExtension, ParsesAndFindsElements) {
    const std::string xml =
        R"(<root xmlns:p="urn:p"><a>1</a><p:a>2</p:a><b/><a>3</a><!-- c --></root>)";
    platform::Error error;
    auto doc = com_qz_kpw_DocumentWithXMLString(&xml, &error);
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The search by name compares the name as written, prefix included. "p:a" finds the second
    // child, while a plain "a" finds the first and does not stop at the prefixed one.
    EXPECT_EQ(DMXMLStringValue(com_qz_kpw_elementForName(root, "p:a")), "2");
    EXPECT_EQ(DMXMLStringValue(com_qz_kpw_elementForName(root, "a")), "1");
    // The letter c occurs just inside an XML comment, which is not an element, so nothing is
    // found.
    EXPECT_EQ(com_qz_kpw_elementForName(root, "c"), nullptr);
    EXPECT_EQ(DMXMLStringValue(com_qz_kpw_elementForLocalName(root, "a", "urn:p")), "2");
    // There is a b element, but it is in no namespace. When a namespace is given, the local name
    // alone is not enough.
    EXPECT_EQ(com_qz_kpw_elementForLocalName(root, "b", "urn:p"), nullptr);
    // With no namespace given, the local name decides, so p:a is counted along with the two plain
    // a elements. The result is in document order: 1, 2, 3.
    const auto all = com_qz_kpw_elementsForLocalName(root, "a");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(DMXMLStringValue(all[2]), "3");
    EXPECT_TRUE(com_qz_kpw_elementsForLocalName(root, "zzz").empty());

    // The text holds "<" and "&", which are markup in XML. Reading back the same string proves
    // that they are escaped on the way in and not parsed.
    const std::string v1 = "x < y & z";
    const std::string name = "b";
    // An element b is already there and empty, so this covers setting the text of an existing
    // child. The call with "new" further down covers a name that has to be created.
    KPWSetStringValue(root, &v1, &name);
    EXPECT_EQ(DMXMLStringValue(com_qz_kpw_elementForLocalName(root, "b")), v1);
    const std::string added = "new";
    KPWSetStringValue(root, &v1, &added);
    EXPECT_EQ(DMXMLStringValue(com_qz_kpw_elementForLocalName(root, "new")), v1);
    KPWSetStringValue(root, nullptr, &name);  // nothing happens
    EXPECT_EQ(DMXMLStringValue(com_qz_kpw_elementForLocalName(root, "b")), v1);
}

TEST(DMXMLExtension, ErrorsAndRefusedEntities) {
    platform::Error error;
    // Null input is reported through the error as well as by the null result, with the generic
    // domain and code -1001.
    EXPECT_EQ(com_qz_kpw_DocumentWithData(nullptr, &error), nullptr);
    EXPECT_EQ(error.domain(), kDMGenericErrorDomain);
    EXPECT_EQ(error.code(), -1001);

    // The a element is never closed. The parser may still recover a tree from this, so a caller
    // that needs well-formed input has to look at the error and not just at the pointer.
    const std::string broken = "<root><a></root>";
    platform::Error brokenError;
    auto recovered = com_qz_kpw_DocumentWithXMLString(&broken, &brokenError);
    EXPECT_TRUE(brokenError);  // the error is reported even when recovery gave a document
    if (recovered) {
        EXPECT_TRUE(xmlDocGetRootElement(recovered.get()));
    }

    const std::string garbage = "not xml at all";
    platform::Error garbageError;
    // Here there is no element to recover, so the result is null and the error is set.
    EXPECT_EQ(com_qz_kpw_DocumentWithXMLString(&garbage, &garbageError), nullptr);
    EXPECT_TRUE(garbageError);

    // An external entity is neither fetched nor substituted.
    const std::string xxe = R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r>&x;</r>)";
    auto doc = com_qz_kpw_DocumentWithXMLString(&xxe);
    // Both outcomes are accepted, a refused document and one with the entity left out. If there is
    // a document, its text must not contain "root:", which is how that file usually begins on
    // Unix.
    if (doc) {
        EXPECT_EQ(DMXMLStringValue(xmlDocGetRootElement(doc.get())).find("root:"), std::string::npos);
    }
}

TEST(DMURLExtension, Builder) {
    const std::string scheme = "http";
    const std::string host = "printer.local";
    // The path is taken as a single component. Its slash becomes %2F and does not divide it, and
    // its space becomes %20.
    const std::string path = "status/page one";
    EXPECT_EQ(com_qz_kpw_URLWithScheme(&scheme, &host, &path), "http://printer.local/status%2Fpage%20one");
    const Dictionary empty;
    // Empty parameters give the same URL as none at all, without a trailing "?".
    EXPECT_EQ(com_qz_kpw_URLWithScheme(&scheme, &host, &path, &empty), "http://printer.local/status%2Fpage%20one");
    // Keys and values are both encoded. The "&" in "1&2" becomes %26, since left alone it would
    // start a new parameter.
    const Dictionary params{{"a b", "1&2"}, {"c", "d"}};
    EXPECT_EQ(com_qz_kpw_URLWithScheme(&scheme, &host, &path, &params),
              "http://printer.local/status%2Fpage%20one?a%20b=1%262&c=d");
    EXPECT_FALSE(com_qz_kpw_URLWithScheme(nullptr, &host, &path));
    EXPECT_FALSE(com_qz_kpw_URLWithScheme(&scheme, nullptr, &path));
    EXPECT_FALSE(com_qz_kpw_URLWithScheme(&scheme, &host, nullptr));
}

TEST(DMArrayExtension, ArrayWithObjectAndSortedInsert) {
    // A null value gives no array, any other single value is wrapped, and a value that is already
    // an array is returned without being nested in another.
    EXPECT_FALSE(com_qz_kpw_ArrayWithObject(Value()));
    EXPECT_EQ(com_qz_kpw_ArrayWithObject(Value("x")), (Array{"x"}));
    EXPECT_EQ(com_qz_kpw_ArrayWithObject(Value(Array{1, 2})), (Array{1, 2}));

    // Pairs (key, tag): equal keys keep their order and the new one goes after them.
    std::vector<std::pair<int, char>> a;
    // A three-way comparison of the keys alone. The tag is left out so that the final order shows
    // where equal keys were put.
    auto byKey = [](const auto& e, const auto& o) { return e.first > o.first ? 1 : (e.first < o.first ? -1 : 0); };
    for (auto item : {std::pair{2, 'a'}, std::pair{1, 'b'}, std::pair{2, 'c'}, std::pair{3, 'd'}, std::pair{0, 'e'}})
        com_qz_kpw_insertObject(a, item, byKey);
    // The array grows from 2a to 1b 2a, then 1b 2a 2c, then 3d goes to the end and 0e to the
    // front. Each insertion relies on the array being sorted already by the same comparison.
    const std::vector<std::pair<int, char>> want{{0, 'e'}, {1, 'b'}, {2, 'a'}, {2, 'c'}, {3, 'd'}};
    EXPECT_EQ(a, want);
}

TEST(ADMObjectCache, AgeRule) {
    auto cache = ADMObjectCache::objectCache();
    // The clock is read once and the entries are dated 2 seconds to either side of it. The limits
    // of 1 and 10 seconds leave enough room for the time the calls themselves take.
    const auto now = platform::Date::now();
    cache->cacheObjectWithDate(std::string("old"), "k", platform::Date{now.seconds - 2});
    // An entry that is too old for this limit is a miss but is not thrown out, because another
    // caller may accept a greater age.
    EXPECT_FALSE(cache->cachedObjectForKey("k", 1.0).has_value());
    ASSERT_TRUE(cache->cachedObjectForKey("k", 10.0).has_value());  // still stored
    cache->cacheObjectWithDate(std::string("future"), "f", platform::Date{now.seconds + 2});
    EXPECT_FALSE(cache->cachedObjectForKey("f", 1.0).has_value());  // distance counts both ways
    EXPECT_TRUE(cache->cachedObjectForKey("f", 10.0).has_value());
    // This replaces the old entry under "k" and dates it now, so the 1 second limit that failed
    // above is met.
    cache->cacheObject(std::string("fresh"), "k");
    // any_cast needs the exact stored type. That is why the values are stored as std::string and
    // not as plain literals, which would be held as const char*.
    EXPECT_EQ(std::any_cast<std::string>(cache->cachedObjectForKey("k", 1.0)), "fresh");
    cache->cacheObject(std::any(), "k");  // no object: the entry stays
    EXPECT_TRUE(cache->cachedObjectForKey("k", 1.0).has_value());
    cache->cacheObject(std::string("x"), "");  // missing key: nothing stored
    EXPECT_FALSE(cache->cachedObjectForKey("", 100).has_value());
    cache->removeObjectForKey("k");
    EXPECT_FALSE(cache->cachedObjectForKey("k", 100).has_value());
    cache->removeAllObjects();
    // "f" was still found before, and a limit of 100 seconds rules out its age as the reason for
    // the miss.
    EXPECT_FALSE(cache->cachedObjectForKey("f", 100).has_value());
}

TEST(ADMCountryCodes, Lookups) {
    struct Row {
        std::string name;
        std::string code;
    };
    // Case is ignored beyond ASCII too, as in "ÅLAND ISLANDS", and a long official name leads to
    // the same code as the short one. An unknown name gives the word "other" and not an empty
    // result.
    const Row rows[] = {
        {"Germany", "DE"}, {"united states", "US"}, {"ÅLAND ISLANDS", "AX"}, {"Côte d'Ivoire", "CI"},
        {"Federal Republic of Germany", "DE"}, {"Atlantis", "other"},
    };
    for (const auto& r : rows) EXPECT_EQ(ADMCountryCodes::countryAndRegionForName(&r.name), r.code) << r.name;
    const std::string de = "de";
    const auto name = ADMCountryCodes::nameForCountryAndRegion(&de);
    ASSERT_TRUE(name);
    // Going back through the name avoids fixing its exact text here. What counts is that the name
    // returned for "de" can be looked up again and gives the upper-case code.
    EXPECT_EQ(ADMCountryCodes::countryAndRegionForName(&*name), "DE");
    const std::string nowhere = "QQ";
    EXPECT_FALSE(ADMCountryCodes::nameForCountryAndRegion(&nowhere));
    const std::string alpha3 = "FRA";
    EXPECT_EQ(ADMCountryCodes::countryISOCodeForCode(&alpha3), "FR");
    const std::string unknown = "XYZ";
    EXPECT_EQ(ADMCountryCodes::countryISOCodeForCode(&unknown), "other");
    // A null name gives no value, which differs from an unknown one, where the result is "other".
    EXPECT_FALSE(ADMCountryCodes::countryAndRegionForName(nullptr));
    EXPECT_GT(ADMCountryCodes::nameToCountryAndRegionMap().size(), 240u);
}

TEST(ADMCoreUtilities, ColourNames) {
    struct Row {
        const char* name;
        const char* canonical;
    };
    // The name is cut at the first supply word that is found, and then case, spaces, hyphens and
    // digits go. "Cyan Toner Cartridge" is cut to "Cyan Toner" and the search ends there, so
    // "toner" stays in the result.
    const Row rows[] = {
        {"Photo Black Ink", "photoblack"}, {"Tri-color", "tricolor"}, {"Cyan Toner Cartridge", "cyantoner"}  /* " cartridge" is looked for before " toner" */,
        {"Black Ink Cartridge", "black"},  // " ink" is looked for first
        {"Magenta supply", "magenta"},     {"Yellow 2", "yellow"},   {"", ""},
    };
    for (const auto& r : rows) {
        const std::string n = r.name;
        EXPECT_EQ(ADMCoreUtilities::canonicalColorName(&n), r.canonical) << r.name;
    }
    EXPECT_FALSE(ADMCoreUtilities::canonicalColorName(nullptr));
    EXPECT_TRUE(ADMCoreUtilities::isScriptManagerSupported());
}

TEST(ADMCoreUtilities, SystemLocaleStringFromPreferredLanguage) {
    // These three take precedence over LANG. They are emptied first so that the settings of the
    // machine running the tests cannot decide the result.
    setenv("LANGUAGE", "", 1);
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    // The encoding suffix is dropped and the underscore becomes a hyphen. This call also fills the
    // cache that the last check depends on.
    EXPECT_EQ(ADMCoreUtilities::systemLocaleString(), "de-DE");
    // LANGUAGE would now win and lead to French, so an unchanged answer can come just from the
    // cache. The two calls have to fall within the same second.
    setenv("LANGUAGE", "fr_CA:en", 1);
    // Cached for a second.
    EXPECT_EQ(ADMCoreUtilities::systemLocaleString(), "de-DE");
}

}  // namespace
