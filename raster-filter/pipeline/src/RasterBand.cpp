// RasterBand: output band levels and the white band of skipped lines.
#include "raster-filter/pipeline/RasterBand.h"

// Builds a white band from a line count alone, and derives level counts from the bits per pixel of
// plane 0 and plane 1, with 0 for a depth not listed.
RasterBand RasterBand::whiteBand(std::uint64_t lines) {
    RasterBand band;
    band.plane0_.lines = lines;
    band.white_ = 255;
    return band;
}

std::uint32_t RasterBand::colorLevels() const {
    switch (plane0_.bitsPerPixel) {
        case 24:
        case 32: return 256;
        case 48: return 65536;
        default: return 0;
    }
}

std::uint32_t RasterBand::blackLevels() const {
    switch (plane1_.bitsPerPixel) {
        case 1: return 2;
        case 8: return 256;
        default: return 0;
    }
}
