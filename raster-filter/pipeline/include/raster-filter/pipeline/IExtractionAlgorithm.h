// IExtractionAlgorithm: copies a source band into one plane of the destination format.
#pragma once

#include <cstdint>

#include "raster-filter/pipeline/ARasterBand.h"
#include "raster-filter/pipeline/ARasterInfo.h"

// Reference counted (count 1 from AExtractionAlgorithmFactory; the caller releases it
// after one use). Main thread only.
class IExtractionAlgorithm {
public:
    // Fills its plane's view (views[0] black, views[1] colour) from source, applying the
    // plane's subsampling from infos and writing a row flag per visited row when the view
    // has a row map. A source band whose rows are shorter than its width and pixel size
    // need, or whose pixel layout is not the algorithm's source layout, is refused: nothing
    // is written and 0 is answered. Otherwise answers the source's line count.
    virtual std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) = 0;
    virtual std::uint32_t retain() = 0;
    virtual std::uint32_t release() = 0;
    virtual ~IExtractionAlgorithm() = default;
};
