// IRasterFormatInfo and IPDLGenerationJobInfo: what the command generators ask of the renderer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "outside/driver-core/TLMediaSizeRect.h"
#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/AResolution.h"

class IRasterFormat;

// The destination raster format of the job's print mode and its resolutions and levels.
// Main thread only; the raster format stays owned by the provider.
class IRasterFormatInfo {
public:
    // The job's destination format, made on first use and kept; null without a print mode.
    virtual IRasterFormat* rasterFormat() = 0;
    virtual AResolution inputResolution() = 0;
    virtual AResolution rendererBlackResolution() = 0;
    virtual AResolution rendererColorResolution() = 0;
    virtual AResolution outputBlackResolution() = 0;
    virtual AResolution outputColorResolution() = 0;
    virtual std::int64_t outputBlackLevels() = 0;
    virtual std::int64_t outputColorLevels() = 0;
    virtual ~IRasterFormatInfo() = default;
};

// Values the printer-language generators put into commands.
class IPDLGenerationJobInfo : public IRasterFormatInfo {
public:
    // Null in the provider; a renderer answers its device configuration.
    virtual const platform::Value* optionalJobInfoFlag() = 0;
    virtual bool isHighestPrintQuality() = 0;
    virtual std::int64_t pclMediaTypeCode() = 0;
    virtual std::int64_t pclMediaSizeCode() = 0;
    virtual std::string mappedPrintQuality() = 0;
    virtual std::string mappedAdjustedPrintQuality() = 0;
    virtual std::uint32_t printWidthAtInputResolution() = 0;
    virtual TLMediaSizeRect printRectAtInputResolution() = 0;
    virtual TLMediaSizeRect printRectAtOutputResolution() = 0;
    // The vertical renderer colour resolution, truncated.
    virtual std::uint32_t jobInfoValue() = 0;
    virtual std::string penConfigurationCodeName() = 0;
};
