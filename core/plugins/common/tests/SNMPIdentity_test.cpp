// The identity taken from SNMP answers: wrong types and OIDs ignored, texts capped and made
// valid UTF-8, MAC addresses only from six-byte values.
#include <gtest/gtest.h>

#include "core/plugins/common/DMSNMPIdentity.h"

namespace {

const std::vector<unsigned long> kDeviceID{1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1};
const std::vector<unsigned long> kSerial{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1};
const std::vector<unsigned long> kSysName{1, 3, 6, 1, 2, 1, 1, 5, 0};
// The physical address column of the interface table; the last arc, 2, is the interface's index.
const std::vector<unsigned long> kMAC{1, 3, 6, 1, 2, 1, 2, 2, 1, 6, 2};
// BER tags: 0x04 for an octet string, 0x02 for an integer.
constexpr unsigned char kString = 0x04, kInteger = 0x02;

TEST(SNMPIdentity, ValuesOfTheRightTypeAreKept) {
    // The explicit lengths matter: built as C strings, the name would lose its trailing zero bytes
    // and the MAC address would end before its first byte.
    const auto id = DMSNMPIdentityFromVarbinds({
        {kDeviceID, kString, "MFG:Orvane;MDL:QX90;SN:S1;"},
        {kSerial, kString, "S1"},
        {kSysName, kString, std::string("desk\0\0", 6)},
        {kMAC, kString, std::string("\x00\x1b\x2c\x3d\x4e\x5f", 6)},
    });
    EXPECT_EQ(id.deviceID, "MFG:Orvane;MDL:QX90;SN:S1;");
    EXPECT_EQ(id.serialNumber, "S1");
    EXPECT_EQ(id.sysName, "desk");
    EXPECT_EQ(id.macAddress, "00:1b:2c:3d:4e:5f");
}

TEST(SNMPIdentity, WrongTypesOIDsAndShapesAreIgnored) {
    // Each row breaks one rule: integer type, last arc 2 instead of 1, empty text, three bytes for
    // a MAC address, and six good bytes under column 7 instead of 6.
    const auto id = DMSNMPIdentityFromVarbinds({
        {kDeviceID, kInteger, "MFG:Acme;"},
        {{1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 2}, kString, "MFG:Acme;"},
        {kSerial, kString, ""},
        {kMAC, kString, "\x01\x02\x03"},
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 7, 1}, kString, "\x01\x02\x03\x04\x05\x06"},
    });
    EXPECT_FALSE(id.deviceID);
    EXPECT_FALSE(id.serialNumber);
    EXPECT_FALSE(id.macAddress);
}

TEST(SNMPIdentity, DeviceIDIsCappedWithoutItsLengthPrefixAndMadeValid) {
    const std::string longText = "MFG:Orvane;" + std::string(10000, 'x');
    auto id = DMSNMPIdentityFromVarbinds({{kDeviceID, kString, longText}});
    ASSERT_TRUE(id.deviceID);
    EXPECT_EQ(id.deviceID->size(), kDMSNMPDeviceIDCap);
    // The two leading bytes are dropped although they say 16 and only 11 bytes of text follow.
    id = DMSNMPIdentityFromVarbinds({{kDeviceID, kString, std::string("\x00\x10MFG:Orvane;", 13)}});
    EXPECT_EQ(id.deviceID, "MFG:Orvane;");
    // The literal is split so that the b is not read as another hex digit. 0xff is never valid
    // UTF-8 and the final 0xc3 lacks its second byte, so each becomes U+FFFD.
    id = DMSNMPIdentityFromVarbinds({{kSysName, kString, "a\xff" "b\xc3"}});
    EXPECT_EQ(id.sysName, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(SNMPIdentity, CapNeverCutsACharacter) {
    // c3 a9 is one character. A limit of 3 would leave only its first byte, so the whole character
    // goes; a limit of 4 holds it.
    EXPECT_EQ(DMSanitizedText("ab\xc3\xa9", 3), "ab");
    EXPECT_EQ(DMSanitizedText("ab\xc3\xa9", 4), "ab\xc3\xa9");
    EXPECT_EQ(DMSanitizedText("\xed\xa0\x80", 10), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(SNMPIdentity, NoAgentGivesNoIdentityWithinTheTimeOut) {
    // A port nobody serves on loopback: the request goes unanswered.
    EXPECT_FALSE(DMReadSNMPIdentity("127.0.0.1", 9, 0.3));
    EXPECT_FALSE(DMReadSNMPIdentity("udp:127.0.0.1", 161, 0.3));  // no transport from outside
}

}  // namespace
