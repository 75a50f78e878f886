// ARasterConverter: page set-up, padded plane buffers, extraction and the split into bands.
#include "raster-filter/pipeline/ARasterConverter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "outside/driver-core/TLMediaSizeRect.h"
#include "raster-filter/pipeline/AExtractionAlgorithmFactory.h"
#include "raster-filter/pipeline/ARasterFormatFactory.h"
#include "raster-filter/pipeline/ASharedObject.h"
#include "raster-filter/pipeline/IRasterConverterInfo.h"
#include "raster-filter/pipeline/RDBlocks.h"
#include "raster-filter/pipeline/RDLog.h"

namespace {

constexpr long long kRenderingErrorCode = 1;

bool fail(platform::Error* error, const std::string& description) {
    platform::setError(error, platform::Error::withDescription(std::string(kRDRenderingErrorDomain), kRenderingErrorCode,
                                                               description));
    return false;
}

std::uint32_t readU32(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    if (!v || !v->isNumber()) return 0;
    std::int64_t i = v->toInt();
    if (i < 0 || i > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return 0;
    return static_cast<std::uint32_t>(i);
}

ARasterInfo readInfo(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    if (v && v->dictionary()) return ARasterInfo(*v->dictionary());
    return ARasterInfo();
}

TLMediaSizeRect readRect(const platform::Dictionary& d, std::string_view key) {
    TLMediaSizeRect r{};
    const platform::Value* v = d.find(key);
    if (v && v->dictionary()) (void)ComOrvaneTLMediaSizeRectFromDictionary(*v->dictionary(), &r);
    return r;
}

// Bits per pixel and components a source band of format must have.
void sourceLayout(const IRasterFormat* format, std::uint64_t* bits, std::uint64_t* components) {
    if (format->hasColor()) {
        *bits = format->bitsPerPixel();
        *components = format->componentsPerPixel();
    } else {
        *bits = format->blackBitsPerPixel();
        *components = 1;
    }
}

// Whether a plane's record describes a usable layout for pixel size bits.
bool planeFits(const ARasterInfo& r, std::uint32_t bits, std::string* why) {
    std::uint64_t full = r.fullWidth();
    if (r.pixelSizeInBits() != bits) {
        *why = "its pixel size differs from the format's";
    } else if (r.verticalStep() < 1 || r.verticalSubsamplingLevel() < 1 || r.horizontalSubsamplingLevel() < 1) {
        *why = "a subsampling level or vertical step is 0";
    } else if (static_cast<std::uint64_t>(r.leftPadding()) + r.width() + r.rightPadding() > full) {
        *why = "its paddings and width exceed its full width";
    } else if (static_cast<std::uint64_t>(r.bytesPerRow()) * 8 < full * bits) {
        *why = "its rows are shorter than its full width";
    } else {
        return true;
    }
    return false;
}

}  // namespace

IRasterConverter* ARasterConverterCreate() {
    return ASharedObjectCreate<ARasterConverter, IRasterConverter>();
}

IRasterFormat* ARasterConverter::destinationFormat() const { return info_ ? info_->converterRasterFormat() : nullptr; }

bool ARasterConverter::updateForPage(IRasterConverterInfo* info, const ARDRasterPage& page, platform::Error* error) {
    if (info) info_ = info;
    pageAccepted_ = false;
    page_ = page;
    sourceFormat_.adopt(ARasterFormatFactory::sharedFactory().formatWithName(RDRasterPageGetRasterFormat(&page)));
    if (!info_) return fail(error, "The raster converter has no rendering information.");

    platform::Dictionary conversion = info_->conversionInfoForPage(page);
    rasterInfos_[kARasterColorPlane] = readInfo(conversion, kConversionInfoRGBRasterInfo);
    rasterInfos_[kARasterBlackPlane] = readInfo(conversion, kConversionInfoBlackRasterInfo);
    TLMediaSizeRect clip = readRect(conversion, kConversionInfoClippingRect);
    TLMediaSizeRect padding = readRect(conversion, kConversionInfoPaddingSizes);
    maxOutputBandHeight_ = readU32(conversion, kConversionInfoMaxOutputBandHeight);
    outputBandHeightMultiple_ = readU32(conversion, kConversionInfoOutputBandHeightMultiply);
    maxVerticalSubsamplingLevel_ = readU32(conversion, kConversionInfoMaxVerticalSubsamplingLevel);
    topPadding_ = readU32(conversion, kConversionInfoTopPadding);

    LogFormat("Clipping to: top=%f, left=%f, bottom=%f, right=%f", clip.top, clip.left, clip.bottom, clip.right);
    LogFormat("Paddint to: top=%f, left=%f, bottom=%f, right=%f", padding.top, padding.left, padding.bottom,
              padding.right);

    didUpdateForPage();
    pageProgress_ = 0;

    // A page whose raster does not fit its format is refused rather than read past its end.
    const std::string& name = RDRasterPageGetRasterFormat(&page);
    if (!sourceFormat_) return fail(error, "The page's raster format \"" + name + "\" is unknown.");
    std::uint64_t bits = 0, components = 0;
    sourceLayout(sourceFormat_.get(), &bits, &components);
    if (page.bitsPerPixel != bits || page.componentsPerPixel != components) {
        return fail(error, "The page's raster (" + std::to_string(page.bitsPerPixel) + " bits, " +
                               std::to_string(page.componentsPerPixel) + " components per pixel) does not fit its format \"" +
                               name + "\".");
    }
    if (page.width > std::numeric_limits<std::uint64_t>::max() / 64 || page.bytesPerLine * 8 < page.width * bits) {
        return fail(error, "The page's lines (" + std::to_string(page.bytesPerLine) + " bytes) are shorter than its width needs.");
    }
    IRasterFormat* destination = destinationFormat();
    if (!destination) return fail(error, "The print mode has no raster format.");
    if (maxVerticalSubsamplingLevel_ < 1) return fail(error, "The page's maximum vertical subsampling level is 0.");
    std::string why;
    if (destination->hasColor() && !planeFits(rasterInfos_[kARasterColorPlane], destination->bitsPerPixel(), &why)) {
        return fail(error, "The colour plane cannot be laid out: " + why + ".");
    }
    if (destination->hasBlack() && !planeFits(rasterInfos_[kARasterBlackPlane], destination->blackBitsPerPixel(), &why)) {
        return fail(error, "The black plane cannot be laid out: " + why + ".");
    }
    pageAccepted_ = true;
    return true;
}

bool ARasterConverter::flush() {
    flushPending();
    return true;
}

bool ARasterConverter::checkBand(const __ARasterBand* band, platform::Error* error) const {
    if (!pageAccepted_) return fail(error, "The page was not accepted by the raster converter.");
    if (ARasterBandIsEmpty(band)) return true;
    std::uint64_t bits = 0, components = 0;
    sourceLayout(sourceFormat_.get(), &bits, &components);
    if (band->bitsPerPixel != bits || band->componentsPerPixel != components || band->bitOffset > 7) {
        return fail(error, "The band's pixels do not fit the page's raster format.");
    }
    if (band->width > std::numeric_limits<std::uint64_t>::max() / 64 ||
        band->bytesPerRow * 8 < band->bitOffset + band->width * bits) {
        return fail(error, "The band's rows are shorter than its width needs.");
    }
    return true;
}

const std::vector<RasterBand>* ARasterConverter::convertBand(const __ARasterBand* band, platform::Error* error) {
    work_.outputBands.clear();
    if (!band) return nullptr;
    if (!checkBand(band, error)) return nullptr;
    ARasterBandPair views, bands;
    for (std::size_t i = 0; i < 2; ++i) {
        ARasterBandInitEmpty(&views[i]);
        ARasterBandInitEmpty(&bands[i]);
    }
    prepareOutputBands(band, views, bands);
    extractBand(band, views, bands);
    processBands(views[kARasterColorPlane], bands[kARasterColorPlane]);
    splitIntoOutputBands(work_.outputBands, bands);
    return &work_.outputBands;
}

void ARasterConverter::prepareOutputBands(const __ARasterBand* source, ARasterBandPair& views, ARasterBandPair& bands) {
    IRasterFormat* destination = destinationFormat();
    if (!destination) return;
    if (destination->hasColor()) allocateOutputBand(source, views, bands, kARasterColorPlane);
    if (destination->hasBlack()) allocateOutputBand(source, views, bands, kARasterBlackPlane);
}

void ARasterConverter::allocateOutputBand(const __ARasterBand* source, ARasterBandPair& views, ARasterBandPair& bands,
                                          std::size_t plane) {
    IRasterFormat* destination = destinationFormat();
    const ARasterInfo& r = rasterInfos_[plane];
    const bool color = plane == kARasterColorPlane;
    const std::uint8_t fill = color ? destination->colorWhiteValue() : destination->blackWhiteValue();
    const std::uint64_t components = color ? (destination->hasFillerComponent() ? 4 : 3) : 1;
    const std::uint64_t vsub = std::max<std::uint32_t>(r.verticalSubsamplingLevel(), 1);
    const std::uint64_t multiple = std::max<std::uint32_t>(outputBandHeightMultiple_, 1);

    std::uint64_t extra = ARasterBandIsFirst(source) ? topPadding_ / vsub : 0;
    std::uint64_t contentLines = source->height / vsub;
    std::uint64_t lines = contentLines + extra;
    if (ARasterBandIsLast(source)) lines = (lines + multiple - 1) / multiple * multiple;

    __ARasterBand& full = bands[plane];
    ARasterBandInit(&full, r.fullWidth(), lines, components, r.pixelSizeInBits() / components, r.bytesPerRow());
    full.position = source->position;
    full.progress = source->progress;

    std::vector<std::uint8_t>& buffer = color ? work_.colorPlane : work_.blackPlane;
    std::size_t size = static_cast<std::size_t>(ARasterBandBufferSize(&full));
    if (buffer.size() < size) buffer.resize(size);
    ARasterBandSetData(&full, buffer.data(), fill);
    if (info_->canSkipWhiteSpace()) {
        std::vector<std::uint8_t>& map = color ? colorRowMap_ : blackRowMap_;
        if (map.size() < lines + 1) map.resize(lines + 1);
        // Rows the view does not cover (padding, rounding) count as white.
        std::memset(map.data(), 255, lines);
        ARasterBandSetRowMap(&full, map.data());
    }

    __ARasterBand& view = views[plane];
    view = full;
    ARasterBandDropHeadLines(&view, -static_cast<std::int64_t>(extra), fill);
    ARasterBandLimitLines(&view, -static_cast<std::int64_t>(contentLines), fill);
    ARasterBandSkipLeftPixels(&view, -static_cast<std::int64_t>(r.leftPadding()), fill);
    ARasterBandLimitWidth(&view, -static_cast<std::int64_t>(r.width()), fill);
}

void ARasterConverter::extractBand(const __ARasterBand* source, ARasterBandPair& views, ARasterBandPair& bands) {
    IRasterFormat* destination = destinationFormat();
    if (!destination) return;
    const AExtractionAlgorithmFactory& algorithms = AExtractionAlgorithmFactory::sharedFactory();
    // A plane no algorithm fills stays white (its buffer holds the previous band).
    for (std::size_t plane : {kARasterBlackPlane, kARasterColorPlane}) {
        __ARasterBand& view = views[plane];
        if (ARasterBandIsEmpty(&view)) continue;
        bool filled = !ARasterBandIsEmpty(source) && sourceFormat_ &&
                      algorithms.hasAlgorithm(plane == kARasterBlackPlane ? kExtractionPlaneBlack : kExtractionPlaneColor,
                                              sourceFormat_->name(), destination->name());
        if (!filled) {
            __ARasterBand cut = view;
            std::uint8_t fill = plane == kARasterColorPlane ? destination->colorWhiteValue() : destination->blackWhiteValue();
            ARasterBandDropHeadLines(&cut, -static_cast<std::int64_t>(cut.height), fill);
        }
    }
    if (!ARasterBandIsEmpty(source) && sourceFormat_) {
        (void)destination->extract(sourceFormat_.get(), source, views, bands, rasterInfos_);
    }
}

std::uint64_t ARasterConverter::splitIntoOutputBands(std::vector<RasterBand>& output, ARasterBandPair& bands) {
    output.clear();
    const bool colorFirst = !ARasterBandIsEmpty(&bands[kARasterColorPlane]);
    const std::size_t pi = colorFirst ? kARasterColorPlane : kARasterBlackPlane;
    const std::size_t si = colorFirst ? kARasterBlackPlane : kARasterColorPlane;
    const __ARasterBand& P = bands[pi];
    const __ARasterBand& S = bands[si];
    if (ARasterBandIsEmpty(&P)) return 0;
    const bool hasS = !ARasterBandIsEmpty(&S);
    const std::uint64_t stepP = std::max<std::uint32_t>(rasterInfos_[pi].verticalStep(), 1);
    const std::uint64_t stepS = hasS ? std::max<std::uint32_t>(rasterInfos_[si].verticalStep(), 1) : 1;
    // Only groups both planes hold in full, so neither is read past its end.
    std::uint64_t n = P.height / stepP;
    if (hasS) n = std::min(n, S.height / stepS);
    const std::uint64_t maxLevel = std::max<std::uint32_t>(maxVerticalSubsamplingLevel_, 1);
    if (n == 0) return 0;

    mergedRowMap_.resize(std::max<std::size_t>(mergedRowMap_.size(), n));
    std::uint8_t* flags = mergedRowMap_.data();
    for (std::uint64_t k = 0; k < n; ++k) {
        bool white = P.rowMap != nullptr && (!hasS || S.rowMap != nullptr);
        for (std::uint64_t e = 0; white && e < stepP; ++e) white = P.rowMap[k * stepP + e] == 255;
        for (std::uint64_t e = 0; white && hasS && e < stepS; ++e) white = S.rowMap[k * stepS + e] == 255;
        flags[k] = white ? 255 : 0;
    }

    const std::uint64_t multiple = std::max<std::uint32_t>(outputBandHeightMultiple_, 1);
    // A band must be able to hold one multiple, or nothing could ever be emitted.
    const std::uint64_t maxGroups = std::max<std::uint64_t>(maxOutputBandHeight_ / maxLevel, multiple);
    const double bandProgress = hasS ? S.progress : P.progress;
    const double perGroup = (bandProgress - pageProgress_) / static_cast<double>(n);
    output.reserve(n / multiple + 1);

    const ARasterInfo& infoP = rasterInfos_[pi];
    const ARasterInfo& infoS = rasterInfos_[si];
    std::uint64_t g = 0, remaining = n, carried = 0;
    while (remaining > 0) {
        std::uint64_t length;
        std::uint8_t flag;
        if (carried == 0) {
            flag = flags[g];
            length = 1;
        } else {
            flag = 0;  // the carried groups and the next one go out as data
            length = carried + 1;
        }
        while (length < maxGroups && length < remaining && flags[g + length] == flag) ++length;
        std::uint64_t keep = length - length % multiple;
        if (keep > 0) {
            pageProgress_ += static_cast<double>(keep) * perGroup;
            // Groups g .. g + keep of one plane's rows.
            auto planeOf = [&](const __ARasterBand& view, const ARasterInfo& info, std::uint64_t step) {
                RasterBand::Plane p;
                p.lines = keep * step;
                p.width = view.width;
                p.bytesPerRow = view.bytesPerRow;
                p.bitsPerPixel = view.bitsPerPixel;
                p.data = view.data + g * step * view.bytesPerRow;
                p.length = p.lines * view.bytesPerRow;
                p.leftPadding = info.leftPadding();
                p.rightPadding = info.rightPadding();
                return p;
            };
            RasterBand band;
            band.setPlane0(planeOf(P, infoP, stepP));
            if (hasS) band.setPlane1(planeOf(S, infoS, stepS));
            band.setWhiteFlag(flag);
            band.setProgress(pageProgress_);
            output.push_back(band);
            g += keep;
            remaining -= keep;
        }
        carried = length - keep;
        if (carried >= remaining) break;  // too few groups left to fill a multiple
    }
    return n * maxLevel;
}
