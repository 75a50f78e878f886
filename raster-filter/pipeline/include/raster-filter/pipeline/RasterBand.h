// RasterBand: one output band of the raster converter, with up to two planes.
#pragma once

#include <cstdint>

// Plane 0 is the colour plane when the destination format has colour, else the black
// plane; plane 1 is the black plane when the format has both, else empty (all zero).
// The planes wrap the converter's buffers without copying or owning them: a band is valid
// only until its converter converts the next band or is destroyed. Copying is cheap.
class RasterBand {
public:
    // One plane's geometry and bytes.
    struct Plane {
        std::uint64_t lines = 0;
        std::uint64_t width = 0;         // full width in pixels, paddings included
        std::uint64_t bytesPerRow = 0;
        std::uint64_t bitsPerPixel = 0;
        std::uint8_t* data = nullptr;    // lines x bytesPerRow bytes; not owned
        std::uint64_t length = 0;        // bytes at data
        std::uint64_t leftPadding = 0;   // white pixels in front of the content
        std::uint64_t rightPadding = 0;  // white pixels behind it, alignment slack included
    };

    RasterBand() = default;
    virtual ~RasterBand() = default;
    RasterBand(const RasterBand&) = default;
    RasterBand& operator=(const RasterBand&) = default;

    // A white band of lines lines without data (for skipped white lines).
    static RasterBand whiteBand(std::uint64_t lines);

    const Plane& plane0() const { return plane0_; }
    const Plane& plane1() const { return plane1_; }
    void setPlane0(const Plane& plane) { plane0_ = plane; }
    void setPlane1(const Plane& plane) { plane1_ = plane; }

    std::uint64_t plane0Lines() const { return plane0_.lines; }
    std::uint64_t plane0Width() const { return plane0_.width; }
    std::uint64_t plane0BytesPerRow() const { return plane0_.bytesPerRow; }
    std::uint64_t plane0BitsPerPixel() const { return plane0_.bitsPerPixel; }
    std::uint8_t* plane0MutableBytes() const { return plane0_.data; }
    const std::uint8_t* plane0Bytes() const { return plane0_.data; }
    std::uint64_t plane0Length() const { return plane0_.length; }
    std::uint64_t plane0LeftPadding() const { return plane0_.leftPadding; }
    std::uint64_t plane0RightPadding() const { return plane0_.rightPadding; }

    std::uint64_t plane1Lines() const { return plane1_.lines; }
    std::uint64_t plane1Width() const { return plane1_.width; }
    std::uint64_t plane1BytesPerRow() const { return plane1_.bytesPerRow; }
    std::uint64_t plane1BitsPerPixel() const { return plane1_.bitsPerPixel; }
    std::uint8_t* plane1MutableBytes() const { return plane1_.data; }
    const std::uint8_t* plane1Bytes() const { return plane1_.data; }
    std::uint64_t plane1Length() const { return plane1_.length; }
    std::uint64_t plane1LeftPadding() const { return plane1_.leftPadding; }
    std::uint64_t plane1RightPadding() const { return plane1_.rightPadding; }

    // 255 when every row of the band is white, else 0.
    std::uint8_t whiteFlag() const { return white_; }
    void setWhiteFlag(std::uint8_t flag) { white_ = flag; }
    bool isWhite() const { return white_ != 0; }
    // Page progress in percent at the end of this band.
    double progress() const { return progress_; }
    void setProgress(double progress) { progress_ = progress; }

    // Plane 0: 256 for 24 or 32 bits per pixel, 65536 for 48, else 0.
    std::uint32_t colorLevels() const;
    // Plane 1: 2 for 1 bit per pixel, 256 for 8, else 0.
    std::uint32_t blackLevels() const;

private:
    Plane plane0_;
    Plane plane1_;
    std::uint8_t white_ = 0;
    double progress_ = 0;
};
