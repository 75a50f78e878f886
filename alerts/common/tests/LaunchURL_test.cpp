// The launch URLs and queries the alert programs read from the session bus.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerts-common/KVRNSURLExtensions.h"

namespace {

// One input and its expected reading; action and query count only when accepted is true.
struct URLCase {
    const char* url;
    bool accepted;
    const char* action;
    std::optional<std::string> query;
};

// The refused inputs each fail at a different step or spelling: three slashes leave an empty host,
// "%zz" fails when the path is decoded, "\xff" fails the UTF-8 check and "[::1" has no closing
// bracket.
TEST(LaunchURL, ReadsSchemeHostAndTrimmedAction) {
    const URLCase cases[] = {
        {"vyevent://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=E1", true,
         "com.orvane.devicemonitor.action.alert.popup", "event-id=E1"},
        {"vyevent://localhost/com.orvane.devicemonitor.action.alert.popup/?event-id=E1", true,
         "com.orvane.devicemonitor.action.alert.popup", "event-id=E1"},
        {"vyevent://h//com.orvane.devicemonitor.action.alert.snooze//", true,
         "com.orvane.devicemonitor.action.alert.snooze", std::nullopt},
        {"vyevent://h:99/a?", true, "a", ""},
        {"vyevent://h/a?x=1#frag", true, "a", "x=1"},
        {"vyevent://h", true, "", std::nullopt},
        {"VYEVENT://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=E1", false, "", std::nullopt},
        {"Vyevent://localhost/a", false, "", std::nullopt},
        {"vyevent:///com.orvane.devicemonitor.action.alert.popup?event-id=E1", false, "", std::nullopt},
        {"vyevent:/localhost/a", false, "", std::nullopt},
        {"vyevent:localhost/a", false, "", std::nullopt},
        {"qx90utility://launch?uri=x", false, "", std::nullopt},
        {"vyevent://local host/a", false, "", std::nullopt},
        {"vyevent://h/a\nb", false, "", std::nullopt},
        {"vyevent://h/%zz", false, "", std::nullopt},
        {"vyevent://h/\xff", false, "", std::nullopt},
        {"vyevent://[::1/a", false, "", std::nullopt},
        {"", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the failing input, since the cases share the same assertions.
        SCOPED_TRACE(c.url);
        auto url = QzAlertsReadLaunchURL(c.url);
        ASSERT_EQ(url.has_value(), c.accepted);
        // Refused inputs have nothing more to compare.
        if (!url) continue;
        EXPECT_FALSE(url->host.empty());
        EXPECT_EQ(url->action, c.action);
        EXPECT_EQ(url->query, c.query);
    }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Collects the pairs in scan order with duplicates kept, which the map of
// com_orvane_ch_queryParameters would hide. It never sets the stop flag, so the scan ends by its
// own rules alone.
Pairs enumerate(const std::optional<std::string>& query) {
    Pairs seen;
    com_orvane_ch_enumerateQueryParametersUsingBlock(
        query, [&](const std::string& k, const std::string& v, bool&) { seen.emplace_back(k, v); });
    return seen;
}

// Many cases hold a good pair behind the odd one, to show whether the scan goes on or ends. In
// "a&b=1" the key without "=" is passed over and "b" is still seen; in "a=&b=2" the empty value is
// reported but "b" is never reached. "a=b=c" shows that a value ends only at "&".
TEST(LaunchURL, QueryScannerFollowsTheScanRules) {
    const std::pair<const char*, Pairs> cases[] = {
        {"a&b=1", {{"b", "1"}}},
        {"a=1&b", {{"a", "1"}}},
        {"=1&b=2", {}},
        {"a=&b=2", {{"a", ""}}},
        {"a=%41%42", {{"a", "AB"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"event-id=E1&force=1", {{"event-id", "E1"}, {"force", "1"}}},
        {"serial-number=SN%20X", {{"serial-number", "SN X"}}},
        {"a=1&&b=2", {{"a", "1"}}},
        {"a=%zz&b=2", {}},               // a bad escape drops the pair and ends the scan
        {"a=%4&b=2", {}},
        {"a=%C3&b=2", {}},               // not UTF-8
        {"a=1&%zz=2&c=3", {{"a", "1"}, {"c", "3"}}},  // a bad key drops its pair only
        {"%41=x", {{"A", "x"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {" a = 1 ", {{"a ", "1 "}}},     // white space is skipped before each token only
        {"a=+", {{"a", "+"}}},
        {"", {}},
        {"&", {}},
        {"=", {}},
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        EXPECT_EQ(enumerate(std::string(query)), expected);
    }
    // No query at all must not call the block either.
    EXPECT_TRUE(enumerate(std::nullopt).empty());
}

TEST(LaunchURL, StopFlagEndsTheEnumeration) {
    Pairs seen;
    com_orvane_ch_enumerateQueryParametersUsingBlock(std::string("a=1&b=2&c=3"),
                                                     [&](const std::string& k, const std::string& v, bool& stop) {
                                                         seen.emplace_back(k, v);
                                                         // Set during the call for "b", so that pair is still
                                                         // recorded and "c" is not.
                                                         stop = k == "b";
                                                     });
    EXPECT_EQ(seen, (Pairs{{"a", "1"}, {"b", "2"}}));
}

// No query gives no map, while an empty query gives an empty map; callers can tell the two apart.
// For "a=1&a=2&b=3" the block writes "a" twice and the second value stays.
TEST(LaunchURL, QueryParametersKeepTheLaterDuplicate) {
    EXPECT_FALSE(com_orvane_ch_queryParameters(std::nullopt));
    auto empty = com_orvane_ch_queryParameters(std::string());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto p = com_orvane_ch_queryParameters(std::string("a=1&a=2&b=3"));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
    auto missing = com_orvane_ch_queryParameters(std::string("serial-number=S"));
    ASSERT_TRUE(missing);
    // A parameter that is not in the query has no entry, not an empty one.
    EXPECT_EQ(missing->count("event-id"), 0u);
}

// Covers each stage of the reader: "000" runs out after the zeros, "0009" reaches the 9, "\t y"
// needs the white space skipped, and "-5" is true because the sign does not matter. "no" and
// "false" are false only because their first letter is not in the accepted set.
TEST(LaunchURL, ForceReadsAsTheUsualBoolean) {
    const std::pair<const char*, bool> cases[] = {
        {"0", false},   {"no", false}, {"NO", false}, {"", false},   {"false", false}, {"-0", false},
        {"000", false}, {"x1", false}, {"+", false},  {"1", true},   {"YES", true},    {"yes", true},
        {"true", true}, {"T", true},   {" +01", true}, {"9", true},  {"-5", true},     {"\t y", true},
        {"0009", true}, {"+-1", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(QzAlertsBoolValue(text), expected);
    }
}

TEST(LaunchURL, LongInputIsReadWithoutTrouble) {
    std::string query;
    // Distinct keys k0 to k19999, so the map size shows that no pair was lost. The last "&" is
    // stepped over with its value and leaves the scanner at the end, adding no pair.
    for (int i = 0; i < 20000; ++i) query += "k" + std::to_string(i) + "=%41&";
    auto p = com_orvane_ch_queryParameters(query);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 20000u);
    // The action is a single letter between two runs of 100000 slashes, so trimming has to work
    // through both.
    std::string url = "vyevent://h/" + std::string(100000, '/') + "a" + std::string(100000, '/');
    auto read = QzAlertsReadLaunchURL(url);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->action, "a");
}

}  // namespace
