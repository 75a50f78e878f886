// Decoders of the two row formats and the parser of the raster commands (tests only).
#include "Qx90StreamParser.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "RowDecoders.h"

namespace {

// Rebuilds page planes from printer data by searching for framing byte strings and decoding the
// rows between them. ParseQx90Stream alternates between an outer search for the next band or page
// end and an inner loop that reads a decimal number, then the marker that says what it counts.
// Each decoded row overwrites its plane's seed, which the next row is decoded against, so rows
// must be handled in stream order. Bytes outside recognised commands are passed over.
bool startsWith(const platform::Data& s, std::size_t at, const platform::Data& prefix) {
    return !prefix.empty() && at + prefix.size() <= s.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
}

std::size_t find(const platform::Data& s, std::size_t from, const platform::Data& needle) {
    // An empty needle counts as not found. Otherwise an empty framing field would match at every
    // position and the parser's outer loop would never advance.
    if (needle.empty() || from >= s.size()) return std::string::npos;
    auto it = std::search(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), needle.begin(), needle.end());
    return it == s.end() ? std::string::npos : static_cast<std::size_t>(it - s.begin());
}

}  // namespace

bool DecodeMode9Row(const std::uint8_t* in, std::size_t inLength, std::uint8_t* seed, std::size_t rowLength) {
    // The decoder gets a copy of the seed, so a malformed row leaves the caller's buffer as it
    // was.
    std::optional<std::vector<std::uint8_t>> row =
        rowdecoders::decodeMode9(in, inLength, std::vector<std::uint8_t>(seed, seed + rowLength));
    if (!row) return false;
    std::copy(row->begin(), row->end(), seed);
    return true;
}

bool DecodeDeltaRGBRow(const std::uint8_t* in, std::size_t inLength, std::uint8_t* seed, std::size_t rowLength) {
    std::optional<std::vector<std::uint8_t>> row =
        rowdecoders::decodeDeltaRGB(in, inLength, std::vector<std::uint8_t>(seed, seed + rowLength));
    // The size check keeps the copy within the caller's rowLength bytes and rejects a row that
    // decodes too short.
    if (!row || row->size() != rowLength) return false;
    std::copy(row->begin(), row->end(), seed);
    return true;
}

// Finished pages are appended to *pages, which is not cleared first; after a failure it still
// holds those closed before the bad byte.
bool ParseQx90Stream(const platform::Data& s, const Qx90StreamFraming& f, std::size_t colorRowBytes,
                     std::size_t blackRowBytes, std::vector<Qx90Page>* pages, std::string* error) {
    auto fail = [&](const std::string& text, std::size_t at) {
        if (error) *error = text + " at byte " + std::to_string(at);
        return false;
    };
    // The starting seeds are a blank line: 0xFF is white in colour, 0x00 is no black. A plane of
    // size 0 has an empty seed and collects no rows.
    std::vector<std::uint8_t> colorSeed(colorRowBytes, 0xFF), blackSeed(blackRowBytes, 0x00);
    Qx90Page page;
    bool pageOpen = false;
    std::size_t p = 0;
    for (;;) {
        std::size_t band = find(s, p, f.planeSizeBegin);
        std::size_t close = find(s, p, f.pageEnd);
        // Whichever marker comes first wins. A page end with no band before it still adds a page,
        // one without rows.
        if (close != std::string::npos && (band == std::string::npos || close < band)) {
            pages->push_back(std::move(page));
            page = Qx90Page();
            pageOpen = false;
            std::fill(colorSeed.begin(), colorSeed.end(), 0xFF);
            std::fill(blackSeed.begin(), blackSeed.end(), 0x00);
            p = close + f.pageEnd.size();
            continue;
        }
        if (band == std::string::npos) break;
        pageOpen = true;
        p = band + f.planeSizeBegin.size();
        // One prefix can carry several groups. In ESC*b2V, two bytes, 4W, four bytes, the second
        // number follows the first row's data directly, without a new prefix.
        for (;;) {
            std::size_t digits = p;
            std::size_t n = 0;
            while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
                n = n * 10 + (s[p] - '0');
                // Checking after each digit keeps n at or below 2^30, so the next multiplication
                // by ten cannot overflow a 64-bit size_t.
                if (n > (1u << 30)) return fail("length too large", p);
                ++p;
            }
            if (p == digits) break;  // the band's rows are done
            if (startsWith(s, p, f.skipLast)) {
                p += f.skipLast.size();
                // Seeds are blanked before the rows are added, so a count of 2 adds two blank
                // lines and the next row is decoded against blank too.
                std::fill(colorSeed.begin(), colorSeed.end(), 0xFF);
                std::fill(blackSeed.begin(), blackSeed.end(), 0x00);
                for (std::size_t i = 0; i < n; ++i) {
                    if (colorRowBytes) page.colorRows.push_back(colorSeed);
                    if (blackRowBytes) page.blackRows.push_back(blackSeed);
                }
                break;
            }
            bool black = startsWith(s, p, f.planeSizeEnd);
            bool color = !black && startsWith(s, p, f.transferRow);
            if (!black && !color) break;  // another command of the same family (compression mode)
            p += black ? f.planeSizeEnd.size() : f.transferRow.size();
            // The marker just matched lies inside the data, so p is at most s.size() and the
            // subtraction cannot wrap. A length of 9 with 2 bytes left fails here.
            if (s.size() - p < n) return fail("row runs past the data", p);
            if (black) {
                if (blackRowBytes) {
                    if (!DecodeMode9Row(s.data() + p, n, blackSeed.data(), blackRowBytes)) return fail("bad black row", p);
                    page.blackRows.push_back(blackSeed);
                } else if (n) {
                    // A plane declared absent may still send rows of length 0; they add nothing.
                    return fail("black row without a black plane", p);
                }
            } else if (colorRowBytes) {
                if (!DecodeDeltaRGBRow(s.data() + p, n, colorSeed.data(), colorRowBytes)) return fail("bad colour row", p);
                page.colorRows.push_back(colorSeed);
            } else if (n) {
                return fail("colour row without a colour plane", p);
            }
            // Stepping over the row data keeps the searches from matching a command that merely
            // appears among compressed bytes.
            p += n;
        }
    }
    // Only a band opens a page here, so trailing bytes without one are accepted after the last
    // page end.
    if (pageOpen) return fail("the last page is not closed", s.size());
    return true;
}
