// The extraction algorithms: source rows to colour or black plane rows, with row flags.
#include "raster-filter/pipeline/AExtractionAlgorithm.h"

#include <algorithm>
#include <cstring>

#include "raster-filter/pipeline/RasterRow.h"

namespace {

// Whether band's rows hold width pixels of bitsPerPixel bits, byte aligned.
bool fitsLayout(const __ARasterBand* band, std::uint64_t bitsPerPixel) {
    // The row length is rounded up to whole bytes, so 10 pixels of 24 bits need 30 bytes and 10
    // pixels of 1 bit need 2. The null test has to come first, as the others read the band.
    return band && band->data && band->bitsPerPixel == bitsPerPixel && band->bitOffset == 0 &&
           band->bytesPerRow >= (band->width * bitsPerPixel + 7) / 8;
}

// A clamp of a subsampling level: 0 (missing info) reads as 1.
std::uint32_t level(std::uint32_t v) { return v ? v : 1; }

// The frame shared by the byte-aligned algorithms: rows i of the view from source rows
// i x vsub; with a row map a white source row is filled with white and flagged 255,
// else flagged 0 and converted. convert(dst, src) converts the row's first `pixels`
// destination pixels; destination pixels behind them (a source narrower than the view)
// are filled white, and so is a row whose subsampling level the algorithm cannot handle.
template <class IsWhite, class Convert>
std::uint64_t runFrame(const __ARasterBand* source, __ARasterBand& view, std::uint32_t vsub, std::uint64_t pixels,
                       std::uint64_t destinationBytesPerPixel, std::uint8_t white, bool canConvert, IsWhite isWhite,
                       Convert convert) {
    const std::uint64_t rowBytes = ARasterBandRowBytes(&view);
    // The part of a row that convert fills. A view of 100 three-byte pixels with 80 reachable
    // source pixels converts 240 bytes, and the last 60 are painted white.
    const std::uint64_t convertedBytes = std::min(rowBytes, pixels * destinationBytesPerPixel);
    for (std::uint64_t i = 0; i < view.height; ++i) {
        std::uint8_t* dst = ARasterBandGetRow(&view, i);
        // With vsub 2, view row 3 reads source row 6; the source rows in between are skipped, also
        // by the white test.
        std::uint64_t sy = i * vsub;
        if (sy >= source->height) {
            // The source ran out of rows: white, never read past the band.
            std::memset(dst, white, rowBytes);
            if (view.rowMap) view.rowMap[i] = 255;
            continue;
        }
        const std::uint8_t* src = ARasterBandGetRow(source, sy);
        // White rows are detected only when there is a map to record them in; without one they go
        // through convert like other rows.
        if (view.rowMap) {
            if (isWhite(src)) {
                std::memset(dst, white, rowBytes);
                view.rowMap[i] = 255;
                continue;
            }
            // Set before the canConvert test, so a row painted white for want of a conversion is
            // still flagged 0, unlike a row whose source is white.
            view.rowMap[i] = 0;
        }
        if (!canConvert) {
            std::memset(dst, white, rowBytes);
            continue;
        }
        convert(dst, src);
        if (convertedBytes < rowBytes) std::memset(dst + convertedBytes, white, rowBytes - convertedBytes);
    }
    // Reports the whole source height, however many view rows were filled. The extract methods
    // return 0 instead when a layout does not fit.
    return source->height;
}

// Destination pixels that have a source pixel at hsub spacing.
std::uint64_t reachable(std::uint64_t sourceWidth, std::uint32_t hsub, std::uint64_t viewWidth) {
    // Rounds up, because the last pixel needs only its first source pixel: 7 source pixels at hsub
    // 2 give 4, and pixel 3 reads source pixel 6. hsub must not be 0, which level() ensures.
    return std::min(viewWidth, (sourceWidth + hsub - 1) / hsub);
}

// Every second 3-byte source pixel (source step `step` bytes) to consecutive 3-byte pixels.
void pick24(std::uint8_t* dst, const std::uint8_t* src, std::uint64_t pixels, std::uint64_t step) {
    // The step carries the source pixel size: 6 passes over one 3-byte pixel, 8 passes over one
    // 4-byte pixel and drops the fourth byte of those it takes. With step 8, pixel 2 reads source
    // bytes 16 to 18.
    for (std::uint64_t k = 0; k < pixels; ++k) {
        dst[3 * k] = src[k * step], dst[3 * k + 1] = src[k * step + 1], dst[3 * k + 2] = src[k * step + 2];
    }
}

}  // namespace

// The base version touches no view and returns 0, the same answer the derived versions give for a
// layout they cannot handle.
std::uint64_t AExtractionAlgorithm::extract(const __ARasterBand*, ARasterBandPair&, const ARasterInfoPair&) { return 0; }

// Copies the pixels at level 1 and takes every second one at level 2; runFrame does the row loop,
// padding and flags. Higher horizontal levels have no conversion, so their rows come out white.
std::uint64_t ARGB24FromRGB24ExtractionAlgorithm::extract(const __ARasterBand* source, ARasterBandPair& views,
                                                          const ARasterInfoPair& infos) {
    __ARasterBand& view = views[kARasterColorPlane];
    if (!fitsLayout(source, 24) || !fitsLayout(&view, 24)) return 0;
    const ARasterInfo& info = infos[kARasterColorPlane];
    std::uint32_t hsub = level(info.horizontalSubsamplingLevel()), vsub = level(info.verticalSubsamplingLevel());
    std::uint64_t pixels = reachable(source->width, hsub, view.width);
    // Counts pixel bytes only, so padding at the end of a source row does not take part in the
    // white test.
    std::uint64_t sourceRowBytes = source->width * 3;
    return runFrame(
        source, view, vsub, pixels, 3, 255, hsub <= 2,
        [&](const std::uint8_t* s) { return RasterRowIsUniform8(s, sourceRowBytes, 255, 0xFF); },
        [&](std::uint8_t* d, const std::uint8_t* s) {
            if (hsub == 1) {
                std::memcpy(d, s, pixels * 3);
            } else {
                pick24(d, s, pixels, 6);
            }
        });
}

// Keeps the first three bytes of each 4-byte pixel. The white test masks out the fourth byte as
// well, so a row that differs from white only there is still white for the colour plane; that byte
// is left to the black extraction.
std::uint64_t ARGB24FromRGBW32ExtractionAlgorithm::extract(const __ARasterBand* source, ARasterBandPair& views,
                                                           const ARasterInfoPair& infos) {
    __ARasterBand& view = views[kARasterColorPlane];
    if (!fitsLayout(source, 32) || !fitsLayout(&view, 24)) return 0;
    const ARasterInfo& info = infos[kARasterColorPlane];
    std::uint32_t hsub = level(info.horizontalSubsamplingLevel()), vsub = level(info.verticalSubsamplingLevel());
    std::uint64_t pixels = reachable(source->width, hsub, view.width);
    std::uint64_t width = source->width;
    return runFrame(
        source, view, vsub, pixels, 3, 255, hsub <= 2,
        [&](const std::uint8_t* s) { return RasterRowIsUniform32(s, width, 0x00FFFFFF, 0x00FFFFFF); },
        [&](std::uint8_t* d, const std::uint8_t* s) {
            if (hsub == 1) {
                RasterRowPack32To24(d, s, pixels);
            } else {
                pick24(d, s, pixels, 8);
            }
        });
}

// Widens 3-byte pixels to 4 bytes with the colour in bytes 1 to 3, behind the filler byte. The
// white fill of runFrame covers whole pixels, so in white rows and padding the filler is 255 too.
std::uint64_t ARGB32FromRGB24ExtractionAlgorithm::extract(const __ARasterBand* source, ARasterBandPair& views,
                                                          const ARasterInfoPair& infos) {
    __ARasterBand& view = views[kARasterColorPlane];
    if (!fitsLayout(source, 24) || !fitsLayout(&view, 32)) return 0;
    const ARasterInfo& info = infos[kARasterColorPlane];
    std::uint32_t hsub = level(info.horizontalSubsamplingLevel()), vsub = level(info.verticalSubsamplingLevel());
    std::uint64_t pixels = reachable(source->width, hsub, view.width);
    std::uint64_t sourceRowBytes = source->width * 3;
    return runFrame(
        source, view, vsub, pixels, 4, 255, hsub <= 2,
        [&](const std::uint8_t* s) { return RasterRowIsUniform8(s, sourceRowBytes, 255, 0xFF); },
        [&](std::uint8_t* d, const std::uint8_t* s) {
            if (hsub == 1) {
                RasterRowExpand24To32(d, s, pixels);
            } else {
                for (std::uint64_t k = 0; k < pixels; ++k) {
                    if (k + 1 < pixels) d[4 * k] = 0;
                    d[4 * k + 1] = s[6 * k], d[4 * k + 2] = s[6 * k + 1], d[4 * k + 3] = s[6 * k + 2];
                }
            }
        });
}

// Source pixels hold colour in bytes 0 to 2 and destination pixels in bytes 1 to 3, so the
// conversion amounts to a shift by one byte.
std::uint64_t ARGB32FromRGBW32ExtractionAlgorithm::extract(const __ARasterBand* source, ARasterBandPair& views,
                                                           const ARasterInfoPair& infos) {
    __ARasterBand& view = views[kARasterColorPlane];
    if (!fitsLayout(source, 32) || !fitsLayout(&view, 32)) return 0;
    const ARasterInfo& info = infos[kARasterColorPlane];
    std::uint32_t hsub = level(info.horizontalSubsamplingLevel()), vsub = level(info.verticalSubsamplingLevel());
    std::uint64_t pixels = reachable(source->width, hsub, view.width);
    std::uint64_t width = source->width;
    return runFrame(
        source, view, vsub, pixels, 4, 255, hsub <= 2,
        [&](const std::uint8_t* s) { return RasterRowIsUniform32(s, width, 0x00FFFFFF, 0x00FFFFFF); },
        [&](std::uint8_t* d, const std::uint8_t* s) {
            // At level 1 the shift is a single copy, one byte short because it starts at d + 1: 2
            // pixels copy 7 bytes into d[1] to d[7]. Without the zero check the length would wrap
            // to a huge value for an empty row.
            if (hsub == 1) {
                // Pixel k becomes [s3 of pixel k - 1, s0, s1, s2]; byte 0 of pixel 0 stays.
                if (pixels) std::memcpy(d + 1, s, pixels * 4 - 1);
            } else {
                for (std::uint64_t k = 0; k < pixels; ++k) {
                    d[4 * k] = 0, d[4 * k + 1] = s[8 * k], d[4 * k + 2] = s[8 * k + 1], d[4 * k + 3] = s[8 * k + 2];
                }
            }
        });
}

// Handles horizontal level 1 only; at other levels rows come out white. Testing each byte for 255
// is enough for 16-bit components, because white is 0xFFFF in either byte order.
std::uint64_t ARGB48FromRGB48ExtractionAlgorithm::extract(const __ARasterBand* source, ARasterBandPair& views,
                                                          const ARasterInfoPair& infos) {
    __ARasterBand& view = views[kARasterColorPlane];
    if (!fitsLayout(source, 48) || !fitsLayout(&view, 48)) return 0;
    const ARasterInfo& info = infos[kARasterColorPlane];
    std::uint32_t hsub = level(info.horizontalSubsamplingLevel()), vsub = level(info.verticalSubsamplingLevel());
    // No division by a level is needed here, as pixels are copied one to one whenever the
    // conversion runs.
    std::uint64_t pixels = std::min(view.width, source->width);
    std::uint64_t sourceRowBytes = source->width * 6;
    return runFrame(
        source, view, vsub, pixels, 6, 255, hsub == 1,
        [&](const std::uint8_t* s) { return RasterRowIsUniform8(s, sourceRowBytes, 255, 0xFF); },
        [&](std::uint8_t* d, const std::uint8_t* s) { std::memcpy(d, s, pixels * 6); });
}

// Makes the black plane from the first byte of each 3-byte pixel and ignores the other two. The
// subsampling levels are not consulted: view row i comes from source row i, and pixel k from
// source pixel k.
std::uint64_t AK8FromRGB24ExtractionAlgorithm::extract(const __ARasterBand* source, ARasterBandPair& views,
                                                       const ARasterInfoPair&) {
    __ARasterBand& view = views[kARasterBlackPlane];
    if (!fitsLayout(source, 24) || !fitsLayout(&view, 8)) return 0;
    std::uint64_t pixels = std::min(view.width, source->width);
    std::uint64_t sourceRowBytes = source->width * 3;
    // Black is ink: 255 - s0 with white 0, except where the plane itself counts 255 as white.
    const bool invert = invert_;
    // Must agree with the conversion below, since runFrame paints white rows and padding with it.
    // With invert, a source byte of 255 becomes 0 and 200 becomes 55.
    const std::uint8_t white = invert ? 0 : 255;
    return runFrame(
        source, view, 1, pixels, 1, white, true,
        [&](const std::uint8_t* s) { return RasterRowIsUniform8(s, sourceRowBytes, 255, 0xFF); },
        [&](std::uint8_t* d, const std::uint8_t* s) {
            if (invert) {
                for (std::uint64_t k = 0; k < pixels; ++k) d[k] = static_cast<std::uint8_t>(255 - s[3 * k]);
            } else {
                for (std::uint64_t k = 0; k < pixels; ++k) d[k] = s[3 * k];
            }
        });
}

// Here the source already counts 0 as white, so the white test looks for 0, and invert_ works the
// other way round from the RGB24 version: it yields a plane whose white is 255.
std::uint64_t AK8FromW8ExtractionAlgorithm::extract(const __ARasterBand* source, ARasterBandPair& views,
                                                    const ARasterInfoPair& infos) {
    __ARasterBand& view = views[kARasterBlackPlane];
    if (!fitsLayout(source, 8) || !fitsLayout(&view, 8)) return 0;
    const ARasterInfo& info = infos[kARasterBlackPlane];
    std::uint32_t hsub = level(info.horizontalSubsamplingLevel()), vsub = level(info.verticalSubsamplingLevel());
    std::uint64_t pixels = reachable(source->width, hsub, view.width);
    std::uint64_t sourceRowBytes = source->width;
    const bool invert = invert_;
    const std::uint8_t white = invert ? 255 : 0;
    return runFrame(
        source, view, vsub, pixels, 1, white, hsub <= 2,
        [&](const std::uint8_t* s) { return RasterRowIsUniform8(s, sourceRowBytes, 0, 0xFF); },
        [&](std::uint8_t* d, const std::uint8_t* s) {
            // Bytes can be copied as they are only if nothing is skipped or inverted. The loop
            // covers the other cases: at hsub 2, pixel 3 reads s[6].
            if (hsub == 1 && !invert) {
                std::memcpy(d, s, pixels);
            } else {
                for (std::uint64_t k = 0; k < pixels; ++k) {
                    std::uint8_t v = s[k * hsub];
                    d[k] = invert ? static_cast<std::uint8_t>(255 - v) : v;
                }
            }
        });
}

namespace {

// Clears bits [offset, offset + width) of a 1-bit row.
void clearBlackRow(std::uint8_t* row, std::uint64_t offset, std::uint64_t width) {
    // The range is handed over as a start byte, a distance in bytes and two bit positions. Offset
    // 3 and width 10 end at bit 13, which gives byte 0, distance 1, start bit 3 and end bit 5.
    std::uint64_t end = offset + width;
    if (width) ARasterBandFillBits(row + offset / 8, end / 8 - offset / 8, 0, offset % 8, end % 8, 0, 1);
}

}  // namespace

// Splits the fourth source byte into black bits and colour corrections: 255 changes nothing, 0
// sets the black bit, and values between darken the colour pixel. It writes into the colour view,
// so the colour extraction has to run before it; run later, that would overwrite the corrected
// pixels.
std::uint64_t AK1FromRGBW32ExtractionAlgorithm::extract(const __ARasterBand* source, ARasterBandPair& views,
                                                        const ARasterInfoPair& infos) {
    __ARasterBand& black = views[kARasterBlackPlane];
    __ARasterBand& color = views[kARasterColorPlane];
    if (!fitsLayout(source, 32) || !black.data || black.bitsPerPixel != 1) return 0;
    // An empty colour view is allowed and means black bits only; a colour view that is present
    // must have 24 or 32 bits per pixel and start on a byte.
    const bool withColor = !ARasterBandIsEmpty(&color);
    if (withColor && color.bitsPerPixel != 24 && color.bitsPerPixel != 32) return 0;
    if (withColor && color.bitOffset != 0) return 0;

    // Rows and pixels are counted from the colour view when there is one (the colour
    // correction needs it), else from the black view alone: a black-only destination
    // still gets its black bits.
    const ARasterInfo& info = infos[withColor ? kARasterColorPlane : kARasterBlackPlane];
    std::uint32_t hsub = level(info.horizontalSubsamplingLevel()), vsub = level(info.verticalSubsamplingLevel());
    std::uint64_t rows = withColor ? std::min(color.height, black.height) : black.height;
    std::uint64_t viewWidth = withColor ? std::min(color.width, black.width) : black.width;
    std::uint64_t pixels = reachable(source->width, hsub, viewWidth);
    std::uint64_t colorBytes = withColor ? color.bitsPerPixel / 8 : 0;
    // In 4-byte pixels the filler comes first, so the colour starts at byte 1.
    std::uint64_t colorStart = colorBytes == 4 ? 1 : 0;
    // Source bytes per destination pixel. Stepping this way works for any horizontal level, so
    // there is no limit of 2 as in the colour algorithms.
    std::uint64_t step = static_cast<std::uint64_t>(hsub) * 4;

    for (std::uint64_t i = 0; i < black.height; ++i) {
        std::uint8_t* k = ARasterBandGetRow(&black, i);
        // Cleared for every black row, even those without a source row, because the loop below
        // only ever sets bits.
        clearBlackRow(k, black.bitOffset, black.width);
        std::uint64_t sy = i * vsub;
        if (i >= rows || sy >= source->height) {
            if (black.rowMap) black.rowMap[i] = 255;
            continue;
        }
        const std::uint8_t* s = ARasterBandGetRow(source, sy);
        if (black.rowMap) {
            // Only the fourth byte is compared. If it is 255 in the whole row there is neither a
            // black bit to set nor a colour to correct, so the row can be skipped even when it is
            // full of colour.
            if (RasterRowIsUniform32(s, source->width, 0xFF000000u, 0xFF000000u)) {
                black.rowMap[i] = 255;
                continue;
            }
            black.rowMap[i] = 0;
        }
        std::uint8_t* c = withColor ? ARasterBandGetRow(&color, i) + colorStart : nullptr;
        bool hadColor = false;
        // Counts bits from the start of the row, so a view that begins inside a byte needs no
        // special case.
        std::uint64_t bit = black.bitOffset;
        for (std::uint64_t x = 0; x < pixels; ++x, s += step, ++bit) {
            std::uint8_t w = s[3];
            if (w == 255) {
                // paper: both planes as they are
            } else if (w == 0) {
                // The leftmost pixel is the highest bit: bit 10 lies in byte 1 under mask 0x20.
                k[bit >> 3] = static_cast<std::uint8_t>(k[bit >> 3] | (0x80u >> (bit & 7)));
            } else if (c) {
                // The missing part of the fourth byte is taken off each component, down to 0 at
                // the lowest. With w = 155, a is 100, so 180 becomes 80 and 60 becomes 0. The
                // source bytes are used, not those already in the colour view.
                int a = 255 - w;
                std::uint8_t* p = c + x * colorBytes;
                p[0] = static_cast<std::uint8_t>(std::max(s[0] - a, 0));
                p[1] = static_cast<std::uint8_t>(std::max(s[1] - a, 0));
                p[2] = static_cast<std::uint8_t>(std::max(s[2] - a, 0));
                hadColor = true;
            }
        }
        // The colour extraction ignores the fourth byte and may have flagged this row white. After
        // a correction that no longer holds: a white pixel with w = 200 is now 200, 200, 200.
        if (hadColor && color.rowMap) color.rowMap[i] = 0;
    }
    return source->height;
}

// Sets no black at all: it clears the black bits of each row and uses the source only for its
// height, so a null source is accepted and gives 0.
std::uint64_t AK1FromRGB24ExtractionAlgorithm::extract(const __ARasterBand* source, ARasterBandPair& views,
                                                       const ARasterInfoPair&) {
    __ARasterBand& black = views[kARasterBlackPlane];
    if (!black.data || black.bitsPerPixel != 1) return 0;
    for (std::uint64_t i = 0; i < black.height; ++i) clearBlackRow(ARasterBandGetRow(&black, i), black.bitOffset, black.width);
    return source ? source->height : 0;
}
