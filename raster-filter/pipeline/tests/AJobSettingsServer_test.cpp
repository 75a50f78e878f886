// The job settings server over a real PPD and repository: creation, custom sizes, pages.
#include <gtest/gtest.h>

#include <string>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

namespace {

// Checks how job option strings, a PPD and printer data turn into job settings. The fixture loads
// the printer information before each test, and `create` builds an environment and a server from
// an option string, so most tests state only their options. They follow custom sizes, paper and
// page rectangles, duplex per page, value updates and grey requests. The grey test needs another
// PPD and builds its environment itself.
const std::string kData = std::string(ORVANE_SOURCE_DIR) + "/raster-filter/pipeline/tests/data";

class AJobSettingsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        info.adopt(LoadPrinterInformation("Rich", kData + "/printer-info/TestProducts.xml", ""));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use `info`
        // without checking it.
        ASSERT_TRUE(info);
    }
    AOwningPtr<IJobSettingsServer> create(const std::string& options) {
        auto environment =
            ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(kData + "/ppd/TestJob.ppd", 42, "a job", options);
        // Has to be the non-fatal form, because the fatal one returns without a value and cannot
        // be used in a function that returns something.
        EXPECT_TRUE(environment);
        return AOwningPtr<IJobSettingsServer>(CreateJobSettingsServer(environment, info.get()));
    }
    AOwningPtr<IPrinterInformation> info;
};

TEST_F(AJobSettingsServerTest, NullArgumentsOrAnUnreadablePPDMakeNoServer) {
    EXPECT_EQ(CreateJobSettingsServer(nullptr, info.get()), nullptr);
    auto environment = ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(kData + "/ppd/TestJob.ppd", 1, "t", "");
    // Shows that the environment is good, so the null result below can only come from the missing
    // printer information.
    ASSERT_TRUE(environment);
    EXPECT_EQ(CreateJobSettingsServer(environment, nullptr), nullptr);
}

// The cases sit just on either side of each limit less one point: for width 288 - 1 = 287, so
// 287.1 passes and 286.9 fails; for length 432 - 1 = 431, so 431.2 passes and 430.8 fails.
TEST_F(AJobSettingsServerTest, CustomSizesGetOnePointOfTolerance) {
    // Tray 1 accepts 288 to 612 points wide and 432 to 7200 points long.
    struct Case {
        const char* size;
        const char* source;
        // Code 0 is expected where the source takes no custom sizes at all, and code 1 where the
        // size is out of range. Letter from tray 2 passes, so the tray itself is not refused.
        int code;  // -1: accepted
    } cases[] = {
        {"Custom.287.1x500", "Tray1", -1},
        {"Custom.286.9x500", "Tray1", 1},
        {"Custom.300x431.2", "Tray1", -1},
        {"Custom.300x430.8", "Tray1", 1},
        {"Custom.300x500", "Tray2", 0},  // no custom sizes from tray 2
        {"Letter", "Tray2", -1},
        {"Custom.5000x500", "Tray1", 1},  // outside the PPD's own limits
    };
    for (const Case& c : cases) {
        auto server = create(std::string("PageSize=") + c.size + " InputSlot=" + c.source);
        ASSERT_TRUE(server) << c.size;
        std::optional<platform::Error> error = server->validationError();
        if (c.code < 0) {
            EXPECT_FALSE(error) << c.size << " " << c.source;
            continue;
        }
        ASSERT_TRUE(error) << c.size << " " << c.source;
        EXPECT_EQ(error->domain(), "com.qz.print.cups.error.jobSettings");
        EXPECT_EQ(error->code(), c.code) << c.size;
        // The size falls back to the PPD default.
        EXPECT_FALSE(server->isCustomMediaSize()) << c.size;
        EXPECT_EQ(server->paperRect(), (TLMediaSizeRect{0, 0, 792, 612})) << c.size;
    }
}

// The origin moves to the top-left printable corner, so the paper starts at negative coordinates:
// 500 - 3.6 = 496.4 and 300 - 7.2 = 292.8. The page loses the opposite margins as well: 496.4 -
// 10.8 = 485.6 and 292.8 - 14.4 = 278.4.
TEST_F(AJobSettingsServerTest, AcceptedCustomSizeIsMovedToThePrintableCorner) {
    auto server = create("PageSize=Custom.300x500 InputSlot=Tray1");
    ASSERT_TRUE(server);
    ASSERT_FALSE(server->validationError());
    EXPECT_TRUE(server->isCustomMediaSize());
    // Tray 1 margins: top 3.6, left 7.2, bottom 10.8, right 14.4 points.
    TLMediaSizeRect paper = server->paperRect();
    EXPECT_NEAR(paper.top, -3.6, 1e-9);
    EXPECT_NEAR(paper.left, -7.2, 1e-9);
    EXPECT_NEAR(paper.bottom, 496.4, 1e-9);
    EXPECT_NEAR(paper.right, 292.8, 1e-9);
    TLMediaSizeRect page = server->pageRect();
    EXPECT_NEAR(page.bottom, 485.6, 1e-9);
    EXPECT_NEAR(page.right, 278.4, 1e-9);
}

TEST_F(AJobSettingsServerTest, DuplexAndTumbleFollowTheCurrentPage) {
    auto server = create("Duplex=True");
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->isDuplex());  // the setting, before any page
    EXPECT_FALSE(server->isTumble());
    struct Case {
        bool duplex, tumble;
    } pages[] = {{false, false}, {true, true}, {true, false}};
    // The same server takes the pages in turn, so each update must replace both values, including
    // turning duplex off although the job asked for it.
    for (const Case& c : pages) {
        ARDRasterPage page;
        page.duplex = c.duplex;
        page.tumble = c.tumble;
        server->updateForPage(page);
        EXPECT_EQ(server->isDuplex(), c.duplex);
        EXPECT_EQ(server->isTumble(), c.tumble);
    }
    auto simplex = create("");
    EXPECT_FALSE(simplex->isDuplex());
}

// Compares with a small tolerance, because scaling points by resolution / 72 in floating point
// need not give exact whole numbers.
void expectRect(const TLMediaSizeRect& actual, const TLMediaSizeRect& expected) {
    EXPECT_NEAR(actual.top, expected.top, 1e-9);
    EXPECT_NEAR(actual.left, expected.left, 1e-9);
    EXPECT_NEAR(actual.bottom, expected.bottom, 1e-9);
    EXPECT_NEAR(actual.right, expected.right, 1e-9);
}

TEST_F(AJobSettingsServerTest, RectanglesScaleEachAxisByItsResolution) {
    auto server = create("");
    ASSERT_TRUE(server);
    // The first resolution applies across and the second down: 612 * 600 / 72 = 5100 wide and 792
    // * 300 / 72 = 3300 high. The page below is 36 points smaller each way, hence 576 * 600 / 72 =
    // 4800 and 756 * 300 / 72 = 3150.
    expectRect(server->paperRectForResolution({600, 300}), {0, 0, 3300, 5100});
    expectRect(server->pageRectForResolution({600, 300}), {0, 0, 3150, 4800});
    // Limits: height 432..1000, width 288..500 (612 is cut to 500); margins 10 all round.
    // The page keeps its top-left corner (18, 18) and then moves to the origin.
    expectRect(server->printableRectForResolution({144, 72}, {432, 288, 1000, 500}, {10, 10, 10, 10}),
               {0, 0, 792 - 20 - 18, (500 - 20 - 18) * 2.0});
}

TEST_F(AJobSettingsServerTest, DefaultsAndUpdates) {
    auto server = create("");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->jobID(), 42);
    EXPECT_EQ(server->jobTitle(), "a job");
    EXPECT_EQ(server->colorModeName(), "huewise");  // no colour-mode option in this PPD
    EXPECT_TRUE(server->isFullColorMode());
    EXPECT_FALSE(server->isMonochromeColorMode());
    EXPECT_EQ(server->printQualityCodeName(), "normal");
    EXPECT_EQ(server->penConfigurationCodeName(), "black-and-color");
    EXPECT_EQ(server->mediaTypeName(), "plain");
    EXPECT_EQ(server->mediaSourceCodeName(), "Tray1");
    EXPECT_EQ(server->physicalMediaSizeName(), "Letter");
    EXPECT_EQ(server->colorSpaceKind(), 2);
    EXPECT_FALSE(server->isDumpRawImageOn());

    EXPECT_FALSE(server->updateValues({{"MediaType", "photo"}, {"NoSuchSetting", "x"}}));
    EXPECT_EQ(server->mediaTypeName(), "photo");  // set before the failing key, kept
    // A known setting with a choice it does not offer is refused, just like an unknown key.
    EXPECT_FALSE(server->updateValues({{"MediaType", "no-such-choice"}}));
    EXPECT_TRUE(server->updateValues({{"OVNBrightness", "2"}}));
    EXPECT_EQ(server->brightness(), 2);
    // An update changes the current value only; the default stays at 0.
    EXPECT_EQ(server->defaultBrightness(), 0);
    EXPECT_TRUE(server->updateValues({}));
}

// Grey asked for the standard way, over the QX90's own PPD.
TEST_F(AJobSettingsServerTest, StandardGreyRequestsChooseTheGrayscaleColourMode) {
    const struct {
        const char* options;
        const char* mode;
    } cases[] = {
        {"", "huewise"},
        {"ColorModel=Gray", "grayscale"},
        {"ColorModel=gray", "grayscale"},
        {"ColorModel=RGB", "huewise"},
        {"print-color-mode=monochrome", "grayscale"},
        {"print-color-mode=process-monochrome", "grayscale"},
        {"print-color-mode=color", "huewise"},
        {"ColorModel=Gray OVNColorMode=huewise", "huewise"},  // the suite's own option decides
        {"print-color-mode=color OVNColorMode=grayscale", "grayscale"},
    };
    // With no request the mode is huewise. Either standard option can select grey, and the
    // spelling Gray or gray makes no difference. When OVNColorMode is given too, it wins in both
    // directions, as the last two cases show.
    for (const auto& c : cases) {
        auto environment = ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(
            std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd", 7, "grey", c.options);
        ASSERT_TRUE(environment) << c.options;
        AOwningPtr<IJobSettingsServer> server(CreateJobSettingsServer(environment, info.get()));
        ASSERT_TRUE(server) << c.options;
        EXPECT_EQ(server->colorModeName(), c.mode) << c.options;
    }
}

}  // namespace
