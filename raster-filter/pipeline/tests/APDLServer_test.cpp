// Template marker expansion and the value formatters of the command servers.
#include "raster-filter/pipeline/APDLServer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// Checks how command templates are filled and how values become bytes. A template holds markers of
// the form $%n%$, where n counts arguments from 1; expansion copies other bytes as they are and
// puts the argument in place of the marker. The formatters produce such arguments, as decimal text
// or as a single raw byte. Two small helpers convert between strings and data, and the outcome
// null is shown as a text of its own.
platform::Data bytes(const std::string& s) { return platform::Data(s.begin(), s.end()); }
std::string text(const ACommandData& d) { return d ? std::string(d->begin(), d->end()) : std::string("<null>"); }

TEST(APDLServerTemplate, ExpandsMarkersInAnyOrderAndLeavesOtherBytes) {
    struct Case {
        const char* templ;
        std::vector<ACommandData> args;
        const char* expected;
    } cases[] = {
        {"A$%2%$B$%1%$C", {bytes("x"), bytes("yy")}, "AyyBxC"},
        {"$%1%$$%1%$", {bytes("ab")}, "abab"},
        {"no markers", {}, "no markers"},
        {"$%1a%$-$%1%$", {bytes("Q")}, "$%1a%$-Q"},          // not a marker, the next one is
        {"open $%1 only", {bytes("Q")}, "open $%1 only"},     // no closing marker: unchanged
        {"[$%1%$]", {bytes("$%1%$")}, "[$%1%$]"},             // inserted bytes are not scanned
        {"[$%1%$][$%2%$]", {std::nullopt, bytes("z")}, "[][z]"},  // a null argument is empty
        {"$%%$", {bytes("x")}, "<null>"},                     // empty digits count as 0
        {"$%0%$", {bytes("x")}, "<null>"},
        {"$%3%$", {bytes("x"), bytes("y")}, "<null>"},
        {"$%99999999999999999999999999%$", {bytes("x")}, "<null>"},  // saturates, never wraps
        {"$%18446744073709551617%$", {bytes("x")}, "<null>"},
    };
    // A number outside the arguments makes the whole result null, not just that marker. The last
    // case is 2^64 + 1, which would select argument 1 if it wrapped.
    for (const Case& c : cases) {
        EXPECT_EQ(text(APDLServer::expandTemplate(bytes(c.templ), c.args)), c.expected) << c.templ;
    }
}

TEST(APDLServerTemplate, BinaryArgumentsKeepEveryByte) {
    // 0x24 and 0x25 are the characters that open a marker, and the zero byte would end a C string;
    // all must come through unchanged.
    platform::Data arg{0x00, 0x24, 0x25, 0xFF};
    ACommandData out = APDLServer::expandTemplate(bytes("<$%1%$>"), {arg});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (platform::Data{'<', 0x00, 0x24, 0x25, 0xFF, '>'}));
}

TEST(APDLServerFormatters, WriteCLocaleTextAndSingleBytes) {
    // A locale with a decimal comma must not leak into printer commands.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(text(APDLServer::dataWithDouble(600.5)), "600.5");
    // Doubles are written with ten significant digits, without trailing zeros.
    EXPECT_EQ(text(APDLServer::dataWithDouble(1.0 / 3)), "0.3333333333");
    // The locale belongs to the whole process, so it is put back before other tests run.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text(APDLServer::dataWithInt(-12)), "-12");
    EXPECT_EQ(text(APDLServer::dataWithUnsignedInt(4294967295u)), "4294967295");
    EXPECT_EQ(text(APDLServer::dataWithLong(-9000000000LL)), "-9000000000");
    EXPECT_EQ(text(APDLServer::dataWithUnsignedLong(18446744073709551615ULL)), "18446744073709551615");
    // Just the low byte is kept, without clamping: 0x1234 becomes 0x34 and -1 becomes 0xFF.
    EXPECT_EQ(APDLServer::dataWithByte(0x1234), platform::Data{0x34});
    EXPECT_EQ(APDLServer::dataWithByte(-1), platform::Data{0xFF});
    EXPECT_EQ(text(APDLServer::dataWithCString("abc")), "abc");
    EXPECT_EQ(text(APDLServer::dataWithObject(platform::Value("s"))), "s");
    EXPECT_EQ(APDLServer::dataWithObject(platform::Value(platform::Data{1, 2})), (platform::Data{1, 2}));
    // Text and data can be converted; a number gives null and must go through a numeric formatter.
    EXPECT_FALSE(APDLServer::dataWithObject(platform::Value(3)));
}

}  // namespace
