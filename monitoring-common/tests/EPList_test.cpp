/*
 * Writes settings as property lists, enciphers them and reads them back with the built-in key or a
 * caller's own. The tests take a file to be 16 leading bytes followed by cipher blocks of 8 bytes.
 * Reading gives a dictionary or nothing, so a fault at any stage, from size to the type of the
 * decoded value, looks the same to the caller.
 */
#include "monitoring-common/QzEPList.h"

#include <gtest/gtest.h>

#include "platform/foundation/PropertyList.h"

using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

// The result is dereferenced without a check, so pass only values that a binary property list can
// hold.
Data plainOf(const Value& v) {
    return *platform::PropertyList::write(v, platform::PropertyList::Format::Binary);
}

}  // namespace

TEST(EPList, RoundTripWithTheBuildKeyAndAnother) {
    const Dictionary settings{{"QX90", Dictionary{{"isTPSBasedProduct", true}}}};
    Data file = QzEncipherEPListData(plainOf(settings));
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ((file.size() - 16) % 8, 0u);
    EXPECT_EQ(QzReadEPList(file), settings);

    QzEPListKey other{};
    for (std::size_t i = 0; i < other.size(); ++i) other[i] = std::uint8_t(0x31 + 7 * i);
    // Reading needs the same key and the same initial vector that enciphered the data.
    QzEPListIV iv{1, 2, 3, 4, 5, 6, 7, 8};
    Data mine = QzEncipherEPListData(plainOf(settings), other, iv);
    EXPECT_EQ(QzReadEPList(mine, other, iv), settings);
}

// Every broken file reads as no settings at all.
TEST(EPList, MalformedFilesGiveNothing) {
    const Dictionary settings{{"QX90", Dictionary{{"canStorePhotoLink", true}}}};
    const Data good = QzEncipherEPListData(plainOf(settings));
    Data badPadding = QzEncipherEPListData(Data(16, 0x41));  // then the last block is changed
    // A changed byte in the last cipher block garbles that block when it is deciphered.
    badPadding.back() ^= 0x5a;
    Data wrongKey = good;
    QzEPListKey other = QzEPListBuildKey();
    other[0] ^= 0x10;  // another DES key (parity bits are the low ones)
    struct Case {
        const char* name;
        Data file;
        QzEPListKey key;
    };
    // Cutting 3 bytes from a good file leaves 5 in its last block. The array and the text are
    // enciphered properly, so they fail only once deciphered.
    const std::vector<Case> cases = {
        {"empty", {}, QzEPListBuildKey()},
        {"header only", Data(16, 0), QzEPListBuildKey()},
        {"misaligned", Data(good.begin(), good.end() - 3), QzEPListBuildKey()},
        {"bad padding", badPadding, QzEPListBuildKey()},
        {"wrong key", good, other},
        {"not a dictionary", QzEncipherEPListData(plainOf(platform::Array{1, 2})), QzEPListBuildKey()},
        {"not a property list", QzEncipherEPListData(Data{'h', 'e', 'l', 'l', 'o'}), QzEPListBuildKey()},
        {"over the cap", Data(kQzEPListMaxSize + 24, 0), QzEPListBuildKey()},
    };
    for (const auto& c : cases) EXPECT_FALSE(QzReadEPList(c.file, c.key)) << c.name;
    EXPECT_TRUE(QzReadEPList(good));
}

TEST(EPList, HexSettings) {
    std::uint8_t out[2];
    EXPECT_TRUE(QzParseHexBytes("0aFf", out, 2));
    EXPECT_EQ(out[0], 0x0a);
    EXPECT_EQ(out[1], 0xff);
    // Too short, half a byte missing, a character that is no hex digit, too long: two bytes take
    // exactly four digits.
    for (const char* bad : {"0a", "0aF", "0aFg", "0aFf00"}) EXPECT_FALSE(QzParseHexBytes(bad, out, 2)) << bad;
}
