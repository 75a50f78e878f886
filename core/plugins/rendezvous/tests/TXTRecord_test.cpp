// TXT records from the network: DNS-SD's key rules, caps, and rdata cut short.
#include <gtest/gtest.h>

#include <string>

#include "DMTXTRecord.h"

namespace {

// Checks how a parsed TXT record looks up keys, splits raw rdata and limits its size. This helper
// builds the wire form that the second test feeds to fromRData: each string gets one length byte
// in front, so "a=1" becomes 03 61 3d 31. A length byte holds at most 255, so the test with longer
// values goes through fromStrings instead.
std::string rdata(std::initializer_list<std::string> strings) {
    std::string out;
    for (const auto& s : strings) {
        out.push_back(static_cast<char>(s.size()));
        out += s;
    }
    return out;
}

TEST(TXTRecord, KeysFollowDNSSDRules) {
    const auto r = DMTXTRecord::fromStrings(
        {"usb_MFG=Orvane", "USB_mfg=Acme", "ty=QX90", "Duplex", "=nokey", "empty=", "bad\x01key=x", "pdl=a=b"});
    EXPECT_EQ(r.value("usb_mfg"), "Orvane");  // first wins, any case
    EXPECT_EQ(r.value("TY"), "QX90");
    ASSERT_NE(r.find("duplex"), nullptr);
    EXPECT_FALSE(r.find("duplex")->hasValue);
    // A key without "=" is present but has no value, while "empty=" has one of zero length.
    EXPECT_EQ(r.value("duplex"), std::nullopt);
    EXPECT_EQ(r.value("empty"), "");
    EXPECT_EQ(r.value("pdl"), "a=b");
    EXPECT_EQ(r.find(""), nullptr);
    // Left are usb_MFG, ty, Duplex, empty and pdl; the repeated key, the empty key and the one
    // with a control character add no entry.
    EXPECT_EQ(r.entries().size(), 5u);
}

TEST(TXTRecord, RDataIsReadByItsLengths) {
    struct Case {
        std::string bytes;
        std::size_t entries;
    } cases[] = {
        {rdata({"usb_MFG=Orvane", "usb_MDL=QX90"}), 2},
        {"", 0},
        {std::string(1, '\0'), 0},                                   // one empty string
        {rdata({"a=1"}) + "\x09" + "short", 1},                      // last string runs past the end
        {rdata({"", "a=1", ""}), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(DMTXTRecord::fromRData(c.bytes).entries().size(), c.entries) << c.bytes;
}

TEST(TXTRecord, ValuesAreCappedAndMadeValidUTF8) {
    const std::string longValue(300, 'x');
    std::vector<std::string> strings;
    for (int i = 0; i < 4; ++i) strings.push_back("k" + std::to_string(i) + "=" + longValue + longValue + longValue + longValue);
    strings.push_back(std::string("ty=Q\xff" "X"));
    // The views point into strings, so it must not grow after this.
    std::vector<std::string_view> views(strings.begin(), strings.end());
    const auto r = DMTXTRecord::fromStrings(views);
    EXPECT_EQ(r.value("k0")->size(), kDMTXTValueCap);
    // 0xff never occurs in UTF-8, so that one byte becomes the three bytes of U+FFFD.
    EXPECT_EQ(r.value("ty"), "Q\xef\xbf\xbdX");

    std::vector<std::string> many;
    for (std::size_t i = 0; i < kDMTXTEntryCap + 10; ++i) many.push_back("k" + std::to_string(i) + "=v");
    std::vector<std::string_view> manyViews(many.begin(), many.end());
    EXPECT_EQ(DMTXTRecord::fromStrings(manyViews).entries().size(), kDMTXTEntryCap);
}

}  // namespace
