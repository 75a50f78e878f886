// Row helpers: uniform tests four/eight bytes at a time, pixel packing in groups of 16.
#include "raster-filter/pipeline/RasterRow.h"

#include <bit>
#include <cstring>

namespace {

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Little-endian word value of bytes b0..b3 (b0 first in memory), independent of the host.
inline std::uint32_t wordOf(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

bool RasterRowIsUniform8(const std::uint8_t* bytes, std::size_t length, std::uint8_t value, std::uint8_t mask) {
    const std::uint8_t want = value & mask;
    std::size_t i = 0;
    // Byte by byte up to a 4-byte boundary, then eight bytes per load.
    while (i < length && (reinterpret_cast<std::uintptr_t>(bytes + i) & 3) != 0) {
        if ((bytes[i] & mask) != want) return false;
        ++i;
    }
    const std::uint64_t mask64 = 0x0101010101010101ull * mask;
    const std::uint64_t want64 = 0x0101010101010101ull * want;
    for (; i + 8 <= length; i += 8) {
        if ((load64(bytes + i) & mask64) != want64) return false;
    }
    for (; i < length; ++i) {
        if ((bytes[i] & mask) != want) return false;
    }
    return true;
}

bool RasterRowIsUniform32(const std::uint8_t* words, std::size_t count, std::uint32_t value, std::uint32_t mask) {
    const std::uint32_t want = value & mask;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 2 <= count; i += 2) {
            std::uint64_t pair = load64(words + 4 * i);
            std::uint64_t m = static_cast<std::uint64_t>(mask) << 32 | mask;
            std::uint64_t w = static_cast<std::uint64_t>(want) << 32 | want;
            if ((pair & m) != w) return false;
        }
    }
    for (; i < count; ++i) {
        if ((wordOf(words + 4 * i) & mask) != want) return false;
    }
    return true;
}

namespace {

// Three of each pixel's four bytes, from byte `First` on. Four-byte stores overlap
// the next pixel, which is written right after (with First 1 the fourth byte loaded
// is the next pixel's byte 0, replaced by its own store); the last pixel of the row
// gets three single bytes so nothing past the row is touched.
template <std::size_t First>
void pack32To24(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels) {
    std::size_t k = 0;
    for (; k + 16 <= pixels; k += 16) {
        for (std::size_t j = 0; j < 16; ++j) {
            std::uint8_t* d = destination + 3 * (k + j);
            const std::uint8_t* s = source + 4 * (k + j);
            if (k + j + 1 < pixels) {
                store32(d, load32(s + First));
            } else {
                d[0] = s[First], d[1] = s[First + 1], d[2] = s[First + 2];
            }
        }
    }
    for (; k < pixels; ++k) {
        std::uint8_t* d = destination + 3 * k;
        const std::uint8_t* s = source + 4 * k;
        d[0] = s[First], d[1] = s[First + 1], d[2] = s[First + 2];
    }
}

}  // namespace

void RasterRowPack32To24(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels) {
    pack32To24<0>(destination, source, pixels);
}

void RasterRowPackDropFirst32To24(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels) {
    pack32To24<1>(destination, source, pixels);
}

void RasterRowExpand24To32(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels) {
    std::size_t k = 0;
    // Groups of 16 pixels: 48 source bytes as twelve words, four pixels per three words.
    for (; k + 16 <= pixels; k += 16) {
        const std::uint8_t* s = source + 3 * k;
        std::uint8_t* d = destination + 4 * k;
        for (std::size_t q = 0; q < 4; ++q, s += 12, d += 16) {
            std::uint32_t w0 = wordOf(s), w1 = wordOf(s + 4), w2 = wordOf(s + 8);
            std::uint32_t p0 = w0 << 8;
            std::uint32_t p1 = (w0 >> 16) | (w1 << 16);
            std::uint32_t p2 = (w1 >> 8) | (w2 << 24);
            std::uint32_t p3 = w2;
            // p1 = [s2, s3, s4, s5], p2 = [s5, s6, s7, s8], p3 = [s8, s9, s10, s11]: byte 0
            // is the previous pixel's last byte.
            const std::uint32_t ps[4] = {p0, p1, p2, p3};
            for (int j = 0; j < 4; ++j) {
                std::uint32_t v = ps[j];
                std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                     static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
                std::memcpy(d + 4 * j, b, 4);
            }
        }
    }
    for (; k < pixels; ++k) {
        std::uint8_t* d = destination + 4 * k;
        const std::uint8_t* s = source + 3 * k;
        d[1] = s[0], d[2] = s[1], d[3] = s[2];
    }
}
