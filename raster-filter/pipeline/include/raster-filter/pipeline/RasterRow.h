// Row helpers shared by extraction and band processing: uniform-row tests and pixel packing.
#pragma once

#include <cstddef>
#include <cstdint>

// True when (byte & mask) == (value & mask) for each of length bytes; an empty row is uniform.
bool RasterRowIsUniform8(const std::uint8_t* bytes, std::size_t length, std::uint8_t value, std::uint8_t mask);
// The same over count 32-bit little-endian words (byte 0 of a word is the first in memory).
// words need not be aligned.
bool RasterRowIsUniform32(const std::uint8_t* words, std::size_t count, std::uint32_t value, std::uint32_t mask);
// destination pixel k = source bytes 4k, 4k+1, 4k+2.
void RasterRowPack32To24(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels);
// destination pixel k = source bytes 4k+1, 4k+2, 4k+3.
void RasterRowPackDropFirst32To24(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels);
// Bytes 1..3 of destination pixel k = source bytes 3k..3k+2. Byte 0 carries no meaning:
// for pixels in whole groups of 16 it is 0 when k is a multiple of 4, else the previous
// pixel's last source byte; the bytes 0 of the remaining pixels are left as they were.
void RasterRowExpand24To32(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels);
