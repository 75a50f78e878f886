// A converter info for tests and benchmarks: a fixed format, conversion info and white-space switch.
#pragma once

#include <string>

#include "raster-filter/pipeline/ARasterFormatFactory.h"
#include "raster-filter/pipeline/ARasterInfo.h"
#include "raster-filter/pipeline/IRasterConverterInfo.h"

// Answers a converter's questions from stored values: the constructor resolves the raster format
// by name, the setters overwrite fields, and the overrides hand them back. Plane layouts and band
// limits travel together in one dictionary, filled by setPlanes and setBands or edited directly
// through conversion(), and conversionInfoForPage returns it whatever the page. A test therefore
// sets up the values before the code under test asks for them. Answers without a setter are
// constants, such as empty rectangles, no duplex and multipliers of 1.
class FakeConverterInfo : public IRasterConverterInfo {
public:
    explicit FakeConverterInfo(const char* format) : format_(ARasterFormatFactory::sharedFactory().formatWithName(format)) {}

    // One plane of content width w with the given paddings, 1:1 sampling.
    static ARasterInfo plane(std::uint32_t width, std::uint32_t left, std::uint32_t right, std::uint32_t bits,
                             std::uint32_t step = 1, std::uint32_t level = 1) {
        ARasterInfo r;
        r.setWidth(width);
        r.setLeftPadding(left);
        r.setRightPadding(right);
        r.setFullWidth(left + width + right);
        r.setPixelSizeInBits(bits);
        // Rounds the padded row up to whole bytes: 13 pixels of 1 bit give 1 + 1 = 2 bytes, while
        // 16 give exactly 2. The product is formed in 32 bits, so padded width times bits must
        // stay below 2^32.
        r.setBytesPerRow((left + width + right) * bits / 8 + ((left + width + right) * bits % 8 ? 1 : 0));
        r.setVerticalStep(step);
        // One level serves both directions, so this helper can't describe a plane that is
        // subsampled in only one of them.
        r.setHorizontalSubsamplingLevel(level);
        r.setVerticalSubsamplingLevel(level);
        return r;
    }
    void setPlanes(const ARasterInfo& color, const ARasterInfo& black) {
        conversion_.set(std::string(kConversionInfoRGBRasterInfo), color.dictionary());
        conversion_.set(std::string(kConversionInfoBlackRasterInfo), black.dictionary());
    }
    void setBands(std::uint32_t maxHeight, std::uint32_t multiple, std::uint32_t maxLevel, std::uint32_t topPadding) {
        // A test that neither calls setBands nor adds these keys through conversion() hands over a
        // dictionary without them.
        conversion_.set(kConversionInfoMaxOutputBandHeight, maxHeight);
        conversion_.set(kConversionInfoOutputBandHeightMultiply, multiple);
        conversion_.set(kConversionInfoMaxVerticalSubsamplingLevel, maxLevel);
        conversion_.set(kConversionInfoTopPadding, topPadding);
    }
    // The reference is mutable, so a test can add or replace single keys, and later
    // conversionInfoForPage calls see the change.
    platform::Dictionary& conversion() { return conversion_; }
    void setSkipWhiteSpace(bool skip) { skip_ = skip; }
    void setBandHeight(std::int64_t height) { bandHeight_ = height; }
    void setBodkin(std::int64_t slope, std::int64_t intercept, double resolution, double ratio) {
        // The one resolution answers for color, black and input, horizontally and vertically. The
        // ratio reaches only blackSubsamplingRatio; color stays at 1:1.
        slope_ = slope, intercept_ = intercept, resolution_ = resolution, ratio_ = ratio;
    }

    // The caller gets a plain pointer while format_ keeps its own hold on the format.
    IRasterFormat* converterRasterFormat() override { return format_.get(); }
    bool canSkipWhiteSpace() override { return skip_; }
    std::int64_t bodkinCompressSlope() override { return slope_; }
    std::int64_t bodkinCompressIntercept() override { return intercept_; }
    AResolution converterColorResolution() override { return {resolution_, resolution_}; }
    AResolution converterBlackResolution() override { return {resolution_, resolution_}; }
    AResolution converterInputResolution() override { return {resolution_, resolution_}; }
    TLMediaSizeRect extraSkip() override { return {}; }
    TLMediaSizeRect pageRect() override { return {}; }
    TLMediaSizeRect paperRect() override { return {}; }
    TLMediaSizeRect mediaTypeMarginsLimitation() override { return {}; }
    TLMediaSizeRect overspray() override { return {}; }
    bool isDuplex() override { return false; }
    bool isTumble() override { return false; }
    std::int64_t bandHeight() override { return bandHeight_; }
    std::int64_t bandHeightMultiply() override { return 1; }
    std::int64_t unpaddingMultiplierForInputBandWidth() override { return 1; }
    platform::Dictionary conversionInfoForPage(const ARDRasterPage&) override { return conversion_; }
    // The first band is as high as the others, so a shorter or taller first band can't be set up
    // here.
    std::int64_t firstBandHeightForPage(const ARDRasterPage&) override { return bandHeight_; }
    AResolution colorSubsamplingRatio() override { return {1, 1}; }
    AResolution blackSubsamplingRatio() override { return {ratio_, ratio_}; }

private:
    ARasterFormatOwner format_;
    platform::Dictionary conversion_;
    bool skip_ = true;
    std::int64_t bandHeight_ = 128;
    std::int64_t slope_ = 0, intercept_ = 0;
    double resolution_ = 600, ratio_ = 1;
};
