// Raster converter and page clipper: page checks, padded planes, white/data output bands,
// band multiples, progress; clipping cuts, positions and raw dumps.
#include "raster-filter/pipeline/ARasterConverter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "FakeConverterInfo.h"
#include "raster-filter/pipeline/ARasterPageClipper.h"
#include "raster-filter/pipeline/RDLog.h"

namespace {

// An environment's SetUp runs once before the first test, so the log sink is replaced for the
// whole program and not per test.
class Quiet : public ::testing::Environment {
public:
    void SetUp() override { RDSetLogSink({}); }
};
// Registration has to happen before the tests are run, and initialising this namespace-scope
// variable does that. The framework takes ownership of the environment and deletes it, so nothing
// here may.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new Quiet);

// Builds a page whose fields agree with each other: three 8-bit components, 24 bits per pixel and
// lines without padding. Tests that need a bad or different page start here and overwrite single
// fields.
ARDRasterPage rgbPage(std::uint64_t width, std::uint64_t height) {
    ARDRasterPage page;
    page.pageNumber = 1;
    page.width = width;
    page.height = height;
    page.componentsPerPixel = 3;
    page.bitsPerPixel = 24;
    page.bytesPerLine = width * 3;
    page.rasterFormat = "RGB24";
    return page;
}

// Releases the converter at the end of the scope, also when a failing ASSERT leaves the test
// early. The interface is given back through release(), not delete.
struct Owned {
    IRasterConverter* c = ARasterConverterCreate();
    ~Owned() { c->release(); }
};

TEST(ARasterConverter, RefusesAPageWhoseRasterDoesNotFitItsFormat) {
    struct Case {
        // The valid page is 24 bits, 3 components, 30 bytes per line and RGB24. Each case departs
        // from it in one field, so a refusal can be put down to that field. Ten pixels need 10 x 3
        // = 30 bytes, which makes 29 too short.
        const char* name;
        std::uint64_t bits, components, bytesPerLine;
        const char* format;
    } cases[] = {
        {"bits per pixel", 32, 3, 30, "RGB24"},
        {"components", 24, 4, 30, "RGB24"},
        {"short lines", 24, 3, 29, "RGB24"},
        {"unknown format", 24, 3, 30, "CMY24"},
        {"black-only source wants one 8-bit component", 24, 3, 30, "K8"},
    };
    for (const Case& c : cases) {
        FakeConverterInfo info("RGB24");
        info.setPlanes(FakeConverterInfo::plane(10, 0, 0, 24), ARasterInfo());
        // The arguments are the maximum band height, the multiple that band heights must keep to,
        // the maximum vertical level and the lines of top padding.
        info.setBands(64, 1, 1, 0);
        ARDRasterPage page = rgbPage(10, 4);
        page.bitsPerPixel = c.bits;
        page.componentsPerPixel = c.components;
        page.bytesPerLine = c.bytesPerLine;
        page.rasterFormat = c.format;
        Owned o;
        platform::Error error;
        EXPECT_FALSE(o.c->updateForPage(&info, page, &error)) << c.name;
        EXPECT_EQ(error.domain(), "com.qz.print.cups.error.rendering") << c.name;
        EXPECT_FALSE(error.localizedDescription().empty());
        // The band itself is well formed, with 30-byte rows of 24-bit pixels, so the null result
        // comes from the refused page and not from the band.
        std::vector<std::uint8_t> rows(30 * 4, 255);
        __ARasterBand band;
        ARasterBandInit(&band, 10, 4, 3, 8, 30);
        band.data = rows.data();
        EXPECT_EQ(o.c->convertBand(&band), nullptr) << "bands of a refused page are refused";
    }
}

TEST(ARasterConverter, RefusesPlaneLayoutsThatWouldDivideByZeroOrOverrun) {
    struct Case {
        const char* name;
        // The last two arguments of plane() are the vertical step and the subsampling. The
        // converter has to reject a zero in either one, or a zero maximum level, before it
        // computes with them.
        ARasterInfo color;
        std::uint32_t maxLevel;
    } cases[] = {
        {"zero vertical step", FakeConverterInfo::plane(10, 0, 0, 24, 0), 1},
        {"zero subsampling", FakeConverterInfo::plane(10, 0, 0, 24, 1, 0), 1},
        {"zero maximum level", FakeConverterInfo::plane(10, 0, 0, 24), 0},
        {"paddings beyond the full width", FakeConverterInfo::plane(10, 2, 2, 24), 1},
        {"pixel size of another format", FakeConverterInfo::plane(10, 0, 0, 32), 1},
    };
    // Content and paddings need 10 + 2 + 2 = 14 pixels, more than the full width of 12. The index
    // relies on the order of the table, so a case inserted above this one must shift it.
    cases[3].color.setFullWidth(12);
    for (Case& c : cases) {
        FakeConverterInfo info("RGB24");
        info.setPlanes(c.color, ARasterInfo());
        info.setBands(64, 1, c.maxLevel, 0);
        Owned o;
        EXPECT_FALSE(o.c->updateForPage(&info, rgbPage(10, 4))) << c.name;
    }
}

TEST(ARasterConverter, PadsThePlaneWithWhiteAndCopiesTheContent) {
    FakeConverterInfo info("RGB24");
    info.setPlanes(FakeConverterInfo::plane(4, 2, 3, 24), ARasterInfo());
    info.setBands(64, 1, 1, 2);
    // With white space skipping off, the two white padding lines are expected inside the single
    // data band and not as a white band of their own.
    info.setSkipWhiteSpace(false);
    Owned o;
    ASSERT_TRUE(o.c->updateForPage(&info, rgbPage(4, 3)));
    std::vector<std::uint8_t> rows(12 * 3);
    // The 36 bytes all differ and none is 255, so a shifted or swapped byte cannot pass for its
    // neighbour or for padding.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i);
    __ARasterBand band;
    ARasterBandInit(&band, 4, 3, 3, 8, 12);
    band.data = rows.data();
    band.position = kARasterBandPositionOnly;
    band.progress = 100;
    const std::vector<RasterBand>* out = o.c->convertBand(&band);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->size(), 1u);
    const RasterBand& b = (*out)[0];
    EXPECT_FALSE(b.isWhite());
    EXPECT_EQ(b.plane0Lines(), 5u);  // 2 lines of top padding
    // Two pixels on the left, four of content and three on the right make 9, or 27 bytes per row
    // at 3 bytes each.
    EXPECT_EQ(b.plane0Width(), 9u);
    EXPECT_EQ(b.plane0BytesPerRow(), 27u);
    EXPECT_EQ(b.plane0LeftPadding(), 2u);
    EXPECT_EQ(b.plane0RightPadding(), 3u);
    EXPECT_EQ(b.plane0Length(), 5u * 27);
    EXPECT_EQ(b.plane1Bytes(), nullptr);
    EXPECT_DOUBLE_EQ(b.progress(), 100);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 27; ++x) {
            std::uint8_t got = b.plane0Bytes()[y * 27 + x];
            // Content starts after 2 padding lines and 2 x 3 = 6 padding bytes and is 4 x 3 = 12
            // bytes wide, so it ends before byte 18. Everything else must be 255.
            bool content = y >= 2 && x >= 6 && x < 18;
            ASSERT_EQ(got, content ? rows[(y - 2) * 12 + (x - 6)] : 255) << y << "," << x;
        }
    }
}

// A band of 16 one-line groups whose rows are white (w) or data (d), split with an
// output band multiple and a maximum height.
struct SplitCase {
    const char* name;
    const char* rows;
    std::uint32_t maxHeight, multiple;
    const char* want;  // per output band: W or D followed by its line count
};

// Each band adds its letter, its line count and a space, so the expected strings in the table end
// in a space too.
std::string describe(const std::vector<RasterBand>& bands) {
    std::string s;
    for (const RasterBand& b : bands) s += (b.isWhite() ? "W" : "D") + std::to_string(b.plane0Lines()) + " ";
    return s;
}

TEST(ARasterConverter, SplitTable) {
    // A run is emitted only in whole multiples, and what is left over joins the next run as data.
    // With a multiple of 4, six white lines give W4, and the other two go with the ten data lines
    // into D12. In the carried case 14 data lines give D12, then the last two, the white line and
    // the final data line make D4. With a multiple of 5, 16 lines give D15 and one line stays
    // behind.
    const SplitCase cases[] = {
        {"all data", "dddddddddddddddd", 64, 1, "D16 "},
        {"white runs alternate", "wwwwddddwwwwdddd", 64, 1, "W4 D4 W4 D4 "},
        {"multiple 4: six white then data", "wwwwwwdddddddddd", 64, 4, "W4 D12 "},
        {"maximum height", "dddddddddddddddd", 5, 1, "D5 D5 D5 D1 "},
        {"multiple 4 and maximum 8", "dddddddddddddddd", 8, 4, "D8 D8 "},
        {"carried groups open the next run as data", "ddddddddddddddwd", 64, 4, "D12 D4 "},
        {"single white groups in data", "dwdwdwdwdwdwdwdw", 64, 2, "D2 D2 D2 D2 D2 D2 D2 D2 "},
        {"leftover under a multiple is not emitted", "dddddddddddddddd", 64, 5, "D15 "},
    };
    for (const SplitCase& c : cases) {
        FakeConverterInfo info("RGB24");
        info.setPlanes(FakeConverterInfo::plane(2, 0, 0, 24), ARasterInfo());
        info.setBands(c.maxHeight, c.multiple, 1, 0);
        Owned o;
        ASSERT_TRUE(o.c->updateForPage(&info, rgbPage(2, 16)));
        std::vector<std::uint8_t> rows(6 * 16);
        for (int y = 0; y < 16; ++y) {
            // Data rows hold 0, 40, 80 and so on up to 200. They never contain 255, so no data row
            // can be taken for white.
            for (int x = 0; x < 6; ++x) rows[y * 6 + x] = c.rows[y] == 'w' ? 255 : static_cast<std::uint8_t>(x * 40);
        }
        __ARasterBand band;
        ARasterBandInit(&band, 2, 16, 3, 8, 6);
        band.data = rows.data();
        band.position = kARasterBandPositionMiddle;
        band.progress = 50;
        const std::vector<RasterBand>* out = o.c->convertBand(&band);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(describe(*out), c.want) << c.name;
        // Starting from 0 also requires the first output band to report some progress. Bands cut
        // from the same input must each report more than the one before.
        double last = 0;
        for (const RasterBand& b : *out) {
            EXPECT_GT(b.progress(), last);
            last = b.progress();
        }
    }
}

TEST(ARasterConverter, NoOutputBandHoldsMoreThanTheMaximumGroups) {
    // Colour at half the vertical resolution of black: groups of one colour row and two
    // black rows; maximum height 64 at level 2 allows 32 groups.
    FakeConverterInfo info("RGB24_K8");
    // The colour plane makes one row from two page lines and the black plane one row from each, so
    // 200 page lines become 100 colour rows and 200 black rows.
    info.setPlanes(FakeConverterInfo::plane(4, 0, 0, 24, 1, 2), FakeConverterInfo::plane(4, 0, 0, 8, 2, 1));
    info.setBands(64, 1, 2, 0);
    Owned o;
    ASSERT_TRUE(o.c->updateForPage(&info, rgbPage(4, 200)));
    std::vector<std::uint8_t> rows(12 * 200, 30);
    __ARasterBand band;
    ARasterBandInit(&band, 4, 200, 3, 8, 12);
    band.data = rows.data();
    band.position = kARasterBandPositionOnly;
    band.progress = 100;
    const std::vector<RasterBand>* out = o.c->convertBand(&band);
    ASSERT_NE(out, nullptr);
    std::uint64_t colorLines = 0, blackLines = 0;
    for (const RasterBand& b : *out) {
        // The limit of 64 applies at the finer black resolution, so it is divided by the level 2.
        // One hundred groups therefore need at least four output bands.
        EXPECT_LE(b.plane0Lines(), 32u);
        EXPECT_EQ(b.plane1Lines(), 2 * b.plane0Lines());
        colorLines += b.plane0Lines();
        blackLines += b.plane1Lines();
        // The black plane counts ink where the source counts light, so a grey of 30 becomes 255 -
        // 30 = 225.
        EXPECT_EQ(b.plane1Bytes()[0], 255 - 30);
    }
    EXPECT_EQ(colorLines, 100u);
    EXPECT_EQ(blackLines, 200u);
    EXPECT_DOUBLE_EQ(out->back().progress(), 100);
}

TEST(ARasterConverter, RefusesABandThatDoesNotFitThePage) {
    FakeConverterInfo info("RGB24");
    info.setPlanes(FakeConverterInfo::plane(4, 0, 0, 24), ARasterInfo());
    info.setBands(64, 1, 1, 0);
    Owned o;
    // The page is accepted first, so the null results below can only come from the bands.
    ASSERT_TRUE(o.c->updateForPage(&info, rgbPage(4, 8)));
    std::vector<std::uint8_t> rows(16 * 4, 0);
    __ARasterBand band;
    ARasterBandInit(&band, 4, 4, 4, 8, 16);  // 32-bit pixels on an RGB24 page
    band.data = rows.data();
    platform::Error error;
    EXPECT_EQ(o.c->convertBand(&band, &error), nullptr);
    EXPECT_TRUE(error);
    // Four pixels of 3 bytes need 12 bytes per row. Init clears the data pointer, so it is set
    // again to keep the row length the only thing wrong.
    ARasterBandInit(&band, 4, 4, 3, 8, 11);  // rows one byte short
    band.data = rows.data();
    EXPECT_EQ(o.c->convertBand(&band), nullptr);
    EXPECT_EQ(o.c->convertBand(nullptr), nullptr);
}

TEST(ARasterConverter, BlackOnlyPageFromXRGB32K1GetsItsBlackBits) {
    FakeConverterInfo info("K1");
    // There is no colour plane, so the black plane is delivered as plane 0 of the output band, and
    // the checks below read it there.
    info.setPlanes(ARasterInfo(), FakeConverterInfo::plane(8, 0, 0, 1));
    info.setBands(64, 1, 1, 0);
    Owned o;
    ARDRasterPage page = rgbPage(8, 1);
    page.rasterFormat = "XRGB32_K1";
    page.bitsPerPixel = 32;
    page.componentsPerPixel = 4;
    page.bytesPerLine = 32;
    ASSERT_TRUE(o.c->updateForPage(&info, page));
    std::vector<std::uint8_t> rows;
    // The fourth byte of each pixel carries black, with 0 meaning black and 255 meaning none. The
    // output bit is the other way round: the first two pixels set the top two bits, 0xC0.
    for (int x = 0; x < 8; ++x) rows.insert(rows.end(), {255, 255, 255, std::uint8_t(x < 2 ? 0 : 255)});
    __ARasterBand band;
    ARasterBandInit(&band, 8, 1, 4, 8, 32);
    band.data = rows.data();
    const std::vector<RasterBand>* out = o.c->convertBand(&band);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].plane0BitsPerPixel(), 1u);
    EXPECT_EQ((*out)[0].plane0Bytes()[0], 0xC0);
}

// ---- Page clipper. ----

platform::Dictionary clipping(std::uint64_t head, std::uint64_t lines, std::uint64_t left, std::uint64_t width) {
    return platform::Dictionary{{"ClippingInfoHeadPageLinesToSkip", head},
                                {"ClippingInfoPageLinesToRead", lines},
                                {"ClippingInfoLeftPixelsToSkip", left},
                                {"ClippingInfoMaxRasterWidth", width}};
}

// With bands of 128 lines, skipping 300 uses up two whole bands and 44 lines of the third, which
// leaves 84. The fourth gives the remaining 200 - 84 = 116 and the fifth nothing. The clipper
// carries both counts from call to call, so bands must be passed in page order after beginPage.
TEST(ARasterPageClipper, SkipsHeadLinesAcrossBandsAndMarksPositions) {
    ARasterPageClipper clipper;
    clipper.beginPage(rgbPage(10, 1000), clipping(300, 200, 2, 5));
    std::vector<std::uint8_t> rows(30 * 128, 1);
    struct Want {
        std::uint64_t height;
        std::int32_t position;
    } want[] = {{0, -1}, {0, -1}, {84, kARasterBandPositionFirst}, {116, kARasterBandPositionLast}, {0, -1}};
    std::uint64_t delivered = 0;
    for (const Want& w : want) {
        __ARasterBand band;
        ARasterBandInit(&band, 10, 128, 3, 8, 30);
        band.data = rows.data();
        // The incoming position is the same for every band. The clipper replaces it according to
        // where the band lies in the clipped page.
        band.position = kARasterBandPositionMiddle;
        __ARasterBand clipped = clipper.clipBand(band);
        EXPECT_EQ(clipped.height, w.height);
        // A band that was cut away completely has no position or pixels to check, so the -1 in the
        // table is never compared.
        if (w.height == 0) continue;
        delivered += w.height;
        EXPECT_EQ(clipped.position, w.position);
        EXPECT_EQ(clipped.width, 5u);
        // The clipped band points into the caller's rows and copies nothing. The first one starts
        // 128 - 84 = 44 rows down, and each starts 2 pixels x 3 = 6 bytes in.
        EXPECT_EQ(clipped.data, rows.data() + (128 - (w.position == kARasterBandPositionFirst ? 84 : 128)) * 30 + 6);
        // Progress is measured against the 200 lines to be read, not the page height of 1000: 84
        // lines are 42 percent, and 116 more make 100.
        EXPECT_DOUBLE_EQ(clipped.progress, delivered / 200.0 * 100.0);
    }
}

TEST(ARasterPageClipper, OneBandPageIsOnly) {
    ARasterPageClipper clipper;
    // The band has 128 lines but only 100 are to be read. One band that both starts and finishes
    // the page has to be marked as the only one.
    clipper.beginPage(rgbPage(10, 100), clipping(0, 100, 0, 10));
    std::vector<std::uint8_t> rows(30 * 128, 1);
    __ARasterBand band;
    ARasterBandInit(&band, 10, 128, 3, 8, 30);
    band.data = rows.data();
    __ARasterBand clipped = clipper.clipBand(band);
    EXPECT_EQ(clipped.height, 100u);
    EXPECT_EQ(clipped.position, kARasterBandPositionOnly);
    EXPECT_DOUBLE_EQ(clipped.progress, 100.0);
}

TEST(ARasterPageClipper, DumpsRawBandsThroughTheOpener) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array that ends
    // in them.
    char dir[] = "/tmp/clipper-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string opened;
    ARasterPageClipper clipper;
    clipper.setDumping(true, 42);
    clipper.setDumpFileOpener([&](const std::string& name) {
        opened = name;
        // O_EXCL makes the open fail when the name already exists, which the second beginPage
        // below depends on. O_NOFOLLOW refuses a symbolic link in place of the file, and 0600
        // limits access to the owner.
        return ::open((std::string(dir) + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    });
    ARDRasterPage page = rgbPage(2, 3);
    page.pageNumber = 7;
    clipper.beginPage(page, clipping(0, 3, 0, 2));
    std::vector<std::uint8_t> rows(6 * 3);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i);
    __ARasterBand band;
    ARasterBandInit(&band, 2, 3, 3, 8, 6);
    band.data = rows.data();
    (void)clipper.clipBand(band);
    // The name starts with the number given to setDumping, followed by the page number in
    // brackets. The same page therefore always asks for the same name.
    EXPECT_EQ(opened, "42(7)-2x3.3.raw");
    clipper.beginPage(page, clipping(0, 3, 0, 2));  // closes the first dump; the second open fails (exists)
    EXPECT_EQ(clipper.dumpFileHandle(), nullptr);
    std::ifstream in(std::string(dir) + "/" + opened, std::ios::binary);
    std::vector<std::uint8_t> dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The dump is the bare pixel rows with no header. It is compared only after the second
    // beginPage has closed the file.
    EXPECT_EQ(dumped, rows);
    // The file has to go first, because rmdir removes only empty directories.
    std::remove((std::string(dir) + "/" + opened).c_str());
    ::rmdir(dir);
}

}  // namespace

TEST(ARawDumpFile, StopsAtItsSizeLimit) {
    char path[] = "/tmp/orvane-rawdump-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    {
        // The dump object takes over the descriptor, so the test never closes it. The inner block
        // ends its life before the file is read back.
        ARawDumpFile dump(fd, 10);
        const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_TRUE(dump.append(bytes, 6));
        // Six bytes are written and six more would make 12, past the limit of 10. The append is
        // refused as a whole and does not fill up the four bytes still free.
        EXPECT_FALSE(dump.append(bytes, 6)) << "would pass the limit";
        // One byte would fit, since 6 + 1 = 7, but the first refusal is final. This keeps the file
        // from going on after a gap.
        EXPECT_FALSE(dump.append(bytes, 1)) << "no further writes once given up";
    }
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.size(), 6u);
    unlink(path);
}
