// The rendering info provider: resolutions, codes, print rectangles and page geometry.
#include "raster-filter/pipeline/ARenderingInfoProvider.h"

#include <cmath>
#include <cstdint>
#include <numeric>

#include "RectMath.h"
#include "outside/driver-core/ComOrvaneTLJSNames.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"
#include "raster-filter/pipeline/IRasterFormat.h"
#include "raster-filter/pipeline/RDBlocks.h"

using rectmath::height;
using rectmath::width;

namespace {

// Doubles into the unsigned 32-bit fields of the page geometry: negatives and NaN are 0.
std::uint32_t toU32(double value) {
    // The negated test is what catches NaN, because a comparison with NaN is false; written as
    // value <= 0 it would let NaN through to the cast, which is undefined for it.
    if (!(value > 0)) return 0;
    // Saturates, since casting a double beyond the 32-bit range is undefined behaviour.
    if (value >= 4294967295.0) return 4294967295u;
    // The cast drops the fraction, so 2549.9 becomes 2549; callers that need another rounding
    // apply it before calling.
    return static_cast<std::uint32_t>(value);
}

// Rounding of clip edges that tolerates the floating-point noise of the unit conversions, so
// a clip that is a whole number of pixels keeps every one of them.
constexpr double kPixelTolerance = 1e-3;  // PPD sizes arrive as single-precision floats
// With the tolerance, 300.0004 stays 300 instead of becoming 301, while 300.4 still rounds up to
// 301.
double roundUp(double v) { return std::ceil(v - kPixelTolerance); }
// The mirror case: 299.9996 counts as 300, while 299.6 still drops to 299.
double roundDown(double v) { return std::floor(v + kPixelTolerance); }

// Capped at 1, so a plane finer than the input is not treated as subsampled: 300 over 600 gives
// 0.5, but 1200 over 600 gives 1. A zero input resolution gives 1 instead of dividing by zero.
double ratio(double plane, double input) {
    if (input == 0) return 1.0;
    double r = plane / input;
    return r > 1.0 ? 1.0 : r;
}

// Turns a ratio into the whole number of input pixels per plane pixel: 0.5 gives 2 and 0.33 gives
// 3. A ratio of zero, which a plane without a resolution produces, gives level 0, and callers must
// not divide by that.
std::uint32_t level(double r) {
    if (!(r > 0)) return 0;
    return toU32(std::round(1.0 / r));
}

// The raster-info dictionary of one plane (see the converter's ARasterInfo keys).
platform::Dictionary planeRecord(AResolution ratio, std::uint32_t bits, const TLMediaSizeRect& clip,
                                 const TLMediaSizeRect& padding, std::int64_t unpadding) {
    double rh = ratio.horizontal, rv = ratio.vertical;
    // The clip edges are scaled to plane pixels and rounded inward, so a pixel that the clip
    // covers only in part is left out of the width.
    double clipLeft = roundUp(clip.left * rh);
    double clipRight = roundDown(clip.right * rh);
    std::uint32_t padLeft = toU32(roundDown(padding.left * rh));
    std::uint32_t padRight = toU32(roundUp(padding.right * rh));
    (void)rv;

    // A multiplier of zero or less counts as 1, which keeps the division below valid and leaves
    // the width as it is.
    std::uint64_t u = unpadding > 0 ? static_cast<std::uint64_t>(unpadding) : 1;
    // The unpadded row width, e, is clip plus both paddings. If inward rounding makes the clip
    // edges cross, the negative difference becomes 0 in toU32 and does not wrap.
    std::uint64_t e = static_cast<std::uint64_t>(toU32(clipRight - clipLeft)) + padLeft + padRight;
    // Rounds the row up to a multiple of u: with e = 2550 and u = 16 the result is 2560.
    std::uint64_t f = (e + u - 1) / u * u;
    // For depths that do not fill whole bytes, the row is widened until its bits end on a byte
    // boundary. At 1 bit per pixel, 2549 pixels become 2552, which is 319 bytes.
    if (bits % 8 != 0 && bits > 0) f = ((f * bits + 7) / 8 * 8) / bits;

    platform::Dictionary d;
    d.set("RasterInfoPixelSizeInBits", static_cast<std::int64_t>(bits));
    d.set("RasterInfoVerticalSubsamplingLevel", static_cast<std::int64_t>(level(ratio.vertical)));
    d.set("RasterInfoHorizontalSubsamplingLevel", static_cast<std::int64_t>(level(ratio.horizontal)));
    // The pixels gained by rounding go to the right padding, so the left edge of the image does
    // not move and the width stays that of the clip. In the 2550 to 2560 case without padding, the
    // right padding is 10 and the width is still 2550.
    std::uint64_t right = padRight + (f - e);
    d.set("RasterInfoLeftPadding", static_cast<std::int64_t>(padLeft));
    d.set("RasterInfoRightPadding", static_cast<std::int64_t>(right));
    d.set("RasterInfoWidth", static_cast<std::int64_t>(f - padLeft - right));
    d.set("RasterInfoFullWidth", static_cast<std::int64_t>(f));
    d.set("RasterInfoBytesPerRow", static_cast<std::int64_t>(f * bits / 8));
    return d;
}

// One unusable axis is enough to make the whole resolution count as missing.
bool isZero(AResolution r) { return r.horizontal <= 0 || r.vertical <= 0; }

}  // namespace

ARenderingInfoProvider::~ARenderingInfoProvider() = default;

// Must run before the other methods, since they go through both pointers without checking them.
void ARenderingInfoProvider::init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings) {
    printerInformation_.assign(printerInformation, true);
    jobSettings_.assign(jobSettings, true);
}

// Media type, quality and pens are read from the job settings on each call. Together they are the
// key of the resolution and level lookups below.
std::string ARenderingInfoProvider::mediaType() { return jobSettings_->mediaTypeName().value_or(""); }
std::string ARenderingInfoProvider::quality() { return jobSettings_->printQualityCodeName(); }
std::string ARenderingInfoProvider::pens() { return jobSettings_->penConfigurationCodeName(); }
std::string ARenderingInfoProvider::mediaSize() { return jobSettings_->physicalMediaSizeName().value_or(""); }

IRasterFormat* ARenderingInfoProvider::rasterFormat() {
    if (!rasterFormatMade_) {
        // Set before the attempt, so a null result is remembered too and the lookup is not
        // repeated. It also means that settings changed after the first call no longer affect the
        // format.
        rasterFormatMade_ = true;
        rasterFormat_.adopt(createRasterFormat());
    }
    return rasterFormat_.get();
}

// The colour mode is part of this key, unlike in the resolution lookups. ATesselRenderer has its
// own version, which calls this one and then adjusts the result.
IRasterFormat* ARenderingInfoProvider::createRasterFormat() {
    return printerInformation_->colorFormat(mediaType(), jobSettings_->colorModeName(), quality(), pens());
}

AResolution ARenderingInfoProvider::inputResolution() {
    return printerInformation_->inputResolution(mediaType(), quality(), pens());
}
AResolution ARenderingInfoProvider::rendererBlackResolution() {
    return printerInformation_->rendererBlackResolution(mediaType(), quality(), pens());
}
AResolution ARenderingInfoProvider::rendererColorResolution() {
    return printerInformation_->rendererColorResolution(mediaType(), quality(), pens());
}
AResolution ARenderingInfoProvider::outputBlackResolution() {
    return printerInformation_->outputBlackResolution(mediaType(), quality(), pens());
}
AResolution ARenderingInfoProvider::outputColorResolution() {
    return printerInformation_->outputColorResolution(mediaType(), quality(), pens());
}
std::int64_t ARenderingInfoProvider::outputBlackLevels() {
    return printerInformation_->outputBlackLevels(mediaType(), quality(), pens());
}
std::int64_t ARenderingInfoProvider::outputColorLevels() {
    return printerInformation_->outputColorLevels(mediaType(), quality(), pens());
}

// Compares the printer's mapped quality, not the code name in the job settings, so several job
// qualities can count as the highest.
bool ARenderingInfoProvider::isHighestPrintQuality() {
    return mappedPrintQuality() == ComOrvanekTLJSPrintQualityHighestName;
}
std::int64_t ARenderingInfoProvider::pclMediaTypeCode() { return printerInformation_->pclMediaTypeCode(mediaType(), pens()); }
std::int64_t ARenderingInfoProvider::pclMediaSizeCode() { return printerInformation_->pclMediaSizeCode(mediaSize()); }
std::string ARenderingInfoProvider::mappedPrintQuality() {
    return printerInformation_->mappedQuality(mediaType(), quality(), pens());
}
// Same mapping as mappedPrintQuality, but starting from the adjusted quality of the job; media
// type and pens are the same.
std::string ARenderingInfoProvider::mappedAdjustedPrintQuality() {
    return printerInformation_->mappedQuality(mediaType(), jobSettings_->adjustedPrintQualityCodeName(), pens());
}
// The fraction is cut off, not rounded: a rectangle 2550.7 wide is reported as 2550.
std::uint32_t ARenderingInfoProvider::printWidthAtInputResolution() { return toU32(width(printRectAtInputResolution())); }

// A borderless size grows by the overspray and other sizes grow by the extra skip; the two are
// never combined here.
TLMediaSizeRect ARenderingInfoProvider::printRectAtInputResolution() {
    AResolution r = inputResolution();
    return jobSettings_->isMediaSizeBorderless() ? borderlessPrintRectForResolution(r) : printRectForResolution(r);
}
// Uses the colour output resolution even when the black plane has a different one.
TLMediaSizeRect ARenderingInfoProvider::printRectAtOutputResolution() {
    AResolution r = outputColorResolution();
    return jobSettings_->isMediaSizeBorderless() ? borderlessPrintRectForResolution(r) : printRectForResolution(r);
}
std::uint32_t ARenderingInfoProvider::jobInfoValue() { return toU32(rendererColorResolution().vertical); }
std::string ARenderingInfoProvider::penConfigurationCodeName() { return pens(); }

bool ARenderingInfoProvider::canSkipWhiteSpace() { return printerInformation_->canSkipWhiteSpace(); }
// Keyed by the mapped quality and without the pens, so it depends on the mapping lookup having
// succeeded.
std::int64_t ARenderingInfoProvider::bodkinCompressSlope() {
    return printerInformation_->bodkinCompressSlope(mediaType(), mappedPrintQuality());
}
std::int64_t ARenderingInfoProvider::bodkinCompressIntercept() {
    return printerInformation_->bodkinCompressIntercept(mediaType(), mappedPrintQuality());
}
TLMediaSizeRect ARenderingInfoProvider::extraSkip() { return printerInformation_->extraSkipForMediaSize(mediaSize()); }
TLMediaSizeRect ARenderingInfoProvider::pageRect() { return jobSettings_->pageRect(); }
TLMediaSizeRect ARenderingInfoProvider::paperRect() { return jobSettings_->paperRect(); }
TLMediaSizeRect ARenderingInfoProvider::mediaTypeMarginsLimitation() { return jobSettings_->mediaTypeMarginsLimitation(); }
TLMediaSizeRect ARenderingInfoProvider::overspray() {
    return printerInformation_->oversprayForMediaSize(mediaSize(), jobSettings_->oversprayScaling());
}
bool ARenderingInfoProvider::isDuplex() { return jobSettings_->isDuplex(); }
bool ARenderingInfoProvider::isTumble() { return jobSettings_->isTumble(); }
std::int64_t ARenderingInfoProvider::bandHeight() { return printerInformation_->bandHeight(); }
std::int64_t ARenderingInfoProvider::bandHeightMultiply() { return printerInformation_->bandHeightMultiply(); }
std::int64_t ARenderingInfoProvider::unpaddingMultiplierForInputBandWidth() {
    return printerInformation_->unpaddingMultiplierForInputBandWidth();
}

// Both resolutions come from the converter's view, and each axis is reduced on its own. A 600 by
// 300 plane from a 600 by 600 input gives 1 and 0.5, which planeRecord turns into levels 1 and 2.
AResolution ARenderingInfoProvider::colorSubsamplingRatio() {
    AResolution c = converterColorResolution(), in = converterInputResolution();
    return {ratio(c.horizontal, in.horizontal), ratio(c.vertical, in.vertical)};
}
AResolution ARenderingInfoProvider::blackSubsamplingRatio() {
    AResolution b = converterBlackResolution(), in = converterInputResolution();
    return {ratio(b.horizontal, in.horizontal), ratio(b.vertical, in.vertical)};
}

TLMediaSizeRect ARenderingInfoProvider::pageRectForResolution(AResolution r) {
    TLMediaSizeRect page = jobSettings_->pageRect();
    // Moving the page to the origin before scaling makes right and bottom equal to its width and
    // height. A page from 18 to 594 becomes 0 to 576, which is 4800 pixels at a resolution of 600.
    page = rectmath::offset(page, -page.left, -page.top);
    return rectmath::scale(page, r.horizontal / 72.0, r.vertical / 72.0);
}

TLMediaSizeRect ARenderingInfoProvider::printRectForResolution(AResolution r) {
    TLMediaSizeRect rect = pageRectForResolution(r);
    TLMediaSizeRect skip = printerInformation_->extraSkipForMediaSize(mediaSize());
    // The skip is added at the far edges because the rectangle stays anchored at the origin. Skips
    // are divided by 2400, while page lengths are divided by 72, so the two must be scaled
    // separately before they are added. A top skip of 240 at resolution 600 adds 60 rows.
    rect.bottom += skip.top * r.vertical / 2400.0;
    rect.right += skip.left * r.horizontal / 2400.0;
    return rect;
}

TLMediaSizeRect ARenderingInfoProvider::borderlessPrintRectForResolution(AResolution r) {
    TLMediaSizeRect rect = pageRectForResolution(r);
    TLMediaSizeRect o = printerInformation_->oversprayForMediaSize(mediaSize(), jobSettings_->oversprayScaling());
    // Overspray counts on both sides of each axis, so the size grows by the sum of the two; the
    // extra skip plays no part here.
    rect.bottom += (o.top + o.bottom) * r.vertical / 2400.0;
    rect.right += (o.left + o.right) * r.horizontal / 2400.0;
    return rect;
}

void ARenderingInfoProvider::clippingRect(const ARDRasterPage& page, TLMediaSizeRect* clip, TLMediaSizeRect* padding) {
    // Passes false, so the extents keep their fractions; ATesselRoundingRenderer passes true
    // instead.
    computeClippingRect(page, clip, padding, false);
}

void ARenderingInfoProvider::computeClippingRect(const ARDRasterPage& rasterPage, TLMediaSizeRect* outClip,
                                                 TLMediaSizeRect* outPadding, bool roundExtents) {
    // Everything below is in pixels of the converter's input resolution, the same scale as the
    // raster page it is compared with.
    AResolution res = converterInputResolution();
    double h = res.horizontal, v = res.vertical;
    auto pageW = static_cast<double>(RDRasterPageGetWidth(&rasterPage));
    auto pageH = static_cast<double>(RDRasterPageGetHeight(&rasterPage));

    TLMediaSizeRect extra = extraSkip(), page = pageRect(), paper = paperRect(), limit = mediaTypeMarginsLimitation(),
                    o = overspray();
    // Negative limits count as 0, so a media limit can shrink the paper rectangle but never
    // enlarge it.
    TLMediaSizeRect limited = rectmath::make(paper.top + std::max(limit.top, 0.0), paper.left + std::max(limit.left, 0.0),
                                             paper.bottom - std::max(limit.bottom, 0.0),
                                             paper.right - std::max(limit.right, 0.0));
    // The printed area must satisfy both the media limits and the page, so the tighter edge wins
    // on each side.
    TLMediaSizeRect area = rectmath::intersection(limited, page);
    double ch = height(area) * v / 72.0;
    double cw = width(area) * h / 72.0;
    double ov = (o.top + o.bottom) * v / 2400.0;
    double oh = (o.left + o.right) * h / 2400.0;
    double extentV = ch + ov, extentH = cw + oh;
    // Rounding happens before centring, so both clip edges are derived from a whole size.
    if (roundExtents) {
        extentV = std::round(extentV);
        extentH = std::round(extentH);
    }

    // Leading padding starts from the extra skip, and trailing padding starts at zero and grows
    // only if the clip runs past the raster page.
    TLMediaSizeRect padding = rectmath::make(extra.top * v / 2400.0, extra.left * h / 2400.0, 0, 0);
    // The printed extent is centred on the raster page: a page 5100 wide with an extent of 4800
    // starts at 150.
    TLMediaSizeRect clip = rectmath::make((pageH - extentV) * 0.5, (pageW - extentH) * 0.5, 0, 0);
    // A negative start means that the extent is larger than the raster page. There are no rows to
    // read before row 0, so the missing amount becomes padding: a start of -50 gives a top of 0
    // and 50 more rows of top padding.
    if (clip.top < 0) {
        padding.top += -clip.top;
        clip.top = 0;
    }
    if (clip.left < 0) {
        padding.left += -clip.left;
        clip.left = 0;
    }
    // Even page numbers are taken as the backs of sheets. With a bottom margin of 36, a top margin
    // of 18 and a resolution of 600, the top padding grows by 18 * 600 / 72 = 150 rows; with the
    // margins swapped it shrinks by 150.
    if (RDRasterPageGetPageNumber(&rasterPage) % 2 == 0 && jobSettings_->isDuplex() && !jobSettings_->isTumble()) {
        // The back of a long-edge sheet is printed upside down relative to the front, so
        // the bottom margin leads; a vertical distance, scaled by the vertical resolution.
        padding.top += (paper.bottom - area.bottom) * v / 72.0 - (area.top - paper.top) * v / 72.0;
        // The shift can be negative and larger than the padding so far. Padding is handed on to
        // callers, so it is held at zero here.
        if (padding.top < 0) padding.top = 0;
    }
    clip.bottom = clip.top + extentV;
    clip.right = clip.left + extentH;
    if (clip.bottom > pageH) {
        padding.bottom += clip.bottom - pageH;
        clip.bottom = pageH;
    }
    if (clip.right > pageW) {
        padding.right += clip.right - pageW;
        clip.right = pageW;
    }
    // Either output may be null when the caller wants just the other one.
    if (outClip) *outClip = clip;
    if (outPadding) *outPadding = padding;
}

platform::Dictionary ARenderingInfoProvider::clippingInfoForPage(const ARDRasterPage& page) {
    TLMediaSizeRect clip{}, padding{};
    clippingRect(page, &clip, &padding);
    // Edges are rounded inward and the counts are taken from the rounded edges, so skip plus read
    // never passes the clip. A clip from 100.4 to 3300.6 skips 101 lines and reads 3199.
    std::uint32_t top = toU32(roundUp(clip.top)), left = toU32(roundUp(clip.left));
    std::uint32_t bottom = toU32(roundDown(clip.bottom)), right = toU32(roundDown(clip.right));
    platform::Dictionary d;
    d.set(kClippingInfoHeadPageLinesToSkip, static_cast<std::int64_t>(top));
    // A clip thinner than one pixel rounds to nothing rather than wrapping.
    d.set(kClippingInfoPageLinesToRead, static_cast<std::int64_t>(bottom > top ? bottom - top : 0));
    d.set(kClippingInfoLeftPixelsToSkip, static_cast<std::int64_t>(left));
    d.set(kClippingInfoMaxRasterWidth, static_cast<std::int64_t>(right > left ? right - left : 0));
    return d;
}

platform::Dictionary ARenderingInfoProvider::conversionInfoForPage(const ARDRasterPage& page) {
    TLMediaSizeRect clip{}, padding{};
    clippingRect(page, &clip, &padding);
    // Whole rows of top padding, rounded down here and raised later to a multiple of m.
    std::uint64_t t = toU32(roundDown(padding.top));
    std::int64_t band = bandHeight();
    std::int64_t multiply = bandHeightMultiply();
    IRasterFormat* format = converterRasterFormat();

    platform::Dictionary color, black;
    std::uint32_t colorLevel = 0, blackLevel = 0;
    std::int64_t unpadding = unpaddingMultiplierForInputBandWidth();
    // A plane that the format lacks, or a missing format, leaves its dictionary empty, and the
    // empty dictionary is still stored in the result.
    if (format && format->hasColor()) {
        color = planeRecord(colorSubsamplingRatio(), format->bitsPerPixel(), clip, padding, unpadding);
        colorLevel = static_cast<std::uint32_t>(color["RasterInfoVerticalSubsamplingLevel"].toInt());
    }
    if (format && format->hasBlack()) {
        black = planeRecord(blackSubsamplingRatio(), format->blackBitsPerPixel(), clip, padding, unpadding);
        blackLevel = static_cast<std::uint32_t>(black["RasterInfoVerticalSubsamplingLevel"].toInt());
    }
    // One group holds whole rows of both planes: m is a multiple of each plane's level, so
    // each plane's vertical step is a whole number of rows (a zero level counts as 1).
    std::uint64_t m = colorLevel ? colorLevel : 1;
    // The least common multiple is the smallest group that suits both planes. Levels 2 and 3 give
    // m = 6 with steps of 3 and 2; levels 2 and 1 give m = 2 with steps of 1 and 2.
    if (blackLevel) m = std::lcm(m, static_cast<std::uint64_t>(blackLevel));
    if (!color.empty()) color.set("RasterInfoVerticalStep", static_cast<std::int64_t>(m / (colorLevel ? colorLevel : 1)));
    if (!black.empty()) black.set("RasterInfoVerticalStep", static_cast<std::int64_t>(m / (blackLevel ? blackLevel : 1)));
    // Top padding must also be whole rows in each plane, so it is raised to a multiple of m: 65
    // with m = 2 becomes 66.
    t = (t + m - 1) / m * m;

    platform::Dictionary info;
    info.set(kConversionInfoRGBRasterInfo, color);
    info.set(kConversionInfoBlackRasterInfo, black);
    info.set(kConversionInfoClippingRect, ComOrvaneTLDictionaryFromTLMediaSizeRect(clip));
    info.set(kConversionInfoPaddingSizes, ComOrvaneTLDictionaryFromTLMediaSizeRect(padding));
    // The largest band that still holds complete groups: 128 with m = 3 gives 126. A band height
    // of zero or less gives 0.
    std::int64_t maxBand = band > 0 ? band - band % static_cast<std::int64_t>(m) : 0;
    info.set(kConversionInfoMaxOutputBandHeight, maxBand);
    info.set(kConversionInfoOutputBandHeightMultiply, multiply);
    info.set(kConversionInfoMaxVerticalSubsamplingLevel, static_cast<std::int64_t>(m));
    // This is the rounded value, so it can differ from the top in the padding sizes stored above,
    // which keep their fractions.
    info.set(kConversionInfoTopPadding, static_cast<std::int64_t>(t));
    return info;
}

std::int64_t ARenderingInfoProvider::firstBandHeightForPage(const ARDRasterPage& page) {
    platform::Dictionary conversion = conversionInfoForPage(page);
    std::int32_t m = static_cast<std::int32_t>(conversion[kConversionInfoMaxVerticalSubsamplingLevel].toInt());
    std::int32_t t = static_cast<std::int32_t>(conversion[kConversionInfoTopPadding].toInt());
    // The step that band ends are aligned to, which satisfies both the printer's multiplier and
    // the subsampling group. The guard below keeps the divisions valid if either is zero.
    std::int32_t c = static_cast<std::int32_t>(bandHeightMultiply()) * m;
    if (c <= 0) c = 1;
    // Top padding takes up part of the first band, so it is subtracted: with t = 30 and c = 16, a
    // is 98 and b is 2, and 98 is used. With t = 200, a falls to -72 and b gives 8, so padding
    // plus lines ends at 208, a multiple of 16.
    std::int32_t a = 128 - (128 % c) - t;
    std::int32_t b = t < c ? -t : (t / c + 1) * c - t;
    // The skipped head lines are added, so the result counts from the top of the raster page and
    // not from the clip.
    std::int64_t head = clippingInfoForPage(page)[kClippingInfoHeadPageLinesToSkip].toInt();
    return head + std::max(a, b);
}

// Reports the first failed check, or nullopt when the print mode can be rendered. The format is
// checked first because later checks call it, and a plane's resolution matters only if the format
// has that plane.
std::optional<platform::Error> ARenderingInfoProvider::renderingProblem() {
    auto fail = [](const char* text) {
        return platform::Error::withDescription(std::string(kRDRenderingErrorDomain), 1, text);
    };
    IRasterFormat* format = rasterFormat();
    if (!format) return fail("The printer information has no raster format for this print mode.");
    if (isZero(inputResolution())) return fail("The print mode has no input resolution.");
    if (format->hasColor() && isZero(rendererColorResolution())) return fail("The print mode has no colour resolution.");
    if (format->hasBlack() && isZero(rendererBlackResolution())) return fail("The print mode has no black resolution.");
    // The geometry code replaces some zero values with fallbacks to keep its arithmetic valid, so
    // this check is where such a print mode is reported as an error.
    if (bandHeight() <= 0 || bandHeightMultiply() <= 0 || unpaddingMultiplierForInputBandWidth() <= 0) {
        return fail("The printer information gives a zero band height or multiplier.");
    }
    return std::nullopt;
}
