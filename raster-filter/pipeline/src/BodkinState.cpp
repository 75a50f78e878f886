// Bodkin smoothing: pair, block and four-row merges of close colours in groups of four rows.
#include "raster-filter/pipeline/BodkinState.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "raster-filter/pipeline/RasterRow.h"

// Buffers rows in groups of four, averages neighbouring pixels whose colours lie within a
// threshold, and writes the results back over the caller's rows. BodkinStateAddRow runs
// BodkinSmoothRowPair on rows 0 and 1 and on rows 2 and 3, after which BodkinSmoothFourRows joins
// matching shapes across the two pairs. The passes communicate through marksA and marksB, one word
// per column recording the shape merged there, so the pair passes must come before the four-row
// step. BodkinStateFlush finishes a group of fewer than four rows and has to follow the last row.
static_assert(std::endian::native == std::endian::little, "pixel words are read as little-endian");

namespace {

struct Color {
    int r, g, b;
};

// Pixel word: byte 0 filler, byte 1 R, byte 2 G, byte 3 B.
inline Color colorOf(std::uint32_t p) {
    // Blue loses its lowest bit here, so two pixels that differ only in that bit compare as equal.
    return Color{static_cast<int>((p >> 8) & 0xFF), static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 24) & 0xFE)};
}
inline bool isWhite(std::uint32_t p) { return (p & 0xFEFFFF00u) == 0xFEFFFF00u; }
inline std::uint32_t withColor(std::uint32_t p, const Color& c) {
    return (p & 0xFFu) | static_cast<std::uint32_t>(c.r) << 8 | static_cast<std::uint32_t>(c.g) << 16 |
           static_cast<std::uint32_t>(c.b) << 24;
}
inline int lum(const Color& c) { return 9 * c.g + 5 * c.r + 2 * c.b; }
// Compares brightness (lum is 16 times it), then how far red and blue differ beyond the brightness
// change; blue gets twice red's tolerance. Greys 100 and 106 give d = -96, so the first term is 6
// and the other two are 0: similar at t = 6, not at t = 5.
inline bool similar(const Color& p, const Color& q, int t) {
    int d = lum(p) - lum(q);
    return std::abs(d) / 16 <= t && std::abs(16 * (p.r - q.r) - d) / 32 <= t && std::abs(16 * (p.b - q.b) - d) / 64 <= t;
}
// r is 0 or 1 and sets the rounding: red and blue round up when it is 1, green when it is 0.
// Channels 10 and 13 give 12 in red but 11 in green for r = 1. Callers that pass bit() alternate
// the rounding along the row.
inline Color merge(const Color& p, const Color& q, int r) {
    return Color{(p.r + q.r + r) / 2, (p.g + q.g + 1 - r) / 2, (p.b + q.b + r) / 2};
}
inline int bit(std::uint32_t i, int k) { return static_cast<int>((i >> k) & 1); }

inline void fill(std::uint32_t* row, std::uint32_t from, std::uint32_t count, const Color& c) {
    for (std::uint32_t k = 0; k < count; ++k) row[from + k] = withColor(row[from + k], c);
}

// Mark bits of the upper row in a column word: single 0x1, pair 0x20 and 0x40, four 0x8000 and
// 0x10000. The lower row has its own set, so one word can describe a different merge in each row,
// and replacing one row's mark leaves the other's alone.
constexpr std::uint32_t kUpperClear = 0x18061;
constexpr std::uint32_t kLowerClear = 0x60182;
inline void markUpper(std::uint32_t& word, std::uint32_t mark) { word = (word & ~kUpperClear) | mark; }
inline void markLower(std::uint32_t& word, std::uint32_t mark) { word = (word & ~kLowerClear) | mark; }

// A horizontal pair (c-1, c) of one row, or a four-pixel merge with the pair before it.
// pairFirst: the first-column mark of a pair in this row; the others follow the table.
void horizontal(std::uint32_t* x, std::uint32_t* f, std::uint32_t c, std::uint32_t i, int t, bool upper) {
    Color a = colorOf(x[c - 1]), b = colorOf(x[c]);
    if (!(t > 2 && similar(a, b, t))) return;
    Color m = merge(a, b, 1);
    const std::uint32_t pairFirst = upper ? 0x20 : 0x80, pairSecond = upper ? 0x40 : 0x100;
    const std::uint32_t fourFirst = upper ? 0x8000 : 0x20000, fourOther = upper ? 0x10000 : 0x40000;
    auto mark = upper ? markUpper : markLower;
    // The earlier pair joins only while it still carries its pair mark; a four-pixel merge
    // replaces that mark, so no pair is used twice. i > 2 keeps c - 3 at or after the start
    // column. The tolerance is halved, and t > 5 keeps it at 3 or more.
    if (i > 2 && (f[c - 3] & pairFirst) && t > 5 && similar(m, colorOf(x[c - 3]), t >> 1)) {
        fill(x, c - 3, 4, merge(colorOf(x[c - 3]), m, bit(i, 2)));
        mark(f[c - 3], fourFirst);
        mark(f[c - 2], fourOther);
        mark(f[c - 1], fourOther);
        mark(f[c], fourOther);
    } else {
        x[c - 1] = withColor(x[c - 1], m);
        x[c] = withColor(x[c], m);
        mark(f[c - 1], pairFirst);
        mark(f[c], pairSecond);
    }
}

void writeBack(BodkinState* s, std::uint32_t n) {
    const std::size_t bytes = static_cast<std::size_t>(s->width) * 4;
    if (bytes == 0) return;
    if (s->components == 4) {
        std::memcpy(s->rowRefs[n], s->rows[n].data(), bytes);
    } else {
        RasterRowPackDropFirst32To24(s->rowRefs[n], reinterpret_cast<const std::uint8_t*>(s->rows[n].data()), s->width);
    }
}

}  // namespace

bool BodkinStateInit(BodkinState* state, std::uint32_t width, std::uint32_t components, std::int32_t threshold) {
    *state = BodkinState{};
    // A rejected component count or a failed allocation leaves the state blank with empty rows,
    // which makes BodkinStateAddRow ignore what it is given.
    if (components != 3 && components != 4) return false;
    try {
        // One spare word per buffer: the 24-to-32 expansion may store a word past the last pixel.
        for (auto& row : state->rows) row.assign(static_cast<std::size_t>(width) + 1, 0);
        state->marksA.assign(width, 0);
        state->marksB.assign(width, 0);
    } catch (const std::bad_alloc&) {
        *state = BodkinState{};
        return false;
    }
    state->width = width;
    state->components = components;
    state->threshold = threshold;
    return true;
}

// Rows still buffered are dropped without being written back, so flush first if they matter.
void BodkinStateDestroy(BodkinState* state) { *state = BodkinState{}; }

void BodkinSmoothSingleRow(BodkinState* s, std::uint32_t* x, std::uint32_t* f, std::uint32_t start) {
    const int t = s->threshold;
    for (std::uint32_t i = 0; start + i < s->width; ++i) {
        const std::uint32_t c = start + i;
        const bool white = isWhite(x[c]);
        f[c] = white ? 0 : 3;
        if (!white && (i & 1)) horizontal(x, f, c, i, t, true);
    }
}

void BodkinSmoothRowPair(BodkinState* s, std::uint32_t* u, std::uint32_t* l, std::uint32_t* f, std::uint32_t start) {
    const int t = s->threshold;
    bool e = false, b = false;
    Color avg{0, 0, 0};
    for (std::uint32_t i = 0; start + i < s->width; ++i) {
        const std::uint32_t c = start + i;
        // b says that the first half of this group of four columns became a 2x2 block; it must not
        // carry into the next group.
        if ((i & 3) == 0) b = false;
        if (isWhite(u[c]) && isWhite(l[c])) {
            f[c] = 0;
            e = false;
            continue;
        }
        f[c] = 3;
        Color up = colorOf(u[c]), lo = colorOf(l[c]);
        if (t > 2 && similar(up, lo, t)) {
            f[c] = 4;
            if ((i & 1) == 0) {
                Color v = merge(up, lo, 0);
                u[c] = withColor(u[c], v);
                l[c] = withColor(l[c], v);
                avg = v;
            } else {
                Color v = merge(up, lo, 1);
                // In an odd column e is set only if the even column just before merged vertically,
                // which is when avg holds that column's colour.
                if (e && t > 5 && similar(avg, v, t >> 1)) {
                    f[c - 1] = 0x200;
                    f[c] = 0x400;
                    avg = merge(avg, v, bit(i, 1));
                    // The 2x2 block two columns back holds its colour in u[c - 3].
                    Color block{0, 0, 0};
                    // Only offsets 3, 7, 11 and so on can close a 4x2 block, so these blocks begin
                    // at multiples of four from start. Their tolerance is a quarter of t: 3 at t =
                    // 12.
                    bool wide = (i & 3) == 3 && b && t > 11;
                    if (wide) {
                        block = colorOf(u[c - 3]);
                        wide = similar(avg, block, t >> 2);
                    }
                    if (wide) {
                        f[c - 3] = 0x80000;
                        f[c - 2] = f[c - 1] = f[c] = 0x100000;
                        avg = merge(block, avg, bit(i, 2));
                        fill(u, c - 3, 4, avg);
                        fill(l, c - 3, 4, avg);
                    } else {
                        fill(u, c - 1, 2, avg);
                        fill(l, c - 1, 2, avg);
                        b = true;
                    }
                } else {
                    u[c] = withColor(u[c], v);
                    l[c] = withColor(l[c], v);
                    b = false;
                    avg = v;
                }
            }
            e = true;
            continue;
        }
        // An odd column whose left neighbour merged vertically is left alone: a horizontal merge
        // would change that neighbour in one row only and break the colour the vertical pair
        // shares.
        if (e) {
            e = false;
            continue;
        }
        if (i & 1) {
            horizontal(u, f, c, i, t, true);
            horizontal(l, f, c, i, t, false);
        }
    }
}

namespace {

// Cases 4 to 6 of the four-row routine (rows 1 and 2); answers the advance, 0 for none.
std::uint32_t middleRows(BodkinState* s, std::uint32_t i) {
    const int t = s->threshold;
    std::uint32_t* r1 = s->rows[1].data();
    std::uint32_t* r2 = s->rows[2].data();
    const std::uint32_t a = s->marksA[i], b = s->marksB[i];
    // Row 1's lower mark in marksA must meet row 2's upper mark in marksB, for runs of equal width
    // starting in the same column. Pixels of a merged run share a colour, so the first stands for
    // all.
    if ((a & 0x20000) && (b & 0x8000)) {
        if (t > 11 && similar(colorOf(r1[i]), colorOf(r2[i]), t >> 2)) {
            Color v = merge(colorOf(r1[i]), colorOf(r2[i]), bit(i, 2));
            fill(r1, i, 4, v);
            fill(r2, i, 4, v);
        }
        // The advance is returned even when the colours differ, so the caller steps over the whole
        // run.
        return 4;
    }
    if ((a & 0x80) && (b & 0x20)) {
        if (t > 5 && similar(colorOf(r1[i]), colorOf(r2[i]), t >> 1)) {
            Color v = merge(colorOf(r1[i]), colorOf(r2[i]), bit(i, 1));
            fill(r1, i, 2, v);
            fill(r2, i, 2, v);
        }
        return 2;
    }
    if ((a & 2) && (b & 1)) {
        if (t > 2 && similar(colorOf(r1[i]), colorOf(r2[i]), t)) {
            Color v = merge(colorOf(r1[i]), colorOf(r2[i]), bit(i, 0));
            fill(r1, i, 1, v);
            fill(r2, i, 1, v);
        }
        return 1;
    }
    return 0;
}

void fillAll(BodkinState* s, std::uint32_t from, std::uint32_t count, const Color& c) {
    for (auto& row : s->rows) fill(row.data(), from, count, c);
}

}  // namespace

void BodkinSmoothFourRows(BodkinState* s) {
    const std::uint32_t w = s->width;
    // For w below 3 the unsigned w - 3 would wrap to a huge loop bound.
    if (w < 4) return;
    const int t = s->threshold;
    std::uint32_t* r0 = s->rows[0].data();
    std::uint32_t* r2 = s->rows[2].data();
    std::uint32_t* A = s->marksA.data();
    std::uint32_t* B = s->marksB.data();
    std::uint32_t i = 0;
    while (i < w - 3) {
        if ((A[i] & 0x80000) && (B[i] & 0x80000)) {
            if (t > 23 && similar(colorOf(r0[i]), colorOf(r2[i]), t >> 3)) {
                Color v = merge(colorOf(r0[i]), colorOf(r2[i]), bit(i, 2));
                fillAll(s, i, 4, v);
                // Leaves a 4x4 block open to an 8x4 merge with the block after it. Such a merge
                // clears both marks, so a block joins at most one 8x4.
                B[i] = 0x800000;
                B[i + 1] = B[i + 2] = B[i + 3] = 0;
                if (i > 3 && (B[i - 4] & 0x800000) && t >= 48 && similar(v, colorOf(r0[i - 4]), t >> 4)) {
                    fillAll(s, i - 4, 8, merge(colorOf(r0[i - 4]), v, bit(i, 3)));
                    B[i - 4] &= ~0x800000u;
                    B[i] &= ~0x800000u;
                }
            }
            i += 4;
        } else if ((A[i] & 0x200) && (B[i] & 0x200)) {
            if (t > 11 && similar(colorOf(r0[i]), colorOf(r2[i]), t >> 2)) {
                fillAll(s, i, 2, merge(colorOf(r0[i]), colorOf(r2[i]), bit(i, 1)));
            }
            i += 2;
        } else if ((A[i] & 4) && (B[i] & 4)) {
            if (t > 5 && similar(colorOf(r0[i]), colorOf(r2[i]), t >> 1)) {
                fillAll(s, i, 1, merge(colorOf(r0[i]), colorOf(r2[i]), bit(i, 0)));
            }
            i += 1;
        } else if (std::uint32_t advance = middleRows(s, i)) {
            i += advance;
        } else {
            i += 1;
        }
    }
}

void BodkinSmoothThreeRows(BodkinState* s) {
    const std::uint32_t w = s->width;
    if (w < 4) return;
    std::uint32_t i = 0;
    while (i < w - 3) {
        std::uint32_t advance = middleRows(s, i);
        i += advance ? advance : 1;
    }
}

void BodkinStateAddRow(BodkinState* s, std::uint8_t* row) {
    if (s->rowsInGroup >= 4 || s->rows[0].empty()) return;
    const std::uint32_t n = s->rowsInGroup;
    std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(s->rows[n].data());
    if (s->components == 4) {
        std::memcpy(buffer, row, static_cast<std::size_t>(s->width) * 4);
    } else {
        RasterRowExpand24To32(buffer, row, s->width);
    }
    // The caller's row is kept by pointer and overwritten only when the group ends, so it has to
    // stay valid and writable until the fourth row or the flush.
    s->rowRefs[n] = row;
    s->rowsInGroup = n + 1;
    const std::uint32_t start = kBodkinStartColumns[s->groupCounter];
    if (s->rowsInGroup == 2) {
        BodkinSmoothRowPair(s, s->rows[0].data(), s->rows[1].data(), s->marksA.data(), start);
    } else if (s->rowsInGroup == 4) {
        BodkinSmoothRowPair(s, s->rows[2].data(), s->rows[3].data(), s->marksB.data(), start);
        BodkinSmoothFourRows(s);
        s->groupCounter = (s->groupCounter + 1) % 8;
        // The next group's passes write marks only from its start column on; old marks left below
        // it would be taken for merges of the new rows.
        std::uint32_t clear = std::min(kBodkinStartColumns[s->groupCounter], s->width);
        std::fill_n(s->marksA.begin(), clear, 0u);
        std::fill_n(s->marksB.begin(), clear, 0u);
        for (std::uint32_t k = 0; k < 4; ++k) writeBack(s, k);
        s->rowsInGroup = 0;
    }
}

void BodkinStateFlush(BodkinState* s) {
    const std::uint32_t start = kBodkinStartColumns[s->groupCounter];
    switch (s->rowsInGroup) {
        case 1:
            BodkinSmoothSingleRow(s, s->rows[0].data(), s->marksA.data(), start);
            writeBack(s, 0);
            break;
        case 2:
            writeBack(s, 0);
            writeBack(s, 1);
            break;
        case 3:
            // Rows 0 and 1 were smoothed on arrival. Row 2 has no partner, so it is smoothed alone
            // first to set the marks that the middle-row step reads.
            BodkinSmoothSingleRow(s, s->rows[2].data(), s->marksB.data(), start);
            BodkinSmoothThreeRows(s);
            for (std::uint32_t k = 0; k < 3; ++k) writeBack(s, k);
            break;
        default:
            break;
    }
    s->rowsInGroup = 0;
}
