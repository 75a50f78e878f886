// BodkinState: the working state of Bodkin smoothing over groups of four colour rows.
#pragma once

#include <cstdint>
#include <vector>

// Four row buffers of W 32-bit pixels (byte 0 filler, then R, G, B), the band rows they
// came from, two mark arrays (A for rows 0/1 of a group, B for rows 2/3) and the group
// counter that picks each group's start column from {0, 5, 2, 7, 1, 4, 6, 3}. The
// threshold T (a page's compress value) sets how close colours must be to merge; T = 0
// merges nothing. Rows are added with BodkinStateAddRow; every fourth row smooths the
// group and writes the four rows back; BodkinStateFlush finishes a partial group.
struct BodkinState {
    std::vector<std::uint32_t> rows[4];  // W pixels each, little-endian bytes [filler, R, G, B]
    std::uint8_t* rowRefs[4] = {};       // band rows the buffers came from
    std::vector<std::uint32_t> marksA;   // one mark word per column, rows 0/1
    std::vector<std::uint32_t> marksB;   // rows 2/3
    std::uint32_t rowsInGroup = 0;       // 0..4
    std::uint32_t groupCounter = 0;      // 0..7
    std::uint32_t width = 0;             // W pixels
    std::uint32_t components = 3;        // 3 or 4 bytes per pixel in the band rows
    std::int32_t threshold = 0;          // T
};

inline constexpr std::uint32_t kBodkinStartColumns[8] = {0, 5, 2, 7, 1, 4, 6, 3};

// Allocates the buffers (W entries each); components must be 3 or 4. False when memory is short.
bool BodkinStateInit(BodkinState* state, std::uint32_t width, std::uint32_t components, std::int32_t threshold);
void BodkinStateDestroy(BodkinState* state);
// Adds one band row of width x components bytes; it is written back when its group ends.
void BodkinStateAddRow(BodkinState* state, std::uint8_t* row);
// Finishes a partial group (its rows are written back); the group counter stays.
void BodkinStateFlush(BodkinState* state);

// The routines of one group (rows as 32-bit pixel buffers of state->width entries).
void BodkinSmoothSingleRow(BodkinState* state, std::uint32_t* row, std::uint32_t* marks, std::uint32_t start);
void BodkinSmoothRowPair(BodkinState* state, std::uint32_t* upper, std::uint32_t* lower, std::uint32_t* marks,
                         std::uint32_t start);
void BodkinSmoothThreeRows(BodkinState* state);
void BodkinSmoothFourRows(BodkinState* state);
