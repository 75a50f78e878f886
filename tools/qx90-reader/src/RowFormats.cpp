// The two row formats, read command by command from their rules.
#include "qx90reader/RowFormats.h"

#include <array>

namespace qx90reader {
namespace {

// Decodes both delta formats in place: the row comes in as the seed and goes out as the new row. A
// Cursor steps through the command bytes for either decoder and fails when they end too early. The
// replacement decoder overwrites bytes directly, while the RGB decoder keeps a copy of the seed to
// look up old pixels beside the new ones. After a failure the row may be partly rewritten.
struct Cursor {
    const std::uint8_t* in;
    std::size_t length;
    std::size_t i = 0;
    std::string* error;

    bool fail(const std::string& what) {
        if (error) *error = what + " at byte " + std::to_string(i) + " of the row";
        return false;
    }
    bool byte(std::uint8_t* b) {
        if (i >= length) return fail("the row's commands end inside a command");
        *b = in[i++];
        return true;
    }
    // An extension value: bytes of 255 each add 255 and ask for one more; the last is below 255.
    bool extension(std::size_t* v) {
        // Adds to what v already holds: a field of 15 followed by bytes 255 and 4 gives 274. A
        // total that ends on a full 255 needs a closing 0.
        std::uint8_t b = 0;
        do {
            if (!byte(&b)) return false;
            *v += b;
        } while (b == 255);
        return true;
    }
};

using Pixel = std::array<int, 3>;

// Values 0 to 15 stay, 16 to 31 become -16 to -1; 0x1F is -1.
int signExtend5(int v) { return (v & 0x10) ? v - 0x20 : v; }

}  // namespace

bool DecodeReplacementDeltaRow(const std::uint8_t* in, std::size_t length, std::vector<std::uint8_t>* row,
                               std::string* error) {
    Cursor c{in, length, 0, error};
    std::vector<std::uint8_t>& out = *row;
    std::size_t p = 0;
    while (c.i < length) {
        const std::uint8_t command = in[c.i++];
        std::size_t offset = 0, count = 0;
        const bool repeated = command & 0x80;
        if (repeated) {
            // Repeated run: two bits of offset and five of count. 0xA3 skips 1 byte and fills 5
            // with the byte that follows.
            offset = (command >> 5) & 0x03;
            count = (command & 0x1F) + 2;
            // Offset extensions come before count extensions in the stream, so these two lines
            // cannot change places.
            if (offset == 3 && !c.extension(&offset)) return false;
            if (count == 33 && !c.extension(&count)) return false;
        } else {
            // Literal run: four bits of offset and three of count. 0x12 skips 2 bytes and replaces
            // the next 3.
            offset = (command >> 3) & 0x0F;
            count = (command & 0x07) + 1;
            if (offset == 15 && !c.extension(&offset)) return false;
            if (count == 8 && !c.extension(&count)) return false;
        }
        // The offset counts from the end of the last replacement; the bytes passed over keep their
        // seed values.
        p += offset;
        // p is tested first so that the subtraction cannot wrap, and both tests come before any
        // write.
        if (p > out.size() || out.size() - p < count) return c.fail("a replacement past the row's end");
        if (repeated) {
            std::uint8_t b = 0;
            if (!c.byte(&b)) return false;
            for (std::size_t k = 0; k < count; ++k) out[p + k] = b;
        } else {
            for (std::size_t k = 0; k < count; ++k)
                if (!c.byte(&out[p + k])) return false;
        }
        p += count;
    }
    return true;
}

bool DecodeRGBDeltaRow(const std::uint8_t* in, std::size_t length, std::vector<std::uint8_t>* row,
                       std::string* error) {
    Cursor c{in, length, 0, error};
    std::vector<std::uint8_t>& out = *row;
    if (out.size() % 3) return c.fail("a colour row that is no whole number of pixels");
    const std::vector<std::uint8_t> seed = out;
    const std::size_t width = out.size() / 3;
    auto seedPixel = [&](std::size_t x) { return Pixel{seed[3 * x], seed[3 * x + 1], seed[3 * x + 2]}; };
    auto put = [&](std::size_t x, const Pixel& v) {
        for (int k = 0; k < 3; ++k) out[3 * x + k] = static_cast<std::uint8_t>(v[k]);
    };
    // A new pixel, against the seed pixel at x: two bytes of differences or three of colour.
    auto newPixel = [&](std::size_t x, Pixel* v) {
        std::uint8_t b0 = 0, b1 = 0, b2 = 0;
        if (!c.byte(&b0) || !c.byte(&b1)) return false;
        // The top bit marks a difference pixel with five signed bits a colour. Bytes 0x84 0x3F
        // mean +1, +1 and -2, which turns a seed of (10, 20, 30) into (11, 21, 28).
        if (b0 & 0x80) {
            const Pixel s = seedPixel(x);
            const int dR = signExtend5((b0 >> 2) & 0x1F);
            const int dG = signExtend5(((b0 & 0x03) << 3) | (b1 >> 5));
            // Blue moves in steps of 2 from a seed with its lowest bit cleared, so the result is
            // even.
            const int dB = signExtend5(b1 & 0x1F) * 2;
            *v = {s[0] + dR, s[1] + dG, (s[2] & 0xFE) + dB};
            for (int k : *v)
                if (k < 0 || k > 255) return c.fail("a colour difference that leaves 0 to 255");
            return true;
        }
        // With the top bit clear, 23 bits of colour remain: eight of red, eight of green, seven of
        // blue. Bytes 7F FF FF give (255, 255, 254).
        if (!c.byte(&b2)) return false;
        *v = {(b0 << 1) | (b1 >> 7), ((b1 & 0x7F) << 1) | (b2 >> 7), (b2 & 0x7F) << 1};
        return true;
    };

    // Starts as white in each row. Only a first pixel sent as new data replaces it, not the later
    // pixels of a literal run.
    Pixel cached{255, 255, 255};
    std::size_t x = 0;
    while (c.i < length) {
        const std::uint8_t command = in[c.i++];
        const bool repeated = command & 0x80;
        const int source = (command >> 5) & 0x03;
        // 0x8A is a repeated run with source 0, offset 1 and count bits 2, which makes 4 pixels.
        // In the stream the offset extension comes first, then the first pixel, then any count
        // extension.
        std::size_t offset = (command >> 3) & 0x03;
        const std::size_t countBits = command & 0x07;
        if (offset == 3 && !c.extension(&offset)) return false;
        x += offset;
        if (x >= width) return c.fail("a run that starts past the row's end");
        Pixel first{};
        switch (source) {
            case 0:
                if (!newPixel(x, &first)) return false;
                cached = first;
                break;
            case 1:
                if (x == 0) return c.fail("a west pixel at the row's start");
                // West is read from the new row, while north-east is read from the seed.
                first = {out[3 * x - 3], out[3 * x - 2], out[3 * x - 1]};
                break;
            case 2:
                if (x + 1 >= width) return c.fail("a north-east pixel at the row's end");
                first = seedPixel(x + 1);
                break;
            default: first = cached; break;
        }
        if (repeated) {
            std::size_t count = countBits + 2;
            if (countBits == 7 && !c.extension(&count)) return false;
            // x is below width here, so the subtraction cannot wrap.
            if (width - x < count) return c.fail("a repeated run past the row's end");
            for (std::size_t k = 0; k < count; ++k) put(x + k, first);
            x += count;
            continue;
        }
        // Literal run; a long one spreads its count over the pixel data.
        std::size_t count = countBits + 1;
        const bool extended = countBits == 7;
        // Count bits of 7 mean 8 pixels, then an extension byte. A 0 ends the run there; a 255
        // raises the count to 263 and puts the next extension byte after that pixel.
        std::size_t nextExtension = 8;
        put(x, first);
        for (std::size_t k = 1;; ++k) {
            // Must come before the end test below, which would otherwise stop at 8 pixels with the
            // extension byte unread.
            if (extended && k == nextExtension) {
                std::uint8_t b = 0;
                if (!c.byte(&b)) return false;
                count += b;
                if (b == 255) nextExtension += 255;
            }
            if (k >= count) break;
            // Checked pixel by pixel, because the full count is not known when the run begins.
            if (x + k >= width) return c.fail("a literal run past the row's end");
            Pixel v{};
            if (!newPixel(x + k, &v)) return false;
            put(x + k, v);
        }
        x += count;
    }
    // Pixels after the last run keep the seed, lowest blue bit included.
    return true;
}

}  // namespace qx90reader
