// Whole jobs read as the device reads them: rows decoded into pages, faults refused.
#include "qx90reader/DeviceReader.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A two-plane job of one 16-pixel page: a row with black and colour, a repeated row, two
// skipped rows.
const std::string kHeader = std::string("\x1b" "E" "\x1b%-12345X@PJL ENTER LANGUAGE=TESSEL\r\n") +
                            std::string("\x1b*g14W\x02\x02\x00\xc8\x00\xc8\x00\x02\x00\xc8\x00\xc8\x01\x00", 20) +
                            "\x1b*r16S\x1b*b9M\x1b*r1A";
const std::string kRows = std::string("\x1b*b2v\x80\xf0" "5W\x87\x05\x0a\x0f\x07", 14) + "\x1b*b0v0W" + "\x1b*b2Y";
const std::string kEnd = "\x1b*rC\x0c\x1b" "E";

bool read(const std::string& s, qx90reader::Job* job, std::string* error) {
    return qx90reader::ReadJob(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), job, error);
}

TEST(DeviceReader, RebuildsThePageFromItsRows) {
    qx90reader::Job job;
    std::string error;
    ASSERT_TRUE(read(kHeader + kRows + kEnd, &job, &error)) << error;
    EXPECT_EQ(job.language, "TESSEL");
    ASSERT_EQ(job.pages.size(), 1u);
    const qx90reader::Page& page = job.pages[0];
    EXPECT_EQ(page.width, 16u);
    ASSERT_EQ(page.rows, 4u);
    ASSERT_TRUE(page.blackRows() && page.colorRows());
    EXPECT_EQ((*page.blackRows())[0], (Bytes{0xF0, 0xF0}));
    EXPECT_EQ((*page.blackRows())[1], (Bytes{0xF0, 0xF0}));
    EXPECT_EQ((*page.blackRows())[2], (Bytes{0x00, 0x00}));
    EXPECT_EQ((*page.colorRows())[1][45], 10);
    EXPECT_EQ((*page.colorRows())[3], Bytes(48, 0xFF));

    const Bytes picture = page.picture();
    ASSERT_EQ(picture.size(), 16u * 4 * 3);
    EXPECT_EQ(Bytes(picture.begin(), picture.begin() + 3), (Bytes{0, 0, 0}));         // black over colour
    EXPECT_EQ(Bytes(picture.begin() + 12, picture.begin() + 15), (Bytes{10, 20, 30}));  // colour alone
    EXPECT_EQ(Bytes(picture.end() - 3, picture.end()), (Bytes{255, 255, 255}));       // skipped: white

    // The same picture as a raster one pixel in and one row down from the page's corner.
    Bytes raster(14 * 3 * 3);
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 14; ++x)
            for (int c = 0; c < 3; ++c) raster[(y * 14 + x) * 3 + c] = picture[((y + 1) * 16 + x + 1) * 3 + c];
    qx90reader::RasterImage image{14, 3, 24, 14 * 3, raster.data()};
    qx90reader::Comparison found = qx90reader::ComparePage(page, image, 4);
    EXPECT_TRUE(found.aligned);
    EXPECT_EQ(found.left, 1);
    EXPECT_EQ(found.top, 1);
    EXPECT_EQ(found.compared, 14u * 3);
    raster[5 * 3] ^= 0x40;
    EXPECT_FALSE(qx90reader::ComparePage(page, image, 4).aligned);
}

TEST(DeviceReader, GrayscaleJobsCarryEightBitBlack) {
    const std::string gray = std::string("\x1b*o4W\x04\x0b\x00\x01", 9);
    const std::string row = std::string("\x1b*b2v\x81\x40" "0W", 9);  // 3 bytes of 0x40
    std::string header = kHeader;
    header.insert(header.find("\x1b*r16S"), gray);
    qx90reader::Job job;
    std::string error;
    ASSERT_TRUE(read(header + row + kEnd, &job, &error)) << error;
    ASSERT_EQ(job.pages.size(), 1u);
    const auto* black = job.pages[0].blackRows();
    ASSERT_TRUE(black);
    ASSERT_EQ(black->size(), 1u);
    Bytes expected(16, 0);
    std::fill(expected.begin(), expected.begin() + 3, 0x40);
    EXPECT_EQ((*black)[0], expected);
}

// How a page and the job end, as the device sees them.
TEST(DeviceReader, CountsRasterEndsAndSeesTheClosingExit) {
    const std::string uel = "\x1b%-12345X";
    struct Case {
        const char* name;
        std::string tail;
        std::size_t rasterEnds;
        bool closed;
    } cases[] = {
        {"one end, reset, exit", "\x1b*rC\x0c\x1b" "E" + uel, 1, true},
        {"two ends", "\x1b*rC\x1b*rC\x0c\x1b" "E", 2, false},
        {"exit with EOJ then fill", "\x1b*rC\x0c" + uel + "@PJL EOJ\r\n" + uel + std::string(3, '\0'), 1, true},
        {"eject without end", "\x0c\x1b" "E\x1b" "E", 0, false},
    };
    for (const Case& c : cases) {
        qx90reader::Job job;
        std::string error;
        ASSERT_TRUE(read(kHeader + kRows + c.tail, &job, &error)) << c.name << ": " << error;
        ASSERT_EQ(job.pages.size(), 1u) << c.name;
        EXPECT_EQ(job.pages[0].rasterEnds, c.rasterEnds) << c.name;
        EXPECT_EQ(job.closedWithUniversalExit, c.closed) << c.name;
    }
}

// Rows repeated or skipped are kept once, wherever they fall on a long page.
TEST(DeviceReader, LongPagesOfRepeatedRowsReadRowByRow) {
    const std::string rows = std::string("\x1b*b2v\x80\xf0" "5W\x87\x05\x0a\x0f\x07", 14) +  // row 0
                             "\x1b*b29998Y" +                                            // rows 1-29998
                             std::string("\x1b*b2v\x80\x0f" "0W", 9) + "\x1b*b0v0W";       // rows 29999, 30000
    qx90reader::Job job;
    std::string error;
    ASSERT_TRUE(read(kHeader + rows + kEnd, &job, &error)) << error;
    ASSERT_EQ(job.pages.size(), 1u);
    const qx90reader::Page& page = job.pages[0];
    ASSERT_EQ(page.rows, 30001u);
    const auto& black = *page.blackRows();
    const auto& color = *page.colorRows();
    ASSERT_EQ(black.size(), 30001u);
    ASSERT_EQ(color.size(), 30001u);
    struct Row {
        std::size_t row;
        Bytes black;
        std::uint8_t colorAt45;
    } expected[] = {
        {0, {0xF0, 0xF0}, 10},   {1, {0x00, 0x00}, 0xFF}, {15000, {0x00, 0x00}, 0xFF},
        {29998, {0x00, 0x00}, 0xFF}, {29999, {0x0F, 0x0F}, 0xFF}, {30000, {0x0F, 0x0F}, 0xFF},
    };
    for (const Row& r : expected) {
        EXPECT_EQ(black[r.row], r.black) << r.row;
        ASSERT_EQ(color[r.row].size(), 48u) << r.row;
        EXPECT_EQ(color[r.row][45], r.colorAt45) << r.row;
    }
    const Bytes picture = page.picture();
    ASSERT_EQ(picture.size(), 16u * 30001 * 3);
    EXPECT_EQ(picture[(15000 * 16) * 3], 255);  // a skipped row is white
    EXPECT_EQ(picture[(30000 * 16 + 4) * 3], 0);  // black from the last row's seed
}

TEST(DeviceReader, RefusesWhatADeviceCannotPrint) {
    struct Case {
        std::string stream, error;
    } cases[] = {
        {kHeader + kRows, "the last page is never ejected"},
        {"\x1b*r1A", "raster graphics start without a raster data format"},
        {std::string("\x1b*g3W\x02\x01\x00", 8), "a raster data format that is not 2, n and 6 bytes a plane"},
        // A black row of 3 bytes on a 16-pixel page: the replacement leaves the row.
        {kHeader + std::string("\x1b*b2v\x82\x01" "0W", 9) + kEnd, "black row 0: a replacement past the row's end"},
        {kHeader + "\x1b*b0v0v0W" + kEnd, "more planes in a row than the format has"},
        {kHeader + "\x1b*b0V\x1b*rC\x0c", "a page ends inside a row"},
        {kHeader + "\x1b*b2M", "compression method 2"},
        // 2000 rows of 60000 pixels are more than any label: refused, not kept in memory.
        {std::regex_replace(kHeader, std::regex("r16S"), "r60000S") + "\x1b*b2000Y", "a page larger than the device holds"},
        // Few bytes of planes, but a picture of 6.3 GB.
        {std::regex_replace(kHeader, std::regex("r16S"), "r1000000S") + "\x1b*b2100Y" + kEnd,
         "a page larger than the device holds"},
        // A narrow page of a million rows.
        {std::regex_replace(kHeader, std::regex("r16S"), "r72S") + "\x1b*b999992Y" + kEnd,
         "a page larger than the device holds"},
        {kHeader + "\x1b*b" + std::string(30, '9') + "W" + kEnd, "a data length that is no byte count in ESC*b"},
    };
    for (const Case& c : cases) {
        qx90reader::Job job;
        std::string error;
        EXPECT_FALSE(read(c.stream, &job, &error)) << c.error;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
}

}  // namespace
