// The device-ID helpers and the identity that ADMDeviceBase derives from a device ID.
#include "core/services/DMDeviceID.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/services/ADMDeviceBase.h"

namespace {

const char* kID = "MFG:Orvane;MDL:QX90;CMD:PCL,QXR;";

TEST(DeviceIDTest, ValueLists) {
    struct Case {
        std::string_view id, longKey, shortKey;
        std::optional<std::string> value;
    } cases[] = {
        {kID, "MODEL:", "MDL:", "QX90"},
        {kID, "", "mdl:", "QX90"},
        {kID, "MANUFACTURER:", "MFG:", "Orvane"},
        {kID, "COMMAND SET:", "CMD:", "PCL,QXR"},
        {kID, "SERN:", "SN:", std::nullopt},
        {"MODEL:  QX90 Pro  ;MDL:x;", "MODEL:", "MDL:", "QX90 Pro  "},  // leading blanks skipped, trailing kept
        {"MDL:QX90", "MODEL:", "MDL:", "QX90"},                          // no closing ";"
        {"MDL:", "MODEL:", "MDL:", ""},
        {"", "MODEL:", "MDL:", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceIDCreateValueList(c.id, c.longKey, c.shortKey), c.value) << c.id;
}

TEST(DeviceIDTest, DelimitSubstringStaysInsideTheText) {
    const std::string_view s = "  ab;cd";
    EXPECT_EQ(DelimitSubstring(s, ";", 0, 7), (DMRange{2, 2}));
    EXPECT_EQ(DelimitSubstring(s, ";", 5, 2), (DMRange{5, 2}));
    EXPECT_EQ(DelimitSubstring(s, ";", 0, 0), (DMRange{0, 0}));
    EXPECT_EQ(DelimitSubstring(s, ";", 3, -4), (DMRange{3, -4}));
    EXPECT_EQ(DelimitSubstring(s, ";", 0, 2), (DMRange{2, 0}));  // only blanks
    EXPECT_EQ(DelimitSubstring(s, ";", 5, 100), (DMRange{5, 2}));  // clamped to the text
    EXPECT_EQ(DelimitSubstring(s, ";", 4, 3), (DMRange{4, 0}));     // delimiter first
    EXPECT_EQ(DelimitSubstring(s, ";", 50, 3).length, 0);
    EXPECT_EQ(DelimitSubstring("aXb", "x", 0, 3), (DMRange{0, 1}));  // delimiter without regard to case
}

TEST(DeviceIDTest, SupportedValueModes) {
    // Long key present: an item may stand anywhere in a value; the slot runs to the list's end.
    const std::string_view values = "PCL, QXR";
    EXPECT_EQ(DeviceIDSupportedValue(values, "COMMAND SET:qxr,ESC;", "COMMAND SET:", "CMD:"), (DMRange{4, 4}));
    EXPECT_EQ(DeviceIDSupportedValue(values, "COMMAND SET:PC;", "COMMAND SET:", "CMD:"), (DMRange{0, 8}));
    // Short key only: only the last value, equal to the item and without a blank, matches.
    EXPECT_EQ(DeviceIDSupportedValue("PCL,QXR", "CMD:QXR;", "COMMAND SET:", "CMD:"), (DMRange{4, 3}));
    EXPECT_EQ(DeviceIDSupportedValue("PCL,QXR", "CMD:PCL;", "COMMAND SET:", "CMD:").length, 0);
    EXPECT_EQ(DeviceIDSupportedValue(values, "CMD:QXR;", "COMMAND SET:", "CMD:").length, 0);
    // Missing input.
    EXPECT_EQ(DeviceIDSupportedValue("", kID, "COMMAND SET:", "CMD:"), (DMRange{-1, 0}));
    EXPECT_EQ(DeviceIDSupportedValue(values, "", "COMMAND SET:", "CMD:"), (DMRange{-1, 0}));
    EXPECT_EQ(DeviceIDSupportedValue(values, "MDL:x;", "COMMAND SET:", "CMD:"), (DMRange{-1, 0}));
    EXPECT_EQ(DeviceIDSupportedValue(values, "CMD:;", "COMMAND SET:", "CMD:"), (DMRange{-1, 0}));
    EXPECT_EQ(DeviceIDSupportedValue(",,", "CMD:,,;", "", "CMD:").length, 0);
}

TEST(DeviceIDTest, ParseDeviceStatusString) {
    char *model, *maker, *description;
    EXPECT_EQ(ParseDeviceStatusString("MFG:Orvane;MDL:QX90;DES:Label printer;", &model, &maker, &description), 1);
    EXPECT_STREQ(model, "QX90");
    EXPECT_STREQ(maker, "Orvane");
    EXPECT_STREQ(description, "Label printer");
    std::free(model);
    std::free(maker);
    std::free(description);
    // No model pointer: a "MODEL:" field becomes the description.
    EXPECT_EQ(ParseDeviceStatusString("MODEL:QX90;junk;", nullptr, &maker, &description), 1);
    EXPECT_EQ(maker, nullptr);
    EXPECT_STREQ(description, "QX90");
    std::free(description);
    // Keys are matched as they stand: case matters.
    EXPECT_EQ(ParseDeviceStatusString("mdl:QX90", &model, nullptr, nullptr), 1);
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(ParseDeviceStatusString(nullptr, &model, nullptr, nullptr), 0);
}

TEST(DeviceIDTest, ParseDeviceStatusCFString) {
    std::optional<std::string> model, maker, description;
    EXPECT_FALSE(ParseDeviceStatusCFString("MFG:Orvane;MDL:QX90;", &model, &maker, &description));
    EXPECT_EQ(model, "QX90");
    EXPECT_EQ(maker, "Orvane");
    EXPECT_FALSE(description);
    EXPECT_TRUE(ParseDeviceStatusCFString("MFG:Orvane;MDL:QX90;", &model, nullptr, nullptr));
    EXPECT_FALSE(ParseDeviceStatusCFString("", &model, nullptr, nullptr));
    EXPECT_FALSE(model);
}

TEST(DeviceIDTest, BiDiChannels) {
    const char* id = "MFG:Orvane; BD:1,2, 3;MDL:QX90;";
    for (unsigned channel : {1u, 2u, 3u, 65539u}) EXPECT_TRUE(CheckBiDiChannelExists(id, channel)) << channel;
    EXPECT_FALSE(CheckBiDiChannelExists(id, 4));
    EXPECT_FALSE(CheckBiDiChannelExists("MFG:Orvane;MDL:QX90;", 1));
    EXPECT_FALSE(CheckBiDiChannelExists("bd:1;", 1));  // case matters
    EXPECT_TRUE(CheckBiDiChannelExists("BD:x,99999999999,7", 7));  // unreadable and too large pieces skipped
    EXPECT_FALSE(CheckBiDiChannelExists("BD:99999999999", 99999999999u & 0xFFFFu));
    EXPECT_FALSE(CheckBiDiChannelExists(nullptr, 1));
}

// A device whose device ID answers are counted.
class CountingDevice : public ADMDeviceBase {
public:
    std::optional<std::string> answer;
    int asked = 0;
    double lastTimeout = 0;
    std::optional<std::string> newRetrievedDeviceIDWithTimeout(double timeout) override {
        ++asked;
        lastTimeout = timeout;
        return answer;
    }
};

TEST(DeviceBaseTest, IdentityFromInfoAndDeviceID) {
    CountingDevice device;
    ASSERT_TRUE(device.initFromInfo(platform::Dictionary{{"modelName", "QX90"}}, nullptr));
    EXPECT_EQ(device.vendor(), "ORVANE");  // a model without vendor
    EXPECT_EQ(device.asked, 0);

    CountingDevice fromID;
    EXPECT_FALSE(fromID.initFromInfo(platform::Dictionary{}, nullptr));
    ASSERT_TRUE(fromID.initFromInfo(platform::Dictionary{{"params", platform::Dictionary{}}}, nullptr));
    EXPECT_FALSE(fromID.hasVendor());
    // No answer: nothing kept, every call asks again (5 s each).
    EXPECT_FALSE(fromID.model());
    EXPECT_FALSE(fromID.name());
    EXPECT_EQ(fromID.asked, 2);
    EXPECT_DOUBLE_EQ(fromID.lastTimeout, 5.0);
    fromID.answer = "MANUFACTURER:Orvane;MODEL:QX90;SN:S-1;DES:Front desk;";
    EXPECT_EQ(fromID.model(), "QX90");
    EXPECT_EQ(fromID.vendor(), "Orvane");
    EXPECT_EQ(fromID.serialNumber(), "S-1");
    EXPECT_EQ(fromID.name(), "Front desk");
    EXPECT_EQ(fromID.asked, 3);  // read once successfully
    EXPECT_TRUE(fromID.hasModel());
    EXPECT_FALSE(fromID.hasName());

    CountingDevice noDescription;
    noDescription.answer = "MDL:QX90;";
    noDescription.initFromInfo(platform::Dictionary{{"x", 1}}, nullptr);
    EXPECT_FALSE(noDescription.name());  // no model kept yet
    EXPECT_EQ(noDescription.model(), "QX90");
    EXPECT_EQ(noDescription.name(), "QX90");
    EXPECT_TRUE(noDescription.isReachable());
    EXPECT_GT(noDescription.lastTimeout, 1e9);
}

}  // namespace
