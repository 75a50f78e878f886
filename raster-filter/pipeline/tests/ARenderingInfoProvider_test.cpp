// Page geometry of the rendering info provider: clips, paddings, plane records, first band.
#include "raster-filter/pipeline/ARenderingInfoProvider.h"

#include <gtest/gtest.h>

#include "FakeJobSettings.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

namespace {

// Holds the "Geometry" product that SetUp loads, whose print modes the tests select by quality
// name.
const std::string kRepository =
    std::string(ORVANE_SOURCE_DIR) + "/raster-filter/pipeline/tests/data/printer-info/TestProducts.xml";

// The providers in the tests receive plain pointers to info and settings. Both are members of the
// fixture, so they outlive the providers, which are local to a test.
class ARenderingInfoProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        info.adopt(LoadPrinterInformation("Geometry", kRepository, ""));
        ASSERT_TRUE(info);
        // Rectangles are in points, ordered top, left, bottom, right: 792 x 612 is a Letter sheet
        // of 11 x 8.5 inches.
        settings->paper = {0, 0, 792, 612};
        // Margins of 18 pt on all four sides leave 756 x 576 pt to print.
        settings->page = {18, 18, 774, 594};
    }
    // A fresh provider: the raster format is made once per provider.
    std::unique_ptr<ARenderingInfoProvider> provider(const char* quality) {
        // Set before init, so the new provider can't start with the quality chosen for an earlier
        // one.
        settings->quality = quality;
        auto p = std::make_unique<ARenderingInfoProvider>();
        p->init(info.get(), settings.get());
        return p;
    }
    // Fills in the number and size only; tests that need a duplex or tumbled side set those flags
    // themselves.
    static ARDRasterPage page(std::uint64_t number, std::uint64_t width, std::uint64_t height) {
        ARDRasterPage p;
        p.pageNumber = number;
        p.width = width;
        p.height = height;
        return p;
    }
    // Returns -1 for an absent key. No test here expects -1, so a missing entry fails its check
    // instead of passing as a zero.
    static std::int64_t num(const platform::Dictionary& d, const char* key) {
        const platform::Value* v = d.find(key);
        return v ? v->toInt() : -1;
    }
    // Returns a reference into d, so d has to stay alive while the result is used; the tests keep
    // the outer dictionary in a local variable for this. A missing entry and an empty one look the
    // same to the caller.
    static const platform::Dictionary& dict(const platform::Dictionary& d, const char* key) {
        // Static because the function returns a reference to it.
        static const platform::Dictionary empty;
        const platform::Value* v = d.find(key);
        return v && v->dictionary() ? *v->dictionary() : empty;
    }

    AOwningPtr<IPrinterInformation> info;
    // Each test runs on its own fixture object, so changes to margins, media or duplex don't reach
    // the next test.
    AOwningPtr<FakeJobSettings> settings{new FakeJobSettings};
};

TEST_F(ARenderingInfoProviderTest, SubsampledColourPlaneRoundsTheTopPaddingToWholeGroups) {
    auto p = provider("square");
    ARDRasterPage letter = page(1, 5100, 6600);
    platform::Dictionary clipping = p->clippingInfoForPage(letter);
    // The page is 600 dpi in both directions. The 18 pt margin is 18 x 600/72 = 150 lines, and the
    // 756 pt of content are 6300 lines.
    EXPECT_EQ(num(clipping, kClippingInfoHeadPageLinesToSkip), 150);
    EXPECT_EQ(num(clipping, kClippingInfoPageLinesToRead), 6300);
    EXPECT_EQ(num(clipping, kClippingInfoLeftPixelsToSkip), 150);
    EXPECT_EQ(num(clipping, kClippingInfoMaxRasterWidth), 4800);

    platform::Dictionary conversion = p->conversionInfoForPage(letter);
    EXPECT_EQ(num(conversion, kConversionInfoMaxVerticalSubsamplingLevel), 2);
    EXPECT_EQ(num(conversion, kConversionInfoTopPadding), 6);  // 5 lines of extra skip, rounded up to 2
    EXPECT_EQ(num(conversion, kConversionInfoMaxOutputBandHeight), 74);
    const platform::Dictionary& color = dict(conversion, kConversionInfoRGBRasterInfo);
    EXPECT_EQ(num(color, "RasterInfoVerticalSubsamplingLevel"), 2);
    EXPECT_EQ(num(color, "RasterInfoHorizontalSubsamplingLevel"), 2);
    // Level 2 halves the 4800 columns to 2400, and 3 bytes per pixel make 7200 bytes. The black
    // plane keeps 4800 columns at 1 bit, which is 600 bytes.
    EXPECT_EQ(num(color, "RasterInfoFullWidth"), 2400);
    EXPECT_EQ(num(color, "RasterInfoBytesPerRow"), 7200);
    EXPECT_EQ(num(color, "RasterInfoVerticalStep"), 1);
    const platform::Dictionary& black = dict(conversion, kConversionInfoBlackRasterInfo);
    EXPECT_EQ(num(black, "RasterInfoFullWidth"), 4800);
    EXPECT_EQ(num(black, "RasterInfoBytesPerRow"), 600);
    // The step is the largest subsampling level divided by the plane's own: 2/2 = 1 for colour and
    // 2/1 = 2 for black. Two black rows therefore go with one colour row.
    EXPECT_EQ(num(black, "RasterInfoVerticalStep"), 2);
    EXPECT_EQ(p->colorSubsamplingRatio(), (AResolution{0.5, 0.5}));
    EXPECT_EQ(p->blackSubsamplingRatio(), (AResolution{1, 1}));

    // c = 2, t = 6: 128 - 6 lines, after the 150 head lines.
    EXPECT_EQ(p->firstBandHeightForPage(letter), 150 + 122);
    EXPECT_FALSE(p->renderingProblem());
}

TEST_F(ARenderingInfoProviderTest, NonSquareResolutionScalesEachAxisByItsOwnResolution) {
    settings->page = {18, 18, 756, 594};  // bottom margin 36 pt, top 18 pt
    auto p = provider("wide");            // 600 x 300 dpi
    ARDRasterPage front = page(1, 5100, 3300);
    TLMediaSizeRect clip{}, padding{};
    p->clippingRect(front, &clip, &padding);
    // The content is centred on the raster and not placed by its margins: a top margin of 75 lines
    // and a bottom margin of 150 both become 112.5.
    EXPECT_DOUBLE_EQ(clip.top, 112.5);  // (3300 - 738 pt x 300/72) / 2
    EXPECT_DOUBLE_EQ(clip.left, 150);   // (5100 - 576 pt x 600/72) / 2
    EXPECT_DOUBLE_EQ(clip.bottom, 112.5 + 3075);
    EXPECT_DOUBLE_EQ(padding.top, 2.5);  // 20/2400 inch at 300 dpi

    struct Case {
        std::uint64_t pageNumber;
        bool duplex, tumble;
        // Whole lines: 2.5 is cut to 2 and 77.5 to 77. The margin difference is added only for an
        // even page that is duplex and not tumbled; each of the other rows breaks one of those
        // conditions.
        std::int64_t topPadding;
    } cases[] = {
        {1, true, false, 2},
        {2, true, false, 77},  // back side: (36 - 18) pt at 300 dpi more, 2.5 + 75
        {2, true, true, 2},
        {2, false, false, 2},
    };
    for (const Case& c : cases) {
        ARDRasterPage side = page(c.pageNumber, 5100, 3300);
        side.duplex = c.duplex;
        side.tumble = c.tumble;
        // The settings and the page must describe the same side, so the settings are moved on
        // before the provider is asked.
        settings->updateForPage(side);
        EXPECT_EQ(num(p->conversionInfoForPage(side), kConversionInfoTopPadding), c.topPadding)
            << c.pageNumber << c.duplex << c.tumble;
    }

    TLMediaSizeRect print = p->printRectAtInputResolution();
    // Starts at 0 and holds an extent, not a position on the sheet: 3075 content lines plus 2.5
    // lines of top padding, by 4800 columns.
    EXPECT_EQ(print, (TLMediaSizeRect{0, 0, 3075 + 2.5, 4800}));
    EXPECT_EQ(p->printWidthAtInputResolution(), 4800u);
    // The same provider is asked again after this change, so its print rectangle must be worked
    // out from the current settings on each call.
    settings->borderless = true;
    settings->mediaSize = "Borderless";  // overspray 24 + 24 and 48 + 48 (1/2400 inch)
    // The vertical overspray is 48/2400 inch, 6 lines at 300 dpi. The horizontal one is 96/2400
    // inch, 24 columns at 600 dpi.
    EXPECT_EQ(p->printRectAtInputResolution(), (TLMediaSizeRect{0, 0, 3075 + 6, 4800 + 24}));
}

TEST_F(ARenderingInfoProviderTest, GeometryTableAcrossSquareAndNonSquareResolutions) {
    // Letter with 18 pt margins and a 36 pt bottom margin: content 576 x 738 pt; the media's
    // extra skip is 20/2400 inch at the top. The back side of a long-edge duplex sheet adds
    // the margin difference (18 pt) at the vertical resolution.
    settings->page = {18, 18, 756, 594};
    struct Case {
        const char* quality;                      // print mode: input resolution h x v
        std::uint64_t width, height;              // raster page, 8.5 x 11 in
        // Only whole lines inside the content are read. At 300 dpi it runs from 112.5 to 3187.5,
        // so the head rounds up to 113 and 3187 - 113 = 3074 lines remain. At 600 dpi the edges
        // fall on whole lines, giving 225 and 6150.
        std::int64_t head, lines, left, columns;  // clipping info
        // The 18 pt difference is 75 lines at 300 dpi and 150 at 600, so 2.5 becomes 77.5, cut to
        // 77, and 5 becomes 155. Only "square" subsamples its colour, so 5 and 155 round up there
        // to 6 and 156.
        std::int64_t frontPadding, backPadding;   // conversion top padding, page 1 and 2
        std::int64_t colorFullWidth, colorBytes;  // colour plane record
    } cases[] = {
        {"draft", 2550, 3300, 113, 3074, 75, 2400, 2, 77, 2400, 7200},        // 300 x 300
        {"wide", 5100, 3300, 113, 3074, 150, 4800, 2, 77, 4800, 14400},       // 600 x 300
        {"tall", 2550, 6600, 225, 6150, 75, 2400, 5, 155, 2400, 7200},        // 300 x 600
        {"square", 5100, 6600, 225, 6150, 150, 4800, 6, 156, 2400, 7200},     // 600 x 600, colour 300
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        auto p = provider(c.quality);
        settings->duplexSetting = true;
        ARDRasterPage front = page(1, c.width, c.height);
        settings->updateForPage(front);
        platform::Dictionary clipping = p->clippingInfoForPage(front);
        EXPECT_EQ(num(clipping, kClippingInfoHeadPageLinesToSkip), c.head);
        EXPECT_EQ(num(clipping, kClippingInfoPageLinesToRead), c.lines);
        EXPECT_EQ(num(clipping, kClippingInfoLeftPixelsToSkip), c.left);
        EXPECT_EQ(num(clipping, kClippingInfoMaxRasterWidth), c.columns);
        platform::Dictionary conversion = p->conversionInfoForPage(front);
        EXPECT_EQ(num(conversion, kConversionInfoTopPadding), c.frontPadding);
        const platform::Dictionary& color = dict(conversion, kConversionInfoRGBRasterInfo);
        EXPECT_EQ(num(color, "RasterInfoFullWidth"), c.colorFullWidth);
        EXPECT_EQ(num(color, "RasterInfoBytesPerRow"), c.colorBytes);

        ARDRasterPage back = page(2, c.width, c.height);
        back.duplex = true;
        settings->updateForPage(back);
        EXPECT_EQ(num(p->conversionInfoForPage(back), kConversionInfoTopPadding), c.backPadding);
        // Switched off so that the provider of the next turn is created with the duplex setting
        // off.
        settings->duplexSetting = false;
    }
}

// The content needs 4800 columns but the raster has 4000. Centring would start at (4000 - 4800) /
// 2 = -400, so the clip is held to the raster and the shortfall is passed on as padding.
TEST_F(ARenderingInfoProviderTest, ContentWiderThanThePageMovesIntoThePaddings) {
    auto p = provider("square");
    settings->mediaSize = "None";
    TLMediaSizeRect clip{}, padding{};
    p->clippingRect(page(1, 4000, 6600), &clip, &padding);
    EXPECT_DOUBLE_EQ(clip.left, 0);
    EXPECT_DOUBLE_EQ(padding.left, 400);  // half of the 800 pixels of excess
    EXPECT_DOUBLE_EQ(clip.right, 4000);
    // Holds the whole excess, 4800 - 4000 = 800, and not just the right half.
    EXPECT_DOUBLE_EQ(padding.right, 800);
}

TEST_F(ARenderingInfoProviderTest, OneBitBlackRowsFillWholeBytesAndAMissingPlaneIsEmpty) {
    settings->paper = settings->page = {0, 0, 72, 1.2};  // 10 pixels at 600 dpi
    settings->mediaSize = "None";
    auto p = provider("k1");
    platform::Dictionary conversion = p->conversionInfoForPage(page(1, 10, 600));
    const platform::Dictionary& black = dict(conversion, kConversionInfoBlackRasterInfo);
    // Ten 1-bit pixels don't fill whole bytes, so the row grows to 16 pixels: the real width stays
    // 10, 6 go to the right padding and the row takes 2 bytes.
    EXPECT_EQ(num(black, "RasterInfoFullWidth"), 16);
    EXPECT_EQ(num(black, "RasterInfoWidth"), 10);
    EXPECT_EQ(num(black, "RasterInfoRightPadding"), 6);
    EXPECT_EQ(num(black, "RasterInfoBytesPerRow"), 2);
    EXPECT_TRUE(dict(conversion, kConversionInfoRGBRasterInfo).empty());
    // There are no head lines and no top padding here, so the first band is a plain 128 lines.
    EXPECT_EQ(p->firstBandHeightForPage(page(1, 10, 600)), 128);
}

TEST_F(ARenderingInfoProviderTest, SubsampledBlackWithoutColourStillGivesWholeSteps) {
    auto p = provider("khalf");
    platform::Dictionary conversion = p->conversionInfoForPage(page(1, 5100, 6600));
    EXPECT_EQ(num(conversion, kConversionInfoMaxVerticalSubsamplingLevel), 2);
    // With a single plane the largest level is its own, so 2/2 gives a step of 1 even though the
    // plane is subsampled.
    EXPECT_EQ(num(dict(conversion, kConversionInfoBlackRasterInfo), "RasterInfoVerticalStep"), 1);
}

// The helper gets no result from init, so a bad mode shows up only through renderingProblem. A
// caller has to ask for it before relying on the geometry.
TEST_F(ARenderingInfoProviderTest, UnprintableModesAreRenderingErrors) {
    for (const char* quality : {"noformat", "nocolor", "no-such-mode"}) {
        auto p = provider(quality);
        std::optional<platform::Error> problem = p->renderingProblem();
        // Must stop the test here, because the next lines dereference the optional.
        ASSERT_TRUE(problem) << quality;
        EXPECT_EQ(problem->domain(), "com.qz.print.cups.error.rendering");
        EXPECT_EQ(problem->code(), 1);
    }
}

}  // namespace
