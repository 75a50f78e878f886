// ARasterFormat: the registered raster formats and their extraction hooks.
#pragma once

#include <cstdint>
#include <string>

#include "raster-filter/pipeline/IRasterFormat.h"

// A format of the table in ARasterFormatFactory. Made only through the factory (which
// completes it with ASharedObject); immutable afterwards.
class ARasterFormat : public IRasterFormat {
public:
    struct Description {
        const char* name;
        const char* colorSpaceName;
        bool hasColor;
        bool hasBlack;
        bool hasFillerComponent;
        std::uint32_t bitsPerComponent;
        std::uint32_t componentsPerPixel;
        std::uint32_t blackBitsPerPixel;
    };
    explicit ARasterFormat(const Description& description);
    ARasterFormat(const ARasterFormat&) = delete;
    ARasterFormat& operator=(const ARasterFormat&) = delete;

    bool hasColor() const override { return hasColor_; }
    bool hasBlack() const override { return hasBlack_; }
    bool hasFillerComponent() const override { return hasFiller_; }
    bool isBlackOnly() const override { return !hasColor_ && hasBlack_; }
    std::uint32_t bitsPerPixel() const override { return componentsPerPixel_ * bitsPerComponent_; }
    std::uint32_t bitsPerComponent() const override { return bitsPerComponent_; }
    std::uint32_t componentsPerPixel() const override { return componentsPerPixel_; }
    std::uint32_t blackBitsPerPixel() const override { return blackBits_; }
    std::uint8_t colorWhiteValue() const override { return hasColor_ ? 255 : 0; }
    std::uint8_t blackWhiteValue() const override { return 0; }
    const std::string& colorSpaceName() const override { return colorSpace_; }
    std::uint64_t extract(const IRasterFormat* sourceFormat, const __ARasterBand* sourceBand, ARasterBandPair& views,
                          ARasterBandPair& bands, const ARasterInfoPair& infos) override;
    const std::string& name() const override { return name_; }

    // Hooks of extract. prepareDestinationBands may consume a view so that its plane is
    // not extracted; the base does nothing.
    virtual void prepareDestinationBands(const __ARasterBand* sourceBand, ARasterBandPair& views,
                                         ARasterBandPair& bands);
    // Whether sourceBand holds only pure black and pure white; the base answers false.
    virtual bool isBandBlackOnly(const __ARasterBand* sourceBand) const;
    // Run the registered colour / black algorithm for (sourceFormat, this); 0 when none.
    virtual std::uint64_t extractColor(const IRasterFormat* sourceFormat, const __ARasterBand* sourceBand,
                                       ARasterBandPair& views, const ARasterInfoPair& infos);
    virtual std::uint64_t extractBlack(const IRasterFormat* sourceFormat, const __ARasterBand* sourceBand,
                                       ARasterBandPair& views, const ARasterInfoPair& infos);

private:
    std::string name_;
    std::string colorSpace_;
    bool hasColor_;
    bool hasBlack_;
    bool hasFiller_;
    std::uint32_t bitsPerComponent_;
    std::uint32_t componentsPerPixel_;
    std::uint32_t blackBits_;
};

// "RGB24_alt_K8": a band of pure black and white goes to the black plane only (black
// white value 255), any other band to the colour plane only.
class ARasterFormatRGB24AltK8 : public ARasterFormat {
public:
    ARasterFormatRGB24AltK8();
    std::uint8_t blackWhiteValue() const override { return 255; }
    void prepareDestinationBands(const __ARasterBand* sourceBand, ARasterBandPair& views,
                                 ARasterBandPair& bands) override;
    bool isBandBlackOnly(const __ARasterBand* sourceBand) const override;
};
