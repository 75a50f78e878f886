// CompressRowDeltaRGB: delta-row compression of a 3-byte RGB row against its seed row.
#pragma once

#include <cstddef>
#include <cstdint>

// The output size that no row of rowLength bytes exceeds: 6 bytes per pixel, plus 6.
constexpr std::size_t CompressRowDeltaRGBMaximumLength(std::size_t rowLength) { return (rowLength / 3) * 6 + 6; }

// Compresses the W = rowLength / 3 pixels of row against seed (same layout) into output,
// which must hold CompressRowDeltaRGBMaximumLength(rowLength) bytes; answers the bytes
// written. Pixels equal to the seed (the lowest bit of blue ignored) are skipped; a row
// equal to its seed, and a row of 0 pixels, give 0 bytes; one pixel is one literal.
// bytesPerPixel must be 3 (anything else writes nothing). row and seed are not changed.
std::size_t CompressRowDeltaRGB(const std::uint8_t* row, const std::uint8_t* seed, std::uint8_t* output,
                                std::size_t rowLength, std::size_t bytesPerPixel);

// Writes the encoding of pixel (r, g, b) against seed pixel (sr, sg, sb) at output: two
// bytes for a small difference, else three; answers the bytes written.
std::size_t CompressRowDeltaRGBStorePixel(std::uint8_t* output, const std::uint8_t* pixel, const std::uint8_t* seed);
