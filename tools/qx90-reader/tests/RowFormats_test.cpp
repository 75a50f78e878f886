// The two row formats decoded from hand-written commands.
#include "qx90reader/RowFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RowFormats, ReplacementDeltaRowsRebuildFromTheirSeed) {
    struct Case {
        Bytes seed, commands, row;
    } cases[] = {
        {{0, 0, 0, 9}, {}, {0, 0, 0, 9}},                 // nothing sent: the seed
        {{0, 0, 0, 9}, {0x81, 0x05}, {5, 5, 5, 9}},       // repeated run of 3
        {{0, 2, 0}, {0x00, 0x01, 0x08, 0x03}, {1, 2, 3}}, // two literals, the second after 1
        // Offset 20 before a literal: offset bits 15 and an extension byte 5.
        {Bytes(22, 0), {0x78, 0x05, 0xAA}, [] { Bytes b(22, 0); b[20] = 0xAA; return b; }()},
        // A repeated run of 40 (count bits 31, extension 7) after an offset of 258 (3 + 255, 0).
        {Bytes(300, 0), {0xFF, 0xFF, 0x00, 0x07, 0x11},
         [] { Bytes b(300, 0); for (int i = 258; i < 298; ++i) b[i] = 0x11; return b; }()},
    };
    for (const Case& c : cases) {
        Bytes row = c.seed;
        std::string error;
        ASSERT_TRUE(qx90reader::DecodeReplacementDeltaRow(c.commands.data(), c.commands.size(), &row, &error)) << error;
        EXPECT_EQ(row, c.row);
    }
}

TEST(RowFormats, RGBDeltaRowsRebuildFromTheirSeed) {
    const Bytes white(12, 0xFF);
    struct Case {
        Bytes seed, commands, row;
    } cases[] = {
        {white, {}, white},
        // A repeated run of two new pixels (three-byte form), then offset 1 and one new pixel.
        {white, {0x80, 0x05, 0x0A, 0x0F, 0x08, 0x14, 0x19, 0x1E},
         {10, 20, 30, 10, 20, 30, 255, 255, 255, 40, 50, 60}},
        // A new pixel becomes the cached colour; source 3 repeats it without pixel bytes.
        {white, {0x00, 0x05, 0x0A, 0x0F, 0x60}, {10, 20, 30, 10, 20, 30, 255, 255, 255, 255, 255, 255}},
        // Two-byte difference form: dR -1, dG +2, dB -4 against (100, 100, 101).
        {{100, 100, 101, 0, 0, 0}, {0x00, 0xFC, 0x5E}, {99, 102, 96, 0, 0, 0}},
        // A new black pixel, then the seed's north-east pixel, then its west neighbour.
        {{1, 2, 3, 4, 5, 6, 7, 8, 8}, {0x00, 0x00, 0x00, 0x00, 0x40, 0x20}, {0, 0, 0, 7, 8, 8, 7, 8, 8}},
    };
    for (const Case& c : cases) {
        Bytes row = c.seed;
        std::string error;
        ASSERT_TRUE(qx90reader::DecodeRGBDeltaRow(c.commands.data(), c.commands.size(), &row, &error)) << error;
        EXPECT_EQ(row, c.row);
    }
}

TEST(RowFormats, LongLiteralRunsCarryTheirCountAfterTheEighthPixel) {
    // Nine new pixels: count bits 7, then after the eighth pixel the byte 1 (9 - 8).
    Bytes commands{0x07};
    Bytes expected;
    for (int k = 0; k < 9; ++k) {
        const std::uint8_t v = static_cast<std::uint8_t>(2 * k);
        commands.insert(commands.end(), {static_cast<std::uint8_t>(v >> 1), static_cast<std::uint8_t>(v >> 1),
                                         static_cast<std::uint8_t>(v >> 1)});
        if (k == 7) commands.push_back(1);
        expected.insert(expected.end(), {v, v, v});
    }
    Bytes row(27, 0xFF);
    std::string error;
    ASSERT_TRUE(qx90reader::DecodeRGBDeltaRow(commands.data(), commands.size(), &row, &error)) << error;
    EXPECT_EQ(row, expected);
}

TEST(RowFormats, RowsThatLeaveTheirWidthOrEndInsideACommandAreRefused) {
    struct Case {
        bool rgb;
        std::size_t rowBytes;
        Bytes commands;
    } cases[] = {
        {false, 4, {0x83, 0x05}},              // a repeated run of 5 in 4 bytes
        {false, 3, {0x0A, 1, 2, 3}},           // a literal of 3 after an offset of 1
        {false, 3, {0x78}},                    // offset extension missing
        {false, 3, {0x01, 7}},                 // literal of 2 with one byte
        {true, 6, {0x81, 0x05, 0x0A, 0x0F}},   // repeated run of 3 in a row of 2 pixels
        {true, 6, {0x48}},                     // north-east of the last pixel
        {true, 6, {0x20}},                     // west of the first pixel
        {true, 6, {0x00, 0x80}},               // a pixel cut short
        {true, 6, {0x00, 0xC0, 0x00}},         // dR -16 from 0 leaves 0 to 255
    };
    for (const Case& c : cases) {
        Bytes row(c.rowBytes, 0x00);
        std::string error;
        const bool ok = c.rgb ? qx90reader::DecodeRGBDeltaRow(c.commands.data(), c.commands.size(), &row, &error)
                              : qx90reader::DecodeReplacementDeltaRow(c.commands.data(), c.commands.size(), &row, &error);
        EXPECT_FALSE(ok) << testing::PrintToString(c.commands);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
