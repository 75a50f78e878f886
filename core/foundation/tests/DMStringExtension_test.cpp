// String, data and date extensions, as tables of inputs and expected results.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/foundation/DMDataExtension.h"
#include "core/foundation/DMDateExtension.h"
#include "core/foundation/DMStringExtension.h"

using platform::Data;

namespace {

// The view carries its own length, so zero bytes inside a string survive, as the 00 FF 10 row
// further down needs.
Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

// Dates here are read in a fixed system time zone.
class FixedZone : public ::testing::Environment {
public:
    // The zone is written out as a POSIX rule, so no time zone database is needed: one hour ahead
    // of UTC, with summer time from the last Sunday of March to the last Sunday of October. The
    // December dates below are thus read at +1.
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // The C library takes over a changed TZ when tzset is called, so this has to follow
        // setenv.
        tzset();
    }
};
// The variable exists for its initialiser, which registers the environment before main starts the
// tests. The framework takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] auto* const kZone = ::testing::AddGlobalTestEnvironment(new FixedZone);

TEST(DMStringExtension, StrictBase64Decoding) {
    struct Row {
        const char* text;
        // Empty text decodes to empty data, which is a success. The optional keeps that apart from
        // a refusal.
        std::optional<std::string> bytes;
    };
    const Row rows[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QQ=", std::nullopt},        // a single pad sign after two characters
        {"QR==", std::nullopt},       // non-zero trailing bits
        {"QUI=", "AB"},
        {"QUJ=", std::nullopt},       // trailing bits of a three-character group
        {"QUJD", "ABC"},
        {"Q U J D", "ABC"},
        {" QUJD\n\tQUJD ", "ABCABC"},
        {"QQ= =", "A"},               // white space between the pad signs
        {"QQ==  ", "A"},
        {"QQ==QQ==", std::nullopt},   // data after the padding
        {"Q===", std::nullopt},
        {"=QQQ", std::nullopt},
        {"QUJ", std::nullopt},        // ends inside a group
        {"QUJD*", std::nullopt},
        {"QU\xC3\xA9", std::nullopt}, // non-alphabet bytes
        {"////", "\xFF\xFF\xFF"},
    };
    for (const auto& r : rows) {
        const auto got = com_qz_kpw_dataDecodedWithBase64(r.text);
        if (!r.bytes) {
            EXPECT_FALSE(got) << r.text;
        } else {
            // ASSERT leaves the test here when decoding failed, before the result is dereferenced.
            ASSERT_TRUE(got) << r.text;
            EXPECT_EQ(*got, bytes(*r.bytes)) << r.text;
        }
    }
}

TEST(DMDataExtension, Base64AndHexEncodingRoundTrip) {
    struct Row {
        std::string data;
        std::string base64;
        std::string hex;
    };
    const Row rows[] = {
        {"", "", ""},
        {"A", "QQ==", "41"},
        {"AB", "QUI=", "4142"},
        {"ABC", "QUJD", "414243"},
        {std::string("\x00\xFF\x10", 3), "AP8Q", "00FF10"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(com_qz_kpw_base64String(bytes(r.data)), r.base64);
        // This variant returns the same text as bytes, so it is compared with the expected string
        // converted to data.
        EXPECT_EQ(com_qz_kpw_base64Data(bytes(r.data)), bytes(r.base64));
        EXPECT_EQ(com_qz_kpw_hexadecimalRepresentationString(bytes(r.data)), r.hex);
        // The strict decoder must accept what the encoder writes, padding included.
        EXPECT_EQ(com_qz_kpw_dataDecodedWithBase64(r.base64), bytes(r.data));
    }
    EXPECT_FALSE(com_qz_kpw_hasNULLTermination(Data{}));
    EXPECT_FALSE(com_qz_kpw_hasNULLTermination(bytes("abc")));
    // A zero byte in the middle is enough; it need not be the last one.
    EXPECT_TRUE(com_qz_kpw_hasNULLTermination(Data{'a', 0, 'b'}));
}

TEST(DMDataExtension, MD5FoldIsXorOfLittleEndianHalves) {
    // MD5("") = d41d8cd98f00b204 e9800998ecf8427e
    const std::uint64_t lo = 0x04b2008fd98c1dd4ull;
    // The second half of the digest, the bytes e9 80 09 98 ec f8 42 7e, read with the lowest byte
    // first. Combined with the first half this gives 0x7af0f86341859d3d.
    const std::uint64_t hi = 0x7e42f8ec980980e9ull;
    EXPECT_EQ(com_qz_kpw_MD5Hash(Data{}), lo ^ hi);
    EXPECT_NE(com_qz_kpw_MD5Hash(Data{}), 0u);
    // Text and data with the same bytes must give the same hash.
    EXPECT_EQ(com_qz_kpw_MD5Hash(std::string_view("abc")), com_qz_kpw_MD5Hash(bytes("abc")));
}

TEST(DMStringExtension, HexadecimalDecoding) {
    struct Row {
        const char* text;
        std::optional<std::string> bytes;
    };
    // Digits of either case are read in pairs. In "414" the pair 41 is used and the lone 4
    // dropped, and for the same reason "a" gives empty data and no failure. A character that is
    // not a digit, even a space, refuses the whole text.
    const Row rows[] = {
        {"0aFf", std::string("\x0A\xFF", 2)},
        {"0g", std::nullopt},
        {"", ""},
        {"a", ""},                  // fewer than two characters
        {"414", "A"},               // odd length: the last character is ignored
        {"41 42", std::nullopt},
    };
    for (const auto& r : rows) {
        const auto got = com_qz_kpw_dataFromHexadecimalRepresentation(r.text);
        if (!r.bytes) {
            EXPECT_FALSE(got) << r.text;
        } else {
            ASSERT_TRUE(got) << r.text;
            EXPECT_EQ(*got, bytes(*r.bytes)) << r.text;
        }
    }
    // The text is taken as UTF-8 bytes, so one character gives two pairs, in upper case.
    EXPECT_EQ(com_qz_kpw_hexadecimalRepresentationString(std::string_view("é")), "C3A9");
    EXPECT_EQ(com_qz_kpw_stringFromHexadecimalRepresentation("C3A9"), "é");
    // C3 opens a two-byte character and the second byte is missing. The digits are valid, but the
    // bytes are not text.
    EXPECT_FALSE(com_qz_kpw_stringFromHexadecimalRepresentation("C3"));  // not UTF-8
    EXPECT_FALSE(com_qz_kpw_stringFromHexadecimalRepresentation("zz"));
}

TEST(DMStringExtension, KeysAsFileNames) {
    struct Row {
        std::string key;
        std::string file;
    };
    // The name is the hexadecimal form of the key's UTF-8 bytes, so the slash in "a/b" becomes 2F
    // and cannot split a path. The empty key needs a name too and gets "_", which is no
    // hexadecimal digit and so cannot clash with another key.
    const Row rows[] = {{"", "_"}, {"a/b", "612F62"}, {"Grüße", "4772C3BCC39F65"}};
    for (const auto& r : rows) {
        EXPECT_EQ(com_qz_kpw_treatKeyStringAsFileName(r.key), r.file);
        EXPECT_EQ(com_qz_kpw_treatFileNameStringAsKey(r.file), r.key);
    }
    // Reading a name back is stricter than plain hexadecimal decoding: the odd "6" is refused and
    // not shortened to nothing. "FF" fails because it is not UTF-8, and the empty name because the
    // empty key is written as "_".
    for (const char* bad : {"6", "6G", "FF", "..", ""}) EXPECT_FALSE(com_qz_kpw_treatFileNameStringAsKey(bad)) << bad;
}

TEST(DMStringExtension, RGBColours) {
    struct Row {
        const char* text;
        std::optional<std::array<float, 3>> rgb;
    };
    // The text must be "#" and exactly six more characters. "FF00800" has the right length but no
    // "#". In "#F-0000" the first pair yields F alone, which is 15, while "#G00000" has no digit
    // at the start of its pair and fails.
    const Row rows[] = {
        {"#FF0080", std::array<float, 3>{1.0f, 0.0f, 128 / 255.0f}},
        {"#ffffff", std::array<float, 3>{1.0f, 1.0f, 1.0f}},
        {"#F-0000", std::array<float, 3>{15 / 255.0f, 0.0f, 0.0f}},  // a pair scan stops at the non-digit
        {"#G00000", std::nullopt},
        {"FF00800", std::nullopt},
        {"#FF008", std::nullopt},
        {"#FF00800", std::nullopt},
    };
    for (const auto& r : rows) {
        const auto got = com_qz_kpw_RGBFromHexadecimalRepresentation(r.text);
        // Presence is compared first, so inside the block below both optionals hold a value.
        ASSERT_EQ(got.has_value(), r.rgb.has_value()) << r.text;
        if (got) {
            for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ((*got)[i], (*r.rgb)[i]) << r.text;
        }
    }
}

TEST(DMStringExtension, URLNotation) {
    struct Row {
        const char* text;
        const char* encoded;
    };
    // Reserved characters are encoded, except "$", which is left alone, and so is the percent
    // sign, so text that is already encoded would be encoded again. Other characters are written
    // byte by byte, which gives two escapes for "é".
    const Row rows[] = {
        {"abcXYZ019-_.!~*'()", "abcXYZ019-_.!~*'()"},
        {";/?:@&=+,", "%3B%2F%3F%3A%40%26%3D%2B%2C"},
        {"$", "$"},
        {"a b#%", "a%20b%23%25"},
        {"é", "%C3%A9"},
        {"bad\xFF", "bad\xFF"},  // not UTF-8: returned as it is
    };
    for (const auto& r : rows) EXPECT_EQ(com_qz_kpw_stringByEncodingToURLNotation(r.text), r.encoded) << r.text;
}

TEST(DMStringExtension, SmallPredicatesAndEdits) {
    EXPECT_TRUE(com_qz_kpw_isIPv4Adress("10.0.0.1"));
    EXPECT_FALSE(com_qz_kpw_isIPv4Adress("fe80::1"));
    EXPECT_TRUE(com_qz_kpw_isIPv6Adress("fe80::1"));
    // An interface name after "%" is accepted as part of the address.
    EXPECT_TRUE(com_qz_kpw_isIPv6LinkLocalAdress("fe80::1%en0"));
    EXPECT_FALSE(com_qz_kpw_isIPv6LinkLocalAdress("2001:db8::1"));
    // The empty string has no character that breaks the rule, so it passes.
    EXPECT_TRUE(com_qz_kpw_isAlphanumericString(""));
    EXPECT_TRUE(com_qz_kpw_isAlphanumericString("Abc123é"));
    EXPECT_FALSE(com_qz_kpw_isAlphanumericString("abc 123"));
    EXPECT_FALSE(com_qz_kpw_isAlphanumericString("a-b"));
    EXPECT_EQ(com_qz_kpw_capitalizedString(""), "");
    EXPECT_EQ(com_qz_kpw_capitalizedString("élan vital"), "Élan vital");
    // Just the first character changes. The rest is not lowered, otherwise the result would be
    // "Abc".
    EXPECT_EQ(com_qz_kpw_capitalizedString("aBC"), "ABC");
    EXPECT_EQ(com_qz_kpw_trimCharactersInSet("  xx  ", " "), "xx");
    EXPECT_EQ(com_qz_kpw_trimCharactersInSet("***", "*"), "");
    EXPECT_EQ(com_qz_kpw_trimCharactersInSet("", "*"), "");
    // The set may hold characters that take more than one byte in UTF-8.
    EXPECT_EQ(com_qz_kpw_trimCharactersInSet("«quote»", "«»"), "quote");
}

TEST(DMStringExtension, Tokens) {
    // The text is split at ";" and a piece counts when it has exactly one "=". "bad" has none and
    // "c=x=y" has two, so both are skipped without spoiling the others.
    const auto d = com_qz_kpw_dictionaryFromTokens("a=1;b=2;bad;c=x=y;a=3; d = 4");
    ASSERT_TRUE(d);
    EXPECT_EQ(*d->find("a"), platform::Value("3"));  // a later key replaces an earlier one
    EXPECT_EQ(*d->find("b"), platform::Value("2"));
    EXPECT_FALSE(d->contains("c"));
    EXPECT_EQ(*d->find(" d "), platform::Value(" 4"));  // no trimming
    // When no piece is usable there is no dictionary at all, not an empty one.
    EXPECT_FALSE(com_qz_kpw_dictionaryFromTokens("nothing;here"));
    EXPECT_FALSE(com_qz_kpw_dictionaryFromTokens(""));
}

TEST(DMStringExtension, MediaNames) {
    struct Row {
        const char* name;
        bool ok;
        float width, length;
        const char* units;
    };
    // The name has three parts divided by underscores: class, name and size. The size is taken
    // from the last one, so the 4x6 inside "index-4x6" is not mistaken for it. Units come back in
    // lower case. A missing number is refused, but a width of 0 is accepted.
    const Row rows[] = {
        {"na_letter_8.5x11in", true, 8.5f, 11.0f, "in"},
        {"ISO_A4_210x297MM", true, 210.0f, 297.0f, "mm"},
        {"om_small-photo_100x150mm", true, 100.0f, 150.0f, "mm"},
        {"na_index-4x6_4x6in", true, 4.0f, 6.0f, "in"},
        {"na_letter_8.5x11", false, 0, 0, ""},      // no units
        {"letter_8.5x11in", false, 0, 0, ""},       // no class
        {"na_letter_x11in", false, 0, 0, ""},
        {"na_letter_0x11in", true, 0.0f, 11.0f, "in"},
        {"", false, 0, 0, ""},
    };
    for (const auto& r : rows) {
        // Starting at -1 makes an output that was never written show up, even in the row where the
        // expected width is 0.
        float w = -1;
        float l = -1;
        std::string units;
        EXPECT_EQ(com_qz_kpw_scanMediaWidth(r.name, &w, &l, &units), r.ok) << r.name;
        if (r.ok) {
            EXPECT_FLOAT_EQ(w, r.width) << r.name;
            EXPECT_FLOAT_EQ(l, r.length) << r.name;
            EXPECT_EQ(units, r.units) << r.name;
        }
    }
    // The outputs are optional, so a caller can merely ask whether the name is well formed.
    EXPECT_TRUE(com_qz_kpw_scanMediaWidth("na_letter_8.5x11in", nullptr, nullptr, nullptr));
}

TEST(DMStringExtension, PPDValues) {
    struct Row {
        const char* line;
        const char* attribute;
        std::optional<std::string> value;
    };
    // The value runs to the end of the line, marked by either a line feed or a carriage return,
    // and loses its surrounding quotes. An empty quoted value is a value, but a single quote with
    // nothing to close it is not.
    const Row rows[] = {
        {"*ModelName: \"QX90 Label\"\n", "ModelName", "QX90 Label"},
        {"*DefaultResolution: 300dpi\n", "DefaultResolution", "300dpi"},
        {"*NickName: \"\"\n", "NickName", ""},
        {"*Product: \"(QX90)\"\r", "Product", "(QX90)"},
        {"*ModelName: x\n", "Manufacturer", std::nullopt},
        {"*ModelName:", "ModelName", std::nullopt},    // nothing after the colon
        {"*ModelName: ", "ModelName", std::nullopt},   // too short
        {"*ModelName: \"\n", "ModelName", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(com_qz_kpw_valueForPPDAttribute(r.line, r.attribute), r.value) << r.line;
}

// 2026-12-19 03:20:08 UTC
constexpr double kUnix = 1797650408;

TEST(DMStringExtension, FetchDateTriesPatternsInOrder) {
    struct Row {
        const char* text;
        std::optional<double> unix;  // expected Unix time
    };
    // The first four rows name the same second in different zones; 22:20:08 at -05:00 falls on the
    // day before. A time without a date is placed on 1970-01-01 in the system zone, so 01:00:00 at
    // +1 is Unix time 0. The optional keeps that 0 apart from a failure. The whole text must fit a
    // pattern, so trailing characters refuse it.
    const Row rows[] = {
        {"2026-12-19T03:20:08.5Z", kUnix + 0.5},
        {"2026-12-19T04:20:08.25+01:00", kUnix + 0.25},
        {"2026-12-19T03:20:08Z", kUnix},
        {"2026-12-18T22:20:08-05:00", kUnix},
        {"2026-12-19T04:20:08.5", kUnix + 0.5},  // system zone: CET (+1)
        {"2026-12-19T04:20:08", kUnix},
        {"01:00:00", 0},                          // 1970-01-01 01:00 CET
        {"01:00:00.5", 0.5},
        {"2026-13-19T03:20:08Z", std::nullopt},
        {"2026-12-19 03:20:08", std::nullopt},
        {"2026-12-19T03:20:08Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows) {
        const auto d = com_qz_kpw_fetchDate(r.text);
        ASSERT_EQ(d.has_value(), r.unix.has_value()) << r.text;
        if (d) {
            EXPECT_DOUBLE_EQ(d->unixTime(), *r.unix) << r.text;
        }
    }
}

TEST(DMStringExtension, FetchDateIgnoringTimeZoneDropsTheZone) {
    struct Row {
        const char* text;
        double unix;
    };
    // All rows show 04:20:08 on the clock. The zone in the text is ignored and +1 used in its
    // place, so three different zones give the same time, 03:20:08 UTC.
    const Row rows[] = {
        {"2026-12-19T04:20:08Z", kUnix},            // read in the system zone (CET)
        {"2026-12-19T04:20:08+05:00", kUnix},
        {"2026-12-19T04:20:08.5-03:00", kUnix + 0.5},
    };
    for (const auto& r : rows) {
        const auto d = com_qz_kpw_fetchDateIgnoringTimeZone(r.text);
        ASSERT_TRUE(d) << r.text;
        EXPECT_DOUBLE_EQ(d->unixTime(), r.unix) << r.text;
    }
}

TEST(DMStringExtension, CalendarFormats) {
    EXPECT_DOUBLE_EQ(com_qz_kpw_dateUsingFormat("2026-12-19 04:20:08", "%Y-%m-%d %H:%M:%S")->unixTime(), kUnix);
    // In these formats %F reads the fraction of a second, here .250, and not the full date it
    // stands for in strftime.
    EXPECT_DOUBLE_EQ(com_qz_kpw_dateUsingFormat("19 Dec 2026 03:20:08.250 +0000", "%d %b %Y %H:%M:%S.%F %z")->unixTime(),
                     kUnix + 0.25);
    EXPECT_DOUBLE_EQ(com_qz_kpw_dateUsingFormat("12/19/26 04:20:08 AM", "%m/%d/%y %I:%M:%S %p")->unixTime(), kUnix);
    // The format asks for an hour that the text does not have, so a partial match is refused.
    EXPECT_FALSE(com_qz_kpw_dateUsingFormat("2026-12-19", "%Y-%m-%d %H"));
    // The fields are checked against the calendar: 30 February is refused and not carried over
    // into March.
    EXPECT_FALSE(com_qz_kpw_dateUsingFormat("2026-02-30", "%Y-%m-%d"));

    // A point with no digits after it and a zone without a colon are both accepted. 04:20:08 less
    // one hour is the expected time.
    EXPECT_DOUBLE_EQ(com_qz_kpw_dateUsingAlternateFormatsWithTimeZone("2026-12-19T04:20:08.+0100")->unixTime(), kUnix);
    // Without a zone the wall-clock fields are UTC, not the system zone.
    EXPECT_DOUBLE_EQ(com_qz_kpw_dateUsingAlternateFormatsWithTimeZone("2026-12-19T03:20:08")->unixTime(), kUnix);
    EXPECT_FALSE(com_qz_kpw_dateUsingAlternateFormatsWithTimeZone("yesterday"));
}

TEST(DMDateExtension, DescriptionWithTimeZone) {
    // The extra 0.9 seconds must be cut off and not rounded, so the descriptions still end in
    // second 08.
    const auto date = platform::Date::fromUnix(kUnix + 0.9);
    EXPECT_EQ(com_qz_kpw_dateDescriptionWithTimeZone(date, 0), "2026-12-19T03:20:08Z");
    // The offset is in seconds: 5 * 3600 + 1800 is 19800, written as +05:30, and the clock moves
    // from 03:20 to 08:50. An offset of 0 is written as "Z", and leaving it out uses the system
    // zone.
    EXPECT_EQ(com_qz_kpw_dateDescriptionWithTimeZone(date, 5 * 3600 + 1800), "2026-12-19T08:50:08+05:30");
    EXPECT_EQ(com_qz_kpw_dateDescriptionWithTimeZone(date, -3600), "2026-12-19T02:20:08-01:00");
    EXPECT_EQ(com_qz_kpw_dateDescriptionWithTimeZone(date), "2026-12-19T04:20:08+01:00");
}

}  // namespace
