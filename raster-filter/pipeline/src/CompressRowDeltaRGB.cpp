// CompressRowDeltaRGB: repeated and literal pixel runs against the seed row.
#include "raster-filter/pipeline/CompressRowDeltaRGB.h"

#include <algorithm>
#include <cstring>

namespace {

// A pixel as one integer with the lowest bit of blue cleared: equal keys are equal pixels.
using Pixel = std::uint32_t;
inline Pixel pixelAt(const std::uint8_t* p) {
    return static_cast<Pixel>(p[0]) | static_cast<Pixel>(p[1]) << 8 | static_cast<Pixel>(p[2] & 0xFE) << 16;
}
inline bool same(Pixel a, Pixel b) { return a == b; }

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
    void pixel(const std::uint8_t* p, const std::uint8_t* s) { out_ += CompressRowDeltaRGBStorePixel(out_, p, s); }
    std::size_t size() const { return static_cast<std::size_t>(out_ - start_); }

private:
    std::uint8_t* start_;
    std::uint8_t* out_;
};

}  // namespace

std::size_t CompressRowDeltaRGBStorePixel(std::uint8_t* output, const std::uint8_t* pixel, const std::uint8_t* seed) {
    int r = pixel[0], g = pixel[1], b = pixel[2];
    int dr = r - seed[0], dg = g - seed[1], db = (b & 0xFE) - (seed[2] & 0xFE);
    if (dr >= -16 && dr <= 15 && dg >= -16 && dg <= 15 && db >= -32 && db <= 30) {
        output[0] = static_cast<std::uint8_t>(0x80 | (dr & 0x1F) << 2 | ((dg >> 3) & 0x03));
        output[1] = static_cast<std::uint8_t>((dg & 0x07) << 5 | ((db >> 1) & 0x1F));
        return 2;
    }
    output[0] = static_cast<std::uint8_t>(r >> 1);
    output[1] = static_cast<std::uint8_t>((r & 1) << 7 | g >> 1);
    output[2] = static_cast<std::uint8_t>((g & 1) << 7 | b >> 1);
    return 3;
}

std::size_t CompressRowDeltaRGB(const std::uint8_t* row, const std::uint8_t* seed, std::uint8_t* output,
                                std::size_t rowLength, std::size_t bytesPerPixel) {
    static constexpr std::uint8_t kWhite[3] = {255, 255, 255};
    if (!row || !seed || !output || bytesPerPixel != 3) return 0;
    const std::size_t w = rowLength / 3;
    if (w == 0) return 0;
    const std::size_t last = w - 1;
    auto px = [&](std::size_t i) { return pixelAt(row + 3 * i); };
    auto sd = [&](std::size_t i) { return pixelAt(seed + 3 * i); };

    Writer out(output);
    Pixel cache = pixelAt(kWhite);
    std::size_t m = 0;
    // The source of a run's first pixel j; a new pixel becomes the cached colour.
    auto sourceOf = [&](std::size_t j) {
        Pixel p = px(j);
        if (same(p, cache)) return int(kSourceCache);
        if (j + 1 <= last && same(p, sd(j + 1))) return int(kSourceNorthEast);
        if (j > 0 && same(p, px(j - 1))) return int(kSourceWest);
        cache = p;
        return int(kSourceNew);
    };

    while (m <= last) {
        std::size_t j = m;
        // Runs of unchanged pixels are the common case: compare whole pixels' bytes first.
        while (j < last && (std::memcmp(row + 3 * j, seed + 3 * j, 3) == 0 || same(px(j), sd(j)))) ++j;
        const std::size_t offset = j - m;
        const int offsetBits = static_cast<int>(std::min<std::size_t>(offset, 3)) << 3;

        if (j == last) {
            if (same(px(j), sd(j))) break;
            out.put(kSourceNew << 5 | offsetBits);
            if (offset >= 3) out.extension(offset - 3);
            out.pixel(row + 3 * j, seed + 3 * j);
            break;
        }

        if (j + 1 < last && same(px(j + 1), px(j))) {
            // Repeated run; it never reaches the last pixel by itself.
            std::size_t count = 2;
            while (j + count < last && same(px(j + count), px(j))) ++count;
            if (j + count == last && same(px(last), px(j))) ++count;
            int source = sourceOf(j);
            out.put(0x80 | source << 5 | offsetBits | static_cast<int>(std::min<std::size_t>(count - 2, 7)));
            if (offset >= 3) out.extension(offset - 3);
            if (source == kSourceNew) out.pixel(row + 3 * j, seed + 3 * j);
            if (count >= 9) out.extension(count - 9);
            m = j + count;
            continue;
        }

        // Literal run from j.
        int source = sourceOf(j);
        std::size_t count = 1;
        for (std::size_t q = j + 1; q <= last; ++q) {
            if (q == last) {
                ++count;
                break;
            }
            Pixel p = px(q);
            if (same(p, px(q + 1)) || same(p, sd(q)) || same(p, sd(q + 1)) || same(p, cache)) break;
            ++count;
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
