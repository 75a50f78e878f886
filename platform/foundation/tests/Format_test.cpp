// %@ text formatting and number parsing in the C locale.
#include "platform/foundation/Format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>

using platform::Dictionary;
using platform::Value;

// Checks printf-style formatting of Value arguments and the parsing of numbers, mostly through
// tables of input and expected result. Arguments are used from left to right; a conversion without
// an argument yields nothing, so "missing %@ %d." becomes "missing  .", while an unknown
// conversion or a lone trailing % is kept as written. Dictionaries print with their keys sorted,
// and an empty Value prints as "(null)". The locale test switches the calling thread to a decimal
// comma and has to switch it back for the tests after it.
TEST(FormatTest, PercentAtAndPrintfConversionsFormatInOrder) {
    struct Case {
        const char* format;
        std::vector<Value> args;
        const char* expected;
    } cases[] = {
        {"KPW_%@.log", {Value("agent")}, "KPW_agent.log"},
        {"%d of %lu", {Value(3), Value(10)}, "3 of 10"},
        {"%@ and %@", {Value(5), Value(2.5)}, "5 and 2.5"},
        {"%05.1f|%-4d|%x|%X", {Value(3.14159), Value(7), Value(255), Value(255)}, "003.1|7   |ff|FF"},
        {"100%%", {}, "100%"},
        {"%@", {Value(Dictionary{{"b", Value(1)}, {"a", Value(2)}})}, "{\"a\":2,\"b\":1}"},
        {"%s-%c", {Value("str"), Value(65)}, "str-A"},
        {"missing %@ %d.", {}, "missing  ."},
        {"trailing %", {}, "trailing %"},
        {"unknown %y", {Value(1)}, "unknown %y"},
        {"%lld", {Value(-9223372036854775807LL - 1)}, "-9223372036854775808"},
        {"%@", {Value()}, "(null)"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::formatText(c.format, c.args), c.expected) << c.format;
}

TEST(FormatTest, NumbersUseTheCLocaleWhateverTheProcessLocale) {
    // newlocale returns null when the locale is not installed, so a second one is tried before the
    // test is skipped. Both write 1.5 as "1,5".
    locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (!german) german = newlocale(LC_NUMERIC_MASK, "fr_FR.UTF-8", static_cast<locale_t>(nullptr));
    if (!german) GTEST_SKIP() << "no locale with a decimal comma installed";
    // Affects only the calling thread and returns the locale to put back later.
    locale_t previous = uselocale(german);
    EXPECT_EQ(platform::formatC("%.2f", 1.5), "1.50");
    EXPECT_EQ(platform::formatText("%@ %g", {Value(0.25), Value(1.5)}), "0.25 1.5");
    double d = 0;
    EXPECT_TRUE(platform::parseDouble("2.5", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_FALSE(platform::parseDouble("2,5", d));
    // Must come before freelocale, because a locale still in use by a thread may not be freed.
    uselocale(previous);
    freelocale(german);
}

TEST(FormatTest, ParsingAcceptsOnlyWholeNumbers) {
    struct Case {
        const char* text;
        bool isInt;
        long long intValue;
        bool isDouble;
        double doubleValue;
    } cases[] = {
        {"42", true, 42, true, 42},
        {"-7", true, -7, true, -7},
        {"2.5", false, 0, true, 2.5},
        {"1e3", false, 0, true, 1000},
        {"12abc", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"9223372036854775808", false, 0, true, 9223372036854775808.0},
        {"1e999", false, 0, false, 0},
    };
    // 9223372036854775808 is one more than long long can hold, so it fails as an integer but
    // parses as a double; 1e999 is too large even for a double and is refused.
    for (const Case& c : cases) {
        long long i = 0;
        double d = 0;
        EXPECT_EQ(platform::parseInt64(c.text, i), c.isInt) << c.text;
        if (c.isInt) {
            EXPECT_EQ(i, c.intValue) << c.text;
        }
        EXPECT_EQ(platform::parseDouble(c.text, d), c.isDouble) << c.text;
        if (c.isDouble) {
            EXPECT_EQ(d, c.doubleValue) << c.text;
        }
    }
}
