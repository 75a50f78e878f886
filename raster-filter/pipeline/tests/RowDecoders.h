// Test decoders of the two row formats (tests only): they rebuild a row from its seed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace rowdecoders {

// Adds the extension bytes at in[i] (each 255 asks for one more) to v; false when they run past length.
inline bool addExtension(const std::uint8_t* in, std::size_t length, std::size_t& i, std::size_t& v) {
    std::uint8_t b;
    // At least one byte is read, because the caller's field was already at its maximum. A field of
    // 15 followed by 255 and 3 becomes 15 + 255 + 3 = 273; a single 0 leaves it at 15 but must
    // still be present.
    do {
        if (i >= length) return false;
        b = in[i++];
        v += b;
    } while (b == 255);
    return true;
}

// Method 9 (replacement delta row): nullopt when the commands run past their end or (unless
// clip, which drops bytes beyond the row as a printer does) past the row.
inline std::optional<std::vector<std::uint8_t>> decodeMode9(const std::uint8_t* in, std::size_t length,
                                                            std::vector<std::uint8_t> row, bool clip = false) {
    // i walks the commands and p the row. Offsets count from the end of the previous replacement,
    // so p never moves back.
    std::size_t i = 0, p = 0;
    auto ext = [&](std::size_t& v) { return addExtension(in, length, i, v); };
    while (i < length) {
        std::uint8_t c = in[i++];
        std::size_t offset, count;
        if (c & 0x80) {
            // A run: 0xA3 has offset bits 1 and count bits 3, so it skips 1 byte and fills the
            // next 3 + 2 = 5 with one value.
            offset = (c >> 5) & 3;
            count = (c & 31) + 2;
            if (offset == 3 && !ext(offset)) return std::nullopt;
            // Tests the raw bits because count already includes the bias of 2. The order matters
            // too: offset extension, count extension, then the data byte.
            if ((c & 31) == 31 && !ext(count)) return std::nullopt;
            if (i >= length) return std::nullopt;
            std::uint8_t v = in[i++];
            p += offset;
            if (p + count > row.size() && !clip) return std::nullopt;
            for (std::size_t k = 0; k < count && p + k < row.size(); ++k) row[p + k] = v;
        } else {
            // A literal: 0x0A skips 1 byte and replaces the next 2 + 1 = 3 with bytes from the
            // input.
            offset = (c >> 3) & 15;
            count = (c & 7) + 1;
            if (offset == 15 && !ext(offset)) return std::nullopt;
            if ((c & 7) == 7 && !ext(count)) return std::nullopt;
            p += offset;
            // Clipping excuses only the row's end; literal bytes missing from the input still
            // fail.
            if ((p + count > row.size() && !clip) || i + count > length) return std::nullopt;
            // i advances even for bytes dropped by clipping, otherwise the next command would be
            // read from the middle of this one's data.
            for (std::size_t k = 0; k < count; ++k, ++i) {
                if (p + k < row.size()) row[p + k] = in[i];
            }
        }
        p += count;
    }
    // Bytes that no command reached still hold the seed, since row came in as a copy of it.
    return row;
}

// The components are ints so that a negative delta can be added before masking to 8 bits.
struct Rgb {
    int r, g, b;
};

// RGB delta row: W pixels of 3 bytes; nullopt on malformed input.
inline std::optional<std::vector<std::uint8_t>> decodeDeltaRGB(const std::uint8_t* in, std::size_t length,
                                                               const std::vector<std::uint8_t>& seed) {
    // The seed stays untouched beside the row, because deltas and the upper-right source must read
    // the old pixels after row has changed.
    std::vector<std::uint8_t> row = seed;
    const std::size_t w = seed.size() / 3;
    std::size_t i = 0, p = 0;
    // Starts white and changes only when a command's first pixel is read from the input; later
    // literal pixels leave it alone.
    Rgb cache{255, 255, 255};
    auto ext = [&](std::size_t& v) { return addExtension(in, length, i, v); };
    auto at = [&](const std::vector<std::uint8_t>& v, std::size_t k) { return Rgb{v[3 * k], v[3 * k + 1], v[3 * k + 2]}; };
    auto put = [&](std::size_t k, Rgb c) {
        row[3 * k] = static_cast<std::uint8_t>(c.r);
        row[3 * k + 1] = static_cast<std::uint8_t>(c.g);
        row[3 * k + 2] = static_cast<std::uint8_t>(c.b);
    };
    auto pixel = [&](std::size_t k, Rgb* out) {
        if (i >= length || k >= w) return false;
        std::uint8_t b0 = in[i];
        Rgb s = at(seed, k);
        if (b0 & 0x80) {
            if (i + 2 > length) return false;
            std::uint8_t b1 = in[i + 1];
            i += 2;
            // Sign-extends 5 bits: 15 stays 15, 16 becomes -16 and 31 becomes -1.
            auto sx = [](int v) { return v & 0x10 ? v - 32 : v; };
            // Green straddles the two bytes. The blue delta counts in steps of 2 from the seed
            // with its low bit cleared: seed blue 101 and delta -1 give 100 - 2 = 98.
            int dr = sx((b0 >> 2) & 0x1F), dg = sx(((b0 & 3) << 3) | (b1 >> 5)), db = sx(b1 & 0x1F);
            *out = Rgb{(s.r + dr) & 0xFF, (s.g + dg) & 0xFF, ((s.b & 0xFE) + 2 * db) & 0xFF};
        } else {
            if (i + 3 > length) return false;
            // The flag bit leaves 23 bits for the color, so blue loses its lowest: 7F FF FF
            // decodes to 255, 255, 254.
            std::uint8_t b1 = in[i + 1], b2 = in[i + 2];
            i += 3;
            *out = Rgb{b0 << 1 | b1 >> 7, (b1 & 0x7F) << 1 | b2 >> 7, (b2 & 0x7F) << 1};
        }
        return true;
    };
    auto first = [&](int source, std::size_t k, Rgb* out) {
        switch (source) {
            case 0:
                if (!pixel(k, out)) return false;
                cache = *out;
                return true;
            case 1:
                // The left neighbor comes from the row being rebuilt, so it includes earlier
                // commands' changes. Pixel 0 has none.
                if (k == 0) return false;
                *out = at(row, k - 1);
                return true;
            case 2:
                // The upper-right neighbor comes from the seed, and the last pixel has none.
                if (k + 1 >= w) return false;
                *out = at(seed, k + 1);
                return true;
            default: *out = cache; return true;
        }
    };
    while (i < length) {
        std::uint8_t c = in[i++];
        int source = (c >> 5) & 3;
        std::size_t offset = (c >> 3) & 3, bits = c & 7;
        if (offset == 3 && !ext(offset)) return std::nullopt;
        p += offset;
        if (p >= w) return std::nullopt;
        Rgb v;
        if (c & 0x80) {
            // The color is read before the count extension, since its bytes come first in the
            // input.
            if (!first(source, p, &v)) return std::nullopt;
            std::size_t count = bits + 2;
            if (bits == 7 && !ext(count)) return std::nullopt;
            if (p + count > w) return std::nullopt;
            for (std::size_t k = 0; k < count; ++k) put(p + k, v);
            p += count;
        } else {
            std::size_t total = bits + 1;
            bool extended = bits == 7;
            // A long literal has its extension bytes among the pixels: one after pixel 8, then
            // another after 255 more whenever the last was 255. Bytes 255 and 4 give 8 + 255 + 4 =
            // 267 pixels.
            std::size_t nextExt = 8;
            for (std::size_t k = 1; k <= total; ++k) {
                std::size_t q = p + k - 1;
                // Checked per pixel because total can still grow while the loop runs.
                if (q >= w) return std::nullopt;
                if (k == 1) {
                    if (!first(source, q, &v)) return std::nullopt;
                } else if (!pixel(q, &v)) {
                    return std::nullopt;
                }
                put(q, v);
                if (extended && k == nextExt) {
                    if (i >= length) return std::nullopt;
                    std::uint8_t e = in[i++];
                    total = k + e;
                    if (e == 255) {
                        nextExt = k + 255;
                    } else {
                        extended = false;
                    }
                }
            }
            p += total;
        }
    }
    return row;
}

// Rows equal with the lowest bit of every blue ignored.
inline bool sameIgnoringBlueLowBit(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Both encoded pixel forms drop blue's lowest bit, so 255 and 254 must compare equal
        // there.
        std::uint8_t mask = k % 3 == 2 ? 0xFE : 0xFF;
        if ((a[k] & mask) != (b[k] & mask)) return false;
    }
    return true;
}

}  // namespace rowdecoders
