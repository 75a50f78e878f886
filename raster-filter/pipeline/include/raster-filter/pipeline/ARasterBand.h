// ARasterBand: the band record of page raster and the plain functions that cut and read it.
#pragma once

#include <array>
#include <cstdint>

// Place of a band in its page.
enum : std::int32_t {
    kARasterBandPositionFirst = 0,   // first band, more follow
    kARasterBandPositionMiddle = 1,  // neither first nor last
    kARasterBandPositionLast = 2,    // last band of a page of several
    kARasterBandPositionOnly = 3,    // the page's one band
};

// One band of page raster. A plain record: it never owns the bytes it points to and is
// copied by value. Pixels are packed most significant bit first; pixel 0 of every row
// starts bitOffset bits into the row's first byte. Main thread only.
struct __ARasterBand {
    std::uint8_t* data = nullptr;        // first byte of row 0; not owned
    std::uint8_t* rowMap = nullptr;      // one byte per row, 255 white / 0 data; may be null; not owned
    std::uint64_t width = 0;             // pixels per row
    std::uint64_t height = 0;            // rows
    std::uint64_t componentsPerPixel = 0;
    std::uint64_t bitsPerPixel = 0;      // components x bits per component
    std::uint64_t bytesPerRow = 0;       // distance between rows in bytes
    std::uint64_t bitOffset = 0;         // 0..7, from the most significant bit
    std::int32_t position = kARasterBandPositionOnly;
    double progress = 0;                 // percent of the page delivered up to the end of this band
};

// Element 0 is always the black plane, element 1 the colour plane.
inline constexpr std::size_t kARasterBlackPlane = 0;
inline constexpr std::size_t kARasterColorPlane = 1;
using ARasterBandPair = std::array<__ARasterBand, 2>;

// Set-up.
void ARasterBandInitEmpty(__ARasterBand* band);
// bitsPerPixel = components x bitsPerComponent; bytesPerRow 0 means the packed row size.
void ARasterBandInit(__ARasterBand* band, std::uint64_t width, std::uint64_t height, std::uint64_t componentsPerPixel,
                     std::uint64_t bitsPerComponent, std::uint64_t bytesPerRow);
// Attaches the rows; the bits of every row behind its last pixel are set to fill's bits.
// data must hold ARasterBandBufferSize(band) - bytesPerRow bytes at least.
void ARasterBandSetData(__ARasterBand* band, std::uint8_t* data, std::uint8_t fill);
void ARasterBandCopy(__ARasterBand* destination, const __ARasterBand* source);
void ARasterBandAssign(__ARasterBand* destination, const __ARasterBand* source);
void ARasterBandSwap(__ARasterBand* a, __ARasterBand* b);

// Accessors.
void ARasterBandSetPosition(__ARasterBand* band, std::int32_t position);
std::int32_t ARasterBandGetPosition(const __ARasterBand* band);
bool ARasterBandIsFirst(const __ARasterBand* band);  // position first or only
bool ARasterBandIsLast(const __ARasterBand* band);   // position last or only
double ARasterBandGetProgress(const __ARasterBand* band);
void ARasterBandSetProgress(__ARasterBand* band, double progress);
void ARasterBandSetRowMap(__ARasterBand* band, std::uint8_t* rowMap);
bool ARasterBandHasRowMap(const __ARasterBand* band);
std::uint8_t* ARasterBandGetRow(const __ARasterBand* band, std::uint64_t row);
std::uint8_t* ARasterBandGetRowFlag(const __ARasterBand* band, std::uint64_t row);
std::uint64_t ARasterBandGetWidth(const __ARasterBand* band);
std::uint64_t ARasterBandGetHeight(const __ARasterBand* band);
std::uint64_t ARasterBandGetComponentsPerPixel(const __ARasterBand* band);
std::uint64_t ARasterBandGetBitsPerPixel(const __ARasterBand* band);
std::uint64_t ARasterBandGetBytesPerRow(const __ARasterBand* band);
std::uint64_t ARasterBandGetBitOffset(const __ARasterBand* band);
// Whole bytes covered by a row's pixels, counted from the row's first byte (the bit
// offset included), and the bits they cover of one more byte.
std::uint64_t ARasterBandRowBytes(const __ARasterBand* band);
std::uint64_t ARasterBandRowTailBits(const __ARasterBand* band);
// (height + 1) x bytesPerRow: one spare row for word-sized stores at the end.
std::uint64_t ARasterBandBufferSize(const __ARasterBand* band);
// No data, no row or no pixel.
bool ARasterBandIsEmpty(const __ARasterBand* band);

// Cutting. Each works with n = min(|count|, available) and returns n. A negative count
// first sets the pixels that are cut away to fill; a positive one leaves them alone.
std::uint64_t ARasterBandDropHeadLines(__ARasterBand* band, std::int64_t count, std::uint8_t fill);  // row map: 255, advances
std::uint64_t ARasterBandLimitLines(__ARasterBand* band, std::int64_t count, std::uint8_t fill);
std::uint64_t ARasterBandSkipLeftPixels(__ARasterBand* band, std::int64_t count, std::uint8_t fill);
std::uint64_t ARasterBandLimitWidth(__ARasterBand* band, std::int64_t count, std::uint8_t fill);
// Drops every row (marking the row map white); answers how many.
std::uint64_t ARasterBandConsumeAll(__ARasterBand* band);

// For each of rows rows (stride bytes apart): sets to fill's bits the bits from firstBit of
// first up to, not including, endBit of the byte wholeBytes further on (both bits in the
// same byte when wholeBytes is 0). Bits count from the most significant; a byte after the
// last whole byte is touched only when endBit > 0.
void ARasterBandFillBits(std::uint8_t* first, std::uint64_t wholeBytes, std::uint8_t fill, unsigned firstBit,
                         unsigned endBit, std::uint64_t stride, std::uint64_t rows);
