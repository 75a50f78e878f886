/*
 * Checks the property list form used between processes, a binary list that may also hold null. One
 * test compares written bytes with a hand-built array and reads that array back, which ties writer
 * and reader to the format and not just to each other. Another shows that null stays confined to
 * this pair: the ordinary reader and writer refuse it, and the IPC reader refuses XML. The last
 * sends a dictionary of mixed kinds through both directions.
 */
#include <gtest/gtest.h>

#include "platform/foundation/PropertyList.h"

using namespace platform;

namespace {
// A null first, then the booleans given (built step by step: g++ 12 warns falsely on
// braced lists holding a null Value).
Array nullThen(std::initializer_list<bool> flags) {
    Array a;
    // With no argument this appends a default-constructed Value, which is the null.
    a.emplace_back();
    for (bool f : flags) a.emplace_back(f);
    return a;
}
}  // namespace

// The bytes of [null, true] laid out by the binary format's rules: header, an array
// of two one-byte references, null (0x00), true (0x09), one-byte offsets, trailer.
TEST(PropertyListIPC, WritesNullByTheFormatsRules) {
    // The header takes bytes 0 to 7, the array 8 to 10, null is at 11 and true at 12, hence the
    // offsets 8, 11, 12 and a table starting at 13. The trailer ends with three 8-byte big-endian
    // numbers: 3 objects, top object 0, table at 13.
    const Data expected = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA2, 0x01, 0x02, 0x00, 0x09,
                           8,   11,  12,  0,   0,   0,   0,   0,   0,    1,    1,    0,    0,
                           0,   0,   0,   0,   0,   3,   0,   0,   0,    0,    0,    0,    0,
                           0,   0,   0,   0,   0,   0,   0,   0,   13};
    auto bytes = PropertyList::writeIPC(Value(nullThen({true})));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);
    auto back = PropertyList::readIPC(std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->at(0).isNull());
    EXPECT_TRUE(back->at(1).isBool());
}

TEST(PropertyListIPC, FilesAndTheOrdinaryReaderKeepRefusingNull) {
    Dictionary removed;
    removed.set("removed", Value());
    auto bytes = PropertyList::writeIPC(Value(removed));
    ASSERT_TRUE(bytes);
    Error e;
    EXPECT_FALSE(PropertyList::read(*bytes, &e));
    EXPECT_FALSE(PropertyList::write(Value(nullThen({})), PropertyList::Format::Binary, &e));
    EXPECT_EQ(e.code(), kPropertyListUnsupportedError);
    EXPECT_FALSE(PropertyList::readIPC("<plist><true/></plist>", &e));  // binary only
}

TEST(PropertyListIPC, RoundTripsEveryKindAndLongCounts) {
    Array many;
    // More than 255 distinct objects no longer fit one-byte references, so this forces wider ones.
    for (int i = 0; i < 300; ++i) many.emplace_back(i * 1000LL);
    Array ints;
    // The values sit at the edges of the integer widths: 255 fits one byte, 256 needs two, 65536
    // needs four, and negatives take eight.
    for (long long i : {0LL, 255LL, 256LL, 65536LL, -1LL, 1LL << 40, static_cast<long long>(INT64_MIN)})
        ints.emplace_back(i);
    Dictionary d;
    d.set("ints", Value(ints));
    // The literal is split before the e because a hex escape would otherwise swallow it as another
    // digit.
    d.set("text", Value("Gr\xC3\xBC\xC3\x9F""e \xE2\x80\x98x\xE2\x80\x99 \xF0\x9F\x96\xA8"));
    d.set("ascii long", Value(std::string(40, 'a')));
    d.set("data", Value(Data(20, 0xAB)));
    d.set("real", Value(2.5));
    d.set("date", Value(Date{123456.25}));
    d.set("flags", Value(nullThen({true, false})));
    d.set("many", Value(many));
    const Value v(d);
    auto bytes = PropertyList::writeIPC(v);
    ASSERT_TRUE(bytes);
    auto back = PropertyList::readIPC(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    EXPECT_TRUE((*back)["flags"].at(1).isBool());
    // 0xC3 opens a two-byte sequence and 0x28 is not a continuation byte, so the text is not
    // UTF-8.
    EXPECT_FALSE(PropertyList::writeIPC(Value(std::string("bad \xC3\x28"))));
}
