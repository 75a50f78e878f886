// A QX90 job read as the device reads it: framing, raster commands, rows, pages.
//
// The reader knows the framing rules (Framing.h), the row formats (RowFormats.h) and these
// raster commands, and nothing of how the data was made:
//   ESC*g#W  raster data format: 2, n planes, then per plane 16-bit horizontal and vertical
//            resolution and 16-bit levels. With two planes the first is black and the second
//            RGB colour (8 bits a channel); a single plane is RGB colour. Planes of a row
//            arrive in this order.
//   ESC*o#W  driver configuration; 04 0B 00 m is the colour mode: 0 colour (black one bit a
//            pixel), any other grayscale (black 8 bits a pixel, 0 no ink, 255 full black)
//   ESC*r#S  raster width in pixels (of the widest plane)      ESC*r#A / ESC*rC  raster on / off
//   ESC*b#M  compression method (0 unpacked, 9 the two delta formats)
//   ESC*b#V  a plane of the current row; ESC*b#W its last plane, which ends the row
//   ESC*b#Y  that many blank rows (white, no black); the seed rows become blank
//   FF       ejects the page; ESC E resets the formats (ejecting a page left open)
// Other commands are framed and kept, not interpreted. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qx90reader/Framing.h"

namespace qx90reader {

// One plane of the raster data format.
struct PlaneFormat {
    unsigned horizontal = 0;  // dots per inch
    unsigned vertical = 0;    // dots per inch
    unsigned levels = 0;      // levels a channel, as declared
    bool black = false;       // the black plane (else RGB colour)
    unsigned bitsPerPixel = 0;  // 1 or 8 (black, by the colour mode) or 24 (colour)
};

// What one page may cost, beyond anything a QX90 label needs (50 in at 600 dpi is 30,000
// rows): a page past any of them is refused rather than kept or pictured.
inline constexpr std::size_t kMaxPageRows = std::size_t{1} << 16;      // rows of a page
inline constexpr std::size_t kMaxPageBytes = std::size_t{256} << 20;   // bytes of distinct rows kept
inline constexpr std::size_t kMaxPagePixels = kMaxPageBytes / 3;       // width x rows, as pictured
inline constexpr std::size_t kMaxJobBytes = std::size_t{1} << 30;      // distinct rows of all pages

// One plane's rows. A row that repeats the one before it (a seed row left as it was, the
// blank rows of a skip) is kept once, so a page costs what its data holds.
class PlaneRows {
public:
    std::size_t size() const { return rows_; }
    // The decoded bytes of row (below size()).
    const std::vector<std::uint8_t>& operator[](std::size_t row) const;
    // Appends count rows holding bytes; the bytes added to what is kept (0 for a repeat).
    std::size_t append(const std::vector<std::uint8_t>& bytes, std::size_t count);

private:
    struct Run {
        std::size_t firstRow;  // the run's first row of the page
        std::size_t kept;      // its bytes, in kept_
    };
    std::vector<std::vector<std::uint8_t>> kept_;  // distinct rows in the order first sent
    std::vector<Run> runs_;                        // rows in order, runs of one kept row
    std::size_t rows_ = 0;
};

// One ejected page.
struct Page {
    std::size_t width = 0;                                // pixels, from ESC*r#S
    std::vector<PlaneFormat> planes;                      // the format the page was sent in
    std::vector<PlaneRows> planeRows;                     // [plane][row] decoded bytes
    std::size_t rows = 0;                                 // rows of the page (every plane has as many)
    std::size_t rasterEnds = 0;                           // ESC*rC commands while the page was open

    // The colour plane's rows (3 bytes a pixel) and the black plane's rows (1 bit a pixel,
    // most significant first, or 8 bits); null when the format has no such plane.
    const PlaneRows* colorRows() const;
    const PlaneRows* blackRows() const;
    // The page as printed: width x rows RGB, black dots over the colour plane (white without one).
    std::vector<std::uint8_t> picture() const;
};

struct Job {
    std::vector<Item> items;            // every byte of the stream, framed
    std::vector<std::string> pjlLines;  // PJL lines in order, without line ends
    std::string language;               // from "@PJL ENTER LANGUAGE=", empty when none
    std::vector<Page> pages;            // ejected pages in order
    bool closedWithUniversalExit = false;  // the last command is ESC%-12345X (back to PJL)
};

// Reads a whole job. False with *error (naming the byte) on framing faults, rows that do not
// decode, rows before a width and format, a page never ejected, or a page or job beyond the
// costs above; *job holds what was read.
[[nodiscard]] bool ReadJob(const std::uint8_t* stream, std::size_t size, Job* job, std::string* error);

// A raster page to compare with: 24-bit RGB, 32-bit RGBW (W 0 full black, 255 none) or 8-bit
// black rows, as CUPS lays them out.
struct RasterImage {
    std::size_t width = 0, height = 0;
    unsigned bitsPerPixel = 24;         // 24 RGB, 32 RGBW, or 8 black (0 no ink, as CUPS's K)
    std::size_t bytesPerLine = 0;
    const std::uint8_t* pixels = nullptr;
};

struct Comparison {
    bool aligned = false;          // an offset was found where every compared pixel agrees
    long left = 0, top = 0;        // where the raster's first pixel lies on the page
    std::size_t compared = 0;      // pixels compared at that offset
    std::size_t differing = 0;     // of those, how many differ (at the best offset tried)
};

// Finds where raster lies on page (offsets up to maxShift pixels either way) and compares the
// pixels both hold: RGB and RGBW with the printed picture, ignoring the lowest bit of blue,
// which the format drops; 8-bit black with the black plane's bytes. A page edge may clip the raster by
// at most maxShift pixels in each direction.
Comparison ComparePage(const Page& page, const RasterImage& raster, long maxShift);

}  // namespace qx90reader
