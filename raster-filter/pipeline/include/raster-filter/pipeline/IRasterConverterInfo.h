// IRasterConverterInfo: what the raster converter asks of the renderer about the job and page.
#pragma once

#include <cstdint>

#include "outside/driver-core/TLMediaSizeRect.h"
#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/ARDRasterPage.h"
#include "raster-filter/pipeline/AResolution.h"

class IRasterFormat;

// Conversion-info keys (values are unsigned 32-bit numbers unless noted).
inline constexpr const char* kConversionInfoRGBRasterInfo = "ConversionInfoRGBRasterInfo";      // dictionary
inline constexpr const char* kConversionInfoBlackRasterInfo = "ConversionInfoBlackRasterInfo";  // dictionary
inline constexpr const char* kConversionInfoClippingRect = "ConversionInfoClippingRect";        // rect dictionary
inline constexpr const char* kConversionInfoPaddingSizes = "ConversionInfoPaddingSizes";        // rect dictionary
inline constexpr const char* kConversionInfoMaxOutputBandHeight = "ConversionInfoMaxOutputBandHeight";
inline constexpr const char* kConversionInfoOutputBandHeightMultiply = "ConversionInfoOutputBandHeightMultiply";
inline constexpr const char* kConversionInfoMaxVerticalSubsamplingLevel = "ConversionInfoMaxVerticalSubsamplingLevel";
inline constexpr const char* kConversionInfoTopPadding = "ConversionInfoTopPadding";

// Clipping-info keys (unsigned 32-bit numbers).
inline constexpr const char* kClippingInfoHeadPageLinesToSkip = "ClippingInfoHeadPageLinesToSkip";
inline constexpr const char* kClippingInfoPageLinesToRead = "ClippingInfoPageLinesToRead";
inline constexpr const char* kClippingInfoLeftPixelsToSkip = "ClippingInfoLeftPixelsToSkip";
inline constexpr const char* kClippingInfoMaxRasterWidth = "ClippingInfoMaxRasterWidth";

// Answers are computed anew on every call from the job settings (whose duplex and tumble
// change per page) and the printer information. Main thread only. The raster format
// answered is owned by the provider; callers that keep it retain it.
class IRasterConverterInfo {
public:
    virtual IRasterFormat* converterRasterFormat() = 0;
    virtual bool canSkipWhiteSpace() = 0;
    virtual std::int64_t bodkinCompressSlope() = 0;
    virtual std::int64_t bodkinCompressIntercept() = 0;
    virtual AResolution converterColorResolution() = 0;
    virtual AResolution converterBlackResolution() = 0;
    virtual AResolution converterInputResolution() = 0;
    virtual TLMediaSizeRect extraSkip() = 0;                   // 1/2400 inch
    virtual TLMediaSizeRect pageRect() = 0;                    // points
    virtual TLMediaSizeRect paperRect() = 0;                   // points
    virtual TLMediaSizeRect mediaTypeMarginsLimitation() = 0;  // points
    virtual TLMediaSizeRect overspray() = 0;                   // 1/2400 inch
    virtual bool isDuplex() = 0;
    virtual bool isTumble() = 0;
    virtual std::int64_t bandHeight() = 0;
    virtual std::int64_t bandHeightMultiply() = 0;
    virtual std::int64_t unpaddingMultiplierForInputBandWidth() = 0;
    // The "ConversionInfo..." dictionary of the page.
    virtual platform::Dictionary conversionInfoForPage(const ARDRasterPage& page) = 0;
    // Lines of the page's first band to read.
    virtual std::int64_t firstBandHeightForPage(const ARDRasterPage& page) = 0;
    // Plane resolution / input resolution per axis, each at most 1.0.
    virtual AResolution colorSubsamplingRatio() = 0;
    virtual AResolution blackSubsamplingRatio() = 0;
    virtual ~IRasterConverterInfo() = default;
};
