// AMode9Compression: literal and repeated replacement runs against the seed row.
#include "raster-filter/pipeline/AMode9Compression.h"

#include <algorithm>
#include <cstring>

// Encodes one raster row as the changes needed to turn the seed row into it. Each pass skips the
// bytes that match the seed, then writes a repeat run if the next two row bytes are equal, or a
// literal run otherwise. The run methods share the cursor fields set here, so one object can
// encode only one row at a time. Output space is not checked and can exceed the row: 1 2 2 over a
// zero seed takes 4 bytes. A result of 0 means either an unchanged row or unusable arguments.
std::size_t AMode9Compression::compressRow(const std::uint8_t* row, std::size_t length, const std::uint8_t* seed,
                                           std::uint8_t* output) {
    if (!row || !seed || !output || length == 0) return 0;
    row_ = row;
    seed_ = seed;
    out_ = output;
    position_ = 0;
    left_ = length;
    while (left_ > 0) {
        std::size_t same = 0;
        while (same < left_ && row_[position_ + same] == seed_[position_ + same]) ++same;
        if (same == left_) break;  // unchanged bytes at the end cost nothing
        offset_ = same;
        position_ += same;
        left_ -= same;
        if (left_ >= 2 && row_[position_] == row_[position_ + 1]) {
            emitRepeatRun();
        } else {
            emitLiteralRun();
        }
    }
    std::size_t written = static_cast<std::size_t>(out_ - output);
    row_ = seed_ = nullptr;
    out_ = nullptr;
    return written;
}

// Gives the same count through the return value and through the pointer, which may be null.
std::size_t AMode9Compression::compressRow(const std::uint8_t* row, std::size_t length, std::size_t* compressedLength,
                                           const std::uint8_t* seed, std::uint8_t* output) {
    std::size_t written = compressRow(row, length, seed, output);
    if (compressedLength) *compressedLength = written;
    return written;
}

// Writes 255 for each full 255 and then a final byte below 255, which marks the end. Thus 300
// becomes 255, 45, and exactly 255 becomes 255, 0.
void AMode9Compression::putExtension(std::size_t value) {
    while (value >= 255) {
        *out_++ = 255;
        value -= 255;
    }
    *out_++ = static_cast<std::uint8_t>(value);
}

// Bit 7 marks a repeat, bits 5-6 hold the offset and bits 0-4 the count less 2. Two unchanged
// bytes followed by 5 5 5 give 0xC1, 0x05. The run may cover bytes that equal the seed, since only
// the row is compared.
void AMode9Compression::emitRepeatRun() {
    const std::uint8_t value = row_[position_];
    std::size_t count = 2;
    while (count < left_ && row_[position_ + count] == value) ++count;
    *out_++ = static_cast<std::uint8_t>(0x80 | std::min<std::size_t>(offset_, 3) << 5 | std::min<std::size_t>(count - 2, 31));
    // A full field announces an extension, so an offset of exactly 3 still needs a byte of 0.
    if (offset_ >= 3) putExtension(offset_ - 3);
    if (count >= 33) putExtension(count - 33);
    *out_++ = value;
    position_ += count;
    left_ -= count;
}

// Bit 7 is clear, bits 3-6 hold the offset and bits 0-2 the count less 1. Offset 20 with 10 bytes
// gives 0x7F, then extensions 5 and 2, then the bytes. The first byte is known to differ from the
// seed, so the count starts at 1.
void AMode9Compression::emitLiteralRun() {
    const std::uint8_t* p = row_ + position_;
    const std::uint8_t* s = seed_ + position_;
    std::size_t count = 1;
    while (count < left_ && p[count] != s[count] && p[count] != p[count - 1]) ++count;
    // A byte equal to the one that stopped the run opens the next (repeated) run instead.
    if (count < left_ && count > 1 && p[count] == p[count - 1]) --count;
    *out_++ = static_cast<std::uint8_t>(std::min<std::size_t>(offset_, 15) << 3 | std::min<std::size_t>(count - 1, 7));
    if (offset_ >= 15) putExtension(offset_ - 15);
    if (count >= 8) putExtension(count - 8);
    std::memcpy(out_, p, count);
    out_ += count;
    position_ += count;
    left_ -= count;
}
