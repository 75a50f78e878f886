// Printer information: defaults, the repository's lookups, overspray and custom sizes.
#include <gtest/gtest.h>

#include <string>

#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/IPrinterInformation.h"
#include "raster-filter/pipeline/IRasterFormat.h"

namespace {

// Checks the answers that printer information gives from an XML repository. One product in it is
// empty and shows the default of each query, while a filled one shows lookups, overrides and unit
// conversions. Tests load a product by name and then query it by media type, quality, pens or
// media source. Rectangles are ordered top, left, bottom, right, and the repository's lengths are
// in 1/2400 inch, converted where a query takes a resolution.
const std::string kRepository = std::string(ORVANE_SOURCE_DIR) + "/raster-filter/pipeline/tests/data/printer-info/TestProducts.xml";

// The result is owned by the caller and is null when the load fails, so tests assert it before
// use. The last argument is the folder that resource paths are built on.
AOwningPtr<IPrinterInformation> load(const char* product) {
    return AOwningPtr<IPrinterInformation>(LoadPrinterInformation(product, kRepository, "linux", "/res"));
}

TEST(APrinterInformation, UnknownProductOrRepositoryLoadsNothing) {
    EXPECT_FALSE(load("NoSuchProduct"));
    // A repository that cannot be opened gives null as well, so callers cannot tell it from an
    // unknown product.
    EXPECT_EQ(LoadPrinterInformation("Rich", "/nonexistent/repository.xml", ""), nullptr);
}

// These defaults apply whenever a product leaves an entry out, so changing one alters the behavior
// of each product that relies on it.
TEST(APrinterInformation, EmptyProductAnswersEveryDefault) {
    auto info = load("Empty");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->classNameForKey("ARenderer"));
    EXPECT_TRUE(info->penConfigurationNames().empty());
    EXPECT_FALSE(info->isBidirectionalCommunicationNeeded());
    // Not every flag defaults to false: this one and several below are true unless the repository
    // says otherwise.
    EXPECT_TRUE(info->isCommunicationSupportedForSuspendedState());
    EXPECT_FALSE(info->isInternalStatusDataSupported());
    EXPECT_FALSE(info->isCommunicationSupportedForErrorState());
    EXPECT_TRUE(info->isBidirectionalCommunicationSupportedForVANTUConnection());
    EXPECT_FALSE(info->isSavingLastCanceledJobTimeStampNeededForSoftwareCanceling());
    EXPECT_TRUE(info->needsBodkinProcessing());
    EXPECT_FALSE(info->needsSkipKBand());
    EXPECT_FALSE(info->supportsCustomMediaSizeForMediaSource("Tray1"));
    EXPECT_FALSE(info->cslILProductType());
    EXPECT_FALSE(info->cslResourceRepositoryPath());
    EXPECT_FALSE(info->cslMediaType("plain", "kcmy"));
    EXPECT_FALSE(info->qualityMode("normal"));
    EXPECT_FALSE(info->cslPensInUse("kcmy"));
    EXPECT_TRUE(info->dyes().empty());
    EXPECT_TRUE(info->cslDyes("kcmy").empty());
    EXPECT_FALSE(info->kFortification("plain", "text"));
    EXPECT_EQ(info->rasterFlushBufferSize(), 0);
    EXPECT_FALSE(info->trmMedia("plain"));
    EXPECT_TRUE(info->childNamesAtPath("job/rendering/sequence/sequence[@name='end-page']").empty());
    EXPECT_FALSE(info->commandDataWithName("pdl-reset"));
    EXPECT_EQ(info->pclMediaSizeCode("Letter"), 0);
    EXPECT_EQ(info->pclMediaTypeCode("plain", "kcmy"), 0);
    EXPECT_FALSE(info->requiresSendingSeparatedWhiteBands());
    EXPECT_EQ(info->tesselMediaID("plain"), 0);
    // Without a mapping the quality asked for is returned, so the caller has a usable name in any
    // case.
    EXPECT_EQ(info->mappedQuality("plain", "normal", "kcmy"), "normal");
    EXPECT_EQ(info->rmQualityMode("normal"), 0);
    EXPECT_FALSE(info->pdlQualityCommand("normal"));
    EXPECT_FALSE(info->pdlKeyForMediaSource("Tray1", false));
    EXPECT_EQ(info->pclxlMediaSourceCode("Tray1"), 0);
    EXPECT_EQ(info->mediaSizeDimensions("Letter"), (TLMediaSizeRect{0, 0, 0, 0}));
    EXPECT_TRUE(info->sendsRawColorSpaceInColorSync());
    EXPECT_TRUE(info->supportsLDLBornOnDate());
    EXPECT_FALSE(info->supportsLDLSpeedMech());
    // Missing LDL identifiers answer -1, whereas the codes above answer 0.
    EXPECT_EQ(info->LDLProductTypeID(), -1);
    EXPECT_EQ(info->LDLProductIDForPenConfigurationWithCodeName("kcmy"), -1);
    EXPECT_EQ(info->bandHeight(), 75);
    // Multipliers default to 1, which leaves the band sizes unchanged.
    EXPECT_EQ(info->bandHeightMultiply(), 1);
    EXPECT_EQ(info->unpaddingMultiplierForInputBandWidth(), 1);
    EXPECT_EQ(info->oversprayForMediaSize("Letter", 1), (TLMediaSizeRect{0, 0, 0, 0}));
    // Odd starting values show that a failed query does not write to its output; the caller must
    // look at the returned flag.
    TLMediaSizeRect untouched{9, 9, 9, 9};
    EXPECT_FALSE(info->applicationOversprayForMediaSize("Letter", &untouched));
    EXPECT_EQ(untouched, (TLMediaSizeRect{9, 9, 9, 9}));
    EXPECT_EQ(info->extraSkipForMediaSize("Letter"), (TLMediaSizeRect{0, 0, 0, 0}));
    EXPECT_EQ(info->bodkinCompressSlope("plain", "normal"), 0);
    EXPECT_EQ(info->bodkinCompressIntercept("plain", "normal"), 0);
    EXPECT_TRUE(info->canSkipWhiteSpace());
    EXPECT_EQ(info->speedMechMinimalPageCount(), 0);
    // No limits means the widest range, from 0 to 2^32 - 1, so a plain comparison against it
    // accepts ordinary sizes.
    EXPECT_EQ(info->customMediaSizeLimits("Tray1", {600, 600}), (TLMediaSizeRect{0, 0, 4294967295.0, 4294967295.0}));
    EXPECT_EQ(info->customMediaSizeMargins("Tray1", {0, 0, 100, 100}, {600, 600}), (TLMediaSizeRect{0, 0, 0, 0}));
    // This query returns no flag. With no custom sources it leaves both rectangles as they were,
    // so callers must initialize them.
    TLMediaSizeRect limits{1, 1, 1, 1}, margins{2, 2, 2, 2};
    info->mediaSourcesCustomSizeLimits(&limits, &margins);
    EXPECT_EQ(limits, (TLMediaSizeRect{1, 1, 1, 1}));
    EXPECT_EQ(margins, (TLMediaSizeRect{2, 2, 2, 2}));
    EXPECT_EQ(info->completeCancelingSequenceTimeout(), 10);
    EXPECT_EQ(info->softwareCancellationWaitingTimeInterval(), 10.0);
    EXPECT_EQ(info->printingCompletionWaitingTimeInterval(), 30.0);
    EXPECT_FALSE(info->isErrorResolvingNeededForStartingJob());
    EXPECT_EQ(info->colorFormat("plain", "", "normal", "kcmy"), nullptr);
    EXPECT_EQ(info->inputResolution("plain", "normal", "kcmy"), (AResolution{0, 0}));
    EXPECT_EQ(info->outputBlackLevels("plain", "normal", "kcmy"), 0);
}

TEST(APrinterInformation, AnswersFromTheRepository) {
    auto info = load("Rich");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->productName(), "Rich Printer");
    EXPECT_EQ(info->classNameForKey("ARenderer"), "ATesselRenderer");
    EXPECT_EQ(info->classNameForKey("APDLServer"), "ATesselPCLServer");
    EXPECT_EQ(info->penConfigurationNames(), (std::vector<std::string>{"kcmy", "k"}));
    EXPECT_TRUE(info->isBidirectionalCommunicationNeeded());
    EXPECT_FALSE(info->isCommunicationSupportedForSuspendedState());
    EXPECT_FALSE(info->needsBodkinProcessing());
    EXPECT_TRUE(info->needsSkipKBand());
    EXPECT_TRUE(info->isInternalStatusDataSupported());
    // The repository holds a relative path; the resource folder given at load time is put in
    // front.
    EXPECT_EQ(info->cslResourceRepositoryPath(), "/res/CSL");
    EXPECT_EQ(info->cslILProductType(), "IL9");
    EXPECT_EQ(info->cslMediaType("plain", "kcmy"), "plainpaper");
    EXPECT_EQ(info->qualityMode("normal"), "Q3");
    EXPECT_EQ(info->rmQualityMode("normal"), 5);
    EXPECT_EQ(info->cslDyes("kcmy"), (std::vector<std::string>{"cyan", "magenta", "yellow"}));
    EXPECT_TRUE(info->kFortification("plain", "text"));
    EXPECT_EQ(info->dyes().size(), 2u);
    EXPECT_TRUE(info->dyes().contains("Cyan"));
    EXPECT_EQ(info->rasterFlushBufferSize(), 512);
    EXPECT_EQ(info->tesselMediaID("plain"), 17);
    EXPECT_EQ(info->pdlKeyForMediaSource("Tray1", false), "T1");
    // The second argument asks for the banner key, which can differ from the normal one for the
    // same source.
    EXPECT_EQ(info->pdlKeyForMediaSource("Tray1", true), "T1B");
    EXPECT_EQ(info->pclxlMediaSourceCode("Tray1"), 4);
    // Sizes stay in 1/2400 inch here: 11 * 2400 = 26400 for the height and 8.5 * 2400 = 20400 for
    // the width.
    EXPECT_EQ(info->mediaSizeDimensions("Letter"), (TLMediaSizeRect{0, 0, 26400, 20400}));
    EXPECT_EQ(info->LDLProductTypeID(), 42);
    EXPECT_EQ(info->LDLProductIDForPenConfigurationWithCodeName("k"), 7);
    EXPECT_EQ(info->bandHeight(), 64);
    EXPECT_EQ(info->bandHeightMultiply(), 2);
    EXPECT_EQ(info->unpaddingMultiplierForInputBandWidth(), 8);
    EXPECT_TRUE(info->requiresSendingSeparatedWhiteBands());
    EXPECT_FALSE(info->canSkipWhiteSpace());
    EXPECT_EQ(info->speedMechMinimalPageCount(), 2);
    EXPECT_EQ(info->completeCancelingSequenceTimeout(), 25);
    // The names come back in sequence order, and the order is part of the check.
    EXPECT_EQ(info->childNamesAtPath("job/rendering/sequence/sequence[@name='end-page']"),
              (std::vector<std::string>{"pdl-raster-end", "pdl-form-feed"}));
    EXPECT_EQ(info->commandDataWithName("pdl-reset"), (platform::Data{0x1b, 'E'}));
    // The stored bytes still contain the marker $%1%$; the lookup returns the template and does
    // not fill it.
    EXPECT_EQ(info->commandDataWithName("pdl-hex"), (platform::Data{0x1b, '*', '$', '%', '1', '%', '$'}));
    // The later "normal" print mode has no Bodkin values; the "best" one does.
    EXPECT_EQ(info->bodkinCompressSlope("plain", "normal"), 0);
    EXPECT_EQ(info->bodkinCompressSlope("plain", "best"), 12);
    EXPECT_EQ(info->bodkinCompressIntercept("plain", "best"), -3);
}

TEST(APrinterInformation, PrintModesMatchWholeWordsAndTheLastMatchWins) {
    auto info = load("Rich");
    ASSERT_TRUE(info);
    // Both print modes match "normal"/"plain"/"kcmy": the later one wins.
    EXPECT_EQ(info->inputResolution("plain", "normal", "kcmy"), (AResolution{1200, 600}));
    // The value comes from the same later mode, which maps normal to best.
    EXPECT_EQ(info->mappedQuality("plain", "normal", "kcmy"), "best");
    // Only the first mode offers "best"; its empty mapped quality answers the question asked.
    EXPECT_EQ(info->mappedQuality("plain", "best", "kcmy"), "best");
    EXPECT_EQ(info->inputResolution("plain", "best", "kcmy"), (AResolution{600, 600}));
    // Input, color and black resolutions are separate entries of one print mode, so they may
    // differ for the same query.
    EXPECT_EQ(info->rendererColorResolution("plain", "best", "kcmy"), (AResolution{300, 300}));
    EXPECT_EQ(info->rendererBlackResolution("plain", "best", "kcmy"), (AResolution{600, 600}));
    EXPECT_EQ(info->outputColorLevels("plain", "best", "kcmy"), 4);
    EXPECT_EQ(info->outputBlackLevels("plain", "best", "kcmy"), 2);
    // "nor" is no whole word of "normal best"; regex characters in a value match literally.
    EXPECT_EQ(info->inputResolution("plain", "nor", "kcmy"), (AResolution{0, 0}));
    // As a pattern this would match through its first alternative, and the dot in the next query
    // would stand for the missing letter. Both must find nothing.
    EXPECT_EQ(info->inputResolution("plain", "normal|draft", "kcmy"), (AResolution{0, 0}));
    EXPECT_EQ(info->inputResolution("pl.in", "best", "kcmy"), (AResolution{0, 0}));
    // Quotes in a value cannot break out of the expression.
    EXPECT_EQ(info->inputResolution("plain", "best", "x') or ('1'='1"), (AResolution{0, 0}));
    // The text would close the string and add a second path that does exist, so an answer here
    // would mean that the quote was taken as syntax.
    EXPECT_FALSE(info->classNameForKey("x'] | //class[@name='ARenderer"));

    // The caller owns the returned format. A color mode without an entry gives null, as the second
    // query shows.
    AOwningPtr<IRasterFormat> color(info->colorFormat("plain", "grayscale", "best", "kcmy"));
    ASSERT_TRUE(color);
    EXPECT_EQ(color->name(), "RGB24");
    AOwningPtr<IRasterFormat> none(info->colorFormat("plain", "adobe-rgb", "best", "kcmy"));
    EXPECT_FALSE(none);
}

TEST(APrinterInformation, MediaTypeOverridesReplaceTheValue) {
    auto info = load("Rich");
    ASSERT_TRUE(info);
    struct Case {
        const char* type;
        const char* pens;
        std::int64_t code;
    } cases[] = {
        {"plain", "kcmy", 3},  // no override for (kcmy, 3)
        {"plain", "k", 0},     // override with empty text: "" answers 0
        {"photo", "kcmy", 9},  // override (kcmy, 7) -> 9
        {"photo", "k", 7},
        {"nothing", "k", 0},
    };
    // The media type first gives its own code, 3 for plain and 7 for photo; an override is then
    // looked up by pens and that code. For photo with kcmy, 7 becomes 9. An empty override still
    // counts as found, so plain with k answers 0 and not 3.
    for (const Case& c : cases) EXPECT_EQ(info->pclMediaTypeCode(c.type, c.pens), c.code) << c.type << "/" << c.pens;
}

TEST(APrinterInformation, PenConfigurationFallsBackToTheDefault) {
    auto info = load("Rich");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->cslPensInUse("k"), "K");
    // Pens without an entry take the default configuration's value, so an unknown name does not
    // come back empty.
    EXPECT_EQ(info->cslPensInUse("unknown-pens"), "KCMY");
    EXPECT_EQ(info->pclRasterDataFormat("unknown-pens"), "kRasterDataFormatKCMY");
}

TEST(APrinterInformation, OversprayUsesTheLastInfoAndScales) {
    auto info = load("Rich");
    ASSERT_TRUE(info);
    struct Case {
        std::int64_t scaling;
        TLMediaSizeRect expected;
    } cases[] = {
        {0, {300, 100, 400, 200}},
        {4, {300, 100, 400, 200}},
        {1, {150, 100, 100, 400}},  // "least": top 0.5, left 0 (counts as 1), right 2, bottom 0.25
        {2, {300, 100, 400, 200}},  // "less" has no multiplier node
    };
    // For scaling 1 the base {300, 100, 400, 200} becomes 300 * 0.5 = 150, 100 * 1, 400 * 0.25 =
    // 100 and 200 * 2 = 400. A multiplier of 0 must count as 1, or that edge would lose its
    // overspray. The other scalings return the base as it is.
    for (const Case& c : cases) EXPECT_EQ(info->oversprayForMediaSize("Letter", c.scaling), c.expected) << c.scaling;
    TLMediaSizeRect app{};
    // Here the flag is true and the output is filled, the counterpart of the untouched rectangle
    // for the empty product.
    EXPECT_TRUE(info->applicationOversprayForMediaSize("Photo4x6", &app));
    EXPECT_EQ(app, (TLMediaSizeRect{1, 2, 3, 4}));
    EXPECT_EQ(info->extraSkipForMediaSize("Letter"), (TLMediaSizeRect{240, 120, 0, 0}));
}

TEST(APrinterInformation, CustomSizeLimitsAndMargins) {
    auto info = load("Rich");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->supportsCustomMediaSizeForMediaSource("Tray1"));
    EXPECT_FALSE(info->supportsCustomMediaSizeForMediaSource("Tray2"));
    // At 72 x 72 dpi the limits are in points; at 600 x 300 each axis scales by its own resolution.
    EXPECT_EQ(info->customMediaSizeLimits("Tray1", {72, 72}), (TLMediaSizeRect{432, 288, 7200, 612}));
    // Top and bottom hold the least and greatest height, left and right the least and greatest
    // width. The 432-point height is 6 inches, so 6 * 300 = 1800; the 288-point width is 4 inches,
    // so 4 * 600 = 2400.
    EXPECT_EQ(info->customMediaSizeLimits("Tray1", {600, 300}), (TLMediaSizeRect{1800, 2400, 30000, 5100}));
    // A source without custom sizes answers the open range, so ask first whether it supports them.
    EXPECT_EQ(info->customMediaSizeLimits("Tray2", {72, 72}), (TLMediaSizeRect{0, 0, 4294967295.0, 4294967295.0}));
    // Margins 120/240/360/480 at 72 dpi; a 612-point medium leaves 612 - 21.6 printable,
    // more than the 288-point swath, so left and right share the excess.
    TLMediaSizeRect margins = info->customMediaSizeMargins("Tray1", {0, 0, 792, 612}, {72, 72});
    EXPECT_DOUBLE_EQ(margins.top, 3.6);
    EXPECT_DOUBLE_EQ(margins.bottom, 10.8);
    // 612 - 21.6 - 288 leaves 302.4, so each side gets 151.2 in place of its own margin. Top and
    // bottom are not affected.
    EXPECT_DOUBLE_EQ(margins.left, (612 - 21.6 - 288) * 0.5);
    EXPECT_DOUBLE_EQ(margins.right, margins.left);
    // A narrow medium keeps its margins.
    TLMediaSizeRect narrow = info->customMediaSizeMargins("Tray1", {0, 0, 792, 200}, {72, 72});
    EXPECT_DOUBLE_EQ(narrow.left, 7.2);
    EXPECT_DOUBLE_EQ(narrow.right, 14.4);

    TLMediaSizeRect limits{}, all{};
    info->mediaSourcesCustomSizeLimits(&limits, &all);
    // The range covers the sources together, in points: the least height 216 is below Tray1's 432
    // and the greatest, 14400, is above its 7200.
    EXPECT_EQ(limits, (TLMediaSizeRect{216, 144, 14400, 612}));
    EXPECT_DOUBLE_EQ(all.top, 3.6);
    // The combined bottom margin is smaller than Tray1's own 10.8, so it must not be taken as
    // valid for that one source.
    EXPECT_DOUBLE_EQ(all.bottom, 3.6);
}

}  // namespace
