// ARasterFormat: extraction through the registered algorithms; the alternative K8 format.
#include "raster-filter/pipeline/ARasterFormat.h"

#include "raster-filter/pipeline/AExtractionAlgorithmFactory.h"

// Turns a source band into colour and black destination planes, using an algorithm chosen for the
// source and destination formats. extract first lets prepareDestinationBands take a plane out by
// emptying its view, then runs colour and black in that order for the views that still hold data.
// The base class takes nothing out. ARasterFormatRGB24AltK8 keeps at most one plane per band:
// black if the pixels are all pure black or pure white, colour if not.
ARasterFormat::ARasterFormat(const Description& d)
    : name_(d.name),
      colorSpace_(d.colorSpaceName),
      hasColor_(d.hasColor),
      hasBlack_(d.hasBlack),
      hasFiller_(d.hasFillerComponent),
      bitsPerComponent_(d.bitsPerComponent),
      componentsPerPixel_(d.componentsPerPixel),
      blackBits_(d.blackBitsPerPixel) {}

std::uint64_t ARasterFormat::extract(const IRasterFormat* sourceFormat, const __ARasterBand* sourceBand,
                                     ARasterBandPair& views, ARasterBandPair& bands, const ARasterInfoPair& infos) {
    // Has to run before the two tests below, because a format may empty one of the views here.
    prepareDestinationBands(sourceBand, views, bands);
    bool colorEmpty = ARasterBandIsEmpty(&views[kARasterColorPlane]);
    bool blackEmpty = ARasterBandIsEmpty(&views[kARasterBlackPlane]);
    std::uint64_t result = 0;
    if (!colorEmpty) result = extractColor(sourceFormat, sourceBand, views, infos);
    if (!blackEmpty) result = extractBlack(sourceFormat, sourceBand, views, infos);
    return result;
}

void ARasterFormat::prepareDestinationBands(const __ARasterBand*, ARasterBandPair&, ARasterBandPair&) {}

bool ARasterFormat::isBandBlackOnly(const __ARasterBand*) const { return false; }

namespace {

// The destination is the format whose method was called, and black tells the factory which plane
// is wanted. A null source, an empty band or a pair with no algorithm gives 0 and leaves the views
// as they are.
std::uint64_t runAlgorithm(const IRasterFormat* source, const IRasterFormat* destination,
                           const __ARasterBand* sourceBand, ARasterBandPair& views, const ARasterInfoPair& infos,
                           bool black) {
    if (!source || ARasterBandIsEmpty(sourceBand)) return 0;
    IExtractionAlgorithm* algorithm = AExtractionAlgorithmFactory::sharedFactory().algorithmForFormats(source, destination, black);
    if (!algorithm) return 0;
    std::uint64_t result = algorithm->extract(sourceBand, views, infos);
    algorithm->release();
    return result;
}

}  // namespace

std::uint64_t ARasterFormat::extractColor(const IRasterFormat* sourceFormat, const __ARasterBand* sourceBand,
                                          ARasterBandPair& views, const ARasterInfoPair& infos) {
    if (ARasterBandIsEmpty(&views[kARasterColorPlane])) return 0;
    return runAlgorithm(sourceFormat, this, sourceBand, views, infos, false);
}

std::uint64_t ARasterFormat::extractBlack(const IRasterFormat* sourceFormat, const __ARasterBand* sourceBand,
                                          ARasterBandPair& views, const ARasterInfoPair& infos) {
    if (ARasterBandIsEmpty(&views[kARasterBlackPlane])) return 0;
    return runAlgorithm(sourceFormat, this, sourceBand, views, infos, true);
}

ARasterFormatRGB24AltK8::ARasterFormatRGB24AltK8()
    : ARasterFormat(Description{"RGB24_alt_K8", "RGB", true, true, false, 8, 3, 8}) {}

bool ARasterFormatRGB24AltK8::isBandBlackOnly(const __ARasterBand* band) const {
    if (ARasterBandIsEmpty(band)) return false;
    // A single-component band has no colour to lose, so its pixels are not read.
    if (band->componentsPerPixel == 1) return true;
    // The loop below reads three whole bytes per pixel, so other layouts count as colour. A width
    // of 100 needs rows of at least 300 bytes.
    if (band->bitsPerPixel != 24 || band->bitOffset != 0 || band->bytesPerRow < band->width * 3) return false;
    for (std::uint64_t y = 0; y < band->height; ++y) {
        const std::uint8_t* p = ARasterBandGetRow(band, y);
        for (std::uint64_t x = 0; x < band->width; ++x, p += 3) {
            // 0,0,0 and 255,255,255 pass; a mid grey such as 128,128,128 fails and sends the whole
            // band to colour.
            if (p[0] != p[1] || p[0] != p[2] || (p[0] != 0 && p[0] != 255)) return false;
        }
    }
    return true;
}

void ARasterFormatRGB24AltK8::prepareDestinationBands(const __ARasterBand* sourceBand, ARasterBandPair& views,
                                                      ARasterBandPair&) {
    // The plane left out is filled white as it is consumed, so a stale buffer from the
    // previous band is never printed, row map or not.
    if (isBandBlackOnly(sourceBand)) {
        __ARasterBand& color = views[kARasterColorPlane];
        if (!ARasterBandIsEmpty(&color)) {
            // For a view of 64 rows the count is -64, which covers the whole view and leaves it
            // empty, so extract then skips this plane.
            ARasterBandDropHeadLines(&color, -static_cast<std::int64_t>(color.height), colorWhiteValue());
        }
    } else {
        __ARasterBand& black = views[kARasterBlackPlane];
        if (!ARasterBandIsEmpty(&black)) {
            ARasterBandDropHeadLines(&black, -static_cast<std::int64_t>(black.height), blackWhiteValue());
        }
    }
}
