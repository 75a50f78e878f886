// A rendering-information stand-in whose answers a test sets directly.
#pragma once

#include <string>

#include "raster-filter/pipeline/IPDLGenerationJobInfo.h"

// Returns public fields through the job-info overrides, so a test changes an answer by assigning
// the field before the next call. The fields are independent: changing a resolution rescales
// neither the print width nor the rectangle. A few answers are fixed, among them the null raster
// format.
struct FakeJobInfo : IPDLGenerationJobInfo {
    AResolution input{600, 600}, blackRenderer{600, 600}, colorRenderer{300, 300};
    AResolution blackOutput{600, 600}, colorOutput{300, 300};
    std::int64_t blackLevels = 2, colorLevels = 4;
    std::int64_t mediaTypeCode = 3, mediaSizeCode = 2;
    std::string mapped = "normal", mappedAdjusted = "normal", pens = "kcmy";
    std::uint32_t printWidth = 5100, jobInfo = 300;
    // The order is top, left, bottom, right. At 600 per inch this is 11 by 8.5 inches: 11 * 600 =
    // 6600 and 8.5 * 600 = 5100. The right edge matches printWidth, so change both together.
    TLMediaSizeRect printRect{0, 0, 6600, 5100};

    IRasterFormat* rasterFormat() override { return nullptr; }
    AResolution inputResolution() override { return input; }
    AResolution rendererBlackResolution() override { return blackRenderer; }
    AResolution rendererColorResolution() override { return colorRenderer; }
    AResolution outputBlackResolution() override { return blackOutput; }
    AResolution outputColorResolution() override { return colorOutput; }
    std::int64_t outputBlackLevels() override { return blackLevels; }
    std::int64_t outputColorLevels() override { return colorLevels; }
    // Null is the answer for an optional flag that is absent.
    const platform::Value* optionalJobInfoFlag() override { return nullptr; }
    bool isHighestPrintQuality() override { return false; }
    std::int64_t pclMediaTypeCode() override { return mediaTypeCode; }
    std::int64_t pclMediaSizeCode() override { return mediaSizeCode; }
    std::string mappedPrintQuality() override { return mapped; }
    std::string mappedAdjustedPrintQuality() override { return mappedAdjusted; }
    std::uint32_t printWidthAtInputResolution() override { return printWidth; }
    TLMediaSizeRect printRectAtInputResolution() override { return printRect; }
    // Shares printRect with the input-resolution answer, so the two rectangles can't differ in a
    // test.
    TLMediaSizeRect printRectAtOutputResolution() override { return printRect; }
    std::uint32_t jobInfoValue() override { return jobInfo; }
    std::string penConfigurationCodeName() override { return pens; }
};
