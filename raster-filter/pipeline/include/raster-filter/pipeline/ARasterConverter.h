// ARasterConverter: pads, extracts and splits page bands into output bands.
#pragma once

#include <cstdint>
#include <vector>

#include "raster-filter/pipeline/ARasterInfo.h"
#include "raster-filter/pipeline/IRasterConverter.h"
#include "raster-filter/pipeline/IRasterFormat.h"

// The converter's reusable buffers: the output list and the two plane buffers.
struct ARasterConverterWorkBuffer {
    std::vector<RasterBand> outputBands;  // rebuilt by every conversion
    std::vector<std::uint8_t> colorPlane;
    std::vector<std::uint8_t> blackPlane;
};

// The plain converter. For each band it lays out the destination planes with their white
// paddings (buffers allocated once per size and reused), has the destination format
// extract the band, lets processBands post-process the colour plane, and splits the
// planes into white and data output bands of at most the page's maximum band height.
// Subclasses override the hooks. Main thread only.
class ARasterConverter : public IRasterConverter {
public:
    ARasterConverter() = default;
    ~ARasterConverter() override = default;
    ARasterConverter(const ARasterConverter&) = delete;
    ARasterConverter& operator=(const ARasterConverter&) = delete;

    bool updateForPage(IRasterConverterInfo* info, const ARDRasterPage& page, platform::Error* error = nullptr) override;
    bool flush() override;
    const std::vector<RasterBand>* convertBand(const __ARasterBand* band, platform::Error* error = nullptr) override;

    IRasterConverterInfo* info() const { return info_; }
    const ARasterInfoPair& rasterInfos() const { return rasterInfos_; }
    IRasterFormat* sourceFormat() const { return sourceFormat_.get(); }
    // The info's converterRasterFormat (not retained), or null without an info.
    IRasterFormat* destinationFormat() const;

protected:
    virtual void didUpdateForPage() {}
    virtual void prepareOutputBands(const __ARasterBand* source, ARasterBandPair& views, ARasterBandPair& bands);
    virtual void allocateOutputBand(const __ARasterBand* source, ARasterBandPair& views, ARasterBandPair& bands,
                                    std::size_t plane);
    virtual void extractBand(const __ARasterBand* source, ARasterBandPair& views, ARasterBandPair& bands);
    virtual void processBands(__ARasterBand& /*colorView*/, __ARasterBand& /*colorBand*/) {}
    virtual std::uint64_t splitIntoOutputBands(std::vector<RasterBand>& output, ARasterBandPair& bands);
    virtual void flushPending() {}

private:
    bool checkBand(const __ARasterBand* band, platform::Error* error) const;

    IRasterConverterInfo* info_ = nullptr;  // not owned
    ARasterInfoPair rasterInfos_;           // element 0 black, element 1 colour
    std::uint32_t maxOutputBandHeight_ = 0;
    std::uint32_t outputBandHeightMultiple_ = 0;
    std::uint32_t maxVerticalSubsamplingLevel_ = 0;
    std::uint32_t topPadding_ = 0;
    ARasterConverterWorkBuffer work_;
    std::vector<std::uint8_t> blackRowMap_;
    std::vector<std::uint8_t> colorRowMap_;
    std::vector<std::uint8_t> mergedRowMap_;  // group flags of the split
    double pageProgress_ = 0;
    ARasterFormatOwner sourceFormat_;
    bool pageAccepted_ = false;  // the page's raster fits its format
    ARDRasterPage page_;
};
