// ARDRasterPage: one page of the job's raster stream, as the pipeline reads it.
#pragma once

#include <cstdint>
#include <string>

// A plain record filled by the raster stream from the page's CUPS header (version 2).
// The pipeline reads it through the RDRasterPageGet... functions below.
struct ARDRasterPage {
    std::uint64_t pageNumber = 0;          // the stream's page counter, 1 for the first page
    std::uint64_t width = 0;               // cupsWidth, pixels per line
    std::uint64_t height = 0;              // cupsHeight, lines of the page
    double dpiWidth = 0;                   // HWResolution[0]
    double dpiHeight = 0;                  // HWResolution[1]
    std::uint64_t componentsPerPixel = 0;  // cupsBitsPerPixel / cupsBitsPerColor
    std::uint64_t bitsPerPixel = 0;        // cupsBitsPerPixel
    std::uint64_t bytesPerLine = 0;        // cupsBytesPerLine
    std::string rasterFormat;              // raster format name ("RGB24", "K8", ...); empty: none
    bool duplex = false;                   // Duplex equals 1
    bool tumble = false;                   // Tumble equals 1

    bool isDuplex() const { return duplex; }
    bool isTumble() const { return tumble; }
};

inline std::uint64_t RDRasterPageGetPageNumber(const ARDRasterPage* page) {
    return page ? page->pageNumber : 0;
}
// The page's raster format name; empty when the page has none.
inline const std::string& RDRasterPageGetRasterFormat(const ARDRasterPage* page) {
    static const std::string none;
    return page ? page->rasterFormat : none;
}
inline std::uint64_t RDRasterPageGetWidth(const ARDRasterPage* page) { return page ? page->width : 0; }
inline std::uint64_t RDRasterPageGetHeight(const ARDRasterPage* page) { return page ? page->height : 0; }
