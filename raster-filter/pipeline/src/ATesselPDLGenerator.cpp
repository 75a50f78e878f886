// The Tessel PDL generator: skip, band-start, k-row and transfer-row commands.
#include "raster-filter/pipeline/ATesselPDLGenerator.h"

#include <algorithm>
#include <numeric>

#include "raster-filter/pipeline/AMode9Compression.h"
#include "raster-filter/pipeline/CompressRowDeltaRGB.h"
#include "raster-filter/pipeline/RasterBand.h"

namespace {

// Digits come out lowest first and are then appended in reverse. The do-while form makes zero
// print as "0", and 24 characters hold the 20 digits of the largest 64-bit value.
void appendDecimal(platform::Data& out, std::uint64_t value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) out.push_back(static_cast<std::uint8_t>(digits[--n]));
}

// With no provider or an unknown command the prefix is empty, and commands built from it go out
// without those bytes.
platform::Data prefix(IPDLCommandProvider* provider, const char* name) {
    if (!provider) return {};
    return provider->commandWithName(name).value_or(platform::Data());
}

}  // namespace

// The prefixes are fetched once here, so the provider must be able to answer before the generator
// is built, and later changes to its commands have no effect on them.
ATesselPDLGenerator::ATesselPDLGenerator(const TLMediaSizeRect& clippingRect, bool blackRowsOn,
                                         IPDLCommandProvider* provider, RDSendCommandBlock sendCommand)
    : provider_(provider),
      sendCommand_(std::move(sendCommand)),
      clippingRect_(clippingRect),
      transferRowPrefix_(prefix(provider, "pdl-raster-cmd-transfer-row")),
      planeSizeBeginPrefix_(prefix(provider, "pdl-raster-plane-size-begin")),
      planeSizeEndPrefix_(prefix(provider, "pdl-raster-plane-size-end")),
      skipLastPrefix_(prefix(provider, "pdl-raster-cmd-skip-last")),
      mode9_(std::make_unique<AMode9Compression>()),
      blackRowsOn_(blackRowsOn) {}

ATesselPDLGenerator::~ATesselPDLGenerator() = default;

// Unlike ATovraRenderer::sendCommand, this passes empty data on to the block.
void ATesselPDLGenerator::send(const char* name, const platform::Data& data) {
    if (sendCommand_) sendCommand_(name, data);
}

// Fills the reference rows with the blank value of each plane, 0x00 for black and 0xFF for colour,
// and leaves their sizes alone.
void ATesselPDLGenerator::resetSeedRows() {
    std::fill(blackSeed_.begin(), blackSeed_.end(), 0x00);
    std::fill(colorSeed_.begin(), colorSeed_.end(), 0xFF);
}

// The seeds are reset together with the skip, because the row after it is compressed against blank
// rows and not against the last row sent. For 120 lines the command is the begin prefix, the
// digits 120 and the skip suffix.
void ATesselPDLGenerator::sendSkip(std::uint64_t lines) {
    if (lines == 0) return;
    resetSeedRows();
    platform::Data command = planeSizeBeginPrefix_;
    appendDecimal(command, lines);
    command.insert(command.end(), skipLastPrefix_.begin(), skipLastPrefix_.end());
    send("pdl-raster-cmd-skip-last", command);
}

bool ATesselPDLGenerator::consumeBand(const RasterBand& band, const platform::Dictionary& options) {
    if (band.isWhite()) {
        // The line count comes from the options, not from the band. A missing or non-positive
        // height sends nothing and still counts as consumed.
        const platform::Value* height = options.find("band height");
        std::int64_t n = height ? height->toInt() : 0;
        if (n > 0) sendSkip(static_cast<std::uint64_t>(n));
        return true;
    }

    // Plane 0 is colour when it carries RGB pixels; a black-only format has its black
    // plane there, and black must never be compressed as RGB.
    const std::uint8_t* color = nullptr;
    const std::uint8_t* black = nullptr;
    std::uint64_t colorLines = 0, blackLines = 0, colorStride = 0, blackStride = 0;
    // The depth decides, not the plane number: 24 bits or more is colour, with plane 1 as optional
    // black, and a shallower plane 0 is black on its own.
    if (band.plane0Bytes() && band.plane0BitsPerPixel() >= 24) {
        color = band.plane0Bytes();
        colorLines = band.plane0Lines();
        colorStride = band.plane0BytesPerRow();
        if (band.plane1Bytes()) {
            black = band.plane1Bytes();
            blackLines = band.plane1Lines();
            blackStride = band.plane1BytesPerRow();
        }
    } else if (band.plane0Bytes()) {
        black = band.plane0Bytes();
        blackLines = band.plane0Lines();
        blackStride = band.plane0BytesPerRow();
    }

    // Cancellation returns true, so the caller does not see it as a failure.
    if (provider_ && provider_->isCanceled()) return true;

    // Rows go out in groups: when the planes have different vertical steps a group holds
    // that many rows of each, so every row of both planes is sent exactly once.
    std::uint64_t groups = 0, colorStep = 1, blackStep = 1;
    if (colorLines && blackLines) {
        // With 64 colour and 128 black lines there are 64 groups, with a colour step of 1 and a
        // black step of 2.
        groups = std::gcd(colorLines, blackLines);
        colorStep = colorLines / groups;
        blackStep = blackLines / groups;
    } else {
        // With a single plane both steps stay 1, so the absent plane still takes part in each slot
        // and is passed on as a null row of length 0.
        groups = colorLines ? colorLines : blackLines;
    }
    std::uint64_t slots = std::max(colorStep, blackStep);
    for (std::uint64_t g = 0; g < groups; ++g) {
        for (std::uint64_t r = 0; r < slots; ++r) {
            const std::uint8_t* k = nullptr;
            const std::uint8_t* c = nullptr;
            bool sendK = r < blackStep, sendC = r < colorStep;
            // The row index counts through the groups: with a black step of 2, group 3 covers rows
            // 6 and 7.
            if (black && sendK) k = black + (g * blackStep + r) * blackStride;
            if (color && sendC) c = color + (g * colorStep + r) * colorStride;
            // Each row is one escape sequence: its planes continue it (lowercase) and the
            // colour plane ends it, so a device finds every plane by its declared length.
            send("pdl-raster-plane-size-begin", planeSizeBeginPrefix_);
            if (sendK && blackRowsOn_) sendBlackRow(k, k ? blackStride : 0);
            if (sendC) sendColorRow(c, c ? colorStride : 0);
        }
        // Checked between groups, so a cancelled job never stops in the middle of one.
        if (provider_ && provider_->isCanceled()) break;
    }
    return true;
}

// Sends black before colour as consumeBand does, but without the plane-size-begin command, which
// is left to the caller.
void ATesselPDLGenerator::sendRow(const std::uint8_t* blackRow, std::size_t blackLength, const std::uint8_t* colorRow,
                                  std::size_t colorLength) {
    if (blackRowsOn_) sendBlackRow(blackRow, blackLength);
    sendColorRow(colorRow, colorLength);
}

void ATesselPDLGenerator::sendBlackRow(const std::uint8_t* row, std::size_t length) {
    // A longer row replaces the seed with a blank one of the new length, so earlier row data is
    // dropped; a shorter row uses just the front of it.
    if (blackSeed_.size() < length) blackSeed_.assign(length, 0x00);
    std::size_t compressed = 0;
    // A null or empty row skips compression: the command goes out with length 0 and the seed keeps
    // the previous row.
    if (row && length) {
        // Sized from the row itself: the worst case of mode 9 is about 1.5 bytes per byte.
        output_.resize(AMode9Compression::maximumCompressedLength(length));
        compressed = mode9_->compressRow(row, length, blackSeed_.data(), output_.data());
    }
    platform::Data command;
    command.reserve(24 + planeSizeEndPrefix_.size() + compressed);
    appendDecimal(command, compressed);
    command.insert(command.end(), planeSizeEndPrefix_.begin(), planeSizeEndPrefix_.end());
    // Only the compressed bytes are copied, as the buffer is sized for the worst case. Both planes
    // share that buffer, so its contents must be in the command before the next row is compressed.
    command.insert(command.end(), output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(compressed));
    send("pdl-raster-cmd-k-row", command);
    // The seed is updated after compression; doing it earlier would compare the row with itself
    // and lose its changes.
    if (row && length) std::copy(row, row + length, blackSeed_.begin());
}

void ATesselPDLGenerator::sendColorRow(const std::uint8_t* row, std::size_t length) {
    // Works like the black seed, but a new colour seed starts at 0xFF.
    if (colorSeed_.size() < length) colorSeed_.assign(length, 0xFF);
    std::size_t compressed = 0;
    if (row && length) {
        // Up to 6 bytes per pixel in the worst case of the delta-row format.
        output_.resize(CompressRowDeltaRGBMaximumLength(length));
        // The arguments are ordered row, seed, output, length, unlike mode 9's compressRow, where
        // the length comes second.
        compressed = CompressRowDeltaRGB(row, colorSeed_.data(), output_.data(), length, 3);
    }
    platform::Data command;
    command.reserve(24 + transferRowPrefix_.size() + compressed);
    appendDecimal(command, compressed);
    command.insert(command.end(), transferRowPrefix_.begin(), transferRowPrefix_.end());
    command.insert(command.end(), output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(compressed));
    send("pdl-raster-cmd-transfer-row", command);
    if (row && length) std::copy(row, row + length, colorSeed_.begin());
}
