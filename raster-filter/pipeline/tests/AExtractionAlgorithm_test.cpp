// Extraction algorithms: the registry, the edge vectors, optimised rows against a plain
// reference on random bands in exact-size buffers, refused short rows; row helpers.
#include "raster-filter/pipeline/AExtractionAlgorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "raster-filter/pipeline/AExtractionAlgorithmFactory.h"
#include "raster-filter/pipeline/ARasterFormatFactory.h"
#include "raster-filter/pipeline/ASharedObject.h"
#include "raster-filter/pipeline/RasterRow.h"

namespace {

// Checks the extraction algorithms against a slow model that works pixel by pixel. The kSpecs
// table drives both the random comparison and the short-row refusal, and `reference` works out
// what planes and row maps must hold. Both sides start from the same random bytes, so bytes that
// must stay untouched are compared as well. Another group sends hand-written rows through the
// registered formats, with `run` building the bands for most of them. The closing test holds the
// row helpers to plain loops.
TEST(AExtractionAlgorithmFactory, HasTheTwentyTwoEntriesAndNoOthers) {
    const AExtractionAlgorithmFactory& f = AExtractionAlgorithmFactory::sharedFactory();
    struct Entry {
        std::uint32_t plane;
        const char* source;
        std::vector<const char*> destinations;
    } entries[] = {
        {1, "RGB24", {"XRGB32", "XRGB32_K1", "RGB24", "RGB24_K1", "RGB24_K8", "RGB24_alt_K8"}},
        {1, "XRGB32_K1", {"XRGB32", "XRGB32_K1", "RGB24", "RGB24_K1", "RGB24_K8", "RGB24_alt_K8"}},
        {1, "RGB48", {"RGB48"}},
        {0, "XRGB32_K1", {"K1", "RGB24_K1", "XRGB32_K1"}},
        {0, "K8", {"K8", "RGB24_K8", "RGB24_alt_K8"}},
        {0, "RGB24", {"K8", "RGB24_K8", "RGB24_alt_K8"}},
    };
    // Ten names as source and as destination on two planes give 200 combinations, so the loops
    // prove that unlisted pairs are absent as well as that listed ones exist.
    const char* all[] = {"RGB24", "XRGB32", "RGB48", "XRGB32_K1", "K8", "K2", "K1", "RGB24_alt_K8", "RGB24_K1", "RGB24_K8"};
    int count = 0;
    for (std::uint32_t plane : {0u, 1u}) {
        for (const char* s : all) {
            for (const char* d : all) {
                bool want = false;
                for (const Entry& e : entries) {
                    if (e.plane == plane && std::string(e.source) == s) {
                        for (const char* x : e.destinations) want = want || std::string(x) == d;
                    }
                }
                EXPECT_EQ(f.hasAlgorithm(plane, s, d), want) << plane << " " << s << " -> " << d;
                count += want;
                // A successful lookup hands over a reference that has to be released, even when
                // the pair was not wanted and the expectation fails.
                if (IExtractionAlgorithm* a = f.algorithmForNames(plane, s, d)) {
                    EXPECT_TRUE(want);
                    a->release();
                }
            }
        }
    }
    // The table holds 6 + 6 + 1 + 3 + 3 + 3 = 22 pairs. The total also guards the test itself: an
    // entry whose name is missing from `all` would never be visited, and the count would fall
    // short.
    EXPECT_EQ(count, 22);
    // Registration is first-wins: an entry cannot be replaced.
    EXPECT_FALSE(AExtractionAlgorithmFactory::sharedFactory().registerAlgorithm(
        1, "RGB24", "RGB24", [] { return ASharedObjectCreate<AExtractionAlgorithm, IExtractionAlgorithm>(); }));
}

// ---- A plain reference of every algorithm, pixel by pixel. ----

enum class Kind { RGB24fromRGB24, RGB24fromRGBW32, RGB32fromRGB24, RGB32fromRGBW32, RGB48, K8fromRGB24, K8fromRGB24Alt, K8fromW8, K8fromW8Alt, K1fromRGBW32 };

// One algorithm under test. The byte sizes set the strides used by the reference and the buffer
// sizes, `black` picks which plane and map are filled, and `make` returns a new object that the
// caller releases.
struct Spec {
    Kind kind;
    const char* name;
    int srcBytes, dstBytes;  // per pixel; dstBytes 0 for 1-bit
    bool black;
    // Above this level the reference expects a white row instead of pixels. The two entries for K8
    // from RGB24 carry 3 because the reference resets their level to 1.
    int maxHsub;  // levels the algorithm converts
    std::function<IExtractionAlgorithm*()> make;
};

// Tells whether a source row is blank for the plane being extracted. It scans the full source
// width before any subsampling, so a mark in a column that subsampling skips still makes the row
// data. Colour from RGBW32 ignores the fourth byte, so a row of 255, 255, 255, 0 is white for
// colour yet not for K1.
bool rowWhite(const Spec& s, const std::uint8_t* src, std::uint64_t width) {
    switch (s.kind) {
        case Kind::RGB24fromRGBW32:
        case Kind::RGB32fromRGBW32:
            for (std::uint64_t x = 0; x < width; ++x) {
                if (src[4 * x] != 255 || src[4 * x + 1] != 255 || src[4 * x + 2] != 255) return false;
            }
            return true;
        case Kind::K8fromW8:
        case Kind::K8fromW8Alt:
            for (std::uint64_t x = 0; x < width; ++x) {
                if (src[x] != 0) return false;
            }
            return true;
        case Kind::K1fromRGBW32:
            for (std::uint64_t x = 0; x < width; ++x) {
                // Anything but 255 makes the row data, although only 0 sets a bit. A row whose
                // fourth bytes are all 128 is therefore flagged 0 and still has no black pixel.
                if (src[4 * x + 3] != 255) return false;
            }
            return true;
        default:
            for (std::uint64_t x = 0; x < width * s.srcBytes; ++x) {
                if (src[x] != 255) return false;
            }
            return true;
    }
}

// Gives the destination byte for blank, which depends on the direction of the conversion. K8 from
// RGB24 inverts, so paper 255 becomes 0; its alternative copies and keeps 255. K8 from W8 copies
// its blank 0, and the alternative inverts that to 255.
std::uint8_t whiteOf(const Spec& s) {
    switch (s.kind) {
        case Kind::K8fromRGB24:
        case Kind::K8fromW8:
        case Kind::K1fromRGBW32: return 0;
        default: return 255;
    }
}

// Writes `pixels` pixels, taking source pixel k * hsub for destination pixel k, and then fills the
// rest of the view row with white. A byte that a case does not assign keeps its initial random
// value, which the algorithm must then keep too.
void referenceRow(const Spec& s, std::uint8_t* d, const std::uint8_t* src, std::uint64_t pixels, std::uint64_t viewWidth,
                  int hsub) {
    std::uint64_t rowBytes = viewWidth * s.dstBytes;
    for (std::uint64_t k = 0; k < pixels; ++k) {
        const std::uint8_t* p = src + k * hsub * s.srcBytes;
        std::uint8_t* q = d + k * s.dstBytes;
        switch (s.kind) {
            case Kind::RGB24fromRGB24:
            case Kind::RGB24fromRGBW32: q[0] = p[0], q[1] = p[1], q[2] = p[2]; break;
            case Kind::RGB32fromRGB24:
                q[1] = p[0], q[2] = p[1], q[3] = p[2];
                // The leading byte carries no colour, but its value is pinned to what the fast
                // path leaves there. At level 2 it is 0 for every pixel except the last, which
                // keeps its old byte. At level 1 only whole groups of 16 pixels write it: with 18
                // pixels, pixels 16 and 17 keep theirs, pixel 4 gets 0, and pixel 5 gets src[14],
                // the last byte of pixel 4.
                if (hsub == 2) {
                    if (k + 1 < pixels) q[0] = 0;
                } else if (k < pixels - pixels % 16) {
                    q[0] = k % 4 == 0 ? 0 : src[3 * k - 1];
                }
                break;
            case Kind::RGB32fromRGBW32:
                q[1] = p[0], q[2] = p[1], q[3] = p[2];
                // At level 1 the leading byte is the fourth byte of the pixel before, so pixel 3
                // gets src[11], and pixel 0, which has none before it, keeps its old value.
                if (hsub == 2) {
                    q[0] = 0;
                } else if (k > 0) {
                    q[0] = src[4 * k - 1];
                }
                break;
            case Kind::RGB48: std::copy(p, p + 6, q); break;
            case Kind::K8fromRGB24: q[0] = static_cast<std::uint8_t>(255 - p[0]); break;
            case Kind::K8fromRGB24Alt: q[0] = p[0]; break;
            case Kind::K8fromW8: q[0] = p[0]; break;
            case Kind::K8fromW8Alt: q[0] = static_cast<std::uint8_t>(255 - p[0]); break;
            // Nothing to do here, because `reference` handles the 1-bit rows itself and returns
            // before it would call this function.
            case Kind::K1fromRGBW32: break;
        }
    }
    // Pads a view that is wider than the subsampled source: 5 pixels in a view of 7 at 3 bytes
    // each make bytes 15 to 20 white.
    std::fill(d + pixels * s.dstBytes, d + rowBytes, whiteOf(s));
}

// Both planes with one map byte per row. A spec uses one plane and its map; the other two vectors
// stay empty on both sides and compare equal.
struct Planes {
    std::vector<std::uint8_t> black, color, blackMap, colorMap;
};

// Extracts with the reference: what the optimised algorithm must produce from `initial`.
void reference(const Spec& s, const __ARasterBand& src, const __ARasterBand& view, int hsub, int vsub, Planes& out,
               bool withMap) {
    // With level 2 and a view of 5 pixels over a source of 10, these kinds take source pixels 0 to
    // 4, not 0, 2, 4, 6 and 8.
    if (s.kind == Kind::K8fromRGB24 || s.kind == Kind::K8fromRGB24Alt) hsub = vsub = 1;  // never subsampled
    if (s.kind == Kind::K1fromRGBW32) {
        // Black-only destination ("K1"): bits where s3 = 0.
        std::uint64_t pixels = std::min<std::uint64_t>(view.width, (src.width + hsub - 1) / hsub);
        for (std::uint64_t i = 0; i < view.height; ++i) {
            std::uint8_t* k = out.black.data() + i * view.bytesPerRow;
            // Clears bit by bit so that the bits behind the last pixel survive. A width of 10
            // clears byte 0 and the top two bits of byte 1. Clearing comes before the height and
            // white checks, so rows that leave the loop early are blank too.
            for (std::uint64_t b = 0; b < view.width; ++b) k[b / 8] &= static_cast<std::uint8_t>(~(0x80 >> (b % 8)));
            std::uint64_t sy = i * vsub;
            if (sy >= src.height) {
                if (withMap) out.blackMap[i] = 255;
                continue;
            }
            const std::uint8_t* r = src.data + sy * src.bytesPerRow;
            if (withMap) {
                bool white = rowWhite(s, r, src.width);
                out.blackMap[i] = white ? 255 : 0;
                if (white) continue;
            }
            for (std::uint64_t x = 0; x < pixels; ++x) {
                if (r[4 * x * hsub + 3] == 0) k[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        return;
    }
    std::vector<std::uint8_t>& plane = s.black ? out.black : out.color;
    std::vector<std::uint8_t>& map = s.black ? out.blackMap : out.colorMap;
    // Rounds up, since a last partial group still yields its first pixel: 7 source pixels at level
    // 2 give 4, taken from columns 0, 2, 4 and 6. A narrower view cuts the count.
    std::uint64_t pixels = std::min<std::uint64_t>(view.width, (src.width + hsub - 1) / hsub);
    for (std::uint64_t i = 0; i < view.height; ++i) {
        std::uint8_t* d = plane.data() + i * view.bytesPerRow;
        std::uint64_t sy = i * vsub;
        std::uint64_t rowBytes = view.width * s.dstBytes;
        // View rows past the end of the source are blank. With 4 source rows at vertical level 2,
        // a third view row would read row 4, so it is filled with white and flagged 255.
        if (sy >= src.height) {
            std::fill(d, d + rowBytes, whiteOf(s));
            if (withMap) map[i] = 255;
            continue;
        }
        const std::uint8_t* r = src.data + sy * src.bytesPerRow;
        // Without a map there is no white shortcut, and a blank row goes through the normal
        // conversion. That matters for bytes the conversion leaves alone, such as the leading byte
        // of RGB32, which the white fill would overwrite.
        if (withMap) {
            bool white = rowWhite(s, r, src.width);
            map[i] = white ? 255 : 0;
            if (white) {
                std::fill(d, d + rowBytes, whiteOf(s));
                continue;
            }
        }
        // Comes after the map is set, so a row with data at an unsupported level is flagged 0 even
        // though its output is white.
        if (hsub > s.maxHsub) {
            std::fill(d, d + rowBytes, whiteOf(s));
            continue;
        }
        referenceRow(s, d, r, pixels, view.width, hsub);
    }
}

// Fixes the class and its constructor flags at compile time, so that differently built algorithms
// fit the one function type in Spec. Each call makes a fresh object.
template <class T, bool... Args>
std::function<IExtractionAlgorithm*()> maker() {
    return [] { return ASharedObjectCreate<T, IExtractionAlgorithm>(Args...); };
}

// For both K8 classes the flag `true` goes with inversion, 255 - p. That makes the alternative
// form `false` for the RGB24 source but `true` for the W8 source.
const Spec kSpecs[] = {
    {Kind::RGB24fromRGB24, "RGB24 from RGB24", 3, 3, false, 2, maker<ARGB24FromRGB24ExtractionAlgorithm>()},
    {Kind::RGB24fromRGBW32, "RGB24 from RGBW32", 4, 3, false, 2, maker<ARGB24FromRGBW32ExtractionAlgorithm>()},
    {Kind::RGB32fromRGB24, "RGB32 from RGB24", 3, 4, false, 2, maker<ARGB32FromRGB24ExtractionAlgorithm>()},
    {Kind::RGB32fromRGBW32, "RGB32 from RGBW32", 4, 4, false, 2, maker<ARGB32FromRGBW32ExtractionAlgorithm>()},
    {Kind::RGB48, "RGB48", 6, 6, false, 1, maker<ARGB48FromRGB48ExtractionAlgorithm>()},
    {Kind::K8fromRGB24, "K8 from RGB24", 3, 1, true, 3, maker<AK8FromRGB24ExtractionAlgorithm, true>()},
    {Kind::K8fromRGB24Alt, "alt K8 from RGB24", 3, 1, true, 3, maker<AK8FromRGB24ExtractionAlgorithm, false>()},
    {Kind::K8fromW8, "K8 from W8", 1, 1, true, 2, maker<AK8FromW8ExtractionAlgorithm, false>()},
    {Kind::K8fromW8Alt, "alt K8 from W8", 1, 1, true, 2, maker<AK8FromW8ExtractionAlgorithm, true>()},
    {Kind::K1fromRGBW32, "K1 from RGBW32", 4, 0, true, 2, maker<AK1FromRGBW32ExtractionAlgorithm>()},
};

// Random source rows: mostly noise, some white, some near white, some with paper/black W.
void fillRow(std::mt19937& rng, const Spec& s, std::uint8_t* row, std::uint64_t width) {
    std::uint64_t n = width * s.srcBytes;
    // Of six modes, 0 gives a blank row, 1 a nearly blank one, 2 restricts the fourth byte of
    // 4-byte pixels to 0 or 255, and the rest are plain noise. Pure noise would almost never
    // produce a white row or a fully black pixel.
    int mode = static_cast<int>(rng() % 6);
    std::uint8_t white = (s.kind == Kind::K8fromW8 || s.kind == Kind::K8fromW8Alt) ? 0 : 255;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint8_t v = static_cast<std::uint8_t>(rng());
        if (mode == 0) v = white;
        // Flips only the lowest bit, 255 to 254 or 0 to 1, in about one byte out of 97. This is
        // the smallest departure from white, so a white test that skips a byte or allows a
        // tolerance shows up.
        if (mode == 1) v = (rng() % 97 == 0) ? static_cast<std::uint8_t>(white ^ 1) : white;
        if (mode == 2 && s.srcBytes == 4 && i % 4 == 3) v = (rng() & 1) ? 0 : 255;
        row[i] = v;
    }
}

// Runs each algorithm on random bands until 10000 source rows have passed. The seed is fixed, so a
// failure repeats with the same data, and the buffers have no slack, so a memory checker can
// notice an access beyond a row or band.
TEST(AExtractionAlgorithm, OptimisedEqualsReferenceOnRandomRowsInExactBuffers) {
    std::mt19937 rng(20261219);
    for (const Spec& s : kSpecs) {
        SCOPED_TRACE(s.name);
        std::uint64_t rows = 0;
        int bands = 0;
        while (rows < 10000) {
            // Level 3 needs both random terms and comes up about once in 16 bands. It is above the
            // limit of most specs and exercises their white output.
            const int hsub = 1 + static_cast<int>(rng() % 2 + (rng() % 8 == 0));  // 1, 2, sometimes 3
            const int vsub = 1 + static_cast<int>(rng() % 2);
            const bool withMap = rng() % 3 != 0;
            const std::uint64_t srcWidth = 1 + rng() % 70;
            const std::uint64_t srcHeight = 1 + rng() % 40;
            std::uint64_t viewWidth = (srcWidth + hsub - 1) / hsub;
            if (rng() % 4 == 0) viewWidth += rng() % 5;              // source narrower than the view
            // Subtracts at most viewWidth - 1, so the view keeps at least one column.
            if (rng() % 4 == 0 && viewWidth > 1) viewWidth -= rng() % viewWidth;  // or wider
            // Can be 0, as with one source row at vertical level 2, where 1 / 2 rounds down and no
            // extra row is added.
            const std::uint64_t viewHeight = srcHeight / vsub + (rng() % 5 == 0 ? 1 : 0);

            std::vector<std::uint8_t> src(srcWidth * s.srcBytes * srcHeight);  // exact size
            for (std::uint64_t y = 0; y < srcHeight; ++y) fillRow(rng, s, src.data() + y * srcWidth * s.srcBytes, srcWidth);
            __ARasterBand source;
            ARasterBandInit(&source, srcWidth, srcHeight, s.srcBytes == 1 ? 1 : (s.srcBytes == 4 ? 4 : 3),
                            s.srcBytes == 6 ? 16 : 8, srcWidth * s.srcBytes);
            source.data = src.data();

            const std::uint64_t dstRow = s.dstBytes ? viewWidth * s.dstBytes : (viewWidth + 7) / 8;
            Planes mine, ref;
            std::vector<std::uint8_t> initial(dstRow * viewHeight);
            for (auto& b : initial) b = static_cast<std::uint8_t>(rng());
            // 0x11 is neither of the two flags, 0 and 255, so an entry that was not written stands
            // out. Without a map both sides must still hold it.
            std::vector<std::uint8_t> initialMap(viewHeight, 0x11);
            (s.black ? mine.black : mine.color) = initial;
            (s.black ? ref.black : ref.color) = initial;
            (s.black ? mine.blackMap : mine.colorMap) = initialMap;
            (s.black ? ref.blackMap : ref.colorMap) = initialMap;

            ARasterBandPair views;
            ARasterBandInitEmpty(&views[0]);
            ARasterBandInitEmpty(&views[1]);
            // Only the plane of this spec gets a real band; the other stays empty, so the
            // algorithm has to work with a single destination.
            __ARasterBand& view = views[s.black ? kARasterBlackPlane : kARasterColorPlane];
            if (s.dstBytes) {
                ARasterBandInit(&view, viewWidth, viewHeight, s.dstBytes == 1 ? 1 : (s.dstBytes == 4 ? 4 : 3),
                                s.dstBytes == 6 ? 16 : 8, dstRow);
            } else {
                ARasterBandInit(&view, viewWidth, viewHeight, 1, 1, dstRow);
            }
            view.data = (s.black ? mine.black : mine.color).data();
            // A null map switches off row flags and, with them, the white shortcut in the
            // reference.
            view.rowMap = withMap ? (s.black ? mine.blackMap : mine.colorMap).data() : nullptr;
            ARasterInfoPair infos;
            for (ARasterInfo& i : infos) {
                i.setHorizontalSubsamplingLevel(hsub);
                i.setVerticalSubsamplingLevel(vsub);
            }

            IExtractionAlgorithm* algorithm = s.make();
            std::uint64_t result = algorithm->extract(&source, views, infos);
            // The result counts source rows, not view rows: 40 source rows at vertical level 2
            // still report 40. A view of height 0 has no bytes, and its result is left unchecked.
            if (!initial.empty()) {
                EXPECT_EQ(result, srcHeight);
            }
            algorithm->release();
            // Takes only the dimensions and row size from the view and writes into `ref`, so
            // running it after the extraction does not mix the two results.
            reference(s, source, view, hsub, vsub, ref, withMap);

            ASSERT_EQ(mine.black, ref.black) << "band " << bands << " hsub " << hsub << " vsub " << vsub << " width " << srcWidth
                                             << " view " << viewWidth;
            ASSERT_EQ(mine.color, ref.color) << "band " << bands << " hsub " << hsub << " vsub " << vsub << " width "
                                             << srcWidth << " view " << viewWidth;
            ASSERT_EQ(mine.blackMap, ref.blackMap) << "band " << bands;
            ASSERT_EQ(mine.colorMap, ref.colorMap) << "band " << bands;
            rows += srcHeight;
            ++bands;
        }
    }
}

// The band header claims one byte less per row than 10 pixels need, 29 instead of 30 for RGB24,
// while the buffer itself has full length. The refusal must therefore come from the header check:
// the result is 0, and neither pixels nor map may be touched.
TEST(AExtractionAlgorithm, RefusesRowsShorterThanTheirWidth) {
    for (const Spec& s : kSpecs) {
        SCOPED_TRACE(s.name);
        std::vector<std::uint8_t> src(10 * s.srcBytes * 2, 0);
        __ARasterBand source;
        ARasterBandInit(&source, 10, 2, s.srcBytes == 1 ? 1 : (s.srcBytes == 4 ? 4 : 3), s.srcBytes == 6 ? 16 : 8,
                        10 * s.srcBytes - 1);  // one byte short
        source.data = src.data();
        std::vector<std::uint8_t> dst(64, 0x5A), map(2, 0x11);
        ARasterBandPair views;
        ARasterBandInitEmpty(&views[0]);
        ARasterBandInitEmpty(&views[1]);
        __ARasterBand& view = views[s.black ? 0 : 1];
        ARasterBandInit(&view, 10, 2, s.dstBytes == 4 ? 4 : (s.dstBytes == 1 || !s.dstBytes ? 1 : 3),
                        s.dstBytes ? (s.dstBytes == 6 ? 16 : 8) : 1, 0);
        view.data = dst.data();
        view.rowMap = map.data();
        ARasterInfoPair infos;
        IExtractionAlgorithm* algorithm = s.make();
        EXPECT_EQ(algorithm->extract(&source, views, infos), 0u);
        algorithm->release();
        EXPECT_EQ(dst, std::vector<std::uint8_t>(64, 0x5A));
        EXPECT_EQ(map, std::vector<std::uint8_t>(2, 0x11));
    }
}

// ---- Vectors. ----

struct OneRow {
    std::vector<std::uint8_t> color, black, colorMap, blackMap;
};

// Runs the registered colour then black extraction of destination for one source row.
OneRow run(const char* sourceName, const char* destinationName, std::vector<std::uint8_t> src, std::uint64_t width,
           int hsub = 1) {
    ARasterFormatOwner source(ARasterFormatFactory::sharedFactory().formatWithName(sourceName));
    ARasterFormatOwner destination(ARasterFormatFactory::sharedFactory().formatWithName(destinationName));
    __ARasterBand band;
    // A source format without colour is fed as one 8-bit component per pixel.
    std::uint64_t components = source->hasColor() ? source->componentsPerPixel() : 1;
    std::uint64_t bits = source->hasColor() ? source->bitsPerComponent() : 8;
    ARasterBandInit(&band, width, 1, components, bits, 0);
    band.data = src.data();
    std::uint64_t outWidth = (width + hsub - 1) / hsub;
    OneRow r;
    ARasterBandPair views;
    ARasterBandInitEmpty(&views[0]);
    ARasterBandInitEmpty(&views[1]);
    if (destination->hasColor()) {
        std::uint64_t c = destination->componentsPerPixel();
        r.color.assign(outWidth * c, 0xEE);
        r.colorMap.assign(1, 0x11);
        ARasterBandInit(&views[1], outWidth, 1, c, destination->bitsPerComponent(), 0);
        views[1].data = r.color.data();
        views[1].rowMap = r.colorMap.data();
    }
    if (destination->hasBlack()) {
        ARasterBandInit(&views[0], outWidth, 1, 1, destination->blackBitsPerPixel(), 0);
        // The band was set up with a row size of 0 and the size is read back here, so the band
        // must be initialised before the buffer is allocated. The filler 0xEE makes kept bits
        // visible.
        r.black.assign(views[0].bytesPerRow, 0xEE);
        r.blackMap.assign(1, 0x11);
        views[0].data = r.black.data();
        views[0].rowMap = r.blackMap.data();
    }
    ARasterBandPair bands = views;
    ARasterInfoPair infos;
    for (ARasterInfo& i : infos) {
        i.setHorizontalSubsamplingLevel(hsub);
        i.setVerticalSubsamplingLevel(1);
    }
    // Goes through the destination format rather than a single algorithm, so the choice of
    // algorithm by name and any correction between the planes are covered too.
    destination->extract(source.get(), &band, views, bands, infos);
    return r;
}

TEST(AExtractionAlgorithm, WhiteRowFlaggedWhiteAndOneDarkerByteMakesData) {
    OneRow white = run("RGB24", "RGB24", std::vector<std::uint8_t>(12, 255), 4);
    EXPECT_EQ(white.color, std::vector<std::uint8_t>(12, 255));
    EXPECT_EQ(white.colorMap[0], 255);
    std::vector<std::uint8_t> row(12, 255);
    // Byte 7 is the middle component of the third pixel (2 * 3 + 1). One step below 255 is enough
    // to turn the flag from 255 to 0.
    row[7] = 254;
    OneRow data = run("RGB24", "RGB24", row, 4);
    EXPECT_EQ(data.color, row);
    EXPECT_EQ(data.colorMap[0], 0);
}

TEST(AExtractionAlgorithm, BlackBitsAndColourCorrectionFromRGBW32) {
    // [10, 200, 30, 128]: colour minus 127, no black; [.., 0]: black; [.., 255]: paper.
    OneRow r = run("XRGB32_K1", "RGB24_K1", {10, 200, 30, 128, 1, 2, 3, 0, 4, 5, 6, 255}, 3);
    // In the first pixel 200 - 127 = 73, while 10 and 30 would go below zero and stop at 0. The
    // pixels with fourth byte 0 or 255 keep their colour. The random test, which calls the
    // algorithm directly, expects plain copies instead.
    EXPECT_EQ(r.color, (std::vector<std::uint8_t>{0, 73, 0, 1, 2, 3, 4, 5, 6}));
    // The buffer began as 0xEE, binary 11101110. The three pixels write 010 on top and the lower
    // five bits 01110 stay, giving 01001110.
    EXPECT_EQ(r.black, (std::vector<std::uint8_t>{0x4E}));  // bits behind the row kept
    EXPECT_EQ(r.blackMap[0], 0);
    EXPECT_EQ(r.colorMap[0], 0);
}

TEST(AExtractionAlgorithm, TenPixelBlackRowKeepsTheBitsBehindItsPixels) {
    std::vector<std::uint8_t> src;
    for (int x = 0; x < 10; ++x) {
        std::uint8_t w = (x % 3 == 0) ? 0 : 255;  // black at 0, 3, 6, 9
        src.insert(src.end(), {255, 255, 255, w});
    }
    ARasterFormatOwner source(ARasterFormatFactory::sharedFactory().formatWithName("XRGB32_K1"));
    ARasterFormatOwner destination(ARasterFormatFactory::sharedFactory().formatWithName("K1"));
    __ARasterBand band;
    ARasterBandInit(&band, 10, 1, 4, 8, 0);
    band.data = src.data();
    // The first byte starts with every bit set and the second with its two pixel bits clear, so
    // the test sees bits being cleared as well as set.
    std::uint8_t black[2] = {0xFF, 0x3F};  // the last six bits are not the row's
    ARasterBandPair views;
    ARasterBandInitEmpty(&views[1]);
    ARasterBandInit(&views[0], 10, 1, 1, 1, 2);
    views[0].data = black;
    ARasterBandPair bands = views;
    ARasterInfoPair infos;
    // A black-only destination still gets its black pass.
    destination->extract(source.get(), &band, views, bands, infos);
    EXPECT_EQ(black[0], 0x92);  // bits 0, 3, 6
    EXPECT_EQ(black[1], 0x3F | 0x40);  // bit 9 set, bit 8 clear, tail kept
}

TEST(AExtractionAlgorithm, BlackFromRGB24IsInkWhereWhiteIsZero) {
    OneRow k8 = run("RGB24", "K8", {0, 9, 9, 255, 1, 1, 200, 0, 0}, 3);
    // Only the first component of each pixel counts: 255 - 0 = 255, 255 - 255 = 0 and 255 - 200 =
    // 55. The 9s and 1s have no effect.
    EXPECT_EQ(k8.black, (std::vector<std::uint8_t>{255, 0, 55}));
    OneRow rgbk8 = run("RGB24", "RGB24_K8", std::vector<std::uint8_t>(9, 255), 3);
    EXPECT_EQ(rgbk8.black, std::vector<std::uint8_t>(3, 0));
    EXPECT_EQ(rgbk8.blackMap[0], 255);
}

TEST(AExtractionAlgorithm, HorizontalSubsamplingTwoTakesEverySecondPixel) {
    std::vector<std::uint8_t> src;
    for (int x = 0; x < 6; ++x) src.insert(src.end(), {std::uint8_t(x), std::uint8_t(10 + x), std::uint8_t(20 + x)});
    OneRow r = run("RGB24", "RGB24", src, 6, 2);
    // Six pixels at level 2 give (6 + 1) / 2 = 3 outputs, taken whole from pixels 0, 2 and 4 with
    // no averaging.
    EXPECT_EQ(r.color, (std::vector<std::uint8_t>{0, 10, 20, 2, 12, 22, 4, 14, 24}));
}

// ---- Row helpers against plain loops. ----

TEST(RasterRow, HelpersEqualPlainLoopsAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    // Lengths 0 to 69 cover empty rows, several whole groups of 16 pixels and every remainder. The
    // shifts 0 to 3 move the source start so that unaligned reads are tested.
    for (std::size_t pixels = 0; pixels < 70; ++pixels) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            std::vector<std::uint8_t> src24(shift + pixels * 3), src32(shift + pixels * 4);
            for (auto& b : src24) b = static_cast<std::uint8_t>(rng());
            for (auto& b : src32) b = static_cast<std::uint8_t>(rng());
            const std::uint8_t* s24 = src24.data() + shift;
            const std::uint8_t* s32 = src32.data() + shift;

            std::vector<std::uint8_t> pack(pixels * 3), want(pixels * 3);
            RasterRowPack32To24(pack.data(), s32, pixels);
            for (std::size_t k = 0; k < pixels; ++k) std::copy(s32 + 4 * k, s32 + 4 * k + 3, want.begin() + 3 * k);
            ASSERT_EQ(pack, want) << pixels;
            RasterRowPackDropFirst32To24(pack.data(), s32, pixels);
            for (std::size_t k = 0; k < pixels; ++k) std::copy(s32 + 4 * k + 1, s32 + 4 * k + 4, want.begin() + 3 * k);
            ASSERT_EQ(pack, want) << pixels;

            // The filler 0xC3 shows which leading bytes are left alone: those of the pixels after
            // the last whole group of 16.
            std::vector<std::uint8_t> expand(pixels * 4, 0xC3), wantExpand(pixels * 4, 0xC3);
            RasterRowExpand24To32(expand.data(), s24, pixels);
            for (std::size_t k = 0; k < pixels; ++k) {
                std::copy(s24 + 3 * k, s24 + 3 * k + 3, wantExpand.begin() + 4 * k + 1);
                if (k < pixels - pixels % 16) wantExpand[4 * k] = k % 4 == 0 ? 0 : s24[3 * k - 1];
            }
            ASSERT_EQ(expand, wantExpand) << pixels;

            // Uniform tests: a uniform row, then one differing byte at every position.
            std::vector<std::uint8_t> u(shift + pixels * 4, 0xAB);
            const std::uint8_t* up = u.data() + shift;
            EXPECT_TRUE(RasterRowIsUniform8(up, pixels * 4, 0xAB, 0xFF));
            EXPECT_TRUE(RasterRowIsUniform32(up, pixels, 0xABABABAB, 0xFFFFFFFF));
            for (std::size_t i = 0; i < pixels * 4; ++i) {
                u[shift + i] = 0xAA;
                EXPECT_FALSE(RasterRowIsUniform8(up, pixels * 4, 0xAB, 0xFF));
                // 0xAA and 0xAB differ only in the lowest bit, which the mask 0xFE hides, so the
                // row still counts as uniform.
                EXPECT_TRUE(RasterRowIsUniform8(up, pixels * 4, 0xAB, 0xFE));
                // The mask drops the top byte of each 32-bit value, which is the fourth in memory
                // on a little-endian machine. A change is therefore overlooked only at positions
                // 3, 7, 11 and so on.
                EXPECT_EQ(RasterRowIsUniform32(up, pixels, 0x00ABABAB, 0x00FFFFFF), i % 4 == 3);
                u[shift + i] = 0xAB;
            }
        }
    }
    // An empty row is uniform for whatever value is asked, and the null pointer must not be read.
    EXPECT_TRUE(RasterRowIsUniform8(nullptr, 0, 1, 0xFF));
    EXPECT_TRUE(RasterRowIsUniform32(nullptr, 0, 1, 0xFF));
}

}  // namespace
