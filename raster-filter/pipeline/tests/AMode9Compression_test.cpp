// Method-9 rows: the byte vectors, round trips on random rows, the output bound.
#include "raster-filter/pipeline/AMode9Compression.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RowDecoders.h"

namespace {

// Checks the row compressor three ways: exact bytes for small rows, decoding back to the input,
// and the size of the output. Rows are coded as differences from a seed row of the same length,
// and the decoder needs that same seed to fill in the bytes that were skipped. The helper gives
// the encoder a buffer of the maximum length and cuts it to the returned count, so byte
// comparisons see just what was written.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& seed) {
    std::vector<std::uint8_t> out(AMode9Compression::maximumCompressedLength(row.size()));
    AMode9Compression c;
    std::size_t n = c.compressRow(row.data(), row.size(), seed.data(), out.data());
    out.resize(n);
    return out;
}

TEST(AMode9Compression, ByteVectors) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> row, seed, want;
    } cases[] = {
        {"row equal to its seed", {1, 2, 3, 4}, {1, 2, 3, 4}, {}},
        {"repeated run of three", {5, 5, 5, 9}, {0, 0, 0, 9}, {0x81, 0x05}},
        {"two literals", {1, 2, 3}, {0, 2, 0}, {0x00, 0x01, 0x08, 0x03}},
        {"offset 20 before a literal", std::vector<std::uint8_t>(20, 0), std::vector<std::uint8_t>(20, 0), {}},
        {"literal then the equal byte opens a run", {1, 2, 2, 2}, {0, 0, 0, 0}, {0x00, 0x01, 0x81, 0x02}},
        {"eight literal bytes take a count extension", {1, 2, 3, 4, 5, 6, 7, 8}, std::vector<std::uint8_t>(8, 0),
         {0x07, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"run of 33 takes a count extension", std::vector<std::uint8_t>(33, 9), std::vector<std::uint8_t>(33, 0),
         {0x9F, 0x00, 0x09}},
    };
    // The initializer gives twenty equal bytes; the differing one is added here. Row and seed must
    // grow together, because the helper passes the row's length for both.
    cases[3].row.push_back(7);
    cases[3].seed.push_back(0);
    // 0x78 holds a full offset field of 15 and a count of one literal; the extension byte 5 brings
    // the offset to 20, and 0x07 is the literal.
    cases[3].want = {0x78, 0x05, 0x07};
    for (const Case& c : cases) EXPECT_EQ(compress(c.row, c.seed), c.want) << c.name;
}

TEST(AMode9Compression, ExtensionValuesSplitAt255) {
    // Offsets 15 + v before a one-byte literal: v = 0 -> [0], 255 -> [255, 0], 300 -> [255, 45].
    for (auto [v, want] : {std::pair<std::size_t, std::vector<std::uint8_t>>{0, {0}}, {255, {255, 0}}, {300, {255, 45}}}) {
        // Row and seed differ in the last byte alone, so the offset is exactly 15 + v. At v = 255
        // a closing 0 is needed, because an extension byte of 255 announces another one.
        std::vector<std::uint8_t> seed(15 + v + 1, 0), row = seed;
        row.back() = 1;
        std::vector<std::uint8_t> expected = {0x78};
        expected.insert(expected.end(), want.begin(), want.end());
        expected.push_back(1);
        EXPECT_EQ(compress(row, seed), expected) << v;
    }
}

// Random rows that mix seed-equal stretches, runs and noise.
std::vector<std::uint8_t> randomRow(std::mt19937& rng, const std::vector<std::uint8_t>& seed) {
    std::vector<std::uint8_t> row(seed.size());
    std::size_t i = 0;
    while (i < row.size()) {
        std::size_t n = 1 + rng() % 40;
        int mode = static_cast<int>(rng() % 4);
        // A quarter of the values come from 0 to 2, so that runs often meet the mostly zero seed
        // bytes.
        std::uint8_t v = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 3 : rng());
        for (std::size_t k = 0; k < n && i < row.size(); ++k, ++i) {
            // Mode 0 copies the seed, 1 repeats v, 2 draws from three values so that short runs
            // arise by chance, and 3 draws from all 256.
            row[i] = mode == 0 ? seed[i] : mode == 1 ? v : static_cast<std::uint8_t>(rng() % (mode == 2 ? 3 : 256));
        }
    }
    return row;
}

TEST(AMode9Compression, DecodesBackOnRandomRowsWithinTheBound) {
    std::mt19937 rng(9);
    // Lengths lie around the field limits: literals need a count extension from 8, a second
    // extension byte from 8 + 255 = 263 and a third from 518; a run needs its first at 33.
    const std::size_t lengths[] = {1, 2, 3, 7, 8, 9, 14, 15, 16, 32, 33, 34, 262, 263, 264, 517, 518, 519, 1000};
    // One compressor serves all the rows, so state carried from one row into the next would show
    // up as a mismatch.
    AMode9Compression c;
    for (int n = 0; n < 100000; ++n) {
        std::size_t length = n % 3 == 0 ? lengths[rng() % std::size(lengths)] : 1 + rng() % 160;
        std::vector<std::uint8_t> seed(length);
        for (auto& b : seed) b = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : 0);
        std::vector<std::uint8_t> row = randomRow(rng, seed);
        std::vector<std::uint8_t> out(AMode9Compression::maximumCompressedLength(length));  // exact bound
        std::size_t written = c.compressRow(row.data(), length, seed.data(), out.data());
        ASSERT_LE(written, AMode9Compression::maximumCompressedLength(length));
        auto decoded = rowdecoders::decodeMode9(out.data(), written, seed);
        ASSERT_TRUE(decoded.has_value()) << "row " << n;
        ASSERT_EQ(*decoded, row) << "row " << n << " length " << length;
    }
}

TEST(AMode9Compression, WorstCaseRowsStayWithinTheBound) {
    // Alternating single changes and pairs are the most expensive patterns.
    for (std::size_t length : {1u, 2u, 3u, 5u, 8u, 15u, 33u, 263u, 518u}) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            std::vector<std::uint8_t> seed(length, 0), row(length);
            for (std::size_t i = 0; i < length; ++i) {
                if (pattern == 0) row[i] = static_cast<std::uint8_t>(1 + i % 2);            // all literal
                if (pattern == 1) row[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 7 : 1 + (i / 3) % 2 * 2);  // x y y
                if (pattern == 2) row[i] = static_cast<std::uint8_t>(i % 2 ? 0 : 5);        // change, keep
            }
            std::vector<std::uint8_t> out = compress(row, seed);
            // The bound is written out here, independent of the class: length 3 allows 3 + 2 + 2 =
            // 7 bytes.
            EXPECT_LE(out.size(), length + (length + 1) / 2 + 2) << length << "/" << pattern;
            EXPECT_EQ(rowdecoders::decodeMode9(out.data(), out.size(), seed), row);
        }
    }
}

}  // namespace
