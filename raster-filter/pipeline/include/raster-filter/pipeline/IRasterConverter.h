// IRasterConverter: turns clipped page bands into output bands of the destination format.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/foundation/Error.h"
#include "raster-filter/pipeline/ARDRasterPage.h"
#include "raster-filter/pipeline/ARasterBand.h"
#include "raster-filter/pipeline/RasterBand.h"

class IRasterConverterInfo;

// Reference counted (count 1 from ARasterConverterCreate / ABodkinRasterConverterCreate).
// Set up once per page with updateForPage, then fed the page's clipped bands in order,
// then flushed. Main thread only; nothing is locked.
class IRasterConverter {
public:
    virtual std::uint32_t retain() = 0;
    virtual std::uint32_t release() = 0;
    // Sets up for page; info replaces the remembered one when not null (it is not owned
    // and must outlive the page). Answers false, with an error of the rendering domain,
    // when the page's raster format is unknown or its layout (bits per pixel, components,
    // bytes per line) does not fit that format; the page's bands are then refused too.
    virtual bool updateForPage(IRasterConverterInfo* info, const ARDRasterPage& page,
                               platform::Error* error = nullptr) = 0;
    // Ends the page (the Bodkin converter drops its per-page state).
    virtual bool flush() = 0;
    // Converts band: answers the output bands, valid until the next convertBand or the
    // converter's destruction, and pointing into the converter's buffers. Null without a
    // band, and (with an error) for a band whose layout does not fit the page's format or
    // whose rows are shorter than its width needs.
    virtual const std::vector<RasterBand>* convertBand(const __ARasterBand* band, platform::Error* error = nullptr) = 0;
    virtual ~IRasterConverter() = default;
};

// A plain converter with one reference, or null when memory is short.
[[nodiscard]] IRasterConverter* ARasterConverterCreate();
// A converter that smooths the colour plane (Bodkin), with one reference, or null.
[[nodiscard]] IRasterConverter* ABodkinRasterConverterCreate();
