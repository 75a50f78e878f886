// GET_DEVICE_ID answers: the length word either way round, bad lengths, bad text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugins/usb/USBDeviceID.h"

namespace {

// Joins a head of numeric bytes, usually the length word, and a text tail. Taking int spares the
// callers a cast for values such as 0xFF.
std::vector<std::uint8_t> bytes(std::initializer_list<int> head, std::string_view tail = {}) {
    std::vector<std::uint8_t> out;
    for (int b : head) out.push_back(static_cast<std::uint8_t>(b));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// nullopt in text means that the parser must refuse the answer; what names the row in a failure
// message.
struct Case {
    const char* what;
    std::vector<std::uint8_t> answer;
    std::optional<std::string> text;
};

TEST(USBDeviceID, AnswerTable) {
    const std::string id = "MFG:Orvane;MDL:QX90;SN:ABC123;";  // 30 bytes, 32 with the length
    // 70002 bytes, cut to the parser's cap first. The length reads 65535 in either byte order,
    // beyond the cap, so it is refused although that many bytes were supplied.
    std::vector<std::uint8_t> huge = bytes({0xFF, 0xFF}, std::string(70000, 'x'));
    const std::vector<Case> cases = {
        {"big-endian", bytes({0, 32}, id), id},
        {"little-endian", bytes({32, 0}, id), id},
        {"trailing bytes after the declared length", bytes({0, 13}, "MFG:Orvane;junk"), "MFG:Orvane;"},
        {"length beyond the bytes", bytes({0, 200}, id), std::nullopt},
        {"length below 2", bytes({0, 1}, id), std::nullopt},
        {"length of only itself", bytes({0, 2}), std::nullopt},
        {"empty answer", {}, std::nullopt},
        {"one byte", bytes({0}), std::nullopt},
        {"64 KiB claim", huge, std::nullopt},
        {"NULs dropped", bytes({0, 8, 'A', 0, 'B', ';', 0, 0}), "AB;"},
        {"only NULs", bytes({0, 4, 0, 0}), std::nullopt},
        {"bad UTF-8 replaced", bytes({0, 7, 'M', 0xC3, 'x', 0xFF, ';'}), "M\xEF\xBF\xBDx\xEF\xBF\xBD;"},
        {"overlong form replaced", bytes({0, 5, 0xC0, 0xAF, ';'}), "\xEF\xBF\xBD\xEF\xBF\xBD;"},
        {"truncated multibyte at the end", bytes({0, 5, 'D', 0xC3, 0xA9}), "D\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(USBParseDeviceIDAnswer(c.answer), c.text) << c.what;
    }
}

TEST(USBDeviceID, TruncatedSequenceAtTheEndIsReplaced) {
    // 0xE2 announces three bytes but two are left, so it is replaced alone; 0x82 is then a stray
    // continuation byte and gets a replacement of its own.
    EXPECT_EQ(USBParseDeviceIDAnswer(bytes({0, 5, 'D', 0xE2, 0x82})), "D\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
