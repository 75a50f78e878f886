// RGB delta rows: the byte vectors, widths 0 and 1, round trips on random rows, bounds.
#include "raster-filter/pipeline/CompressRowDeltaRGB.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RowDecoders.h"

namespace {

// row and seed must be equally long, since only the row's length is passed on. The buffer has the
// maximum length and is then cut to what was written.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& seed) {
    std::vector<std::uint8_t> out(CompressRowDeltaRGBMaximumLength(row.size()));
    std::size_t n = CompressRowDeltaRGB(row.data(), seed.data(), out.data(), row.size(), 3);
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> white(std::size_t pixels) { return std::vector<std::uint8_t>(pixels * 3, 255); }

TEST(CompressRowDeltaRGB, ByteVectors) {
    EXPECT_TRUE(compress(white(5), white(5)).empty());
    std::vector<std::uint8_t> lowBits = white(4);
    // Bytes 2 and 11 are the blues of the first and last pixel, so the dropped bit is tried at
    // both ends of the row.
    lowBits[2] = 254;
    lowBits[11] = 254;
    EXPECT_TRUE(compress(lowBits, white(4)).empty()) << "blue low bits are not sent";

    std::vector<std::uint8_t> row = {10, 20, 30, 10, 20, 30, 255, 255, 255, 40, 50, 60};
    // 0x80 is a repeated run of two new pixels at offset 0, and 05 0A 0F is (10, 20, 30) with each
    // value halved. 0x08 then skips the white pixel and starts a literal of one pixel.
    EXPECT_EQ(compress(row, white(4)),
              (std::vector<std::uint8_t>{0x80, 0x05, 0x0A, 0x0F, 0x08, 0x14, 0x19, 0x1E}));
}

// The format's rules pinned byte for byte: decoding alone cannot tell two encodings of one row
// apart. A = (10, 20, 30) and B = (40, 50, 60) are far from white (three-byte form 05 0A 0F and
// 14 19 1E against a white seed).
TEST(CompressRowDeltaRGB, RowsGiveTheCommandsTheRulesPrescribe) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes A = {10, 20, 30}, B = {40, 50, 60}, W = {255, 255, 255};
    auto row = [](std::initializer_list<Bytes> pixels) {
        Bytes r;
        for (const Bytes& p : pixels) r.insert(r.end(), p.begin(), p.end());
        return r;
    };
    // In a command byte, bit 7 marks a repeated run, the next two bits give the source, two more
    // the offset and the low three the count, which is stored less 1 for literals and less 2 for
    // repeated runs. In the two-byte form FC 5E, the top bit is followed by three five-bit
    // differences: -1, +2 and -2, the blue one being halved from -4.
    const struct {
        const char* rule;
        Bytes row, seed, commands;
    } cases[] = {
        {"a repeated run of two new pixels, then offset 1 and a literal new pixel", row({A, A, W, B}), white(4),
         {0x80, 0x05, 0x0A, 0x0F, 0x08, 0x14, 0x19, 0x1E}},
        // Pixel W - 2 is never equal to the last pixel: the literal takes both B's.
        {"a literal run reaches the last pixel even when pixel W - 2 equals it", row({A, B, B}), white(3),
         {0x02, 0x05, 0x0A, 0x0F, 0x14, 0x19, 0x1E, 0x14, 0x19, 0x1E}},
        {"a repeated run ending at W - 2 takes an equal last pixel", row({A, A, A}), white(3), {0x81, 0x05, 0x0A, 0x0F}},
        {"the cached colour is sent as source 3 without pixel bytes", row({A, W, A, W, W}), white(5),
         {0x00, 0x05, 0x0A, 0x0F, 0x68}},
        {"an offset of 4 has offset bits 3 and extension 1; the last pixel always ends a literal",
         row({W, W, W, W, A, W}), white(6), {0x19, 0x01, 0x05, 0x0A, 0x0F, 0x80, 0x00}},
        {"small differences take the two-byte form", row({{99, 102, 96}, {100, 100, 100}}), row({{100, 100, 100}, {100, 100, 100}}),
         {0x01, 0xFC, 0x5E, 0x80, 0x00}},
        {"a pixel equal to the seed's north-east pixel takes source 2", row({B, A, W}), row({W, B, W}),
         {0x42, 0x05, 0x0A, 0x0F, 0x80, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(compress(c.row, c.seed), c.commands) << c.rule;
}

TEST(CompressRowDeltaRGB, WidthsZeroAndOne) {
    std::vector<std::uint8_t> none;
    std::uint8_t out[8] = {};
    // An empty row gives no output, and the pointers may be null because an empty vector's data
    // may be.
    EXPECT_EQ(CompressRowDeltaRGB(none.data(), none.data(), out, 0, 3), 0u);
    // Two bytes are less than one pixel, so the null pointers must not be read.
    EXPECT_EQ(CompressRowDeltaRGB(nullptr, nullptr, out, 2, 3), 0u);
    EXPECT_TRUE(compress({255, 255, 254}, white(1)).empty());
    // One pixel differing: one literal of a new pixel (three-byte form against white).
    EXPECT_EQ(compress({0, 0, 0}, white(1)), (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00}));
    // Close to the seed: the two-byte difference form.
    EXPECT_EQ(compress({250, 255, 255}, white(1)), (std::vector<std::uint8_t>{0x00, 0x80 | (0x1B << 2), 0x00}));
}

TEST(CompressRowDeltaRGB, TheFirstNewPixelBecomesTheCachedColour) {
    // c, white, c, white, ... : c is new once, then comes from the cache without pixel bytes.
    std::vector<std::uint8_t> row;
    for (int k = 0; k < 6; ++k) row.insert(row.end(), k % 2 ? std::initializer_list<std::uint8_t>{255, 255, 255}
                                                              : std::initializer_list<std::uint8_t>{1, 100, 200});
    std::vector<std::uint8_t> out = compress(row, white(6));
    // Stops the test before out[4] is read from a shorter result.
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0], 0x00);  // literal, new pixel, offset 0, one pixel
    // One command byte and three pixel bytes come first, so the second command is at index 4.
    EXPECT_EQ(out[4], 0x68);  // literal, cached colour (3), offset 1, one pixel
    auto decoded = rowdecoders::decodeDeltaRGB(out.data(), out.size(), white(6));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(rowdecoders::sameIgnoringBlueLowBit(*decoded, row));
}

// A count of seven in the command byte means that more may follow, so a run of exactly eight needs
// a zero to close it.
TEST(CompressRowDeltaRGB, EightPixelLiteralHasCountBitsSevenAndAZeroAfterItsEighthPixel) {
    std::vector<std::uint8_t> row, seed;
    for (int k = 0; k < 10; ++k) {
        row.insert(row.end(), {std::uint8_t(20 * k), std::uint8_t(100 - 7 * k), std::uint8_t(3 * k * k)});
        seed.insert(seed.end(), {std::uint8_t(255), std::uint8_t(0), std::uint8_t(255)});
    }
    seed[24] = row[24], seed[25] = row[25], seed[26] = row[26];  // pixel 8 unchanged ends the run at 8
    std::vector<std::uint8_t> out = compress(row, seed);
    // The first run takes a command, eight three-byte pixels and the closing zero, 26 bytes in
    // all; the last pixel adds a command and three bytes, making 30.
    ASSERT_EQ(out.size(), (1u + 8 * 3 + 1) + (1 + 3));
    EXPECT_EQ(out[0], 0x07);
    EXPECT_EQ(out[25], 0x00);  // after the eighth pixel
    EXPECT_EQ(out[26], 0x08);  // then offset 1, the last pixel alone
    auto decoded = rowdecoders::decodeDeltaRGB(out.data(), out.size(), seed);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(rowdecoders::sameIgnoringBlueLowBit(*decoded, row));
}

// Builds the row from runs of 1 to 30 pixels, each in one mode, so that repeats, unchanged
// stretches and literals of many lengths meet in one row.
std::vector<std::uint8_t> randomRow(std::mt19937& rng, const std::vector<std::uint8_t>& seed) {
    std::size_t w = seed.size() / 3;
    std::vector<std::uint8_t> row(seed.size());
    // With just four colours the same one tends to come back later in the row, which gives the
    // cached colour a chance to be used.
    std::uint8_t palette[4][3];
    for (auto& p : palette) {
        for (auto& b : p) b = static_cast<std::uint8_t>(rng());
    }
    std::size_t k = 0;
    while (k < w) {
        std::size_t n = 1 + rng() % 30;
        int mode = static_cast<int>(rng() % 6);
        const std::uint8_t* c = palette[rng() % 4];
        for (std::size_t j = 0; j < n && k < w; ++j, ++k) {
            std::uint8_t* p = &row[3 * k];
            const std::uint8_t* s = &seed[3 * k];
            switch (mode) {
                case 0: p[0] = s[0], p[1] = s[1], p[2] = s[2] ^ (rng() & 1); break;       // seed (low bit noise)
                case 1: p[0] = c[0], p[1] = c[1], p[2] = c[2]; break;                      // a repeated colour
                case 2:                                                                     // small differences
                    // Red and green move by -4 to 4 and blue by -8 to 8. The cast wraps, so a seed
                    // value of 2 can become 254.
                    p[0] = static_cast<std::uint8_t>(s[0] + rng() % 9 - 4);
                    p[1] = static_cast<std::uint8_t>(s[1] + rng() % 9 - 4);
                    p[2] = static_cast<std::uint8_t>(s[2] + rng() % 17 - 8);
                    break;
                // Spreads the red of the next seed pixel over all three channels. In the last
                // column the index falls back to the pixel itself, which keeps the read inside the
                // seed.
                case 3: p[0] = s[3 * (k + 1 < w) + 0 - 0], p[1] = p[0], p[2] = p[0]; break;
                case 4:                                                                     // like the neighbour
                    if (k > 0) {
                        p[0] = row[3 * k - 3], p[1] = row[3 * k - 2], p[2] = row[3 * k - 1];
                        break;
                    }
                    // The first pixel has no left neighbour, so it gets random bytes instead.
                    [[fallthrough]];
                default:
                    for (int b = 0; b < 3; ++b) p[b] = static_cast<std::uint8_t>(rng());
            }
        }
    }
    return row;
}

TEST(CompressRowDeltaRGB, DecodesBackOnRandomRowsWithinTheBound) {
    std::mt19937 rng(3);
    // Besides tiny rows, the widths gather around 8, 263 and 518, that is 8 plus multiples of 255,
    // where a literal's count needs another byte.
    const std::size_t widths[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 33, 262, 263, 264, 517, 518, 519, 800};
    for (int n = 0; n < 100000; ++n) {
        std::size_t w = n % 3 == 0 ? widths[rng() % std::size(widths)] : rng() % 120;
        std::vector<std::uint8_t> seed(w * 3);
        int seedMode = static_cast<int>(rng() % 3);
        // The seed is all white, random bytes, or bytes that are each 0 or 255.
        for (auto& b : seed) b = seedMode == 0 ? 255 : static_cast<std::uint8_t>(seedMode == 1 ? rng() : rng() % 2 * 255);
        std::vector<std::uint8_t> row = randomRow(rng, seed);
        std::vector<std::uint8_t> copy = row;
        std::vector<std::uint8_t> out(CompressRowDeltaRGBMaximumLength(row.size()));  // exact bound
        std::size_t written = CompressRowDeltaRGB(row.data(), seed.data(), out.data(), row.size(), 3);
        // The length is checked before decoding, because the decoder reads as many bytes as it is
        // told were written.
        ASSERT_LE(written, CompressRowDeltaRGBMaximumLength(row.size()));
        ASSERT_EQ(row, copy) << "the row is not changed";
        auto decoded = rowdecoders::decodeDeltaRGB(out.data(), written, seed);
        // Ends the test before an empty result is dereferenced on the next line.
        ASSERT_TRUE(decoded.has_value()) << "row " << n << " width " << w;
        ASSERT_TRUE(rowdecoders::sameIgnoringBlueLowBit(*decoded, row)) << "row " << n << " width " << w;
    }
}

TEST(CompressRowDeltaRGB, LongLiteralsSpreadTheirCountOverThePixels) {
    std::mt19937 rng(11);
    for (std::size_t w : {8u, 9u, 262u, 263u, 264u, 518u, 519u, 1000u}) {
        // Every pixel differs from its neighbours, the seed and the cache: one long literal.
        std::vector<std::uint8_t> row, seed(w * 3, 0);
        // The casts wrap at 256, but neighbours still differ by 7, 13 and 5 in the three channels,
        // so no repeated run can form.
        for (std::size_t k = 0; k < w; ++k) row.insert(row.end(), {std::uint8_t(k * 7 + 1), std::uint8_t(k * 13 + 2), std::uint8_t(k * 5 + 100)});
        std::vector<std::uint8_t> out = compress(row, seed);
        // Decoding has to pick up the count bytes placed between the pixels, so one in the wrong
        // place would shift all the pixels after it.
        auto decoded = rowdecoders::decodeDeltaRGB(out.data(), out.size(), seed);
        ASSERT_TRUE(decoded) << w;
        EXPECT_TRUE(rowdecoders::sameIgnoringBlueLowBit(*decoded, row)) << w;
        EXPECT_LE(out.size(), CompressRowDeltaRGBMaximumLength(w * 3));
    }
}

}  // namespace
