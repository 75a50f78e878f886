// CompressRowDeltaRGB: repeated and literal pixel runs against the seed row.
#include "raster-filter/pipeline/CompressRowDeltaRGB.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

namespace {

// A pixel as one integer with the lowest bit of blue cleared: equal keys are equal pixels.
using Pixel = std::uint32_t;
inline Pixel pixelAt(const std::uint8_t* p) {
    return static_cast<Pixel>(p[0]) | static_cast<Pixel>(p[1]) << 8 | static_cast<Pixel>(p[2] & 0xFE) << 16;
}
// The same from one word load; only for a pixel that has at least one byte after it.
inline Pixel pixelAtWord(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v & 0x00FEFFFFu;
}
inline bool same(Pixel a, Pixel b) { return a == b; }

// Eight pixels (24 bytes) of row and seed are equal, blue's lowest bits ignored.
inline bool eightEqual(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t a0, a1, a2, b0, b1, b2;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&a2, a + 16, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 8, 8);
    std::memcpy(&b2, b + 16, 8);
    // Blue sits at bytes 2, 5, 8, 11, 14, 17, 20 and 23.
    return ((a0 ^ b0) & ~0x0000010000010000ull) == 0 && ((a1 ^ b1) & ~0x0001000001000001ull) == 0 &&
           ((a2 ^ b2) & ~0x0100000100000100ull) == 0;
}

inline bool smallDelta(int dr, int dg, int db) {
    return static_cast<unsigned>(dr + 16) < 32 && static_cast<unsigned>(dg + 16) < 32 &&
           static_cast<unsigned>(db + 32) <= 62;
}

// The encoding of one pixel against its seed pixel.
inline std::size_t storePixel(std::uint8_t* output, const std::uint8_t* pixel, const std::uint8_t* seed) {
    int r = pixel[0], g = pixel[1], b = pixel[2];
    int dr = r - seed[0], dg = g - seed[1], db = (b & 0xFE) - (seed[2] & 0xFE);
    if (smallDelta(dr, dg, db)) {
        output[0] = static_cast<std::uint8_t>(0x80 | (dr & 0x1F) << 2 | ((dg >> 3) & 0x03));
        output[1] = static_cast<std::uint8_t>((dg & 0x07) << 5 | ((db >> 1) & 0x1F));
        return 2;
    }
    output[0] = static_cast<std::uint8_t>(r >> 1);
    output[1] = static_cast<std::uint8_t>((r & 1) << 7 | g >> 1);
    output[2] = static_cast<std::uint8_t>((g & 1) << 7 | b >> 1);
    return 3;
}

// The same without branches for the row loop: it always writes three bytes, so the output
// must have room for one byte past the encoding (the row bound leaves far more).
inline std::size_t storePixelInRow(std::uint8_t* output, const std::uint8_t* pixel, const std::uint8_t* seed) {
    int r = pixel[0], g = pixel[1], b = pixel[2];
    int dr = r - seed[0], dg = g - seed[1], db = (b & 0xFE) - (seed[2] & 0xFE);
    bool small = smallDelta(dr, dg, db);
    auto s0 = static_cast<std::uint8_t>(0x80 | (dr & 0x1F) << 2 | ((dg >> 3) & 0x03));
    auto s1 = static_cast<std::uint8_t>((dg & 0x07) << 5 | ((db >> 1) & 0x1F));
    auto l0 = static_cast<std::uint8_t>(r >> 1);
    auto l1 = static_cast<std::uint8_t>((r & 1) << 7 | g >> 1);
    output[0] = small ? s0 : l0;
    output[1] = small ? s1 : l1;
    output[2] = static_cast<std::uint8_t>((g & 1) << 7 | b >> 1);
    return small ? 2 : 3;
}

enum : int { kSourceNew = 0, kSourceWest = 1, kSourceNorthEast = 2, kSourceCache = 3 };

class Writer {
public:
    explicit Writer(std::uint8_t* out) : start_(out), out_(out) {}
    void put(int byte) { *out_++ = static_cast<std::uint8_t>(byte); }
    void extension(std::size_t value) {
        while (value >= 255) {
            put(255);
            value -= 255;
        }
        put(static_cast<int>(value));
    }
    void pixel(const std::uint8_t* p, const std::uint8_t* s) { out_ += storePixelInRow(out_, p, s); }
    std::size_t size() const { return static_cast<std::size_t>(out_ - start_); }

private:
    std::uint8_t* start_;
    std::uint8_t* out_;
};

}  // namespace

std::size_t CompressRowDeltaRGBStorePixel(std::uint8_t* output, const std::uint8_t* pixel, const std::uint8_t* seed) {
    return storePixel(output, pixel, seed);
}

std::size_t CompressRowDeltaRGB(const std::uint8_t* row, const std::uint8_t* seed, std::uint8_t* output,
                                std::size_t rowLength, std::size_t bytesPerPixel) {
    static constexpr std::uint8_t kWhite[3] = {255, 255, 255};
    if (!row || !seed || !output || bytesPerPixel != 3) return 0;
    const std::size_t w = rowLength / 3;
    if (w == 0) return 0;
    const std::size_t last = w - 1;
    // Word loads for every pixel but the last, which has no byte after it.
    auto px = [&](std::size_t i) { return i < last ? pixelAtWord(row + 3 * i) : pixelAt(row + 3 * i); };
    auto sd = [&](std::size_t i) { return i < last ? pixelAtWord(seed + 3 * i) : pixelAt(seed + 3 * i); };

    Writer out(output);
    Pixel cache = pixelAt(kWhite);
    std::size_t m = 0;
    // The source of a run's first pixel j; a new pixel becomes the cached colour.
    auto sourceOf = [&](std::size_t j, Pixel p) {
        if (same(p, cache)) return int(kSourceCache);
        if (j + 1 <= last && same(p, sd(j + 1))) return int(kSourceNorthEast);
        if (j > 0 && same(p, px(j - 1))) return int(kSourceWest);
        cache = p;
        return int(kSourceNew);
    };

    while (m <= last) {
        std::size_t j = m;
        // Runs of unchanged pixels are the common case: eight pixels at a time first.
        while (j + 8 < last && eightEqual(row + 3 * j, seed + 3 * j)) j += 8;
        while (j < last && same(px(j), sd(j))) ++j;
        const std::size_t offset = j - m;
        const int offsetBits = static_cast<int>(std::min<std::size_t>(offset, 3)) << 3;

        if (j == last) {
            if (same(px(j), sd(j))) break;
            out.put(kSourceNew << 5 | offsetBits);
            if (offset >= 3) out.extension(offset - 3);
            out.pixel(row + 3 * j, seed + 3 * j);
            break;
        }

        const Pixel first = px(j);
        if (j + 1 < last && same(px(j + 1), first)) {
            // Repeated run; it never reaches the last pixel by itself.
            std::size_t count = 2;
            while (j + count < last && same(px(j + count), first)) ++count;
            if (j + count == last && same(px(last), first)) ++count;
            int source = sourceOf(j, first);
            out.put(0x80 | source << 5 | offsetBits | static_cast<int>(std::min<std::size_t>(count - 2, 7)));
            if (offset >= 3) out.extension(offset - 3);
            if (source == kSourceNew) out.pixel(row + 3 * j, seed + 3 * j);
            if (count >= 9) out.extension(count - 9);
            m = j + count;
            continue;
        }

        // Literal run from j; each pixel's neighbours are loaded once.
        int source = sourceOf(j, first);
        std::size_t count = 1;
        Pixel p = px(j + 1), s = sd(j + 1);
        for (std::size_t q = j + 1;; ++q) {
            if (q == last) {
                ++count;
                break;
            }
            Pixel nextPixel = px(q + 1), nextSeed = sd(q + 1);
            // Pixel W - 2 is never taken as equal to the last pixel: no run may start there.
            const bool repeatsNext = q + 1 != last && same(p, nextPixel);
            if (repeatsNext || same(p, s) || same(p, nextSeed) || same(p, cache)) break;
            ++count;
            p = nextPixel;
            s = nextSeed;
        }
        out.put(source << 5 | offsetBits | static_cast<int>(std::min<std::size_t>(count - 1, 7)));
        if (offset >= 3) out.extension(offset - 3);
        for (std::size_t k = 1; k <= count; ++k) {
            std::size_t q = j + k - 1;
            if (k > 1 || source == kSourceNew) out.pixel(row + 3 * q, seed + 3 * q);
            // The count extension is spread over the pixels: one byte after pixels 8, 263, 518...
            if (k >= 8 && (k - 8) % 255 == 0) out.put(static_cast<int>(std::min<std::size_t>(count - k, 255)));
        }
        m = j + count;
    }
    return out.size();
}
