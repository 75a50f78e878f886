// The stream parser: pages, skips and rows rebuilt from raster command bytes.
#include "Qx90StreamParser.h"

#include <gtest/gtest.h>


namespace {

platform::Data text(const std::string& s) { return platform::Data(s.begin(), s.end()); }

TEST(Qx90StreamParser, RebuildsPagesFromSkipsAndRows) {
    Qx90StreamFraming f{text("\x1b*b"), text("V"), text("W"), text("Y"), text("\x1b*rC")};
    // Page 1: two white lines, then a band of one row: black "0x81 0x05" (3 x 5 from offset 0),
    // colour one literal new pixel (10, 20, 30). Page 2: one white line.
    platform::Data s = text("\x1b*r1A\x1b*b2Y\x1b*b2V");
    s.insert(s.end(), {0x81, 0x05});
    s.push_back('4');
    s.push_back('W');
    s.insert(s.end(), {0x00, 0x05, 0x0A, 0x0F});
    for (char c : std::string("\x1b*b9M\x1b*rC\x0c\x1b*b1Y\x1b*rC")) s.push_back(static_cast<std::uint8_t>(c));
    std::vector<Qx90Page> pages;
    std::string error;
    ASSERT_TRUE(ParseQx90Stream(s, f, 6, 4, &pages, &error)) << error;
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].colorRows.size(), 3u);
    EXPECT_EQ(pages[0].colorRows[0], std::vector<std::uint8_t>(6, 0xFF));
    EXPECT_EQ(pages[0].colorRows[2], (std::vector<std::uint8_t>{10, 20, 30, 255, 255, 255}));
    EXPECT_EQ(pages[0].blackRows[2], (std::vector<std::uint8_t>{5, 5, 5, 0}));
    EXPECT_EQ(pages[1].colorRows.size(), 1u);

    // Bad data is an error, not a crash.
    platform::Data truncated = text("\x1b*b9W\x01\x02");
    EXPECT_FALSE(ParseQx90Stream(truncated, f, 6, 0, &pages, &error));
    platform::Data pastRow = text("\x1b*b2V");
    pastRow.insert(pastRow.end(), {0x87, 0x01});  // 9 bytes into a 4-byte row
    EXPECT_FALSE(ParseQx90Stream(pastRow, f, 0, 4, &pages, &error));
}

}  // namespace
