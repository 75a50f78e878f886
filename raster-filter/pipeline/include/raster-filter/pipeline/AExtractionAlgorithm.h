// AExtractionAlgorithm: the base and the nine pixel-layout conversions between formats.
#pragma once

#include "raster-filter/pipeline/IExtractionAlgorithm.h"

// Does nothing and answers 0. Leaves override extract.
class AExtractionAlgorithm : public IExtractionAlgorithm {
public:
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;
};

// Colour plane, "RGB24" -> 3-byte colour.
class ARGB24FromRGB24ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;
};
// Colour plane, "XRGB32_K1" -> 3-byte colour.
class ARGB24FromRGBW32ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;
};
// Colour plane, "RGB24" -> 4-byte colour (byte 0 filler).
class ARGB32FromRGB24ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;
};
// Colour plane, "XRGB32_K1" -> 4-byte colour.
class ARGB32FromRGBW32ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;
};
// Colour plane, "RGB48" -> "RGB48".
class ARGB48FromRGB48ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;
};
// Black plane, "RGB24" -> 8-bit black. With invert (planes whose white is 0: "K8",
// "RGB24_K8") a pixel becomes 255 - s0 and white rows 0; without ("RGB24_alt_K8", white
// 255) it stays s0 and white rows are 255.
class AK8FromRGB24ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    explicit AK8FromRGB24ExtractionAlgorithm(bool invert = true) : invert_(invert) {}
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;

private:
    bool invert_;
};
// Black plane, "K8" (0 white) -> 8-bit black: a copy, white 0; with invert (for
// "RGB24_alt_K8", white 255) 255 - k and white 255.
class AK8FromW8ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    explicit AK8FromW8ExtractionAlgorithm(bool invert = false) : invert_(invert) {}
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;

private:
    bool invert_;
};
// Black plane, "XRGB32_K1" -> 1-bit black (bit set where s3 is 0), correcting the colour
// plane where s3 is neither 0 nor 255; without a colour view, a black pass alone.
class AK1FromRGBW32ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;
};
// Black plane, "RGB24" -> 1-bit black: clears the plane. Registered for no pair.
class AK1FromRGB24ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    std::uint64_t extract(const __ARasterBand* source, ARasterBandPair& views, const ARasterInfoPair& infos) override;
};
