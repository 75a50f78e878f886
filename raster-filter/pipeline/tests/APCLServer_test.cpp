// The command generators of APCLServer and ATesselPCLServer against a real repository.
#include "raster-filter/pipeline/APCLServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "FakeJobInfo.h"
#include "FakeJobSettings.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/ASharedObject.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

namespace {

// Runs the PCL command generators against a test repository and compares the exact bytes they
// return. The fixture loads a product's printer information, then creates a command server from it
// together with fake settings and a fake job. Each test changes those fakes and asks for commands
// by name; the server reads them at the time of the request, so one server can answer many cases.
// Changes stay in place until the test sets them again, which makes the order of steps within a
// test matter.
const std::string kRepository =
    std::string(ORVANE_SOURCE_DIR) + "/raster-filter/pipeline/tests/data/printer-info/TestTessel.xml";

// Null is shown as a marker text, so that a command that is not sent stays distinct from one that
// is sent with no bytes.
std::string bytes(const ACommandData& d) { return d ? std::string(d->begin(), d->end()) : std::string("<null>"); }

class APCLServerTest : public ::testing::Test {
protected:
    // The born-on dates are written in local time, so the zone is fixed before a server exists;
    // otherwise the expected hours would depend on the machine.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        use("Tessel");
    }
    // May be called again within a test to change the product. Settings and job info are kept, so
    // values from earlier cases still apply to the new server.
    void use(const char* product) {
        info.adopt(LoadPrinterInformation(product, kRepository, ""));
        // A fatal assertion leaves only this function, but it comes before info is handed to the
        // server, so a failed load does not go on with null.
        ASSERT_TRUE(info);
        server.adopt(CreatePDLServer(info.get(), settings.get(), &jobInfo, [](const platform::Error&) {}));
        ASSERT_TRUE(server) << product;
    }
    std::string command(const char* name) { return bytes(server->commandDataWithName(name)); }

    // Members are destroyed in reverse order, so the server goes before the information, settings
    // and job info whose pointers it was given. Keep it declared last.
    AOwningPtr<IPrinterInformation> info;
    AOwningPtr<FakeJobSettings> settings{new FakeJobSettings};
    FakeJobInfo jobInfo;
    AOwningPtr<IPDLServer> server;
};

TEST_F(APCLServerTest, BornOnDatesUseTheJobTimeInLocalTime) {
    settings->time = 1709647629;  // Tuesday 5 March 2024, 14:07:09 UTC
    // Seven binary bytes: 0x18 is 24 for the year, then month 3, day 5, weekday 3 (Tuesday,
    // counting Sunday as 1), and 14, 7, 9 for the time.
    EXPECT_EQ(command("pdl-pcl-born-on-date"), std::string("\x1b*o7W") + "\x18\x03\x05\x03\x0e\x07\x09");
    EXPECT_EQ(command("pdl-pjl-born-on-date"), "\x1b%-12345X@PJL SET BORNON=20240305140709\n");
    EXPECT_EQ(command("pdl-born-on-date-local"), "\x1b%-12345X@PJL SET LOCALTIME=202403051407\n");
    EXPECT_EQ(command("pdl-born-on-date-mobile"), "\x1b%-12345X@PJL SET JOBTIME=65e7270d\n");
    // The mobile form is hexadecimal, padded with zeros to eight digits.
    settings->time = 255;
    EXPECT_EQ(command("pdl-born-on-date-mobile"), "\x1b%-12345X@PJL SET JOBTIME=000000ff\n");
    // Eight digits are a minimum width: a time above 32 bits keeps its ninth digit and is not cut.
    settings->time = 0x123456789LL;
    EXPECT_EQ(command("pdl-born-on-date-mobile"), "\x1b%-12345X@PJL SET JOBTIME=123456789\n");
    // Not registered by any server.
    EXPECT_EQ(command("pdl-born-on-date-gmt"), "<null>");
}

TEST_F(APCLServerTest, MediaSizeAndPaperDimensions) {
    EXPECT_EQ(command("pdl-media-size"), "\x1b&l+002A");
    settings->banner = true;
    EXPECT_EQ(command("pdl-media-size"), "\x1b&l+002A\x1b&l1L");
    EXPECT_EQ(command("pdl-paper-width-height"), "<null>");
    // With this code the paper dimensions are sent; with the default one the same command was
    // null.
    jobInfo.mediaSizeCode = 101;
    jobInfo.input = {600, 300};
    settings->paper = {0, 0, 792, 612};  // 612 x 792 points -> 5100 x 3300 dots
    // Width comes first and uses the horizontal resolution: 612 / 72 * 600 = 5100 = 0x13EC. Height
    // is 792 / 72 * 300 = 3300 = 0x0CE4.
    EXPECT_EQ(command("pdl-paper-width-height"), std::string("\x1b*o4W\x13\xec\x0c\xe4", 9));
    EXPECT_EQ(command("pdl-media-size"), "\x1b&l+101A\x1b&l1L");
}

TEST_F(APCLServerTest, PageCountAndSpeedMechGuardTheirRanges) {
    struct Case {
        bool duplex;
        std::int64_t sides;
        std::string expected;
    } pageCounts[] = {
        {true, 300, std::string("\x1b*o2W\x00\x00", 7)},
        {false, 70000, std::string("\x1b*o2W\x00\x00", 7)},
        {false, 300, std::string("\x1b*o2W\x01\x2c", 7)},
    };
    // The count has two bytes. A duplex job and a count above 65535 both send zero, while 300
    // single sides give 0x012C. The expected strings carry explicit lengths because a zero byte
    // would otherwise end them.
    for (const Case& c : pageCounts) {
        settings->duplexSetting = c.duplex;
        settings->sides = c.sides;
        EXPECT_EQ(command("pdl-page-count"), c.expected) << c.sides;
    }
    settings->duplexSetting = false;
    struct Tail {
        bool on;
        std::int64_t sides;
        std::string expected;
    } tailgating[] = {
        {true, 70000, "\x1b*o3W\x01\x11\x70"},
        {false, 70000, "<null>"},
        {true, 1, "<null>"},  // below the minimal page count 2
        {true, 16777216, "<null>"},
        {true, 16777215, "\x1b*o3W\xff\xff\xff"},
    };
    // Tailgating has a three-byte count: 70000 is 0x011170 and 16777215 is the largest that fits.
    // One more gives no command at all, unlike the page count, which falls back to zero.
    for (const Tail& t : tailgating) {
        settings->speedMech = t.on;
        settings->sides = t.sides;
        EXPECT_EQ(command("pdl-speedmech-tailgating"), t.expected) << t.sides;
    }
}

TEST_F(APCLServerTest, RasterDataFormatDescriptor) {
    // Two header bytes, the second being the number of pens, then six bytes for each pen: two
    // resolutions and a level count, all big-endian. Black comes first with 600, 600, 2; the three
    // colors follow with 300, 300, 4.
    std::string kcmy = std::string("\x02\x04", 2) + std::string("\x02\x58\x02\x58\x00\x02", 6);
    for (int i = 0; i < 3; ++i) kcmy += std::string("\x01\x2c\x01\x2c\x00\x04", 6);
    ASSERT_EQ(kcmy.size(), 26u);
    EXPECT_EQ(command("pdl-raster-data-format"), "\x1b*g26W" + kcmy);
    jobInfo.pens = "cmy";
    // Three pens take 2 + 3 * 6 = 20 bytes of payload, after the six characters of the escape
    // prefix.
    EXPECT_EQ(command("pdl-raster-data-format").size(), 6u + 20u);
    jobInfo.pens = "odd";  // a format name without a descriptor
    EXPECT_EQ(command("pdl-raster-data-format"), "<null>");
}

TEST_F(APCLServerTest, ColorAdjustmentsAndFieldsClamp) {
    EXPECT_EQ(command("pdl-color-brightness"), "\x1b*o1W\x04");
    // One adjustment at a time is set to 1 and put back to 0, which proves that each of the seven
    // alone turns the byte from 4 to 0.
    for (std::int64_t FakeJobSettings::*field :
         {&FakeJobSettings::saturationValue, &FakeJobSettings::brightnessValue, &FakeJobSettings::toneValue,
          &FakeJobSettings::black, &FakeJobSettings::cyan, &FakeJobSettings::magenta, &FakeJobSettings::yellow}) {
        (*settings).*field = 1;
        EXPECT_EQ(command("pdl-color-brightness"), std::string("\x1b*o1W\x00", 6));
        (*settings).*field = 0;
    }
    EXPECT_EQ(command("pdl-color-tone"), "\x1b*o1W\x04");
    EXPECT_EQ(command("pdl-color-on-page"), "\x1b*o1W\x01");
    settings->inkDensityValue = 2;
    EXPECT_EQ(command("pdl-ink-density"), "\x1b*o1W\x06");
    // The same density goes out under the plain name but is held back here until the applicable
    // flag is set.
    EXPECT_EQ(command("pdl-ink-density-if-applicable"), "<null>");
    settings->inkDensityApplicable = true;
    settings->inkDensityValue = 400;  // held at 255, not wrapped to a small density
    EXPECT_EQ(command("pdl-ink-density-if-applicable"), "\x1b*o1W\xff");
    EXPECT_EQ(command("pdl-ink-dry-time"), "<null>");
    settings->dryTimeAvailable = true;
    // A negative time is held at 0, so it does not wrap to a large byte.
    settings->dryTimeValue = -5;
    EXPECT_EQ(command("pdl-ink-dry-time"), std::string("\x1b*o1W\x00", 6));
}

TEST_F(APCLServerTest, MediaSourceTable) {
    struct Case {
        const char* source;
        bool banner;
        std::string expected;
    } cases[] = {
        {"Tray1", false, "\x1b&l1H"},
        {"Tray2", false, "\x1b&l4H"},
        {"Tray2", true, "\x1b&l8H"},
        {"ManualFeed", false, "\x1b&l2H"},
        {"RearManualFeed", false, "\x1b&l2H\x1b&l0Z"},
        {"UpperThenLower", false, "\x1b&lH\x1b&l1Z"},  // a missing source template leaves its marker empty
        {"Autoselect", false, "\x1b&l7H"},
        {"Elsewhere", false, "\x1b&l1H"},
    };
    // The banner flag matters for Tray2, where it changes the code from 4 to 8. A source name
    // unknown to the product gets code 1.
    for (const Case& c : cases) {
        settings->mediaSource = c.source;
        settings->banner = c.banner;
        EXPECT_EQ(command("pdl-media-source"), c.expected) << c.source;
    }
    // With no source set at all, the answer is the same code 1 as for an unknown name.
    settings->mediaSource.reset();
    settings->banner = false;
    EXPECT_EQ(command("pdl-media-source"), "\x1b&l1H");
    EXPECT_EQ(command("pdl-media-source-preload"), "\x1b&l-2H");
}

TEST_F(APCLServerTest, ColorSpaceDecisions) {
    struct Case {
        const char* product;
        const char* mode;
        std::vector<std::string> profiles;
        std::optional<std::string> profile;
        int kind;
        const char* expected;
    } cases[] = {
        {"RawColorSpace", "colorsync", {"srgb-profile", "my-profile"}, "qz-tovra-rgb-profile", 2, "1"},
        {"RawColorSpace", "colorsync", {"my-profile"}, "my-profile", 0, "2"},
        {"RawColorSpace", "adobe-rgb", {"my-profile"}, std::nullopt, 0, "3"},
        {"RawColorSpace", "huewise", {"my-profile"}, std::nullopt, 2, "1"},
        {"RawColorSpace", "huewise", {"srgb-profile"}, std::nullopt, 1, "3"},
        {"NoRawColorSpace", "colorsync", {"my-profile"}, "my-profile", 0, "1"},
        {"NoRawColorSpace", "application-managed", {}, std::nullopt, 0, "2"},
        {"NoRawColorSpace", "huewise", {}, std::nullopt, 2, "2"},
    };
    // Every field is assigned in each round because the settings outlive the product change. The
    // product alone can alter the result: colorsync with my-profile gives 2 for RawColorSpace and
    // 1 for NoRawColorSpace.
    for (const Case& c : cases) {
        use(c.product);
        settings->colorMode = c.mode;
        settings->profiles = c.profiles;
        settings->profile = c.profile;
        settings->colorSpace = c.kind;
        EXPECT_EQ(command("pdl-color-space-mode"), std::string("\x1b*o") + c.expected + "C") << c.product << " " << c.mode;
    }
}

TEST_F(APCLServerTest, ConditionalAndMappedCommands) {
    EXPECT_EQ(command("pdl-duplex-mode"), "<null>");
    settings->duplexSetting = true;
    EXPECT_EQ(command("pdl-duplex-mode"), "\x1b&l1S");
    EXPECT_EQ(command("pdl-form-feed-banner"), "<null>");
    EXPECT_EQ(command("pdl-full-bleed"), "<null>");
    EXPECT_EQ(command("pdl-media-sensor-on"), "<null>");
    EXPECT_EQ(command("pdl-print-quality"), "\x1b*o1M");
    jobInfo.mappedAdjusted = "draft";  // an empty quality command sends nothing
    EXPECT_EQ(command("pdl-print-quality"), "<null>");
    EXPECT_EQ(command("pdl-kcmy-vertical-resolution"), "\x1b*t300R");
    // A fractional resolution is written as decimal text and is not rounded.
    jobInfo.input = {600.5, 300};
    EXPECT_EQ(command("pdl-horizontal-resolution"), "\x1b*t600.5R");
    EXPECT_EQ(command("pdl-max-raster-width"), "\x1b*r5100S");
    // A value set on the server takes the place of the computed raster width.
    server->setValues({{"RasterWidth", 1234}});
    EXPECT_EQ(command("pdl-max-raster-width"), "\x1b*r1234S");
    EXPECT_EQ(command("pdl-media-type"), "\x1b&l3M");
    EXPECT_EQ(command("pdl-media-type-sub-type"), std::string("\x1b*o2W\x01\x2c", 7));
    settings->orientation = "reverse-landscape";
    EXPECT_EQ(command("pdl-page-orientation"), "\x1b&l3O");
    // An unknown orientation name still sends a command, with code 0.
    settings->orientation = "sideways";
    EXPECT_EQ(command("pdl-page-orientation"), "\x1b&l0O");
    EXPECT_EQ(command("pdl-minimize-bottom-margin"), "<null>");
    settings->minimizeApplicable = true;
    // Once applicable, the command is sent even though its value is off: a zero byte is not the
    // same as sending nothing.
    EXPECT_EQ(command("pdl-minimize-bottom-margin"), std::string("\x1b*o1W\x00", 6));
}

TEST_F(APCLServerTest, FullBleedOverspraysPreferTheApplicationOverspray) {
    EXPECT_EQ(command("pdl-full-bleed-oversprays"), "<null>");
    settings->borderless = true;
    jobInfo.input = {600, 300};
    settings->mediaSize = "Photo4x6";  // overspray top 24, left 48 (1/2400 inch)
    // Top is 24 / 2400 * 300 = 3 dots and left is 48 / 2400 * 600 = 12, each with the resolution
    // of its own axis.
    EXPECT_EQ(command("pdl-full-bleed-oversprays"), std::string("\x1b*o4W\x00\x03\x00\x0c", 9));
    settings->mediaSize = "Label";  // application overspray top 240, left 120
    // Here 240 / 2400 * 300 and 120 / 2400 * 600 both come to 30 = 0x1E.
    EXPECT_EQ(command("pdl-full-bleed-oversprays"), std::string("\x1b*o4W\x00\x1e\x00\x1e", 9));
}

TEST_F(APCLServerTest, TesselGeneratorsComeFirstThenPCL) {
    // The literal is split because E is a hex digit: written together, the escape would swallow it
    // into a single character.
    EXPECT_EQ(command("pdl-reset"), "\x1b" "E");
    EXPECT_EQ(command("pdl-quiet-mode"), "<null>");
    settings->quietApplicable = true;
    settings->quietOn = true;
    EXPECT_EQ(command("pdl-quiet-mode"), "\x1b*o1W\x01");
    EXPECT_EQ(command("pdl-brack-configuration-command1"), "\x1b*o1X");
    EXPECT_EQ(command("pdl-flip-vertical"), std::string("\x1b*o1W\x00", 6));
    // The grayscale mode is tried with full color off; photocopy-fax gives 3 and another name
    // gives 1.
    settings->fullColor = false;
    settings->grayscaleMode = "photocopy-fax";
    EXPECT_EQ(command("pdl-color-mode"), "\x1b*o1W\x03");
    settings->grayscaleMode = "other";
    EXPECT_EQ(command("pdl-color-mode"), "\x1b*o1W\x01");
    jobInfo.input = {600, 300};
    EXPECT_EQ(command("pdl-raster-data-format-rgb"), std::string("\x1b*g4W\x02\x58\x01\x2c", 9));
    settings->sensorApplicable = true;
    EXPECT_EQ(command("pdl-media-sensor-on-off"), std::string("\x1b*o1W\x00", 6));
    EXPECT_EQ(command("pdl-no-such-command"), "<null>");
    EXPECT_EQ(command("pdl-media-source-tray-one"), "<null>");  // a value template, never a command
}

TEST_F(APCLServerTest, FlushRasterSendsTheBufferSizeOfZeros) {
    EXPECT_EQ(command("pdl-flush-raster"), std::string(16, '\0'));
    // Declared before the server made from it below, so that it is destroyed after that server.
    AOwningPtr<IPrinterInformation> empty(LoadPrinterInformation(
        "Empty", std::string(ORVANE_SOURCE_DIR) + "/raster-filter/pipeline/tests/data/printer-info/TestProducts.xml", ""));
    ASSERT_TRUE(empty);
    // No class name for the server in that product; made directly it sends no flush.
    EXPECT_EQ(CreatePDLServer(empty.get(), settings.get(), &jobInfo, [](const platform::Error&) {}), nullptr);
    // Creating the class directly goes around the product's class lookup, so init has to be called
    // here by hand before any command is requested.
    AOwningPtr<IPDLServer> direct(ASharedObjectCreate<ATesselPCLServer, IPDLServer>());
    ASSERT_TRUE(direct);
    ASSERT_TRUE(direct->init(empty.get(), settings.get(), &jobInfo, [](const platform::Error&) {}));
    // The product's flush buffer size is 0, and that gives null, not a command of zero length.
    EXPECT_FALSE(direct->commandDataWithName("pdl-flush-raster"));
}

}  // namespace
