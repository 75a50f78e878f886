// The Tessel PDL generator: skip and row commands, seed rows, planes with unequal steps.
#include "raster-filter/pipeline/ATesselPDLGenerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FramingCommands.h"
#include "raster-filter/pipeline/RasterBand.h"

namespace {

struct Recorder {
    std::vector<std::pair<std::string, std::string>> sent;
    // The returned block keeps a pointer to this recorder, so the recorder has to be declared
    // before the generator and must not move while the generator can still send.
    RDSendCommandBlock block() {
        return [this](const std::string& n, const platform::Data& d) { sent.emplace_back(n, std::string(d.begin(), d.end())); };
    }
    std::string names() const {
        std::string out;
        // Shortens the stream to one letter per command. "b" stands for every name other than the
        // three tested, so it doesn't prove which command opened a row.
        for (const auto& s : sent) out += (s.first == "pdl-raster-cmd-k-row" ? "k" : s.first == "pdl-raster-cmd-transfer-row" ? "c" : s.first == "pdl-raster-cmd-skip-last" ? "s" : "b");
        return out;
    }
};

// Describes the caller's bytes without copying them, so the vector must live until the band is
// consumed. The width follows from the row length: 6 bytes at 24 bits are 2 pixels, 1 byte at 1
// bit is 8.
RasterBand::Plane plane(std::vector<std::uint8_t>& bytes, std::uint64_t lines, std::uint64_t bytesPerRow,
                        std::uint64_t bits) {
    RasterBand::Plane p;
    p.lines = lines;
    p.width = bytesPerRow * 8 / bits;
    p.bytesPerRow = bytesPerRow;
    p.bitsPerPixel = bits;
    p.data = bytes.data();
    p.length = bytes.size();
    return p;
}

TEST(ATesselPDLGenerator, WhiteBandsBecomeSkipsAndZeroLinesSendNothing) {
    FramingCommands provider;
    Recorder recorder;
    ATesselPDLGenerator generator({0, 0, 10, 4}, true, &provider, recorder.block());
    RasterBand white = RasterBand::whiteBand(0);
    EXPECT_TRUE(generator.consumeBand(white, {{"band height", 0}}));
    EXPECT_TRUE(generator.consumeBand(white, {}));
    EXPECT_TRUE(recorder.sent.empty());
    // The height comes from the dictionary: the band itself was made with 0 lines, yet the skip is
    // 1234.
    EXPECT_TRUE(generator.consumeBand(white, {{"band height", 1234}}));
    ASSERT_EQ(recorder.sent.size(), 1u);
    EXPECT_EQ(recorder.sent[0].second, "\x1b*b1234Y");
}

TEST(ATesselPDLGenerator, RowsAreCompressedAgainstTheRowAbove) {
    FramingCommands provider;
    Recorder recorder;
    ATesselPDLGenerator generator({0, 0, 2, 2}, true, &provider, recorder.block());
    generator.resetSeedRows();
    std::vector<std::uint8_t> color = {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30};  // 2 rows of 2 pixels
    std::vector<std::uint8_t> black = {5, 5, 5, 5};                                        // 2 rows of 2 bytes
    RasterBand band;
    band.setPlane0(plane(color, 2, 6, 24));
    band.setPlane1(plane(black, 2, 2, 8));
    EXPECT_TRUE(generator.consumeBand(band, {}));
    // Every row opens its own sequence.
    EXPECT_EQ(recorder.names(), "bkcbkc");
    // Row 0 is sent against white; row 1 equals row 0 and costs nothing.
    std::string firstRow = recorder.sent[2].second;
    EXPECT_NE(firstRow, "0W");
    // With three commands per row, index 5 is the colour of row 1 and index 4 its black.
    EXPECT_EQ(recorder.sent[5].second, "0W");
    // The count before "v" covers the two bytes that follow. The explicit length of 4 takes in
    // both text and data.
    EXPECT_EQ(recorder.sent[1].second, std::string("2v\x80\x05", 4));
    EXPECT_EQ(recorder.sent[4].second, "0v");
    // A skip forgets the seed rows: the same row is sent in full again.
    recorder.sent.clear();
    generator.consumeBand(RasterBand::whiteBand(1), {{"band height", 1}});
    generator.consumeBand(band, {});
    // After the clear, index 0 is the skip and 1 to 3 are the start, black and colour of row 0.
    EXPECT_EQ(recorder.sent[3].second, firstRow);
}

// Four black rows meet two colour rows, so colour goes out with black rows 0 and 2, and rows 1 and
// 3 carry black alone.
TEST(ATesselPDLGenerator, UnequalVerticalStepsSendEveryRowOnce) {
    FramingCommands provider;
    Recorder recorder;
    ATesselPDLGenerator generator({0, 0, 4, 2}, true, &provider, recorder.block());
    std::vector<std::uint8_t> color(2 * 6, 0x80);  // 2 colour rows
    std::vector<std::uint8_t> black(4 * 1, 0xF0);  // 4 black rows (half the colour's vertical step)
    RasterBand band;
    band.setPlane0(plane(color, 2, 6, 24));
    band.setPlane1(plane(black, 4, 1, 1));
    generator.consumeBand(band, {});
    EXPECT_EQ(recorder.names(), "bkcbkbkcbk");
}

TEST(ATesselPDLGenerator, BlackOnlyBandsAreNeverCompressedAsColour) {
    FramingCommands provider;
    Recorder recorder;
    ATesselPDLGenerator generator({0, 0, 1, 16}, true, &provider, recorder.block());
    std::vector<std::uint8_t> black = {0xFF, 0x00};
    RasterBand band;
    // The 1-bit plane sits in the first slot, where the other tests put colour. The generator must
    // go by the plane's depth, or these bytes would be compressed as pixels.
    band.setPlane0(plane(black, 1, 2, 1));
    generator.consumeBand(band, {});
    ASSERT_EQ(recorder.names(), "bkc");
    // The explicit length is needed because the data contains a zero byte, which would end an
    // ordinary C string.
    EXPECT_EQ(recorder.sent[1].second, std::string("2v\x00\xff", 4));
    EXPECT_EQ(recorder.sent[2].second, "0W");
}

TEST(ATesselPDLGenerator, CancellationStopsBetweenRowsAndBlackRowsCanBeOff) {
    FramingCommands provider;
    Recorder recorder;
    // With false as the second argument no black row is sent, not even an empty one, so each of
    // the three rows is a start and a colour command.
    ATesselPDLGenerator generator({0, 0, 3, 1}, false, &provider, recorder.block());
    std::vector<std::uint8_t> color(3 * 3, 0x10);
    RasterBand band;
    band.setPlane0(plane(color, 3, 3, 24));
    generator.consumeBand(band, {});
    EXPECT_EQ(recorder.names(), "bcbcbc");
    recorder.sent.clear();
    // The flag is already set when the first row comes up, so not even a start command goes out.
    provider.canceled = true;
    generator.consumeBand(band, {});
    EXPECT_EQ(recorder.names(), "");
}

}  // namespace
