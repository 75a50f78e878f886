// ARenderingInfoProvider: the job's numbers for the pipeline, from job settings and printer info.
#pragma once

#include <optional>

#include "platform/foundation/Error.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"
#include "raster-filter/pipeline/IRasterFormat.h"
#include "raster-filter/pipeline/IPDLGenerationJobInfo.h"
#include "raster-filter/pipeline/IRasterConverterInfo.h"


// The second base of every renderer. Every answer but the raster format is computed anew
// from the job settings (whose duplex and tumble change per page) on each call. Holds
// references to the printer information and job settings from init to destruction.
// Main thread only.
class ARenderingInfoProvider : public IPDLGenerationJobInfo, public IRasterConverterInfo {
public:
    ARenderingInfoProvider() = default;
    ARenderingInfoProvider(const ARenderingInfoProvider&) = delete;
    ARenderingInfoProvider& operator=(const ARenderingInfoProvider&) = delete;
    ~ARenderingInfoProvider() override;

    // Takes references to both.
    void init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings);

    // IRasterFormatInfo
    IRasterFormat* rasterFormat() override;
    AResolution inputResolution() override;
    AResolution rendererBlackResolution() override;
    AResolution rendererColorResolution() override;
    AResolution outputBlackResolution() override;
    AResolution outputColorResolution() override;
    std::int64_t outputBlackLevels() override;
    std::int64_t outputColorLevels() override;

    // IPDLGenerationJobInfo
    const platform::Value* optionalJobInfoFlag() override { return nullptr; }
    bool isHighestPrintQuality() override;
    std::int64_t pclMediaTypeCode() override;
    std::int64_t pclMediaSizeCode() override;
    std::string mappedPrintQuality() override;
    std::string mappedAdjustedPrintQuality() override;
    std::uint32_t printWidthAtInputResolution() override;
    TLMediaSizeRect printRectAtInputResolution() override;
    TLMediaSizeRect printRectAtOutputResolution() override;
    std::uint32_t jobInfoValue() override;
    std::string penConfigurationCodeName() override;

    // IRasterConverterInfo
    IRasterFormat* converterRasterFormat() override { return rasterFormat(); }
    bool canSkipWhiteSpace() override;
    std::int64_t bodkinCompressSlope() override;
    std::int64_t bodkinCompressIntercept() override;
    AResolution converterColorResolution() override { return rendererColorResolution(); }
    AResolution converterBlackResolution() override { return rendererBlackResolution(); }
    AResolution converterInputResolution() override { return inputResolution(); }
    TLMediaSizeRect extraSkip() override;
    TLMediaSizeRect pageRect() override;
    TLMediaSizeRect paperRect() override;
    TLMediaSizeRect mediaTypeMarginsLimitation() override;
    TLMediaSizeRect overspray() override;
    bool isDuplex() override;
    bool isTumble() override;
    std::int64_t bandHeight() override;
    std::int64_t bandHeightMultiply() override;
    std::int64_t unpaddingMultiplierForInputBandWidth() override;
    platform::Dictionary conversionInfoForPage(const ARDRasterPage& page) override;
    std::int64_t firstBandHeightForPage(const ARDRasterPage& page) override;
    AResolution colorSubsamplingRatio() override;
    AResolution blackSubsamplingRatio() override;

    // The clipping-info dictionary of the page ("ClippingInfo..." keys).
    platform::Dictionary clippingInfoForPage(const ARDRasterPage& page);

    // A new format with one reference (the printer's colour format of the print mode).
    virtual IRasterFormat* createRasterFormat();
    TLMediaSizeRect borderlessPrintRectForResolution(AResolution resolution);
    TLMediaSizeRect printRectForResolution(AResolution resolution);
    TLMediaSizeRect pageRectForResolution(AResolution resolution);
    // The page's clip in input pixels and the white padding around it.
    virtual void clippingRect(const ARDRasterPage& page, TLMediaSizeRect* clip, TLMediaSizeRect* padding);

    // A rendering error when the repository leaves the job unprintable: no raster format
    // for the print mode, a zero input or plane resolution, or a zero band height,
    // multiple or width multiplier. Checked before a page is rendered.
    std::optional<platform::Error> renderingProblem();

protected:
    IPrinterInformation* printerInfo() const { return printerInformation_.get(); }
    IJobSettingsServer* settings() const { return jobSettings_.get(); }
    // Shared body of clippingRect; rounding the extents to whole pixels when asked.
    void computeClippingRect(const ARDRasterPage& page, TLMediaSizeRect* clip, TLMediaSizeRect* padding,
                             bool roundExtents);

private:
    std::string mediaType();
    std::string quality();
    std::string pens();
    std::string mediaSize();

    AOwningPtr<IPrinterInformation> printerInformation_;  // from init
    AOwningPtr<IJobSettingsServer> jobSettings_;          // from init
    AOwningPtr<IRasterFormat> rasterFormat_;              // made on first use
    bool rasterFormatMade_ = false;
};
