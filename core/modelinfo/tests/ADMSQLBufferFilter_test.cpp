// The byte transforms of the model database.
#include "core/foundation/ADMSQLBufferFilter.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/foundation/DMBuiltInKeys.h"

using platform::Data;

// These tests check that the built-in keys fit the filters and that each filter can be undone: the
// text filter by a second instance set to reversed, the mixing filter by running it again. Both
// transforms depend on a byte's position in the file, so undoing one needs the same offset that
// was used to apply it.
TEST(BuiltInKeysTest, EachSubstitutionTableIsAPermutationOfThePrintableRange) {
    EXPECT_TRUE(ADMSQLTextBufferFilter::isPermutation(kDMPass1.data(), kDMPass1.size()));
    EXPECT_TRUE(ADMSQLTextBufferFilter::isPermutation(kDMPass2.data(), kDMPass2.size()));
    EXPECT_NE(kDMPass1, kDMPass2);
    EXPECT_EQ(kDMDefaultMixKey1.size(), 8u);
    EXPECT_EQ(kDMDefaultMixKey2.size(), 7u);
}

TEST(TextBufferFilterTest, SubstitutesByPositionAndRoundTrips) {
    auto forward = ADMSQLTextBufferFilter::create();
    auto backward = ADMSQLTextBufferFilter::create();
    ASSERT_TRUE(forward && backward);
    backward->setReversed(true);
    EXPECT_FALSE(forward->symmetric());

    Data all(256);
    std::iota(all.begin(), all.end(), 0);
    // The offsets cover both parities, since the parity of the absolute position picks the table.
    // At offset 7, byte 65 sits at position 72, which is even, so it becomes kDMPass2[65 - 33],
    // entry 32.
    for (std::int64_t offset : {0, 1, 7, 4096}) {
        Data bytes = all;
        forward->processBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), offset);
        for (int b = 0; b < 256; ++b) {
            const bool odd = ((offset + b) & 1) != 0;
            if (b < 33 || b > 126)
                EXPECT_EQ(bytes[b], b) << "byte " << b << " passes unchanged";
            else
                EXPECT_EQ(bytes[b], (odd ? kDMPass1 : kDMPass2)[b - 33]) << "byte " << b << " offset " << offset;
        }
        backward->processBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), offset);
        EXPECT_EQ(bytes, all);
    }
}

TEST(TextBufferFilterTest, RefusesTablesThatAreNotPermutations) {
    Data good(kDMPass1.begin(), kDMPass1.end());
    Data duplicate = good;
    duplicate[5] = duplicate[6];
    Data outOfRange = good;
    // The printable range is 33 to 126, so 32 is the nearest value outside it.
    outOfRange[0] = 32;
    Data shorter(good.begin(), good.end() - 1);
    EXPECT_TRUE(ADMSQLTextBufferFilter::create(good, good));
    for (const Data& bad : {duplicate, outOfRange, shorter}) {
        EXPECT_FALSE(ADMSQLTextBufferFilter::create(bad, good));
        EXPECT_FALSE(ADMSQLTextBufferFilter::create(good, bad));
    }
}

TEST(KeyedMixingFilterTest, IsItsOwnInverseAndRefusesEmptyKeys) {
    auto filter = ADMSQLBufferFilter::create();
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->symmetric());
    // The values wrap after 255, and 600 bytes carry the position past 255 more than once.
    Data original(600);
    std::iota(original.begin(), original.end(), 0);
    Data bytes = original;
    filter->processBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 3);
    EXPECT_NE(bytes, original);
    filter->processBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 3);
    EXPECT_EQ(bytes, original);

    // At position 255 the position term is 0 again: only the key byte mixes in.
    auto keyed = ADMSQLBufferFilter::create(Data{0x10}, Data{0x20});
    // Starting from zero makes the output equal to what was mixed in.
    std::uint8_t at255 = 0, at0 = 0;
    keyed->processBuffer(&at255, 1, 255);
    keyed->processBuffer(&at0, 1, 0);
    EXPECT_EQ(at255, 0x10);  // odd position: key 1
    EXPECT_EQ(at0, 0x20);    // even position: key 2

    // A key that is given but empty is refused, whereas std::nullopt means that none was given.
    EXPECT_FALSE(ADMSQLBufferFilter::create(Data{}, std::nullopt));
    EXPECT_FALSE(ADMSQLBufferFilter::create(std::nullopt, Data{}));
}
