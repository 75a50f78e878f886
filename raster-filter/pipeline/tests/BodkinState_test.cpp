// Bodkin smoothing: the vertical-pair vector, threshold 0 identity, white-group skipping,
// row flags, start columns, and the word-based processor against a plain reference.
#include "raster-filter/pipeline/ABodkinBandProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "raster-filter/pipeline/ABodkinRasterConverter.h"
#include "FakeConverterInfo.h"
#include "raster-filter/pipeline/RDLog.h"

namespace {

// ---- A plain reference: colours as int triples, rows addressed directly. ----

struct C {
    // Signed ints rather than bytes, so the sums in merge and the differences in lum and similar
    // cannot wrap at 255.
    int r, g, b;
};

// Rows are gathered into groups of four. add copies each row in and smooths pairs as they fill up,
// four joins the two pairs, and back writes the result to the rows it came from. counter_ outlives
// a band, so one object has to see the bands of a page in order.
class Reference {
public:
    Reference(int width, int components, int threshold) : w_(width), comps_(components), t_(threshold) {
        for (auto& row : rows_) row.assign(w_, C{0, 0, 0});
        a_.assign(w_, 0);
        b_.assign(w_, 0);
    }

    // Rows reach add in band order. The closing flush empties the group, so no pointer in refs_ is
    // used after the band's memory may have gone.
    void processBand(std::uint8_t* data, std::uint64_t bytesPerRow, int height, std::uint8_t* map) {
        for (int i = 0; i < height; ++i) {
            std::uint8_t* row = data + i * bytesPerRow;
            if (!map) {
                add(row);
                continue;
            }
            // Groups are counted from the top of the band. A group whose rows are all flagged 255
            // is passed over without calling add, so it does not advance counter_ either. In a
            // band of 6 rows the second group is rows 4 and 5, because end is cut to height.
            if (i % 4 == 0) {
                int end = std::min(i + 4, height);
                bool white = true;
                for (int k = i; k < end; ++k) white = white && map[k] == 255;
                if (white) {
                    // The loop's own ++i then lands on the first row of the next group.
                    i = end - 1;
                    continue;
                }
            }
            // Read before the flag is overwritten below.
            bool was = map[i] == 255;
            add(row);
            // For the fourth row of a group add has already written the smoothed pixels back, so
            // this looks at the result; for the earlier rows it still sees the input. The test is
            // for exactly 255, stricter than white, which also takes a blue of 254.
            bool still = true;
            for (int x = 0; x < w_; ++x) {
                for (int c = 0; c < 3; ++c) still = still && row[x * comps_ + (comps_ == 4) + c] == 255;
            }
            // A flag can only be taken away here: a row that came in unflagged stays at 0 even if
            // all its pixels are white.
            map[i] = was && still ? 255 : 0;
        }
        flush();
    }

private:
    // The low blue bit is dropped for comparing and averaging only. rows_ keeps the full value, so
    // a pixel that is not merged goes back with its own low bit.
    static C read(const C& p) { return C{p.r, p.g, p.b & 0xFE}; }
    static bool white(const C& p) { return p.r == 255 && p.g == 255 && p.b >= 254; }
    // The weights add up to 16, so the result is sixteen times the brightness: a grey of 100 gives
    // 1600.
    static int lum(C c) { return 9 * c.g + 5 * c.r + 2 * c.b; }
    static bool similar(C p, C q, int t) {
        int d = lum(p) - lum(q);
        // Brightness may differ by about t, red against brightness by twice that and blue by four
        // times. For (100,150,200) and (102,150,200) d is -10, and the three tests give 10/16,
        // 22/32 and 10/64, all 0 in integer division.
        return std::abs(d) / 16 <= t && std::abs(16 * (p.r - q.r) - d) / 32 <= t && std::abs(16 * (p.b - q.b) - d) / 64 <= t;
    }
    // r chooses the rounding of odd sums, and green rounds the opposite way to red and blue. Reds
    // 101 and 102 give 101 with r = 0 and 102 with r = 1; the same two greens give 102 and 101.
    static C merge(C p, C q, int r) { return C{(p.r + q.r + r) / 2, (p.g + q.g + 1 - r) / 2, (p.b + q.b + r) / 2}; }
    // Takes the rounding choice from the column position, so that it alternates along the row
    // instead of drifting one way.
    static int bit(int i, int k) { return (i >> k) & 1; }
    int start() const { return kStarts[counter_]; }

    // The second row completes the upper pair and the fourth completes the lower one. Nothing is
    // written to the band until the group is full or flush is called.
    void add(std::uint8_t* row) {
        for (int x = 0; x < w_; ++x) {
            const std::uint8_t* p = row + x * comps_ + (comps_ == 4);
            rows_[n_][x] = C{p[0], p[1], p[2]};
        }
        refs_[n_++] = row;
        if (n_ == 2) pair(rows_[0], rows_[1], a_);
        if (n_ == 4) {
            pair(rows_[2], rows_[3], b_);
            four();
            // The counter moves on before the clearing below, because it is the next group's start
            // column that matters there. Partial groups ended by flush do not get here and keep
            // the same start.
            counter_ = (counter_ + 1) % 8;
            // pair and single set flags only from the start column on. Without this, four and
            // middle would act on flags left by the previous group: going from start 0 to start 5,
            // columns 0 to 4 must be emptied.
            for (int x = 0; x < std::min(start(), w_); ++x) a_[x] = b_[x] = 0;
            for (int k = 0; k < 4; ++k) back(k);
            n_ = 0;
        }
    }
    // Ends a group of one to three rows with whatever joins are still possible.
    void flush() {
        if (n_ == 1) {
            single(rows_[0], a_);
            back(0);
        } else if (n_ == 2) {
            // add ran pair when the second row came in, so only the writing is left.
            back(0), back(1);
        } else if (n_ == 3) {
            // The odd row is treated as the upper row of a lower pair, which puts its flags in the
            // bits of b_ that middle reads.
            single(rows_[2], b_);
            three();
            back(0), back(1), back(2);
        }
        n_ = 0;
    }
    void back(int k) {
        for (int x = 0; x < w_; ++x) {
            std::uint8_t* p = refs_[k] + x * comps_ + (comps_ == 4);
            p[0] = static_cast<std::uint8_t>(rows_[k][x].r);
            p[1] = static_cast<std::uint8_t>(rows_[k][x].g);
            p[2] = static_cast<std::uint8_t>(rows_[k][x].b);
        }
    }
    // Each mask covers the flag bits of one row of a pair, so marking one row leaves the other's
    // state alone. With f = 3 (both rows single), up with 0x20 gives 0x22: the lower row is still
    // single.
    static void up(std::uint32_t& f, std::uint32_t m) { f = (f & ~0x18061u) | m; }
    static void lo(std::uint32_t& f, std::uint32_t m) { f = (f & ~0x60182u) | m; }

    // Joins pixel c with its left neighbour in one row, and then, if it can, with the two pixels
    // before them. Callers pass an odd i, so c - 1 is at or right of the start column.
    void horizontal(std::vector<C>& x, std::vector<std::uint32_t>& f, int c, int i, bool upper) {
        if (!(t_ > 2 && similar(read(x[c - 1]), read(x[c]), t_))) return;
        C m = merge(read(x[c - 1]), read(x[c]), 1);
        auto mark = upper ? up : lo;
        // The wider join needs an already joined pair just to the left and only half the
        // threshold. Bit 0x20 or 0x80 sits on a pair's first pixel and is replaced once the pair
        // is part of a run of four, so runs stop at four. They may begin at any even relative
        // column, not just multiples of four.
        if (i > 2 && (f[c - 3] & (upper ? 0x20u : 0x80u)) && t_ > 5 && similar(m, read(x[c - 3]), t_ >> 1)) {
            C v = merge(read(x[c - 3]), m, bit(i, 2));
            for (int k = c - 3; k <= c; ++k) x[k] = v;
            // The first pixel gets a different bit from the three that follow, so middle can
            // recognise where a run starts.
            mark(f[c - 3], upper ? 0x8000 : 0x20000);
            for (int k = c - 2; k <= c; ++k) mark(f[k], upper ? 0x10000 : 0x40000);
        } else {
            x[c - 1] = x[c] = m;
            mark(f[c - 1], upper ? 0x20 : 0x80);
            mark(f[c], upper ? 0x40 : 0x100);
        }
    }
    // With no second row there are only horizontal joins. The flags still start as 3, but only the
    // upper row's bits are updated.
    void single(std::vector<C>& x, std::vector<std::uint32_t>& f) {
        for (int i = 0; start() + i < w_; ++i) {
            int c = start() + i;
            f[c] = white(x[c]) ? 0 : 3;
            if (!white(x[c]) && i % 2 == 1) horizontal(x, f, c, i, true);
        }
    }
    // Prefers vertical merges, growing them to 2x2 and 2x4 blocks, and falls back to horizontal
    // joins where the two rows differ. e says the column to the left was merged vertically, avg
    // holds the latest block colour, and b says the first half of the current four columns became
    // a 2x2.
    void pair(std::vector<C>& u, std::vector<C>& l, std::vector<std::uint32_t>& f) {
        bool e = false, b = false;
        C avg{0, 0, 0};
        for (int i = 0; start() + i < w_; ++i) {
            int c = start() + i;
            // Columns are counted from the start column, and a 2x4 block must lie within one set
            // of four, so b must not carry over from the last set.
            if (i % 4 == 0) b = false;
            // Where both rows are white the column gets no flag and breaks any block being built.
            if (white(u[c]) && white(l[c])) {
                f[c] = 0;
                e = false;
                continue;
            }
            f[c] = 3;
            if (t_ > 2 && similar(read(u[c]), read(l[c]), t_)) {
                f[c] = 4;
                C v = merge(read(u[c]), read(l[c]), i % 2);
                if (i % 2 == 0) {
                    // An even column can only open a block; the odd column after it decides
                    // whether they join.
                    u[c] = l[c] = avg = v;
                } else if (e && t_ > 5 && similar(avg, v, t_ >> 1)) {
                    f[c - 1] = 0x200;
                    f[c] = 0x400;
                    avg = merge(avg, v, bit(i, 1));
                    // Each larger block needs a tighter match: t for a vertical pair, half for
                    // 2x2, a quarter for 2x4. With t = 12 these limits are 12, 6 and 3, and with t
                    // = 11 the last step is off.
                    if (i % 4 == 3 && b && t_ > 11 && similar(avg, read(u[c - 3]), t_ >> 2)) {
                        f[c - 3] = 0x80000;
                        f[c - 2] = f[c - 1] = f[c] = 0x100000;
                        avg = merge(read(u[c - 3]), avg, bit(i, 2));
                        for (int k = c - 3; k <= c; ++k) u[k] = l[k] = avg;
                    } else {
                        u[c - 1] = u[c] = l[c - 1] = l[c] = avg;
                        b = true;
                    }
                } else {
                    u[c] = l[c] = avg = v;
                    b = false;
                }
                e = true;
                continue;
            }
            // The left column already belongs to a vertical merge, and a horizontal join would
            // overwrite it.
            if (e) {
                e = false;
                continue;
            }
            if (i % 2 == 1) {
                horizontal(u, f, c, i, true);
                horizontal(l, f, c, i, false);
            }
        }
    }
    void put(std::initializer_list<int> rows, int from, int count, C v) {
        for (int r : rows) {
            for (int k = from; k < from + count; ++k) rows_[r][k] = v;
        }
    }
    // Joins row 1 with row 2, the seam between the two pairs, where both have a run of the same
    // width starting at i. Returns that width even if the colours are too far apart, so the caller
    // steps over the whole run; 0 means the shapes do not match.
    int middle(int i) {
        C r1 = read(rows_[1][i]), r2 = read(rows_[2][i]);
        if ((a_[i] & 0x20000) && (b_[i] & 0x8000)) {
            if (t_ > 11 && similar(r1, r2, t_ >> 2)) put({1, 2}, i, 4, merge(r1, r2, bit(i, 2)));
            return 4;
        }
        if ((a_[i] & 0x80) && (b_[i] & 0x20)) {
            if (t_ > 5 && similar(r1, r2, t_ >> 1)) put({1, 2}, i, 2, merge(r1, r2, bit(i, 1)));
            return 2;
        }
        if ((a_[i] & 2) && (b_[i] & 1)) {
            if (t_ > 2 && similar(r1, r2, t_)) put({1, 2}, i, 1, merge(r1, r2, bit(i, 0)));
            return 1;
        }
        return 0;
    }
    void four() {
        if (w_ < 4) return;
        // Stopping at w_ - 3 keeps a four-wide block inside the row, and means the last three
        // columns cannot start a join. With a width of 8, i goes up to 4.
        for (int i = 0; i < w_ - 3;) {
            C r0 = read(rows_[0][i]), r2 = read(rows_[2][i]);
            if ((a_[i] & 0x80000) && (b_[i] & 0x80000)) {
                if (t_ > 23 && similar(r0, r2, t_ >> 3)) {
                    C v = merge(r0, r2, bit(i, 2));
                    put({0, 1, 2, 3}, i, 4, v);
                    // Marks the 4x4 block at its first column for the check of the next block to
                    // the right.
                    b_[i] = 0x800000;
                    b_[i + 1] = b_[i + 2] = b_[i + 3] = 0;
                    if (i > 3 && (b_[i - 4] & 0x800000) && t_ >= 48 && similar(v, read(rows_[0][i - 4]), t_ >> 4)) {
                        put({0, 1, 2, 3}, i - 4, 8, merge(read(rows_[0][i - 4]), v, bit(i, 3)));
                        // Both marks go, so a block joins just one neighbour. Four equal blocks at
                        // 0, 4, 8 and 12 become two 8-wide blocks, not a chain.
                        b_[i - 4] &= ~0x800000u;
                        b_[i] &= ~0x800000u;
                    }
                }
                i += 4;
            } else if ((a_[i] & 0x200) && (b_[i] & 0x200)) {
                if (t_ > 11 && similar(r0, r2, t_ >> 2)) put({0, 1, 2, 3}, i, 2, merge(r0, r2, bit(i, 1)));
                i += 2;
            } else if ((a_[i] & 4) && (b_[i] & 4)) {
                if (t_ > 5 && similar(r0, r2, t_ >> 1)) put({0, 1, 2, 3}, i, 1, merge(r0, r2, bit(i, 0)));
                i += 1;
            } else {
                int advance = middle(i);
                i += advance ? advance : 1;
            }
        }
    }
    // The third row has no partner below, so only the seam between rows 1 and 2 is tried.
    void three() {
        if (w_ < 4) return;
        for (int i = 0; i < w_ - 3;) {
            int advance = middle(i);
            i += advance ? advance : 1;
        }
    }

    // Start columns of eight successive full groups, each of 0 to 7 once, so block edges do not
    // line up down the page.
    static constexpr int kStarts[8] = {0, 5, 2, 7, 1, 4, 6, 3};
    int w_, comps_, t_;
    std::vector<C> rows_[4];
    // Borrowed pointers into the caller's band, valid only until the group is written back.
    std::uint8_t* refs_[4] = {};
    std::vector<std::uint32_t> a_, b_;
    int n_ = 0, counter_ = 0;
};

// band points into the two vectors. A copied View still points at the original's memory, so
// whoever copies one must set data and rowMap again.
struct View {
    std::vector<std::uint8_t> bytes, map;
    __ARasterBand band;
};

View makeView(int width, int height, int components, bool withMap) {
    View v;
    // There is no room for padding, so rows have to be exactly width times components bytes apart.
    v.bytes.assign(static_cast<std::size_t>(width) * components * height, 255);
    ARasterBandInit(&v.band, width, height, components, 8, 0);
    v.band.data = v.bytes.data();
    if (withMap) {
        v.map.assign(height, 0);
        v.band.rowMap = v.map.data();
    }
    return v;
}

// With four components the first byte is left alone and the colour goes into the other three.
void setPixel(View& v, int x, int y, int r, int g, int b) {
    std::uint64_t c = v.band.componentsPerPixel;
    std::uint8_t* p = v.bytes.data() + y * v.band.bytesPerRow + x * c + (c == 4);
    p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(g), p[2] = static_cast<std::uint8_t>(b);
}

TEST(BodkinState, CloseVerticalNeighboursBecomeTheirAverage) {
    View v = makeView(2, 2, 3, false);
    setPixel(v, 0, 0, 100, 150, 200);
    setPixel(v, 0, 1, 102, 150, 200);
    // The reds average to (100 + 102) / 2 = 101, and the white column stays as it is.
    ABodkinBandProcessor processor(2, false, 5);
    processor.processBand(&v.band);
    EXPECT_EQ(v.bytes, (std::vector<std::uint8_t>{101, 150, 200, 255, 255, 255, 101, 150, 200, 255, 255, 255}));
}

// Bands of random smooth-ish colour (flat areas, gradients, noise, white) for the comparisons.
void fillRandom(std::mt19937& rng, View& v) {
    int w = static_cast<int>(v.band.width), h = static_cast<int>(v.band.height);
    int base[3] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)};
    int spread = 1 + static_cast<int>(rng() % 24);
    for (int y = 0; y < h; ++y) {
        int mode = static_cast<int>(rng() % 5);
        for (int x = 0; x < w; ++x) {
            if (mode == 0) {
                setPixel(v, x, y, 255, 255, 255);  // a row the extraction flagged white
                continue;
            }
            if (rng() % 23 == 0) {
                setPixel(v, x, y, 255, 255, 254 + static_cast<int>(rng() % 2));
                continue;
            }
            int c[3];
            // A spread of 24 gives offsets from -12 to 11 around the base colour, near enough for
            // many merges at the thresholds tested.
            for (int k = 0; k < 3; ++k) c[k] = std::clamp(base[k] + static_cast<int>(rng() % spread) - spread / 2, 0, 255);
            setPixel(v, x, y, c[0], c[1], c[2]);
        }
        if (v.band.rowMap) v.map[y] = mode == 0 ? 255 : 0;
    }
    // The leading bytes get noise so that a processor touching them would fail the comparison.
    for (std::size_t i = 0; i < v.bytes.size(); ++i) {
        if (v.band.componentsPerPixel == 4 && i % 4 == 0) v.bytes[i] = static_cast<std::uint8_t>(rng());
    }
}

TEST(BodkinState, ThresholdZeroIsTheIdentity) {
    std::mt19937 rng(1);
    for (int n = 0; n < 200; ++n) {
        View v = makeView(1 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 12), rng() % 2 ? 4 : 3, rng() % 2);
        fillRandom(rng, v);
        std::vector<std::uint8_t> before = v.bytes, map = v.map;
        ABodkinBandProcessor processor(static_cast<std::uint32_t>(v.band.width), v.band.componentsPerPixel == 4, 0);
        processor.processBand(&v.band);
        ASSERT_EQ(v.bytes, before);
        // fillRandom flags exactly the rows it fills with white, so checking the flags again must
        // not change them.
        ASSERT_EQ(v.map, map);
    }
}

TEST(BodkinState, WordProcessorEqualsThePlainReference) {
    std::mt19937 rng(2);
    // 3, 6, 12, 24 and 48 are the lowest values that switch on each further merge size in
    // Reference; 5 stays just under one of these steps.
    const int thresholds[] = {3, 5, 6, 12, 24, 30, 48, 64, 200};
    for (int page = 0; page < 150; ++page) {
        int width = 1 + static_cast<int>(rng() % 64);
        int components = rng() % 2 ? 4 : 3;
        int t = thresholds[rng() % std::size(thresholds)];
        ABodkinBandProcessor processor(static_cast<std::uint32_t>(width), components == 4, t);
        Reference reference(width, components, t);
        for (int band = 0; band < 6; ++band) {  // groups and start columns run on across bands
            View v = makeView(width, 1 + static_cast<int>(rng() % 13), components, rng() % 3 != 0);
            fillRandom(rng, v);
            // The copy's band still points into v, so both pointers are redirected before the two
            // processors run on separate memory.
            View r = v;
            r.band.data = r.bytes.data();
            if (r.band.rowMap) r.band.rowMap = r.map.data();
            processor.processBand(&v.band);
            reference.processBand(r.bytes.data(), r.band.bytesPerRow, static_cast<int>(r.band.height),
                                  r.band.rowMap ? r.map.data() : nullptr);
            ASSERT_EQ(v.bytes, r.bytes) << "page " << page << " band " << band << " width " << width << " T " << t;
            ASSERT_EQ(v.map, r.map) << "page " << page << " band " << band;
        }
    }
}

TEST(BodkinState, WhiteGroupsAreSkippedAndPartialGroupsFinishAtTheBandEnd) {
    // Rows 0-3 flagged white are not handed on; rows 4 and 5 are a group of two.
    View v = makeView(4, 6, 3, true);
    for (int y = 0; y < 4; ++y) v.map[y] = 255;
    setPixel(v, 0, 0, 100, 100, 100);  // flagged white but not: skipped, so left alone
    setPixel(v, 0, 1, 102, 100, 100);
    setPixel(v, 0, 4, 100, 150, 200);
    setPixel(v, 0, 5, 102, 150, 200);
    // Rows are 12 bytes, so the checks below read the red of column 0. A threshold of 5 is enough
    // for the vertical merge in rows 4 and 5.
    ABodkinBandProcessor processor(4, false, 5);
    processor.processBand(&v.band);
    EXPECT_EQ(v.bytes[0], 100);
    EXPECT_EQ(v.bytes[12], 102);
    EXPECT_EQ(v.bytes[4 * 12], 101);
    EXPECT_EQ(v.bytes[5 * 12], 101);
    EXPECT_EQ(v.map, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0}));
}

TEST(BodkinState, FlagsOfHandedOnWhiteRowsAreCheckedAgain) {
    View v = makeView(2, 3, 3, true);
    v.map[0] = 255;  // white and still white
    v.map[1] = 255;  // flagged white but holds colour
    v.map[2] = 0;    // so the group is not skipped
    setPixel(v, 1, 1, 10, 20, 30);
    setPixel(v, 1, 2, 200, 20, 30);
    ABodkinBandProcessor processor(2, false, 5);
    processor.processBand(&v.band);
    // Row 1 loses its flag because of the coloured pixel, while row 0 keeps its own.
    EXPECT_EQ(v.map, (std::vector<std::uint8_t>{255, 0, 0}));
}

TEST(BodkinState, GroupsStartAtTheTableColumnAndLeaveTheColumnsLeftOfIt) {
    // Second group of a page starts at column 5: a close vertical pair at column 1 stays.
    View first = makeView(8, 4, 3, false);
    ABodkinBandProcessor processor(8, false, 5);
    // Without a row map even white rows are handed on, so this band counts as a full group and
    // moves the start column on.
    processor.processBand(&first.band);
    View second = makeView(8, 2, 3, false);
    setPixel(second, 1, 0, 100, 150, 200);
    setPixel(second, 1, 1, 102, 150, 200);
    setPixel(second, 6, 0, 100, 150, 200);  // relative column 1... odd: a 2x2 needs a partner
    setPixel(second, 6, 1, 102, 150, 200);
    setPixel(second, 5, 0, 100, 150, 200);
    setPixel(second, 5, 1, 102, 150, 200);
    processor.processBand(&second.band);
    EXPECT_EQ(second.bytes[3], 100);   // column 1 untouched
    EXPECT_EQ(second.bytes[24 + 3], 102);
    EXPECT_EQ(second.bytes[15], 101);  // column 5 (relative 0) merged
    EXPECT_EQ(second.bytes[24 + 15], 101);
}

TEST(ABodkinRasterConverter, CompressValueFromSlopeInterceptResolutionAndRatio) {
    RDSetLogSink({});
    struct Case {
        std::int64_t slope, intercept;
        double resolution, ratio;
        std::int32_t want;
    } cases[] = {
        {1000, 0, 600, 1, 6}, {1000, 0, 600, 0.5, 0}, {0, 499999, 600, 1, 0}, {0, 500000, 600, 1, 5}, {-1000, 0, 600, 1, 0},
        {2000, 100000, 300, 1, 7},
    };
    // The wanted values fit (slope x resolution x ratio + intercept) / 100000, with results below
    // 5 or negative turned into 0. The last case is (600000 + 100000) / 100000 = 7, and a ratio of
    // 0.5 would give 3, hence 0.
    for (const Case& c : cases) {
        FakeConverterInfo info("RGB24");
        info.setBodkin(c.slope, c.intercept, c.resolution, c.ratio);
        info.setPlanes(FakeConverterInfo::plane(4, 0, 0, 24), ARasterInfo());
        info.setBands(64, 1, 1, 0);
        IRasterConverter* converter = ABodkinRasterConverterCreate();
        ARDRasterPage page;
        page.width = 4, page.height = 4, page.componentsPerPixel = 3, page.bitsPerPixel = 24, page.bytesPerLine = 12;
        page.rasterFormat = "RGB24";
        ASSERT_TRUE(converter->updateForPage(&info, page));
        EXPECT_EQ(static_cast<ABodkinRasterConverter*>(converter)->compressValue(), c.want);
        converter->release();
    }
}

TEST(ABodkinRasterConverter, SmoothsTheColourPlaneOfEachBand) {
    RDSetLogSink({});
    FakeConverterInfo info("RGB24");
    info.setBodkin(1000, 0, 600, 1);  // T = 6
    info.setPlanes(FakeConverterInfo::plane(2, 1, 1, 24), ARasterInfo());
    info.setBands(64, 1, 1, 0);
    info.setSkipWhiteSpace(false);
    IRasterConverter* converter = ABodkinRasterConverterCreate();
    ARDRasterPage page;
    page.width = 2, page.height = 2, page.componentsPerPixel = 3, page.bitsPerPixel = 24, page.bytesPerLine = 6;
    page.rasterFormat = "RGB24";
    ASSERT_TRUE(converter->updateForPage(&info, page));
    std::vector<std::uint8_t> rows = {100, 150, 200, 255, 255, 255, 102, 150, 200, 255, 255, 255};
    __ARasterBand band;
    ARasterBandInit(&band, 2, 2, 3, 8, 6);
    band.data = rows.data();
    const std::vector<RasterBand>* out = converter->convertBand(&band);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->size(), 1u);
    const std::uint8_t* p = (*out)[0].plane0Bytes();
    // The plane has a margin of one pixel on each side, so its rows are 4 pixels or 12 bytes and
    // the first image pixel starts at byte 3.
    EXPECT_EQ(p[3], 101);
    EXPECT_EQ(p[12 + 3], 101);
    EXPECT_EQ(rows[0], 100) << "the source band is not changed";
    EXPECT_TRUE(converter->flush());
    converter->release();
}

}  // namespace
