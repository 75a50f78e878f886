// Band-record functions: set-up, accessors, cutting and bit filling.
#include "raster-filter/pipeline/ARasterBand.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The n of a cut: min(|count|, available).
std::uint64_t cutCount(std::int64_t count, std::uint64_t available) {
    std::uint64_t magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    return std::min(magnitude, available);
}

// Fills bits [startBit, endBit) of every one of rows rows starting at rowStart.
void fillBitRange(std::uint8_t* rowStart, std::uint64_t startBit, std::uint64_t endBit, std::uint8_t fill,
                  std::uint64_t stride, std::uint64_t rows) {
    if (!rowStart || endBit <= startBit || rows == 0) return;
    ARasterBandFillBits(rowStart + startBit / 8, endBit / 8 - startBit / 8, fill, static_cast<unsigned>(startBit % 8),
                        static_cast<unsigned>(endBit % 8), stride, rows);
}

// Fills the pixel area (not the tail) of rows [first, first + rows).
void fillRows(const __ARasterBand* band, std::uint64_t first, std::uint64_t rows, std::uint8_t fill) {
    if (!band->data) return;
    fillBitRange(band->data + first * band->bytesPerRow, band->bitOffset,
                 band->bitOffset + band->width * band->bitsPerPixel, fill, band->bytesPerRow, rows);
}

}  // namespace

void ARasterBandInitEmpty(__ARasterBand* band) { *band = __ARasterBand{}; }

void ARasterBandInit(__ARasterBand* band, std::uint64_t width, std::uint64_t height, std::uint64_t componentsPerPixel,
                     std::uint64_t bitsPerComponent, std::uint64_t bytesPerRow) {
    *band = __ARasterBand{};
    band->width = width;
    band->height = height;
    band->componentsPerPixel = componentsPerPixel;
    band->bitsPerPixel = componentsPerPixel * bitsPerComponent;
    band->bytesPerRow = bytesPerRow ? bytesPerRow : (width * band->bitsPerPixel + 7) / 8;
}

void ARasterBandSetData(__ARasterBand* band, std::uint8_t* data, std::uint8_t fill) {
    band->data = data;
    std::uint64_t used = band->bitOffset + band->width * band->bitsPerPixel;
    if (data && used < 8 * band->bytesPerRow) {
        fillBitRange(data, used, 8 * band->bytesPerRow, fill, band->bytesPerRow, band->height);
    }
}

void ARasterBandCopy(__ARasterBand* destination, const __ARasterBand* source) { *destination = *source; }

void ARasterBandAssign(__ARasterBand* destination, const __ARasterBand* source) {
    __ARasterBand copy = *source;
    ARasterBandSwap(destination, &copy);
}

void ARasterBandSwap(__ARasterBand* a, __ARasterBand* b) { std::swap(*a, *b); }

void ARasterBandSetPosition(__ARasterBand* band, std::int32_t position) { band->position = position; }
std::int32_t ARasterBandGetPosition(const __ARasterBand* band) { return band->position; }
bool ARasterBandIsFirst(const __ARasterBand* band) {
    return band->position == kARasterBandPositionFirst || band->position == kARasterBandPositionOnly;
}
bool ARasterBandIsLast(const __ARasterBand* band) {
    return band->position == kARasterBandPositionLast || band->position == kARasterBandPositionOnly;
}
double ARasterBandGetProgress(const __ARasterBand* band) { return band->progress; }
void ARasterBandSetProgress(__ARasterBand* band, double progress) { band->progress = progress; }
void ARasterBandSetRowMap(__ARasterBand* band, std::uint8_t* rowMap) { band->rowMap = rowMap; }
bool ARasterBandHasRowMap(const __ARasterBand* band) { return band->rowMap != nullptr; }
std::uint8_t* ARasterBandGetRow(const __ARasterBand* band, std::uint64_t row) {
    return band->data + row * band->bytesPerRow;
}
std::uint8_t* ARasterBandGetRowFlag(const __ARasterBand* band, std::uint64_t row) { return band->rowMap + row; }
std::uint64_t ARasterBandGetWidth(const __ARasterBand* band) { return band->width; }
std::uint64_t ARasterBandGetHeight(const __ARasterBand* band) { return band->height; }
std::uint64_t ARasterBandGetComponentsPerPixel(const __ARasterBand* band) { return band->componentsPerPixel; }
std::uint64_t ARasterBandGetBitsPerPixel(const __ARasterBand* band) { return band->bitsPerPixel; }
std::uint64_t ARasterBandGetBytesPerRow(const __ARasterBand* band) { return band->bytesPerRow; }
std::uint64_t ARasterBandGetBitOffset(const __ARasterBand* band) { return band->bitOffset; }
std::uint64_t ARasterBandRowBytes(const __ARasterBand* band) {
    return (band->bitOffset + band->width * band->bitsPerPixel) / 8;
}
std::uint64_t ARasterBandRowTailBits(const __ARasterBand* band) {
    return (band->bitOffset + band->width * band->bitsPerPixel) % 8;
}
std::uint64_t ARasterBandBufferSize(const __ARasterBand* band) { return (band->height + 1) * band->bytesPerRow; }

bool ARasterBandIsEmpty(const __ARasterBand* band) {
    return !band || !band->data || band->height == 0 || band->width == 0;
}

std::uint64_t ARasterBandDropHeadLines(__ARasterBand* band, std::int64_t count, std::uint8_t fill) {
    std::uint64_t n = cutCount(count, band->height);
    if (n == 0) return 0;
    if (count < 0) fillRows(band, 0, n, fill);
    if (band->data) band->data += n * band->bytesPerRow;
    band->height -= n;
    if (band->rowMap) {
        std::memset(band->rowMap, 255, n);
        band->rowMap += n;
    }
    return n;
}

std::uint64_t ARasterBandLimitLines(__ARasterBand* band, std::int64_t count, std::uint8_t fill) {
    std::uint64_t n = cutCount(count, band->height);
    if (count < 0) fillRows(band, n, band->height - n, fill);
    band->height = n;
    return n;
}

std::uint64_t ARasterBandSkipLeftPixels(__ARasterBand* band, std::int64_t count, std::uint8_t fill) {
    std::uint64_t n = cutCount(count, band->width);
    if (n == 0) return 0;
    std::uint64_t b = band->bitOffset + n * band->bitsPerPixel;
    if (count < 0 && band->data) fillBitRange(band->data, band->bitOffset, b, fill, band->bytesPerRow, band->height);
    if (band->data) band->data += b / 8;
    band->bitOffset = b % 8;
    band->width -= n;
    return n;
}

std::uint64_t ARasterBandLimitWidth(__ARasterBand* band, std::int64_t count, std::uint8_t fill) {
    std::uint64_t n = cutCount(count, band->width);
    if (count < 0 && band->data) {
        fillBitRange(band->data, band->bitOffset + n * band->bitsPerPixel,
                     band->bitOffset + band->width * band->bitsPerPixel, fill, band->bytesPerRow, band->height);
    }
    band->width = n;
    return n;
}

std::uint64_t ARasterBandConsumeAll(__ARasterBand* band) {
    if (ARasterBandIsEmpty(band)) return 0;
    return ARasterBandDropHeadLines(band, static_cast<std::int64_t>(band->height), 0);
}

void ARasterBandFillBits(std::uint8_t* first, std::uint64_t wholeBytes, std::uint8_t fill, unsigned firstBit,
                         unsigned endBit, std::uint64_t stride, std::uint64_t rows) {
    if (!first) return;
    firstBit &= 7;
    endBit &= 7;
    // Masks of the bits to set, counted from the most significant bit.
    const std::uint8_t headMask = static_cast<std::uint8_t>(0xFFu >> firstBit);
    const std::uint8_t endMask = static_cast<std::uint8_t>(~(0xFFu >> endBit));
    for (std::uint64_t r = 0; r < rows; ++r) {
        std::uint8_t* p = first + r * stride;
        if (wholeBytes == 0) {
            std::uint8_t mask = static_cast<std::uint8_t>(headMask & endMask);
            p[0] = static_cast<std::uint8_t>((p[0] & ~mask) | (fill & mask));
            continue;
        }
        p[0] = static_cast<std::uint8_t>((p[0] & ~headMask) | (fill & headMask));
        if (wholeBytes > 1) std::memset(p + 1, fill, wholeBytes - 1);
        if (endBit) p[wholeBytes] = static_cast<std::uint8_t>((p[wholeBytes] & ~endMask) | (fill & endMask));
    }
}
