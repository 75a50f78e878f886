// AMode9Compression: replacement delta-row compression (method 9) of one row against its seed.
#pragma once

#include <cstddef>
#include <cstdint>

// Commands skip bytes equal to the seed row and replace the next ones, literally or as a
// repeated byte; unchanged bytes at the end of the row produce nothing, so a row equal to
// its seed compresses to 0 bytes. The object holds only the state of the row being
// compressed: reuse it from row to row on one thread.
class AMode9Compression {
public:
    AMode9Compression() = default;
    virtual ~AMode9Compression() = default;

    // The output size that no row of length bytes exceeds: 1.5 x length + 2, rounded up.
    static constexpr std::size_t maximumCompressedLength(std::size_t length) { return length + (length + 1) / 2 + 2; }

    // Compresses length bytes of row against seed (length bytes) into output, which must
    // hold maximumCompressedLength(length) bytes; answers the bytes written.
    std::size_t compressRow(const std::uint8_t* row, std::size_t length, const std::uint8_t* seed,
                            std::uint8_t* output);
    // The same, with the written length also stored in *compressedLength.
    std::size_t compressRow(const std::uint8_t* row, std::size_t length, std::size_t* compressedLength,
                            const std::uint8_t* seed, std::uint8_t* output);

private:
    void emitRepeatRun();
    void emitLiteralRun();
    void putExtension(std::size_t value);

    const std::uint8_t* row_ = nullptr;
    const std::uint8_t* seed_ = nullptr;
    std::uint8_t* out_ = nullptr;
    std::size_t position_ = 0;
    std::size_t left_ = 0;
    std::size_t offset_ = 0;
};
