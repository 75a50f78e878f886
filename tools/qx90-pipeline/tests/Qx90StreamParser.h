// Qx90StreamParser: rebuilds each page's planes from QX90 printer data (tests only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// The byte framing of the raster commands, taken from the repository's templates.
struct Qx90StreamFraming {
    platform::Data planeSizeBegin;  // "pdl-raster-plane-size-begin": opens a band or a skip
    platform::Data planeSizeEnd;    // "pdl-raster-plane-size-end": ends a black row's length
    platform::Data transferRow;     // "pdl-raster-cmd-transfer-row": ends a colour row's length
    platform::Data skipLast;        // "pdl-raster-cmd-skip-last": ends a skip's line count
    platform::Data pageEnd;         // "pdl-raster-end": closes a page
};

struct Qx90Page {
    std::vector<std::vector<std::uint8_t>> colorRows;  // colorRowBytes each; skipped lines are white
    std::vector<std::vector<std::uint8_t>> blackRows;  // blackRowBytes each; skipped lines are 0
};

// Decodes one compressed row (with the pipeline's test decoders) against seed (rowLength bytes, updated in place to the row).
// False when the bytes are malformed or run past the row.
bool DecodeMode9Row(const std::uint8_t* in, std::size_t inLength, std::uint8_t* seed, std::size_t rowLength);
bool DecodeDeltaRGBRow(const std::uint8_t* in, std::size_t inLength, std::uint8_t* seed, std::size_t rowLength);

// Splits stream into pages and decodes every row. Row sizes are the converter's full rows
// (0 when the plane is not sent). False with *error on malformed data.
bool ParseQx90Stream(const platform::Data& stream, const Qx90StreamFraming& framing, std::size_t colorRowBytes,
                     std::size_t blackRowBytes, std::vector<Qx90Page>* pages, std::string* error);
