// Band records: set-up, cuts with and without fill, bit filling, row maps, buffer sizes.
#include "raster-filter/pipeline/ARasterBand.h"

#include <gtest/gtest.h>

#include <vector>

#include "raster-filter/pipeline/RasterBand.h"

namespace {

// Passing 0 as bytesPerRow asks for packed rows: width x components x bits per component, rounded
// up to whole bytes. For 9 pixels of one 2-bit component that is 18 bits, so 3 bytes. A non-zero
// value is kept as the stride, as in the case of 16 where 15 would do.
TEST(ARasterBand, InitComputesPackedRowBytesAndDefaults) {
    struct Case {
        std::uint64_t width, components, bitsPerComponent, bytesPerRow, wantBytesPerRow, wantBits;
    } cases[] = {
        {10, 1, 1, 0, 2, 1}, {8, 1, 1, 0, 1, 1}, {9, 1, 2, 0, 3, 2}, {5, 3, 8, 0, 15, 24},
        {5, 3, 8, 16, 16, 24}, {7, 4, 8, 0, 28, 32}, {3, 3, 16, 0, 18, 48}, {0, 3, 8, 0, 0, 24},
    };
    for (const Case& c : cases) {
        __ARasterBand band;
        ARasterBandInit(&band, c.width, 4, c.components, c.bitsPerComponent, c.bytesPerRow);
        EXPECT_EQ(band.bytesPerRow, c.wantBytesPerRow) << c.width;
        EXPECT_EQ(band.bitsPerPixel, c.wantBits);
        EXPECT_EQ(band.position, kARasterBandPositionOnly);
        EXPECT_EQ(band.data, nullptr);
        EXPECT_EQ(band.rowMap, nullptr);
        // The buffer size covers one row more than the band's 4 lines, hence the factor 5: packed
        // rows of 3 bytes need 15 bytes, not 12.
        EXPECT_EQ(ARasterBandBufferSize(&band), 5 * c.wantBytesPerRow);
    }
    __ARasterBand empty;
    ARasterBandInitEmpty(&empty);
    EXPECT_TRUE(ARasterBandIsEmpty(&empty));
    EXPECT_TRUE(ARasterBandIsFirst(&empty));
    EXPECT_TRUE(ARasterBandIsLast(&empty));
}

// Ten 1-bit pixels in a 2-byte row leave 16 - 10 = 6 bits over. Pixel 0 is the top bit of its
// byte, so the leftover bits are the low six of the second byte, 0x3F. The pixel bits before them
// must stay 0.
TEST(ARasterBand, SetDataFillsTheBitsBehindEachRowsPixels) {
    std::vector<std::uint8_t> bytes(3 * 2, 0x00);
    __ARasterBand band;
    ARasterBandInit(&band, 10, 3, 1, 1, 2);
    ARasterBandSetData(&band, bytes.data(), 0xFF);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(bytes[2 * r], 0x00);
        EXPECT_EQ(bytes[2 * r + 1], 0x3F) << "last six bits of row " << r;
    }
    // A row that ends on a byte boundary has no tail to fill.
    std::vector<std::uint8_t> exact(6, 0x11);
    // Two pixels of 24 bits take 48 bits, exactly the 6 bytes of the row, so the fill value 0xFF
    // must not show up anywhere.
    ARasterBandInit(&band, 2, 1, 3, 8, 6);
    ARasterBandSetData(&band, exact.data(), 0xFF);
    EXPECT_EQ(exact, std::vector<std::uint8_t>(6, 0x11));
}

TEST(ARasterBand, PositionsAndRowAccess) {
    struct {
        std::int32_t position;
        bool first, last;
    } cases[] = {{kARasterBandPositionFirst, true, false},
                 {kARasterBandPositionMiddle, false, false},
                 {kARasterBandPositionLast, false, true},
                 {kARasterBandPositionOnly, true, true}};
    for (auto c : cases) {
        __ARasterBand band;
        ARasterBandInitEmpty(&band);
        ARasterBandSetPosition(&band, c.position);
        EXPECT_EQ(ARasterBandIsFirst(&band), c.first);
        EXPECT_EQ(ARasterBandIsLast(&band), c.last);
    }
    std::vector<std::uint8_t> bytes(40), map(4);
    __ARasterBand band;
    // The stride is 10 although three 3-byte pixels need only 9. Row addresses step by the stride
    // (row 2 starts at byte 20), while the row byte count leaves the padding byte out.
    ARasterBandInit(&band, 3, 4, 3, 8, 10);
    ARasterBandSetData(&band, bytes.data(), 0);
    ARasterBandSetRowMap(&band, map.data());
    EXPECT_EQ(ARasterBandGetRow(&band, 2), bytes.data() + 20);
    EXPECT_EQ(ARasterBandGetRowFlag(&band, 3), map.data() + 3);
    EXPECT_TRUE(ARasterBandHasRowMap(&band));
    EXPECT_EQ(ARasterBandRowBytes(&band), 9u);
    EXPECT_EQ(ARasterBandRowTailBits(&band), 0u);
}

// One cut applied to a fresh 8-row band of 10 one-byte pixels (rows 16 bytes apart, all
// bytes 0x11, row map 0), then the resulting geometry and which bytes became the fill.
struct CutCase {
    const char* name;
    int op;  // 0 drop head, 1 limit lines, 2 skip left, 3 limit width
    // The sign only chooses whether the cut area is painted. A count of -3 cuts exactly as 3 does
    // and also writes the fill value over the removed pixels.
    std::int64_t count;
    // The return value is the magnitude after clamping to the band: lines or pixels removed for
    // ops 0 and 2, lines or pixels kept for ops 1 and 3. Dropping 20 of 8 lines returns 8.
    std::uint64_t returned, height, width;
    // Cuts at the top or left move the data pointer, 3 lines x 16 bytes = 48 or 4 pixels = 4
    // bytes. Cuts at the bottom or right only shrink height or width, so the pointer stays.
    std::ptrdiff_t dataAdvance;
    // Filled region (rows [r0, r1), bytes [b0, b1) of each row) or none.
    int r0, r1, b0, b1;
    // Dropping head lines marks their row-map bytes whether or not the pixels are filled. The
    // other three cuts leave the row map alone.
    int rowMapMarked;  // leading row-map bytes set to 255
};

TEST(ARasterBand, CutTable) {
    const CutCase cases[] = {
        {"drop 3", 0, 3, 3, 5, 10, 48, 0, 0, 0, 0, 3},
        {"drop -3 fills", 0, -3, 3, 5, 10, 48, 0, 3, 0, 10, 3},
        {"drop 20 clamps", 0, 20, 8, 0, 10, 128, 0, 0, 0, 0, 8},
        {"limit 5", 1, 5, 5, 5, 10, 0, 0, 0, 0, 0, 0},
        {"limit -5 fills tail rows", 1, -5, 5, 5, 10, 0, 5, 8, 0, 10, 0},
        {"limit 10 keeps all", 1, 10, 8, 8, 10, 0, 0, 0, 0, 0, 0},
        {"skip 4", 2, 4, 4, 8, 6, 4, 0, 0, 0, 0, 0},
        {"skip -4 fills", 2, -4, 4, 8, 6, 4, 0, 8, 0, 4, 0},
        {"skip 12 clamps", 2, 12, 10, 8, 0, 10, 0, 0, 0, 0, 0},
        {"width 7", 3, 7, 7, 8, 7, 0, 0, 0, 0, 0, 0},
        {"width -7 fills", 3, -7, 7, 8, 7, 0, 0, 8, 7, 10, 0},
        {"width 0", 3, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer has a ninth row that the 8-line band does not cover. The check below reads it
        // too, so a fill that runs past the last line is caught.
        std::vector<std::uint8_t> bytes(9 * 16, 0x11), map(8, 0);
        __ARasterBand band;
        ARasterBandInit(&band, 10, 8, 1, 8, 16);
        band.data = bytes.data();
        band.rowMap = map.data();
        std::uint64_t n = 0;
        switch (c.op) {
            case 0: n = ARasterBandDropHeadLines(&band, c.count, 0xAA); break;
            case 1: n = ARasterBandLimitLines(&band, c.count, 0xAA); break;
            case 2: n = ARasterBandSkipLeftPixels(&band, c.count, 0xAA); break;
            case 3: n = ARasterBandLimitWidth(&band, c.count, 0xAA); break;
        }
        EXPECT_EQ(n, c.returned);
        EXPECT_EQ(band.height, c.height);
        EXPECT_EQ(band.width, c.width);
        EXPECT_EQ(band.data - bytes.data(), c.dataAdvance);
        for (int r = 0; r < 9; ++r) {
            for (int b = 0; b < 16; ++b) {
                // Both ranges are half-open, so four zeros describe an empty region. Filled rows
                // stop at byte 10: the six padding bytes up to the stride must keep 0x11.
                bool filled = r >= c.r0 && r < c.r1 && b >= c.b0 && b < c.b1;
                ASSERT_EQ(bytes[16 * r + b], filled ? 0xAA : 0x11) << "row " << r << " byte " << b;
            }
        }
        for (int r = 0; r < 8; ++r) EXPECT_EQ(map[r], r < c.rowMapMarked ? 255 : 0) << r;
        // The row map holds one byte per line, so it has to advance by the line count while the
        // pixel data advances by count x 16. Otherwise the two would describe different lines.
        if (c.op == 0) {
            EXPECT_EQ(band.rowMap - map.data(), c.rowMapMarked);
        }
    }
}

TEST(ARasterBand, LimitLinesMinusThreeOfFiveFillsLinesThreeAndFour) {
    std::vector<std::uint8_t> bytes(6 * 4, 0x00);
    __ARasterBand band;
    ARasterBandInit(&band, 4, 5, 1, 8, 4);
    band.data = bytes.data();
    EXPECT_EQ(ARasterBandLimitLines(&band, -3, 0xFF), 3u);
    EXPECT_EQ(band.height, 3u);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(bytes[4 * r], r >= 3 ? 0xFF : 0x00) << r;
    // The first limit left the band at 3 lines, so it is set up again. Init also resets the data
    // pointer to null, which is why the pointer is assigned once more.
    ARasterBandInit(&band, 4, 5, 1, 8, 4);
    band.data = bytes.data();
    EXPECT_EQ(ARasterBandLimitLines(&band, 10, 0), 5u);
    EXPECT_EQ(band.height, 5u);
}

// Bit cuts on a 1-bit band: the offset moves within the byte, and fills touch only the
// cut bits.
TEST(ARasterBand, BitOffsetsOfOneBitCuts) {
    // A skip of n pixels advances the pointer by n / 8 bytes and leaves n % 8 as the bit offset.
    // For 11 pixels that is one byte and 3 bits, so the fill covers all of byte 0 and the top
    // three bits of byte 1, 0xE0.
    struct Case {
        std::int64_t skip;
        std::uint64_t wantOffset;
        std::ptrdiff_t wantAdvance;
        std::uint8_t byte0, byte1;  // after a negative skip on 0x00 rows with fill 0xFF
    } cases[] = {
        {-3, 3, 0, 0xE0, 0x00},
        {-8, 0, 1, 0xFF, 0x00},
        {-11, 3, 1, 0xFF, 0xE0},
        {-1, 1, 0, 0x80, 0x00},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(4 * 3, 0x00);
        __ARasterBand band;
        ARasterBandInit(&band, 20, 3, 1, 1, 4);
        // The pointer is assigned directly because ARasterBandSetData would also write the bits
        // behind the 20 pixels of each row.
        band.data = bytes.data();
        ARasterBandSkipLeftPixels(&band, c.skip, 0xFF);
        EXPECT_EQ(band.bitOffset, c.wantOffset);
        EXPECT_EQ(band.data - bytes.data(), c.wantAdvance);
        EXPECT_EQ(band.width, static_cast<std::uint64_t>(20 + c.skip));
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(bytes[4 * r], c.byte0) << c.skip;
            EXPECT_EQ(bytes[4 * r + 1], c.byte1) << c.skip;
        }
    }
    // Limit after an offset: pixels 5.. of a band starting at bit 3 are bits 8.. of the row.
    std::vector<std::uint8_t> bytes(4, 0x00);
    __ARasterBand band;
    ARasterBandInit(&band, 20, 1, 1, 1, 4);
    band.data = bytes.data();
    ARasterBandSkipLeftPixels(&band, 3, 0);
    // The skip leaves 17 pixels from bit 3. Keeping 5 of them uses bits 3 to 7, so the fill runs
    // from bit 8 up to the old end.
    ARasterBandLimitWidth(&band, -5, 0xFF);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0xF0);  // old end: bit 3 + 17 = 20
    EXPECT_EQ(bytes[3], 0x00);
    // The row byte count includes the bit offset: 3 + 5 = 8 bits, one full byte with no tail.
    EXPECT_EQ(ARasterBandRowBytes(&band), 1u);
    EXPECT_EQ(ARasterBandRowTailBits(&band), 0u);
}

TEST(ARasterBand, FillBitsWithinOneByteAndAcrossBytes) {
    // The filled range starts at bit first of byte 0 and ends before bit end of byte whole. With
    // whole 1, first 4 and end 2, it takes the low half of byte 0 and the top two bits of byte 1.
    // Equal start and end fill nothing.
    struct Case {
        std::uint64_t whole;
        unsigned first, end;
        std::uint8_t want[3];
    } cases[] = {
        {0, 2, 5, {0x38, 0, 0}}, {1, 4, 0, {0x0F, 0, 0}}, {1, 4, 2, {0x0F, 0xC0, 0}},
        {2, 0, 1, {0xFF, 0xFF, 0x80}}, {0, 0, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each row is 4 bytes long but no case reaches the last one, so a non-zero fourth byte
        // means the fill overran.
        std::uint8_t row[2][4] = {};
        ARasterBandFillBits(&row[0][0], c.whole, 0xFF, c.first, c.end, 4, 2);
        for (int r = 0; r < 2; ++r) {
            for (int b = 0; b < 3; ++b) EXPECT_EQ(row[r][b], c.want[b]) << c.whole << "/" << c.first << "/" << c.end;
            EXPECT_EQ(row[r][3], 0);
        }
    }
}

// Consuming reports the lines that were left, marks them 255 in the row map and does not touch the
// pixels. A second call finds an empty band and returns 0.
TEST(ARasterBand, ConsumeAllMarksTheRowMapWhiteAndEmptiesTheBand) {
    std::vector<std::uint8_t> bytes(40, 7), map(4, 0);
    __ARasterBand band;
    ARasterBandInit(&band, 3, 4, 3, 8, 9);
    band.data = bytes.data();
    band.rowMap = map.data();
    EXPECT_EQ(ARasterBandConsumeAll(&band), 4u);
    EXPECT_TRUE(ARasterBandIsEmpty(&band));
    EXPECT_EQ(map, std::vector<std::uint8_t>(4, 255));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(40, 7));
    EXPECT_EQ(ARasterBandConsumeAll(&band), 0u);
}

TEST(ARasterBand, CopyAssignSwap) {
    std::uint8_t a = 0, b = 0;
    __ARasterBand x, y;
    ARasterBandInit(&x, 1, 1, 1, 8, 0);
    ARasterBandInit(&y, 2, 2, 1, 8, 0);
    x.data = &a;
    y.data = &b;
    ARasterBandSwap(&x, &y);
    EXPECT_EQ(x.data, &b);
    EXPECT_EQ(x.width, 2u);
    // The destination comes first in both assign and copy. These calls carry the pointer over, not
    // the pixels, so afterwards all three records refer to the same byte b.
    ARasterBandAssign(&y, &x);
    EXPECT_EQ(y.data, &b);
    __ARasterBand z;
    ARasterBandCopy(&z, &x);
    EXPECT_EQ(z.height, 2u);
}

TEST(RasterBand, LevelsAndWhiteBand) {
    // Levels are the values one component can take: 24 bits over three components give 256, 48
    // bits give 65536. A pixel size the plane does not support, such as 8 bits in plane 0 or 2
    // bits in plane 1, gives 0.
    struct {
        std::uint64_t bits0, bits1;
        std::uint32_t color, black;
    } cases[] = {{24, 1, 256, 2}, {32, 8, 256, 256}, {48, 0, 65536, 0}, {8, 2, 0, 0}};
    for (auto c : cases) {
        RasterBand band;
        RasterBand::Plane p0, p1;
        p0.bitsPerPixel = c.bits0;
        p1.bitsPerPixel = c.bits1;
        band.setPlane0(p0);
        band.setPlane1(p1);
        EXPECT_EQ(band.colorLevels(), c.color);
        EXPECT_EQ(band.blackLevels(), c.black);
    }
    // A white band has a line count but no pixel buffer, so code reading plane bytes must test
    // isWhite first.
    RasterBand white = RasterBand::whiteBand(1000);
    EXPECT_TRUE(white.isWhite());
    EXPECT_EQ(white.plane0Lines(), 1000u);
    EXPECT_EQ(white.plane0Bytes(), nullptr);
}

}  // namespace
