// ABodkinRasterConverter: a Bodkin processor per page between extraction and the split.
#include "raster-filter/pipeline/ABodkinRasterConverter.h"

#include <cmath>
#include <limits>
#include <new>

#include "raster-filter/pipeline/ASharedObject.h"
#include "raster-filter/pipeline/IRasterConverterInfo.h"

// Smooths the colour view of each band through a processor that lives for one page.
// didUpdateForPage drops the old processor and makes a new one only if the destination has colour
// and compressValue gives a nonzero threshold. processBands then passes the bands to it, or leaves
// them alone when there is none, and flushPending drops it.
IRasterConverter* ABodkinRasterConverterCreate() {
    return ASharedObjectCreate<ABodkinRasterConverter, IRasterConverter>();
}

std::int32_t ABodkinRasterConverter::compressValue() const {
    IRasterConverterInfo* converterInfo = info();
    if (!converterInfo) return 0;
    double slope = static_cast<double>(converterInfo->bodkinCompressSlope());
    double intercept = static_cast<double>(converterInfo->bodkinCompressIntercept());
    double resolution = converterInfo->converterInputResolution().horizontal;
    double ratio = converterInfo->blackSubsamplingRatio().horizontal;
    // A slope of 1000, an intercept of 100000, a resolution of 600 and a ratio of 1 give 700000 /
    // 100000 = 7. Results below 5, infinite or not a number become 0, which switches smoothing
    // off.
    double value = std::trunc((intercept + slope * resolution * ratio) / 100000.0);
    if (!std::isfinite(value) || value < 5) return 0;
    // Clamped first, because casting a double beyond the integer's range is undefined.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

void ABodkinRasterConverter::didUpdateForPage() {
    processor_.reset();
    IRasterFormat* destination = destinationFormat();
    if (!destination || !destination->hasColor()) return;
    // Without a compress value nothing would merge: skip the pass altogether.
    std::int32_t threshold = compressValue();
    if (threshold == 0) return;
    std::uint32_t width = rasterInfos()[kARasterColorPlane].width();
    try {
        processor_ = std::make_unique<ABodkinBandProcessor>(width, destination->hasFillerComponent(), threshold);
    } catch (const std::bad_alloc&) {
        processor_.reset();  // the page prints unsmoothed
    }
}

void ABodkinRasterConverter::processBands(__ARasterBand& colorView, __ARasterBand&) {
    if (processor_) processor_->processBand(&colorView);
}

void ABodkinRasterConverter::flushPending() { processor_.reset(); }
