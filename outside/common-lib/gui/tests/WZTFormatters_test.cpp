// labels: gui
// The text and postal-code validators, by tables of inputs.
#include <gtest/gtest.h>

#include "common-lib/WZTTextFormatter.h"
#include "common-lib/WZTZIPCodeFormatter.h"

namespace {
using State = QValidator::State;

// The text is taken by value and the position is a local variable, because validate receives both
// by reference and may change them. The cursor is put at the end, as after typing.
State check(const QValidator& v, QString text) {
    int pos = int(text.size());
    return v.validate(text, pos);
}
}  // namespace

TEST(WZTTextFormatter, LengthAndCharacters) {
    // The first argument is the greatest length and the second the set of allowed characters. In
    // the next formatter 0 and an empty set mean no limit on either.
    const WZTTextFormatter digits(4, "0123456789");
    const WZTTextFormatter any(0, {});
    struct Case {
        const WZTTextFormatter* formatter;
        const char* text;
        State expected;
    };
    const Case cases[] = {
        {&digits, "", State::Acceptable},       {&digits, "1234", State::Acceptable},
        {&digits, "12345", State::Invalid},     {&digits, "12a4", State::Invalid},
        {&digits, "1 2", State::Invalid},       {&any, "anything at all, of any length", State::Acceptable},
    };
    for (const Case& c : cases) EXPECT_EQ(check(*c.formatter, c.text), c.expected) << c.text;

    // The letters go first, which leaves "12345", and then the text is cut to four characters.
    // Cutting first would keep "1a2b" and end with "12".
    QString text = "1a2b3c4d5";
    digits.fixup(text);
    EXPECT_EQ(text, "1234");
}

TEST(WZTZIPCodeFormatter, PatternsPerCountry) {
    struct Case {
        const char* country;
        const char* code;
        State expected;
    };
    // Intermediate marks a code that more typing can still complete, such as "1234" or "12345-",
    // while "1234a" can no longer become valid. The country is matched without regard to case.
    // Without a pattern of its own, "ZZ" still accepts letters, digits, spaces and hyphens but no
    // semicolon.
    const Case cases[] = {
        {"US", "12345", State::Acceptable},      {"US", "12345-6789", State::Acceptable},
        {"US", "1234", State::Intermediate},     {"US", "12345-", State::Intermediate},
        {"US", "1234a", State::Invalid},         {"us", "12345", State::Acceptable},
        {"DE", "10115", State::Acceptable},      {"DE", "101155", State::Invalid},
        {"GB", "SW1A 1AA", State::Acceptable},   {"CA", "K1A 0B1", State::Acceptable},
        {"JP", "100-0001", State::Acceptable},   {"NL", "1012 AB", State::Acceptable},
        {"ZZ", "AB-12 3", State::Acceptable},    {"ZZ", "12;34", State::Invalid},
        {"", "", State::Acceptable},             {"US", "12345678901234567", State::Invalid},
    };
    for (const Case& c : cases) {
        const WZTZIPCodeFormatter formatter(c.country);
        EXPECT_EQ(check(formatter, c.code), c.expected) << c.country << " " << c.code;
    }
    EXPECT_TRUE(WZTZIPCodeFormatter("FR").hasPattern());
    // An unknown country is still usable, as the "ZZ" rows show; hasPattern tells only whether the
    // country has rules of its own.
    EXPECT_FALSE(WZTZIPCodeFormatter("ZZ").hasPattern());
}
