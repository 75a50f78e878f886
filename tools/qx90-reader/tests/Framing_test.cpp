// The framing walk: every byte placed by the rules, and the faults a device would hit.
#include "qx90reader/Framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qx90reader::Item;
using qx90reader::ItemKind;

// Gives no items whenever WalkFraming fails, so a test sees either a full list or an empty one
// beside the error text. The error is cleared first, so a message from an earlier walk cannot pass
// for this one's.
std::vector<Item> walk(const std::string& s, std::string* error) {
    std::vector<Item> items;
    error->clear();
    if (!qx90reader::WalkFraming(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), &items, error))
        items.clear();
    return items;
}

std::vector<std::string> described(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& it : items) out.push_back(qx90reader::DescribeItem(it));
    return out;
}

// Literals are split after \x1b where a hex digit such as E follows, since the escape would
// otherwise take it in. Streams holding NUL bytes need the explicit size, because a plain literal
// would be cut at the first NUL.
TEST(Framing, WellFramedStreamsAreCoveredByteForByte) {
    struct Case {
        std::string stream;
        std::vector<std::string> items;
    } cases[] = {
        {"\x1b" "E", {"ESC E"}},
        {"\x1b*r2328S\x1b*r1A", {"ESC*r2328S", "ESC*r1A"}},
        // Lowercase continues the sequence; V and W carry their declared bytes, whatever they hold.
        {std::string("\x1b*b3vABC2WYZ", 12), {"ESC*b3v", "ESC*b2W"}},
        {std::string("\x1b*b2v\x1b*0W", 9), {"ESC*b2v", "ESC*b0W"}},
        {std::string("\x1b*g4W\x02\x01\x00\x01\x1b*rC\x0c", 14), {"ESC*g4W", "ESC*rC", "FF"}},
        {"\x1b&l+002A\x1b*o-1M", {"ESC&l2A", "ESC*o-1M"}},
        {"\x1b%-12345X@PJL SET A=1\r\n@PJL ENTER LANGUAGE=TESSEL\r\n\x1b" "E",
         {"ESC%-12345X", "@PJL SET A=1", "@PJL ENTER LANGUAGE=TESSEL", "ESC E"}},
        // PJL without a language switch ends where no line follows.
        {"\x1b%-12345X@PJL EOJ\n\x1b%-12345X", {"ESC%-12345X", "@PJL EOJ", "ESC%-12345X"}},
        {std::string("\x1b*rC\0\0\0", 7), {"ESC*rC", "3 NUL"}},
    };
    for (const Case& c : cases) {
        std::string error;
        std::vector<Item> items = walk(c.stream, &error);
        EXPECT_EQ(error, "") << c.items.front();
        EXPECT_EQ(described(items), c.items);
        // The running sum is also the offset the next item must have, so a gap or overlap fails at
        // the item where it appears. In ESC*b3vABC2WYZ the first item takes bytes 0 to 7 and the
        // second starts at 8 with 4 bytes, making 12.
        std::size_t covered = 0;
        for (const Item& it : items) {
            EXPECT_EQ(it.offset, covered) << qx90reader::DescribeItem(it);
            covered += it.length;
        }
        EXPECT_EQ(covered, c.stream.size()) << c.items.front();
    }
}

TEST(Framing, ParametersKeepValueDataAndEnd) {
    std::string error;
    std::vector<Item> items = walk(std::string("\x1b*b3v\x01\x02\x03" "0W", 10), &error);
    // This must be an ASSERT: walk returns an empty list on failure, and the indexing below would
    // run past it.
    ASSERT_EQ(items.size(), 2u) << error;
    EXPECT_EQ(items[0].prefix, "*b");
    EXPECT_FALSE(items[0].terminates);
    EXPECT_EQ(items[0].data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(items[1].terminates);
    // An explicit 0 is still a value, though it declares no data.
    EXPECT_TRUE(items[1].hasValue);
    EXPECT_EQ(items[1].data.size(), 0u);
}

// Positions count from 0: an unclosed sequence is reported at its ESC, a bad parameter where its
// value begins. In ESC*b1VA2WBC the command and its one data byte fill bytes 0 to 5, so the stray
// 2, character code 50, stands at byte 6.
TEST(Framing, FaultsAreNamedWithTheirByte) {
    struct Case {
        std::string stream;
        std::string error;
    } cases[] = {
        // A declared length longer than what follows.
        {"\x1b*g20W12345", "ESC*g20W declares more data than the stream holds at byte 3"},
        // Uppercase ends the sequence, so the next row's length stands outside any command.
        {"\x1b*b1VA2WBC", "byte 50 outside any command at byte 6"},
        {"\x1b*b5", "the sequence ESC*b is still open at the end at byte 0"},
        {"\x1b*b1v" "A", "the sequence ESC*b is still open at the end at byte 0"},
        {"@PJL ENTER LANGUAGE=TESSEL\r\n", "PJL text without a universal exit before it at byte 0"},
        {"\x1b%-12345X@PJL SET A=1", "a PJL line without its line end at byte 9"},
        {"\x1b*b-3W", "a data length that is no byte count in ESC*b at byte 3"},
        {"\x1b*b1.5W", "a data length that is no byte count in ESC*b at byte 3"},
        // Beyond any size_t and beyond the largest block: refused before any conversion.
        {"\x1b*b" + std::string(40, '9') + "W", "a data length that is no byte count in ESC*b at byte 3"},
        {"\x1b*b" + std::string(400, '9') + "v", "a data length that is no byte count in ESC*b at byte 3"},
        {"\x1b*b67108865W", "a data length that is no byte count in ESC*b at byte 3"},
        {"\x1b*b+W", "a value without digits in ESC*b at byte 3"},
        {"\x1b", "an ESC at the end at byte 0"},
        {"\r\n", "byte 13 outside any command at byte 0"},
    };
    for (const Case& c : cases) {
        std::string error;
        // The items are dropped because only the message counts. A stream accepted by mistake
        // leaves the error empty and fails the comparison.
        walk(c.stream, &error);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
