// platform::archive: byte-stable round trips and clean failures.
#include "platform/foundation/Archive.h"

#include <gtest/gtest.h>

using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Error;
using platform::Value;

// Archives a sample dictionary with nested, binary, non-ASCII and date values, decodes it and
// archives the result again, comparing both the values and the bytes. A second test gives the
// decoder input it must refuse and checks that each refusal also fills in the error.
TEST(ArchiveTest, RoundTripIsByteStable) {
    const Dictionary record{{"DMLockHolderPID", Value(4242)},
                            {"DMLockDate", Value(Date::now())},  // fractional seconds
                            {"DMLockHolderName", Value("qz-agent — ü")},
                            {"payload", Value(Data{1, 2, 3})},
                            {"nested", Value(Dictionary{{"b", Value(-2.75)}, {"a", Value(platform::Array{Value(true)})}})}};
    auto first = platform::archive::archive(record);
    ASSERT_TRUE(first);
    Error error;
    auto decoded = platform::archive::unarchive(*first, &error);
    ASSERT_TRUE(decoded) << error.localizedDescription();
    // Dates are kept to the microsecond; everything else exactly.
    EXPECT_NEAR((*decoded->find("DMLockDate")).date()->seconds, record.find("DMLockDate")->date()->seconds, 1e-6);
    // The date is only compared within a tolerance above, so it is taken out of both copies before
    // the exact comparison.
    Dictionary withoutDate = *decoded, expected = record;
    withoutDate.erase("DMLockDate");
    expected.erase("DMLockDate");
    EXPECT_EQ(Value(withoutDate), Value(expected));
    auto second = platform::archive::archive(*decoded);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(decoded->keys(), record.keys());
    EXPECT_EQ(*platform::archive::archive(record), *first);  // same input, same bytes
}

TEST(ArchiveTest, UnarchiveRefusesGarbageAndNonDictionaries) {
    auto array = platform::PropertyList::write(Value(platform::Array{Value(1)}), platform::PropertyList::Format::Binary);
    auto xml = platform::PropertyList::write(Value(Dictionary{{"a", Value(1)}}), platform::PropertyList::Format::XML);
    // In order: no bytes, a bare binary header, filler bytes, a well-formed binary list whose root
    // is an array, and a dictionary in XML form.
    const Data cases[] = {Data{}, Data{'b', 'p', 'l', 'i', 's', 't'}, Data(100, 0xff), *array, *xml};
    for (const Data& bytes : cases) {
        // Made anew for each case, so an error left by an earlier one cannot satisfy the check.
        Error error;
        EXPECT_FALSE(platform::archive::unarchive(bytes, &error));
        EXPECT_TRUE(error);
    }
}
