// Additional information through its stored form, and blobs that must read as empty.
#include "event-store/QzAdditionalInfo.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/foundation/PropertyList.h"

using platform::Data;
using platform::Dictionary;
using platform::Value;

// Encodes one dictionary holding an array, a number, a boolean and a date, and expects the decoded
// copy to compare equal, types included.
TEST(QzAdditionalInfoTest, RoundTripsAsBinaryPropertyList) {
    Dictionary info{{"Event: Supply Color", platform::Array{"cyan", "black"}},
                    {"Event: Overridden Severity", 3},
                    {"Event: Ink Subscription State", true},
                    {"when", platform::Date{12.5}}};
    auto blob = QzEncodeAdditionalInfo(info);
    ASSERT_TRUE(blob);
    // The size is asserted first because the comparison of the eight magic bytes would otherwise
    // read past a shorter blob.
    ASSERT_GE(blob->size(), 8u);
    EXPECT_EQ(std::memcmp(blob->data(), "bplist00", 8), 0);
    EXPECT_EQ(Value(QzDecodeAdditionalInfo(Value(*blob))), Value(info));
    // A null value has no property list form, so encoding gives no blob at all.
    EXPECT_FALSE(QzEncodeAdditionalInfo(Dictionary{{"x", Value()}}));
}

TEST(QzAdditionalInfoTest, BadBlobsReadAsEmpty) {
    auto array = platform::PropertyList::write(Value(platform::Array{1}), platform::PropertyList::Format::Binary);
    auto xml = platform::PropertyList::write(Value(Dictionary{{"a", 1}}), platform::PropertyList::Format::XML);
    // Cutting three bytes off the end damages the trailer, which a binary property list needs for
    // finding its objects.
    Data truncated = *QzEncodeAdditionalInfo(Dictionary{{"a", "b"}});
    truncated.resize(truncated.size() - 3);
    // One byte over the limit and with the right magic, so the start of the blob gives no reason
    // to refuse it.
    Data huge(kQzAdditionalInfoMaxBytes + 1, 0);
    std::memcpy(huge.data(), "bplist00", 8);
    const Value cases[] = {Value(), Value("bplist00"), Value(Data{}), Value(*array), Value(*xml), Value(truncated),
                           Value(huge), Value(Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xFF})};
    for (const auto& blob : cases) EXPECT_TRUE(QzDecodeAdditionalInfo(blob).empty()) << blob.description().substr(0, 40);
}
