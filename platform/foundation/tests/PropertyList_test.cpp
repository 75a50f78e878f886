// Property lists: round trips, the malformed corpus, size caps, files.
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Error;
using platform::PropertyList;
using platform::Value;
using Format = PropertyList::Format;

// The paths are built by joining adjacent string literals, so ORVANE_SOURCE_DIR must expand to a
// quoted literal and not to a variable.
#define FOUNDATION_DATA ORVANE_SOURCE_DIR "/platform/foundation/tests/data"

namespace {

// A file that cannot be opened comes back as an empty string, not as an error.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the shared value for the round-trip, truncation and size tests. The round-trip test
// addresses the list by position: 0 is an integer, 1 the smallest 64-bit integer, 2 a real and 8 a
// bool, so new entries belong at the end. With wholeSecondDates the dates lose their fractions,
// for instance -86400.75 becomes -86400.
Value sample(bool wholeSecondDates) {
    Dictionary inner{{"zeta", Value(-1)}, {"alpha", Value(Data{0, 1, 2, 255})}};
    // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 on its
    // own does not fit a long long.
    Array list{Value(1), Value(-9223372036854775807LL - 1), Value(2.5), Value(-0.125), Value("Grüße, 日本語, 🎉"),
               Value(Date{wholeSecondDates ? 788918400.0 : 788918400.123456}), Value(inner), Value(Array{}),
               Value(true), Value(false)};
    return Value(Dictionary{{"list", Value(list)},
                            {"empty", Value(Dictionary{})},
                            {"before2001", Value(Date{wholeSecondDates ? -86400.0 : -86400.75})},
                            {"big", Value(4294967296LL * 3)},
                            {"text", Value("<&> \"quoted\"")},
                            {"", Value("empty key")}});
}

// A value that is not a dictionary gives an empty list, so a wrong type shows as a failed
// comparison and not as a null dereference.
std::vector<std::string> keysOf(const Value& v) { return v.dictionary() ? v.dictionary()->keys() : std::vector<std::string>{}; }

}  // namespace

// Writes the sample in each format, reads it back without naming the format, and compares the
// detected format, value, key order and types.
TEST(PropertyListTest, RoundTripsNestedValuesInBothFormats) {
    for (Format format : {Format::XML, Format::Binary}) {
        SCOPED_TRACE(format == Format::XML ? "xml" : "binary");
        // XML dates carry whole seconds only, so that format gets whole-second dates.
        const Value original = sample(format == Format::XML);
        Error error;
        auto bytes = PropertyList::write(original, format, &error);
        ASSERT_TRUE(bytes) << error.localizedDescription();
        Format detected{};
        auto back = PropertyList::read(*bytes, &error, PropertyList::kDefaultMaxSize, &detected);
        ASSERT_TRUE(back) << error.localizedDescription();
        EXPECT_EQ(detected, format);
        EXPECT_EQ(*back, original) << back->description() << "\n" << original.description();
        EXPECT_EQ(keysOf(*back), keysOf(original));  // order survives
        // Types survive, not only values: integers stay integers, bools stay bools.
        EXPECT_TRUE((*back)["list"].at(0).isInteger());
        EXPECT_TRUE((*back)["list"].at(2).isReal());
        EXPECT_TRUE((*back)["list"].at(8).isBool());
        EXPECT_EQ((*back)["list"].at(1).toInt(), -9223372036854775807LL - 1);
        // Exact equality is intended: the date before 2001 is negative, and both -86400 and
        // -86400.75 are exactly representable as doubles.
        EXPECT_EQ((*back)["before2001"].date()->seconds, original["before2001"].date()->seconds);
    }
}

// The dates cover a last-digit microsecond, a negative half second and a value just below a whole
// second. The tolerance of 1e-9 is a thousandth of a microsecond, so a reader or writer that
// rounds to milliseconds fails.
TEST(PropertyListTest, BinaryDatesKeepMicroseconds) {
    const Value v(Array{Value(Date{123.000001}), Value(Date{-0.5}), Value(Date{7.999999})});
    auto bytes = PropertyList::write(v, Format::Binary);
    ASSERT_TRUE(bytes);
    auto back = PropertyList::read(*bytes);
    ASSERT_TRUE(back);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(back->at(i).date()->seconds, v.at(i).date()->seconds, 1e-9);
}

TEST(PropertyListTest, XmlDatesAreSecondsSince2001) {
    const std::string xml =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
        "<date>2001-01-01T00:00:00Z</date><date>1970-01-01T00:00:00Z</date><date>2026-12-19T02:10:00Z</date>"
        "</array></plist>";
    auto v = PropertyList::read(std::string_view(xml));
    ASSERT_TRUE(v) << xml;
    // The first instant of 2001 is the zero of this scale. The 1970 date therefore lies 978307200
    // seconds below zero, and unixTime has to bring it back to 0.
    EXPECT_EQ(v->at(0).date()->seconds, 0);
    EXPECT_EQ(v->at(1).date()->unixTime(), 0);
    EXPECT_EQ(v->at(2).date()->iso8601(), "2026-12-19T02:10:00Z");
}

TEST(PropertyListTest, ReadsABinaryFileWrittenElsewhere) {
    // The other round trips would still pass if writer and reader shared a mistake; a stored file
    // checks the reader alone.
    auto v = PropertyList::readFile(FOUNDATION_DATA "/plist/good/sample.bplist");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["name"], Value("Ärger"));
    EXPECT_EQ((*v)["n"], Value(-5));
    EXPECT_EQ((*v)["list"].at(1), Value(2.5));
    EXPECT_EQ((*v)["list"].at(2), Value(Data{0, 1}));
    EXPECT_EQ((*v)["ok"], Value(true));
}

TEST(PropertyListTest, MalformedCorpusGivesErrorsNamingTheFault) {
    // The count guards against an empty or misplaced directory, where the loop would run no checks
    // and the test would still pass.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FOUNDATION_DATA "/plist/malformed")) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string bytes = readAll(entry.path());
        Error error;
        auto v = PropertyList::read(std::string_view(bytes), &error);
        // The message is evaluated only when the expectation fails, that is when v holds a value,
        // so the dereference does not touch an empty result.
        EXPECT_FALSE(v) << v->description();
        EXPECT_TRUE(error);
        EXPECT_FALSE(error.localizedDescription().empty());
        ++count;
    }
    EXPECT_GT(count, 40u);
}

// The corpus test accepts whatever error it gets; this one pins the reason. Each text is a
// fragment searched for in the message, so rewording a reader message can mean updating this
// table.
TEST(PropertyListTest, MalformedErrorsSayWhatWasWrong) {
    struct Case {
        const char* file;
        const char* text;
    } cases[] = {
        {"bin-array-self-cycle.bplist", "cycle"},
        {"bin-expansion-bomb.bplist", "too many objects"},
        {"bin-shared-data-amplified.bplist", "shared references"},
        {"bin-shared-string-amplified.bplist", "shared references"},
        {"bin-too-deep.bplist", "too deep"},
        {"bin-table-past-end.bplist", "offset table"},
        {"bin-ref-out-of-range.bplist", "reference is out of range"},
        {"bin-utf16-lone-surrogate.bplist", "UTF-16"},
        {"bin-null.bplist", "null"},
        {"xml-too-deep.plist", "too deep"},
        {"xml-garbage.plist", "neither"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Error error;
        EXPECT_FALSE(PropertyList::readFile(std::string(FOUNDATION_DATA "/plist/malformed/") + c.file, &error));
        EXPECT_NE(error.localizedDescription().find(c.text), std::string::npos) << error.localizedDescription();
    }
}

// A binary list keeps its trailer in the last 32 bytes, so after a cut the reader takes other
// bytes for the trailer. The loop covers every prefix from the empty one up to one byte short, and
// stops there because the full length is valid.
TEST(PropertyListTest, EveryTruncationOfABinaryPlistIsRejected) {
    auto bytes = PropertyList::write(sample(false), Format::Binary);
    ASSERT_TRUE(bytes);
    for (std::size_t n = 0; n < bytes->size(); ++n) {
        Data cut(bytes->begin(), bytes->begin() + static_cast<long>(n));
        EXPECT_FALSE(PropertyList::read(cut)) << n;
    }
}

TEST(PropertyListTest, RefusesInputOverTheSizeCap) {
    auto bytes = PropertyList::write(sample(false), Format::XML);
    ASSERT_TRUE(bytes);
    Error error;
    // The cap is inclusive: one byte below the size is refused, while a cap equal to the size is
    // accepted two lines further down.
    EXPECT_FALSE(PropertyList::read(*bytes, &error, bytes->size() - 1));
    EXPECT_EQ(error.code(), platform::kPropertyListTooLargeError);
    EXPECT_TRUE(PropertyList::read(*bytes, nullptr, bytes->size()));

    const std::string path = testing::TempDir() + "/cap.plist";
    ASSERT_TRUE(PropertyList::writeFile(path, sample(false), Format::XML));
    // The same cap applies when reading by path, here 10 bytes against a much longer file.
    EXPECT_FALSE(PropertyList::readFile(path, &error, 10));
    EXPECT_EQ(error.code(), platform::kPropertyListTooLargeError);
    ::unlink(path.c_str());
}

TEST(PropertyListTest, NullCannotBeWritten) {
    Error error;
    // The null sits behind a valid element inside an array, so the writer has to check nested
    // values and not just the top one.
    EXPECT_FALSE(PropertyList::write(Value(Array{Value(1), Value()}), Format::Binary, &error));
    EXPECT_EQ(error.code(), platform::kPropertyListUnsupportedError);
}

// Writes the same path twice with different content and format. Reading back 2 shows that the
// second write replaced the first, and the directory count shows what is left around it.
TEST(PropertyListTest, WritesFilesAtomicallyWithTheGivenMode) {
    const std::string dir = testing::TempDir() + "/plist-write-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/x.plist";
    ASSERT_TRUE(PropertyList::writeFile(path, Value(Dictionary{{"a", Value(1)}}), Format::XML, nullptr, 0600));
    ASSERT_TRUE(PropertyList::writeFile(path, Value(Dictionary{{"a", Value(2)}}), Format::Binary, nullptr, 0600));
    // status also carries permission bits beyond read, write and execute, so the mask covers those
    // too, and the comparison asks for exactly 0600.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto v = PropertyList::readFile(path);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"], Value(2));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    Error error;
    // The parent directory does not exist, and the writer reports that instead of creating it.
    EXPECT_FALSE(PropertyList::writeFile(dir + "/missing/x.plist", *v, Format::XML, &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(PropertyList::readFile(dir + "/nothing.plist", &error));
    // For a file that cannot be opened, the error code is the system's own errno value.
    EXPECT_EQ(error.code(), ENOENT);
    std::filesystem::remove_all(dir);
}

TEST(PropertyListTest, StringsAreAlwaysValidUtf8) {
    // A one-byte string with a high byte is read as Latin-1.
    const std::string latin1 = std::string("bplist00") + "\x51\xe9" + "\x08" +
                               std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x01" +
                               std::string(8, '\0') + std::string(7, '\0') + "\x0a";
    auto v = PropertyList::read(std::string_view(latin1));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value("é"));
    // Invalid UTF-8 is refused when writing, in values and in keys.
    for (const Value& bad : {Value(std::string("a\xff")), Value(Dictionary{{std::string("\xc0\x80"), Value(1)}})}) {
        // The byte 0xff does not occur in UTF-8, and c0 80 is an overlong form of the zero
        // character, which UTF-8 forbids.
        Error error;
        EXPECT_FALSE(PropertyList::write(bad, Format::Binary, &error));
        EXPECT_EQ(error.code(), platform::kPropertyListUnsupportedError);
    }
}

namespace {

// Reserving up front keeps the large inputs to one allocation: 200,000 closing tags of 8 bytes are
// 1.6 MB.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

TEST(PropertyListTest, NestingIsBoundedByTheParserNotByTheText) {
    // Closing tags in comments, CDATA or strings must neither hide real nesting nor
    // count as nesting; 175,000 real levels would overflow any recursive reader.
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // A reader that counted tags in the raw text would be fooled by the first case: one open
    // array, minus 200,000 closing tags in the comment, plus 175,000 opening tags never rises
    // above 1. Depth has to be counted on parsed elements. The fourth case is the reverse, with
    // 5,000 opening tags that are only text, and it must be readable. The last case fixes the
    // limit as inclusive.
    struct Case {
        const char* name;
        std::string xml;
        bool readable;
    } cases[] = {
        {"closing tags in a comment before deep nesting",
         head + "<array><!--" + repeat("</array>", 200000) + "-->" + repeat("<array>", 175000) +
             repeat("</array>", 175001) + "</plist>",
         false},
        {"closing tags in CDATA before deep nesting",
         head + "<array><string><![CDATA[" + repeat("</array>", 200000) + "]]></string>" +
             repeat("<array>", 175000) + repeat("</array>", 175001) + "</plist>",
         false},
        {"deep nesting left open", head + repeat("<dict><key>k</key>", 175000), false},
        {"opening tags in a comment and a string",
         head + "<array><!--" + repeat("<array>", 5000) + "--><string>" + repeat("&lt;array>", 5000) +
             "</string></array></plist>",
         true},
        {"nesting at the limit", head + repeat("<array>", PropertyList::kMaxDepth) +
                                     repeat("</array>", PropertyList::kMaxDepth) + "</plist>",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        auto v = PropertyList::read(std::string_view(c.xml), &error);
        EXPECT_EQ(v.has_value(), c.readable) << error.localizedDescription();
        if (!c.readable) {
            // Some of these texts are malformed as well, so the message is checked to make sure
            // that depth ended the read and not a later complaint.
            EXPECT_NE(error.localizedDescription().find("too deep"), std::string::npos) << error.localizedDescription();
        }
    }
}

// One document covers the text rules of the XML form, with a key for each, so that a failing line
// points at one rule.
TEST(PropertyListTest, XmlTextDecodesAsWritten) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>"
        "<key>s</key><string>a &lt;b&gt; &amp; &#233;&#x1F389; <![CDATA[<raw>]]><!-- gone --></string>"
        "<key>e</key><string/><key>i</key><integer> -42 </integer><key>h</key><integer>0x1F</integer>"
        "<key>u</key><integer>18446744073709551615</integer><key>r</key><real>2.5</real>"
        "<key>d</key><data>AAEC\n/w==</data><key>t</key><true/><key>f</key><false></false>"
        "<key>a</key><array/><key>o</key><dict/>"
        "</dict></plist>\n";
    Error error;
    auto v = PropertyList::read(std::string_view(xml), &error);
    ASSERT_TRUE(v) << error.localizedDescription();
    // The string joins entities, a decimal and a hexadecimal character reference and a CDATA
    // section, while the comment inside it vanishes without splitting the text.
    EXPECT_EQ((*v)["s"], Value("a <b> & \u00e9\U0001F389 <raw>"));
    EXPECT_EQ((*v)["e"], Value(""));
    // Blanks around the number are ignored.
    EXPECT_EQ((*v)["i"], Value(-42));
    EXPECT_EQ((*v)["h"], Value(31));
    // The text is 2^64 - 1, which is beyond the signed range; it keeps its 64 bits and so reads as
    // -1.
    EXPECT_EQ((*v)["u"].toInt(), -1);
    EXPECT_EQ((*v)["r"], Value(2.5));
    // AAEC decodes to 0, 1, 2 and /w== to 255; the line break between them is skipped.
    EXPECT_EQ((*v)["d"], Value(Data{0, 1, 2, 255}));
    EXPECT_EQ((*v)["t"], Value(true));
    // Written with separate opening and closing tags, false still has to give a bool, like the
    // self-closing true before it.
    EXPECT_TRUE((*v)["f"].isBool());
    EXPECT_TRUE((*v)["a"].isArray());
    EXPECT_TRUE((*v)["o"].isDictionary());
    EXPECT_EQ(keysOf(*v), (std::vector<std::string>{"s", "e", "i", "h", "u", "r", "d", "t", "f", "a", "o"}));
}

namespace {

// A binary list whose top array holds `refs` references to one `size`-byte data (0x4)
// or ASCII string (0x5) object: small on disk, refs * size bytes once decoded.
std::string sharedReferences(std::uint32_t refs, std::uint32_t size, std::uint8_t type) {
    // Appends four bytes, highest first, as the format requires: 25000 is 0x61A8 and becomes 00 00
    // 61 A8. The cast keeps the low byte of each shifted value.
    auto be32 = [](std::string& s, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
    };
    std::string b = "bplist00";
    const std::uint32_t arrayAt = static_cast<std::uint32_t>(b.size());
    // A low half of F means that the count does not fit the marker and follows as an integer
    // object; 0x12 announces a four-byte integer.
    b += '\xAF';
    b += '\x12';
    be32(b, refs);
    // Every reference is the byte 1, the number of the leaf object, so refs bytes on disk stand
    // for refs decoded copies.
    b.append(refs, '\x01');
    const std::uint32_t leafAt = static_cast<std::uint32_t>(b.size());
    // The type goes into the high half, so 0x4 gives the marker 0x4F and 0x5 gives 0x5F.
    b.push_back(static_cast<char>((type << 4) | 0xF));
    b += '\x12';
    be32(b, size);
    b.append(size, 'A');
    const std::uint32_t table = static_cast<std::uint32_t>(b.size());
    // The order of these entries assigns the object numbers: 0 is the array and 1 the leaf.
    // Swapping them would make the references and the top object wrong.
    be32(b, arrayAt);
    be32(b, leafAt);
    b.append(6, '\0');
    b += '\x04';  // offset size
    b += '\x01';  // reference size
    // The closing numbers of the trailer are 2 objects, top object 0 and the position of the
    // offset table, eight bytes each.
    for (std::uint64_t v : {std::uint64_t{2}, std::uint64_t{0}, std::uint64_t{table}})
        for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
    return b;
}

}  // namespace

// The first case is about 325 KB on disk but 300,000 x 25,000 bytes, or 7.5 GB, when decoded. The
// string of 1 MiB used 64 times is refused as well, while 100,000 uses of 8 bytes are just 800 KB
// and must pass. The limit therefore weighs decoded size against input and does not forbid
// sharing.
TEST(PropertyListTest, SharedReferencesCannotExpandPastTheInput) {
    struct Case {
        const char* what;
        std::uint32_t refs, size;
        std::uint8_t type;
        bool readable;
    } cases[] = {
        {"300 KB of references to 25 KB of data", 300000, 25000, 0x4, false},
        {"the same with a string", 300000, 25000, 0x5, false},
        {"a few references to a large string", 64, 1u << 20, 0x5, false},
        {"many references to a short string", 100000, 8, 0x5, true},
        {"one reference to a large data", 1, 1u << 20, 0x4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = sharedReferences(c.refs, c.size, c.type);
        // Both entry points take the same bytes, so neither may bypass the limit.
        for (bool ipc : {false, true}) {
            Error error;
            auto v = ipc ? PropertyList::readIPC(bytes, &error) : PropertyList::read(std::string_view(bytes), &error);
            EXPECT_EQ(v.has_value(), c.readable) << error.localizedDescription();
            if (!c.readable) {
                EXPECT_NE(error.localizedDescription().find("shared references"), std::string::npos)
                    << error.localizedDescription();
            }
            if (v) {
                EXPECT_EQ(v->array()->size(), c.refs);
            }
        }
    }
}

// This is the counterweight to the previous test. The 120,000 keys of a little over 40 characters
// decode to about 5 MB, though the file may store each distinct key once, and a limit set too
// tight would refuse such ordinary data.
TEST(PropertyListTest, HonestListsSharingTheirKeysStillRead) {
    // Writers share equal strings: ten thousand records with the same long keys.
    Array records;
    for (int i = 0; i < 10000; ++i) {
        Dictionary d;
        for (int k = 0; k < 12; ++k)
            d.set("com.orvane.a-rather-long-key-name-number-" + std::to_string(k), Value(k % 2 == 0));
        // The dictionary is moved because it is rebuilt in the next round, which saves copying
        // twelve entries 10,000 times.
        records.emplace_back(std::move(d));
    }
    auto bytes = PropertyList::write(Value(records), Format::Binary);
    ASSERT_TRUE(bytes);
    Error error;
    auto v = PropertyList::read(*bytes, &error);
    ASSERT_TRUE(v) << error.localizedDescription() << " (" << bytes->size() << " bytes)";
    EXPECT_EQ(*v, Value(records));
}

TEST(PropertyListTest, ReadsManyKeysInLinearTime) {
    // Half a million keys: a reader that searches the whole dictionary per key runs
    // for far longer than the test timeout here. The speed itself is shown by bench/.
    constexpr int kKeys = 500000;
    std::string xml = "<plist version=\"1.0\"><dict>";
    for (int i = 0; i < kKeys; ++i)
        xml += "<key>key" + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
    xml += "</dict></plist>";
    Error error;
    auto v = PropertyList::read(std::string_view(xml), &error);
    ASSERT_TRUE(v) << error.localizedDescription();
    // A wrong size stops the test here, before the lookups. They check both ends of the range, and
    // begin shows that file order is kept even at this size.
    ASSERT_EQ(v->dictionary()->size(), static_cast<std::size_t>(kKeys));
    EXPECT_EQ((*v)["key0"], Value(0));
    EXPECT_EQ((*v)["key499999"], Value(499999));
    EXPECT_EQ(v->dictionary()->begin()->first, "key0");
}
