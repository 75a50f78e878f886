// IRasterFormat: the pixel layout of a band (colour plane, black plane, white values).
#pragma once

#include <cstdint>
#include <string>

#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/ARasterBand.h"
#include "raster-filter/pipeline/ARasterInfo.h"

// A raster format is immutable and reference counted (count 1 from its factory,
// ARasterFormatFactory). Its queries have no side effects. extract runs on the filter's
// main thread.
class IRasterFormat {
public:
    virtual bool hasColor() const = 0;
    virtual bool hasBlack() const = 0;
    virtual bool hasFillerComponent() const = 0;  // a colour pixel carries a fourth, non-colour byte
    // No colour plane but a black one.
    virtual bool isBlackOnly() const = 0;
    // Colour bits per pixel: components x bits per component (0 for black-only formats).
    virtual std::uint32_t bitsPerPixel() const = 0;
    virtual std::uint32_t bitsPerComponent() const = 0;
    virtual std::uint32_t componentsPerPixel() const = 0;  // filler included; 0 without colour
    virtual std::uint32_t blackBitsPerPixel() const = 0;   // 0 (no black plane), 1, 2 or 8
    // The byte that fills white colour pixels: 255 with colour, else 0.
    virtual std::uint8_t colorWhiteValue() const = 0;
    // The byte that fills white black-plane pixels: 0 ("RGB24_alt_K8": 255).
    virtual std::uint8_t blackWhiteValue() const = 0;
    virtual const std::string& colorSpaceName() const = 0;  // "RGB", "RGB48", "RGBW" or "Gray"
    // Called on the destination format: extracts sourceBand (of sourceFormat) into the
    // views (element 0 black, element 1 colour), which point into the full bands. Answers
    // the count of the last extraction that ran, 0 when none did.
    virtual std::uint64_t extract(const IRasterFormat* sourceFormat, const __ARasterBand* sourceBand,
                                  ARasterBandPair& views, ARasterBandPair& bands, const ARasterInfoPair& infos) = 0;
    virtual const std::string& name() const = 0;
    virtual std::uint32_t retain() = 0;
    virtual std::uint32_t release() = 0;
    virtual ~IRasterFormat() = default;
};

// Owns one reference to a format.
using ARasterFormatOwner = AOwningPtr<IRasterFormat>;
