// Raster formats: the name table, both adjustment tables, raster info, alternative K8.
#include "raster-filter/pipeline/ARasterFormatFactory.h"

#include <gtest/gtest.h>

#include <vector>

#include "raster-filter/pipeline/ARasterFormat.h"
#include "raster-filter/pipeline/ARasterInfo.h"

namespace {

// Looks the name up in the shared factory and hands the pointer to an owner, so the format is
// released when the owner leaves scope. The table tests below that keep a raw pointer must call
// release() themselves. For a name the factory doesn't know the owner is empty, which is why
// callers test it before use.
ARasterFormatOwner make(const char* name) { return ARasterFormatOwner(ARasterFormatFactory::sharedFactory().formatWithName(name)); }

TEST(ARasterFormatFactory, FormatTable) {
    struct Row {
        // Differs from the resulting name for an alias: asking for "RGBX32" gives a format that
        // calls itself "XRGB32", with the same properties.
        const char* asked;
        const char* name;
        bool color, black, filler;
        // The component count includes the filler, so XRGB32 has 4 components of 8 bits and 32
        // bits per pixel. The black plane is counted apart: K8 has 8 black bits but 0 components
        // and 0 bits per pixel, and RGB24_K8 stays at 24 bits although it also carries 8 black
        // bits.
        std::uint32_t bitsPerComponent, components, blackBits, bitsPerPixel;
        const char* space;
        // White is 255 in the colour plane and normally 0 in the black plane, where a value is an
        // amount of ink. RGB24_alt_K8 is the exception: its black plane also uses 255 for white,
        // so code that fills or tests for white must ask the format instead of assuming 0.
        std::uint8_t colorWhite, blackWhite;
        bool blackOnly;
    } rows[] = {
        {"RGB24", "RGB24", true, false, false, 8, 3, 0, 24, "RGB", 255, 0, false},
        {"XRGB32", "XRGB32", true, false, true, 8, 4, 0, 32, "RGB", 255, 0, false},
        {"RGBX32", "XRGB32", true, false, true, 8, 4, 0, 32, "RGB", 255, 0, false},
        {"RGB48", "RGB48", true, false, false, 16, 3, 0, 48, "RGB48", 255, 0, false},
        {"XRGB32_K1", "XRGB32_K1", true, true, true, 8, 4, 1, 32, "RGBW", 255, 0, false},
        {"K8", "K8", false, true, false, 8, 0, 8, 0, "Gray", 0, 0, true},
        {"K2", "K2", false, true, false, 8, 0, 2, 0, "Gray", 0, 0, true},
        {"K1", "K1", false, true, false, 8, 0, 1, 0, "Gray", 0, 0, true},
        {"RGB24_alt_K8", "RGB24_alt_K8", true, true, false, 8, 3, 8, 24, "RGB", 255, 255, false},
        {"RGB24_K1", "RGB24_K1", true, true, false, 8, 3, 1, 24, "RGBW", 255, 0, false},
        {"RGB24_K8", "RGB24_K8", true, true, false, 8, 3, 8, 24, "RGBW", 255, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.asked);
        ARasterFormatOwner f = make(r.asked);
        // Ends the test on a null format, since the checks below would dereference it.
        ASSERT_TRUE(f);
        EXPECT_EQ(f->name(), r.name);
        EXPECT_EQ(f->hasColor(), r.color);
        EXPECT_EQ(f->hasBlack(), r.black);
        EXPECT_EQ(f->hasFillerComponent(), r.filler);
        EXPECT_EQ(f->bitsPerComponent(), r.bitsPerComponent);
        EXPECT_EQ(f->componentsPerPixel(), r.components);
        EXPECT_EQ(f->blackBitsPerPixel(), r.blackBits);
        EXPECT_EQ(f->bitsPerPixel(), r.bitsPerPixel);
        EXPECT_EQ(f->colorSpaceName(), r.space);
        EXPECT_EQ(f->colorWhiteValue(), r.colorWhite);
        EXPECT_EQ(f->blackWhiteValue(), r.blackWhite);
        EXPECT_EQ(f->isBlackOnly(), r.blackOnly);
    }
    EXPECT_EQ(ARasterFormatFactory::sharedFactory().formatWithName("CMYK32"), nullptr);
    EXPECT_EQ(ARasterFormatFactory::sharedFactory().formatWithName(""), nullptr);
}

TEST(ARasterFormatFactory, AdjustmentTables) {
    const char* same = nullptr;  // the same object stays in place
    struct Row {
        const char* from;
        std::uint32_t kind;
        // Read with the black-bits kind; the filler rows leave it at 0. It is signed because -8
        // and 8 ask for different planes: RGB24 becomes RGB24_alt_K8 for -8 and RGB24_K8 for 8. A
        // depth with no matching format changes nothing, as with RGB24 and 2.
        std::int32_t bits;
        const char* to;
    } rows[] = {
        {"RGB24", kRasterFormatAdjustWithFiller, 0, "XRGB32"},
        {"RGB24", kRasterFormatAdjustWithoutFiller, 0, same},
        {"XRGB32", kRasterFormatAdjustWithFiller, 0, same},
        {"XRGB32", kRasterFormatAdjustWithoutFiller, 0, "RGB24"},
        {"RGBX32", kRasterFormatAdjustWithoutFiller, 0, "RGB24"},  // made as "XRGB32"
        {"XRGB32_K1", kRasterFormatAdjustWithFiller, 0, same},
        {"XRGB32_K1", kRasterFormatAdjustWithoutFiller, 0, "RGB24_K1"},
        {"RGB24_K1", kRasterFormatAdjustWithFiller, 0, "XRGB32_K1"},
        {"RGB24_K1", kRasterFormatAdjustWithoutFiller, 0, same},
        {"RGB48", kRasterFormatAdjustWithFiller, 0, same},
        {"RGB48", kRasterFormatAdjustWithoutFiller, 0, same},
        {"K8", kRasterFormatAdjustWithoutFiller, 0, same},
        {"RGB24", kRasterFormatAdjustBlackBits, -8, "RGB24_alt_K8"},
        {"RGB24", kRasterFormatAdjustBlackBits, 8, "RGB24_K8"},
        {"RGB24", kRasterFormatAdjustBlackBits, 2, same},
        {"RGB24", kRasterFormatAdjustBlackBits, 1, "RGB24_K1"},
        {"RGB24", kRasterFormatAdjustBlackBits, 0, same},
        {"RGB24_K1", kRasterFormatAdjustBlackBits, -8, "RGB24_alt_K8"},
        {"RGB24_K1", kRasterFormatAdjustBlackBits, 8, "RGB24_K8"},
        {"RGB24_K1", kRasterFormatAdjustBlackBits, 1, same},
        {"RGB24_K1", kRasterFormatAdjustBlackBits, 0, "RGB24"},
        {"RGB24_K8", kRasterFormatAdjustBlackBits, -8, "RGB24_alt_K8"},
        {"RGB24_K8", kRasterFormatAdjustBlackBits, 8, same},
        {"RGB24_K8", kRasterFormatAdjustBlackBits, 1, "RGB24_K1"},
        {"RGB24_K8", kRasterFormatAdjustBlackBits, 0, "RGB24"},
        {"XRGB32", kRasterFormatAdjustBlackBits, -8, same},
        {"XRGB32", kRasterFormatAdjustBlackBits, 8, same},
        {"XRGB32", kRasterFormatAdjustBlackBits, 1, "XRGB32_K1"},
        {"XRGB32", kRasterFormatAdjustBlackBits, 0, same},
        {"XRGB32_K1", kRasterFormatAdjustBlackBits, 1, same},
        {"XRGB32_K1", kRasterFormatAdjustBlackBits, 0, "XRGB32"},
        {"K8", kRasterFormatAdjustBlackBits, 8, same},
        {"K8", kRasterFormatAdjustBlackBits, 2, "K2"},
        {"K8", kRasterFormatAdjustBlackBits, 1, "K1"},
        {"K8", kRasterFormatAdjustBlackBits, 0, same},
        {"K2", kRasterFormatAdjustBlackBits, 8, "K8"},
        {"K2", kRasterFormatAdjustBlackBits, 2, same},
        {"K2", kRasterFormatAdjustBlackBits, 1, "K1"},
        {"K1", kRasterFormatAdjustBlackBits, 8, "K8"},
        {"K1", kRasterFormatAdjustBlackBits, 2, "K2"},
        {"K1", kRasterFormatAdjustBlackBits, 1, same},
        {"RGB24_alt_K8", kRasterFormatAdjustBlackBits, 0, same},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " kind " + std::to_string(r.kind) + " bits " + std::to_string(r.bits));
        // Held as a raw pointer because adjustFormat takes its address and may put another object
        // there.
        IRasterFormat* format = ARasterFormatFactory::sharedFactory().formatWithName(r.from);
        ASSERT_NE(format, nullptr);
        IRasterFormat* before = format;
        // Copied before the call, so the later comparison doesn't depend on an object that the
        // adjustment may have changed or given up.
        std::string beforeName = format->name();
        ARasterFormatFactory::sharedFactory().adjustFormat(&format, r.kind, r.bits);
        ASSERT_NE(format, nullptr);
        // Compares pointers, not text. This works because same is null and a row that expects
        // another format has a string literal here.
        if (r.to == same) {
            // Checks identity as well as the name: when there is nothing to adjust, a fresh object
            // of the same format would be wrong.
            EXPECT_EQ(format, before);
            EXPECT_EQ(format->name(), beforeName);
        } else {
            EXPECT_EQ(format->name(), r.to);
        }
        // Releases whatever object the pointer holds now. If adjustFormat replaced the format, the
        // earlier object isn't touched again here, so its reference has to be settled inside that
        // call.
        format->release();
    }
}

// Values that were never set read as 0, so a caller can't tell a missing key from a stored zero.
TEST(ARasterInfo, GettersSettersAndMissingKeys) {
    ARasterInfo info;
    EXPECT_EQ(info.width(), 0u);
    EXPECT_EQ(info.verticalStep(), 0u);
    info.setWidth(100);
    info.setFullWidth(128);
    info.setBytesPerRow(384);
    info.setPixelSizeInBits(24);
    info.setLeftPadding(8);
    info.setRightPadding(20);
    info.setVerticalStep(2);
    info.setHorizontalSubsamplingLevel(1);
    info.setVerticalSubsamplingLevel(2);
    // The second info gets nothing but the dictionary, so reading the values back proves that the
    // setters store them there under the keys the getters use.
    ARasterInfo copy(info.dictionary());
    EXPECT_EQ(copy.width(), 100u);
    EXPECT_EQ(copy.fullWidth(), 128u);
    EXPECT_EQ(copy.bytesPerRow(), 384u);
    EXPECT_EQ(copy.pixelSizeInBits(), 24u);
    EXPECT_EQ(copy.leftPadding(), 8u);
    EXPECT_EQ(copy.rightPadding(), 20u);
    EXPECT_EQ(copy.verticalStep(), 2u);
    EXPECT_EQ(copy.horizontalSubsamplingLevel(), 1u);
    EXPECT_EQ(copy.verticalSubsamplingLevel(), 2u);
    copy.setWidth(5);
    EXPECT_EQ(info.width(), 100u);  // copies are independent
    // Text where a number belongs and a negative number both read as 0. Without that rule -4 could
    // turn into a huge unsigned width.
    platform::Dictionary odd{{"RasterInfoWidth", "wide"}, {"RasterInfoFullWidth", -4}};
    EXPECT_EQ(ARasterInfo(odd).width(), 0u);
    EXPECT_EQ(ARasterInfo(odd).fullWidth(), 0u);
}

// An RGB24 source band of the given pixels, extracted by "RGB24_alt_K8" into 1:1 planes.
struct AltK8Result {
    // The maps hold one byte per row: 0 marks a row with content and 255 a white row, as the two
    // tests below expect.
    std::vector<std::uint8_t> color, black, colorMap, blackMap;
};

// Builds a packed source band, runs the extraction and returns the planes with their row maps. The
// pixels must form whole rows and the width must not be 0, because the height comes from integer
// division: 12 bytes / 3 / 2 pixels gives 2 rows.
AltK8Result extractAltK8(const std::vector<std::uint8_t>& pixels, std::uint64_t width) {
    ARasterFormatOwner source = make("RGB24");
    ARasterFormatOwner destination = make("RGB24_alt_K8");
    std::uint64_t height = pixels.size() / 3 / width;
    // The band points at a private copy, so the caller's pixels stay unchanged for comparison with
    // the result.
    std::vector<std::uint8_t> src = pixels;
    __ARasterBand band;
    ARasterBandInit(&band, width, height, 3, 8, 0);
    band.data = src.data();

    AltK8Result r;
    // The fill values 0x77 and 0x11 occur in none of the expected results, so a byte that the
    // extraction fails to write shows up. The vectors must not be resized after this, as the bands
    // below keep pointers into them.
    r.color.assign(width * 3 * height, 0x77);
    r.black.assign(width * height, 0x77);
    r.colorMap.assign(height, 0x11);
    r.blackMap.assign(height, 0x11);
    ARasterBandPair views, bands;
    ARasterBandInit(&views[kARasterColorPlane], width, height, 3, 8, 0);
    views[kARasterColorPlane].data = r.color.data();
    views[kARasterColorPlane].rowMap = r.colorMap.data();
    ARasterBandInit(&views[kARasterBlackPlane], width, height, 1, 8, 0);
    views[kARasterBlackPlane].data = r.black.data();
    views[kARasterBlackPlane].rowMap = r.blackMap.data();
    // Copies the descriptors and not the pixels: both pairs refer to the same buffers and row
    // maps.
    bands = views;
    ARasterInfoPair infos;
    // Level 1 in both directions maps each source pixel to one plane pixel, which lets the tests
    // compare values directly.
    for (ARasterInfo& i : infos) {
        i.setHorizontalSubsamplingLevel(1);
        i.setVerticalSubsamplingLevel(1);
    }
    destination->extract(source.get(), &band, views, bands, infos);
    return r;
}

// Both rows hold one black and one white pixel, so the black plane receives 0, 255 in each row and
// both of its map bytes become 0.
TEST(ARasterFormatRGB24AltK8, PureBlackAndWhiteGoToTheBlackPlaneOnly) {
    AltK8Result r = extractAltK8({0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}, 2);
    EXPECT_EQ(r.black, (std::vector<std::uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(r.blackMap, (std::vector<std::uint8_t>{0, 0}));
    // The colour plane was consumed: white, flagged white.
    EXPECT_EQ(r.color, std::vector<std::uint8_t>(12, 255));
    EXPECT_EQ(r.colorMap, (std::vector<std::uint8_t>{255, 255}));
}

// The choice is made for the whole band, not row by row. Row 0 holds pure black and white, yet the
// odd pixel in row 1 sends both rows to the colour plane.
TEST(ARasterFormatRGB24AltK8, AGreyOrColouredPixelSendsTheBandToTheColourPlaneOnly) {
    // Equal channels aren't enough for the black plane, as the grey shows, and {0, 0, 10} shows
    // that a nearly black pixel isn't rounded to black.
    const std::uint8_t odds[2][3] = {{128, 128, 128}, {0, 0, 10}};
    for (const auto& odd : odds) {
        std::vector<std::uint8_t> pixels = {0, 0, 0, 255, 255, 255, 0, 0, 0, odd[0], odd[1], odd[2]};
        AltK8Result r = extractAltK8(pixels, 2);
        EXPECT_EQ(r.color, pixels);
        EXPECT_EQ(r.colorMap, (std::vector<std::uint8_t>{0, 0}));
        EXPECT_EQ(r.black, std::vector<std::uint8_t>(4, 255));  // white value 255
        EXPECT_EQ(r.blackMap, (std::vector<std::uint8_t>{255, 255}));
    }
}

}  // namespace
