// The raster commands of a QX90 job, interpreted over the framed items.
#include "qx90reader/DeviceReader.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "qx90reader/RowFormats.h"

namespace qx90reader {
namespace {

// Builds a Job from a byte stream and checks its pages against a raster. ReadJob frames the whole
// stream first, then feeds the items in order to an Interpreter, whose fields carry format, width,
// compression method and seed rows from one command to the next. Decoded rows go into the open
// page as runs of equal rows, and an eject moves that page into the job. Page::picture merges the
// planes into RGB, which ComparePage slides a raster over to find the best offset. A raster format
// and a width must precede the raster start, and that start must precede row data.
unsigned be16(const std::vector<std::uint8_t>& d, std::size_t at) { return (unsigned(d[at]) << 8) | d[at + 1]; }

// Reads items in order, keeping the state a device keeps between commands.
class Interpreter {
public:
    Interpreter(Job* job, std::string* error) : job_(job), error_(error) {}

    bool item(const Item& it) {
        switch (it.kind) {
            case ItemKind::kPJLLine: {
                std::string text(it.data.begin(), it.data.end());
                job_->pjlLines.push_back(text);
                const std::string enter = "@PJL ENTER LANGUAGE=";
                if (text.rfind(enter, 0) == 0) job_->language = text.substr(enter.size());
                return true;
            }
            case ItemKind::kFormFeed: return eject(it);
            case ItemKind::kReset:
                if (it.escape == 'E') {
                    // The page is ejected first because the assignment below puts the fields back
                    // to their defaults and would drop its rows. A reset in the middle of a row
                    // therefore fails in eject.
                    if (pageOpen_ && !eject(it)) return false;
                    const std::size_t kept = jobBytes_;  // what the job keeps outlives the reset
                    *this = Interpreter(job_, error_);
                    jobBytes_ = kept;
                }
                return true;
            case ItemKind::kParameter: return parameter(it);
            default: return true;
        }
    }

    // Runs after the last item; end is the stream's size and only places the error. A job without
    // any page passes.
    bool finish(std::size_t end) {
        if (pageOpen_) return fail("the last page is never ejected", end);
        return true;
    }

private:
    bool fail(const std::string& what, std::size_t at) {
        if (error_) *error_ = what + " at byte " + std::to_string(at);
        return false;
    }

    // Both cases of a letter mean the same command here: the framing uses the case only to tell
    // whether more groups follow. Commands that are not recognised are accepted without effect.
    bool parameter(const Item& it) {
        const char p = it.parameter;
        const auto value = it.value;
        if (it.prefix == "*g" && (p == 'W' || p == 'w')) return rasterFormat(it);
        // The flag is read when a page opens, to choose 8 bits or 1 bit for the black plane, so a
        // change during a page shows only on the next one.
        if (it.prefix == "*o" && (p == 'W' || p == 'w')) {
            if (it.data.size() == 4 && it.data[0] == 0x04 && it.data[1] == 0x0B && it.data[2] == 0x00)
                grayscale_ = it.data[3] != 0;
            return true;
        }
        if (it.prefix == "*r") {
            if (p == 's' || p == 'S') {
                // The upper bound also keeps the cast below within range. The open page has its
                // own copy of the width, so a new value applies from the next page.
                if (value < 1 || value != std::floor(value) || value > 1e6) return fail("a raster width of no pixels", it.offset);
                width_ = static_cast<std::size_t>(value);
            } else if (p == 'a' || p == 'A') {
                if (!startRaster(it)) return false;
            } else if (p == 'c' || p == 'C') {
                // Ending raster graphics leaves the page open: a later start goes on with the same
                // page and seed rows, and only an eject or a reset closes it.
                if (pageOpen_) ++page_.rasterEnds;
                rasterOn_ = false;
            }
            return true;
        }
        if (it.prefix == "*b") {
            switch (p) {
                case 'm': case 'M':
                    if (value != 0 && value != 9) return fail("compression method " + std::to_string(value), it.offset);
                    // The method stays in force across pages until it is set again or a reset
                    // brings back 0.
                    method_ = static_cast<int>(value);
                    return true;
                case 'y': case 'Y': return skip(it);
                // V hands over one plane and leaves the row open; W hands over a plane and
                // completes the row.
                case 'v': case 'V': return plane(it, false);
                case 'w': case 'W': return plane(it, true);
                default: return true;
            }
        }
        return true;
    }

    // After the two leading bytes, each plane takes three big-endian 16-bit values: horizontal,
    // vertical and levels. With two planes the block is 14 bytes long and the second plane starts
    // at byte 8.
    bool rasterFormat(const Item& it) {
        const auto& d = it.data;
        if (pageOpen_ && page_.rows) return fail("the raster format changes inside a page", it.offset);
        if (d.size() < 2 || d[0] != 2 || d[1] == 0 || d.size() != 2 + 6u * d[1])
            return fail("a raster data format that is not 2, n and 6 bytes a plane", it.offset);
        if (d[1] > 2) return fail("more planes than black and colour", it.offset);
        planes_.clear();
        for (std::size_t k = 0; k < d[1]; ++k) {
            PlaneFormat f;
            f.horizontal = be16(d, 2 + 6 * k);
            f.vertical = be16(d, 4 + 6 * k);
            f.levels = be16(d, 6 + 6 * k);
            // Black exists only as the first of two planes; a single plane is colour.
            f.black = d[1] == 2 && k == 0;
            // openPage and picture divide by the widest horizontal value, which must not be zero.
            if (!f.horizontal || !f.vertical) return fail("a plane without a resolution", it.offset);
            planes_.push_back(f);
        }
        return true;
    }

    bool startRaster(const Item& it) {
        if (planes_.empty()) return fail("raster graphics start without a raster data format", it.offset);
        if (!width_) return fail("raster graphics start without a raster width", it.offset);
        rasterOn_ = true;
        // Starting again inside an open page neither opens a new page nor blanks the seeds.
        if (!pageOpen_) openPage();
        return true;
    }

    // Fixes the page's geometry from the current format and width. Planes may differ in
    // resolution, and the one with the largest horizontal value has one pixel for each pixel of
    // width. With width 100, black at 600 and colour at 300, black gets 100 pixels, or 13 bytes at
    // 1 bit, and colour gets 50 pixels, or 150 bytes.
    void openPage() {
        pageOpen_ = true;
        page_ = Page();
        page_.width = width_;
        page_.planes = planes_;
        unsigned widest = 0;
        for (auto& f : page_.planes) {
            widest = std::max(widest, f.horizontal);
            f.bitsPerPixel = f.black ? (grayscale_ ? 8 : 1) : 24;
        }
        rowBytes_.clear();
        for (const auto& f : page_.planes) {
            const std::size_t pixels = width_ * f.horizontal / widest;
            rowBytes_.push_back((pixels * f.bitsPerPixel + 7) / 8);
        }
        page_.planeRows.assign(page_.planes.size(), {});
        // The blank seeds are sized from rowBytes_ and page_.planes, so both must be filled in
        // before this call.
        resetSeeds();
        nextPlane_ = 0;
    }

    // Blank means no ink in the black plane (0x00) and white in the colour plane (0xFF).
    std::vector<std::uint8_t> blankRow(std::size_t k) const {
        return std::vector<std::uint8_t>(rowBytes_[k], page_.planes[k].black ? 0x00 : 0xFF);
    }

    // Whether more rows keep the page within its rows and pictured pixels.
    bool roomForRows(std::size_t more) const {
        // Both callers ask here before adding rows, so page_.rows stays within the limit and the
        // subtraction cannot wrap. The next line divides instead of multiplying to avoid an
        // overflow, and its test for zero rows avoids a division by zero.
        if (more > kMaxPageRows - page_.rows) return false;
        return page_.rows + more == 0 || page_.width <= kMaxPagePixels / (page_.rows + more);
    }

    // Appends count rows of the seed rows to every plane, within what a page and a job may keep.
    bool keepSeeds(std::size_t count, std::size_t at) {
        std::size_t added = 0;
        for (std::size_t k = 0; k < seeds_.size(); ++k) {
            // A row not yet kept costs its bytes; refused before it is copied.
            const std::size_t bytes = seeds_[k].size();
            // What is already counted never exceeds either limit, so these subtractions stay at
            // zero or above. added holds the planes of this call that the two totals do not
            // include yet.
            if (bytes > kMaxPageBytes - pageBytes_ - added || bytes > kMaxJobBytes - jobBytes_ - added)
                return fail("a page larger than the device holds", at);
            // append returns 0 when the row equals the last one kept, so a long run of equal rows
            // uses the allowance once.
            added += page_.planeRows[k].append(seeds_[k], count);
        }
        pageBytes_ += added;
        jobBytes_ += added;
        page_.rows += count;
        return true;
    }

    void resetSeeds() {
        seeds_.clear();
        for (std::size_t k = 0; k < page_.planes.size(); ++k) seeds_.push_back(blankRow(k));
    }

    // Skipped rows are blank, and the seeds are blanked before they are kept, so the next delta
    // row also builds on a blank row. A skip of 5 adds five blank rows to each plane as one run; a
    // skip of 0 only blanks the seeds.
    bool skip(const Item& it) {
        if (!rasterOn_) return fail("a row skip outside raster graphics", it.offset);
        // Planes of an unfinished row are already decoded into the seeds, and blanking them here
        // would lose that data.
        if (nextPlane_) return fail("a row skip inside a row", it.offset);
        if (it.value < 0 || it.value != std::floor(it.value) || it.value > 1e6)
            return fail("a row skip of no whole number of rows", it.offset);
        const auto count = static_cast<std::size_t>(it.value);
        if (!roomForRows(count)) return fail("a page larger than the device holds", it.offset);
        resetSeeds();
        return count == 0 || keepSeeds(count, it.offset);
    }

    // Decodes one plane on top of its seed, in place, so the result is both the new row and the
    // seed of the next one. Planes are matched by order of arrival, counted in nextPlane_. A
    // failed decode may leave the seed half changed, which is harmless only because the error ends
    // the job.
    bool plane(const Item& it, bool lastOfRow) {
        if (!rasterOn_) return fail("plane data outside raster graphics", it.offset);
        if (nextPlane_ >= page_.planes.size()) return fail("more planes in a row than the format has", it.offset);
        const std::size_t k = nextPlane_++;
        std::vector<std::uint8_t>& row = seeds_[k];
        std::string why;
        if (method_ == 0) {
            if (it.data.size() > row.size()) return fail("an unpacked row longer than the raster width", it.offset);
            // An unpacked row may be short: of a 13-byte black row sent as 4 bytes, the other 9
            // become 0x00 and do not keep the seed.
            std::fill(row.begin(), row.end(), page_.planes[k].black ? 0x00 : 0xFF);
            std::copy(it.data.begin(), it.data.end(), row.begin());
        } else if (page_.planes[k].bitsPerPixel == 24) {
            if (!DecodeRGBDeltaRow(it.data.data(), it.data.size(), &row, &why))
                return fail("colour row " + std::to_string(page_.rows) + ": " + why, it.offset);
        } else if (!DecodeReplacementDeltaRow(it.data.data(), it.data.size(), &row, &why)) {
            return fail("black row " + std::to_string(page_.rows) + ": " + why, it.offset);
        }
        if (lastOfRow) {
            if (!roomForRows(1)) return fail("a page larger than the device holds", it.offset);
            // Planes a row does not send repeat their seed row.
            if (!keepSeeds(1, it.offset)) return false;
            nextPlane_ = 0;
        }
        return true;
    }

    // Closes the page and turns raster graphics off, so rows need a new start, which opens the
    // next page with blank seeds. Format, width and method carry over. pageBytes_ starts again at
    // zero while jobBytes_ keeps counting.
    bool eject(const Item& it) {
        if (nextPlane_) return fail("a page ends inside a row", it.offset);
        if (pageOpen_) job_->pages.push_back(std::move(page_));
        else job_->pages.push_back(Page());  // a sheet fed out without raster
        pageOpen_ = false;
        rasterOn_ = false;
        page_ = Page();
        pageBytes_ = 0;
        return true;
    }

    Job* job_;
    std::string* error_;
    // Format for the next page to open; the open page works on its own copy in page_.planes.
    std::vector<PlaneFormat> planes_;
    std::size_t width_ = 0;
    int method_ = 0;
    bool grayscale_ = false;
    bool rasterOn_ = false;
    bool pageOpen_ = false;
    Page page_;
    std::vector<std::size_t> rowBytes_;
    // The latest row of each plane, in the order of page_.planes.
    std::vector<std::vector<std::uint8_t>> seeds_;
    // Number of planes received for the current row; zero means between rows.
    std::size_t nextPlane_ = 0;
    std::size_t pageBytes_ = 0;  // distinct row bytes the open page keeps
    std::size_t jobBytes_ = 0;   // and every page of the job
};

// The pointer leads into page and lasts only as long as that page's planeRows; null when there is
// no such plane.
const PlaneRows* planeWhere(const Page& page, bool black) {
    for (std::size_t k = 0; k < page.planes.size(); ++k)
        if (page.planes[k].black == black) return &page.planeRows[k];
    return nullptr;
}

}  // namespace

// At least one run must exist, and row should lie below the number of rows appended.
const std::vector<std::uint8_t>& PlaneRows::operator[](std::size_t row) const {
    // Run starts only grow, by a row at least: with no repeat before it, row's run is runs_[row].
    if (row < runs_.size() && runs_[row].firstRow == row) return kept_[runs_[row].kept];
    // Else the last run that starts at or before row.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), row,
                                        [](std::size_t r, const Run& run) { return r < run.firstRow; });
    // With runs that start at 0, 5 and 9, row 7 finds the run at 9 as the first one after it and
    // steps back to the run at 5.
    return kept_[std::prev(after)->kept];
}

// Compares with the last kept row only. Appending A three times, A twice and B once gives runs at
// 0 and 5 and six rows. The return value is the number of bytes newly stored, for the caller's
// limits. A count of 0 must add no run, since operator[] needs starts that strictly grow.
std::size_t PlaneRows::append(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    if (count == 0) return 0;
    std::size_t added = 0;
    if (kept_.empty() || runs_.empty() || kept_[runs_.back().kept] != bytes) {
        kept_.push_back(bytes);
        added = bytes.size();
        // The run starts at the row count before this call, so it is recorded before rows_ grows.
        runs_.push_back(Run{rows_, kept_.size() - 1});
    }
    rows_ += count;
    return added;
}

const PlaneRows* Page::colorRows() const { return planeWhere(*this, false); }
const PlaneRows* Page::blackRows() const { return planeWhere(*this, true); }

// Starts from white, copies the colour plane over it and then darkens the result with black. A
// plane of lower resolution is stretched by repeating pixels: with width 100 and 50 colour pixels,
// column 7 takes pixel 3.
std::vector<std::uint8_t> Page::picture() const {
    std::vector<std::uint8_t> out(width * rows * 3, 0xFF);
    const auto* color = colorRows();
    const auto* black = blackRows();
    unsigned widest = 0, blackBits = 0, colorH = 0, blackH = 0;
    for (const auto& f : planes) {
        widest = std::max(widest, f.horizontal);
        if (f.black) blackBits = f.bitsPerPixel, blackH = f.horizontal;
        else colorH = f.horizontal;
    }
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* o = out.data() + y * width * 3;
        if (color) {
            const auto& row = (*color)[y];
            const std::size_t pixels = std::min(width * colorH / widest, row.size() / 3);
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t cx = x * pixels / width;
                if (cx < pixels) std::copy_n(row.data() + 3 * cx, 3, o + 3 * x);
            }
        }
        if (black) {
            const auto& row = (*black)[y];
            const std::size_t pixels = width * blackH / widest;
            for (std::size_t x = 0; x < width && pixels; ++x) {
                const std::size_t bx = x * pixels / width;
                unsigned ink = 0;
                // The leftmost pixel is the highest bit: pixel 10 is in byte 1 under mask 0x20. A
                // set bit counts as full ink.
                if (blackBits == 1) ink = (bx / 8 < row.size() && (row[bx / 8] & (0x80 >> (bx % 8)))) ? 255 : 0;
                else if (bx < row.size()) ink = row[bx];
                // Ink scales the colour down: a value of 200 stays 200 with ink 0, becomes 160
                // with ink 51 and 0 with ink 255.
                for (int c = 0; c < 3; ++c) o[3 * x + c] = static_cast<std::uint8_t>(o[3 * x + c] * (255 - ink) / 255);
            }
        }
    }
    return out;
}

bool ReadJob(const std::uint8_t* stream, std::size_t size, Job* job, std::string* error) {
    if (!WalkFraming(stream, size, &job->items, error)) return false;
    Interpreter interpreter(job, error);
    for (const Item& it : job->items)
        if (!interpreter.item(it)) return false;
    // Fill after the job does not count, so a universal exit followed by NUL bytes still closes
    // it.
    for (auto it = job->items.rbegin(); it != job->items.rend(); ++it) {
        if (it->kind == ItemKind::kFill) continue;
        job->closedWithUniversalExit = it->kind == ItemKind::kUniversalExit;
        break;
    }
    return interpreter.finish(size);
}

// Tries offsets up to maxShift in both directions and returns the best match, or a default
// Comparison when there is nothing to compare. An 8-bit raster is checked against the black plane
// alone, other depths against the merged picture.
Comparison ComparePage(const Page& page, const RasterImage& raster, long maxShift) {
    if (!raster.pixels || !raster.width || !raster.height || !page.rows) return {};
    const bool blackRaster = raster.bitsPerPixel == 8;
    const auto* black = page.blackRows();
    if (blackRaster && !black) return {};
    std::vector<std::uint8_t> picture;
    if (!blackRaster) picture = page.picture();

    // Compares every step-th row and column with the raster placed at (left, top).
    auto compare = [&](long left, long top, long step) {
        Comparison c;
        c.left = left;
        c.top = top;
        // Clips to the part where raster and page overlap. With left -3 and both 100 wide, raster
        // columns 3 to 99 meet page columns 0 to 96.
        const long x0 = std::max(0L, -left), y0 = std::max(0L, -top);
        const long x1 = std::min<long>(static_cast<long>(raster.width), static_cast<long>(page.width) - left);
        const long y1 = std::min<long>(static_cast<long>(raster.height), static_cast<long>(page.rows) - top);
        for (long y = y0; y < y1; y += step) {
            const std::uint8_t* src = raster.pixels + static_cast<std::size_t>(y) * raster.bytesPerLine;
            const auto py = static_cast<std::size_t>(y + top);
            for (long x = x0; x < x1; x += step) {
                const auto px = static_cast<std::size_t>(x + left);
                bool same;
                if (blackRaster) {
                    const auto& row = (*black)[py];
                    same = px < row.size() && row[px] == src[x];
                } else {
                    std::uint8_t a[3];
                    if (raster.bitsPerPixel == 32) {
                        // RGBW: the fourth byte is how far from full black the pixel is.
                        const std::uint8_t* q = src + 4 * x;
                        // With a fourth byte of 240 the lift is 15, so (200, 180, 255) becomes
                        // (185, 165, 240).
                        const int lift = 255 - q[3];
                        for (int k = 0; k < 3; ++k) a[k] = static_cast<std::uint8_t>(std::max(q[k] - lift, 0));
                    } else {
                        std::copy_n(src + 3 * x, 3, a);
                    }
                    const std::uint8_t* b = picture.data() + (py * page.width + px) * 3;
                    // The lowest blue bit is ignored because the colour row format cannot carry
                    // it.
                    same = a[0] == b[0] && a[1] == b[1] && (a[2] | 1) == (b[2] | 1);
                }
                ++c.compared;
                if (!same) ++c.differing;
            }
        }
        // An offset without overlap has no differing pixels either, so it must not count as
        // aligned.
        c.aligned = c.compared && !c.differing;
        return c;
    };
    // Ranks by fewer differing pixels, then more compared ones, then the smaller shift. On a blank
    // page against a blank raster many offsets tie on the first test, and the other two lead back
    // to no shift.
    auto better = [](const Comparison& a, const Comparison& b) {
        if (a.differing != b.differing) return a.differing < b.differing;
        if (a.compared != b.compared) return a.compared > b.compared;
        return std::labs(a.left) + std::labs(a.top) < std::labs(b.left) + std::labs(b.top);
    };
    // A coarse pass ranks the offsets; the best few are compared in full.
    std::vector<Comparison> coarse;
    // A maxShift of 16 gives 33 x 33 = 1089 offsets, each sampled at about one pixel in 49.
    for (long top = -maxShift; top <= maxShift; ++top)
        for (long left = -maxShift; left <= maxShift; ++left) coarse.push_back(compare(left, top, 7));
    std::sort(coarse.begin(), coarse.end(), better);
    Comparison best;
    bool haveBest = false;
    for (std::size_t i = 0; i < coarse.size() && i < 4; ++i) {
        Comparison c = compare(coarse[i].left, coarse[i].top, 1);
        // The first full result is taken as it is, since the default-built best was never
        // measured.
        if (!haveBest || better(c, best)) best = c, haveBest = true;
    }
    return best;
}

}  // namespace qx90reader
