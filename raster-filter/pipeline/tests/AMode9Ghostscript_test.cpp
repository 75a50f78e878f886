// Our method-9 decoder against Ghostscript's pcl3 output of a known page, and our
// compressor's rows decoding to the same bitmap. Skipped when gs is not installed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RowDecoders.h"
#include "raster-filter/pipeline/AMode9Compression.h"

extern char** environ;

namespace {

using Bitmap = std::vector<std::vector<std::uint8_t>>;

bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rows of a PBM (P4) file; width in *width.
Bitmap readPbm(const std::vector<std::uint8_t>& file, std::size_t* width) {
    std::size_t i = 2, fields[2] = {0, 0};
    for (int f = 0; f < 2; ++f) {
        while (i < file.size() && (isspace(file[i]) || file[i] == '#')) {
            if (file[i] == '#') {
                while (i < file.size() && file[i] != '\n') ++i;
            }
            ++i;
        }
        while (i < file.size() && isdigit(file[i])) fields[f] = fields[f] * 10 + (file[i++] - '0');
    }
    ++i;
    *width = fields[0];
    std::size_t stride = (fields[0] + 7) / 8;
    Bitmap rows;
    for (std::size_t y = 0; y < fields[1] && i + stride <= file.size(); ++y, i += stride) {
        rows.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(i), file.begin() + static_cast<std::ptrdiff_t>(i + stride));
    }
    return rows;
}

// The raster rows of a PCL stream: ESC*b sequences with y (skip), m (method), w/W (rows).
// Only method 9 rows are accepted. Rows are stride bytes (the source width's bytes).
bool decodePcl(const std::vector<std::uint8_t>& pcl, Bitmap* rows, std::size_t* stride) {
    std::vector<std::uint8_t> seed;
    int method = 0;
    for (std::size_t i = 0; i + 2 < pcl.size();) {
        if (pcl[i] != 0x1B) {
            ++i;
            continue;
        }
        std::uint8_t group = pcl[i + 1], kind = pcl[i + 2];
        if (group < 0x21 || group > 0x2F) {  // a two-character escape such as ESC E
            i += 2;
            continue;
        }
        i += 3;
        for (;;) {
            long value = 0;
            bool negative = false;
            if (i < pcl.size() && (pcl[i] == '-' || pcl[i] == '+')) negative = pcl[i++] == '-';
            while (i < pcl.size() && (isdigit(pcl[i]) || pcl[i] == '.')) {
                if (pcl[i] != '.') value = value * 10 + (pcl[i] - '0');
                ++i;
            }
            if (negative) value = -value;
            if (i >= pcl.size()) return true;
            std::uint8_t letter = pcl[i++];
            char l = static_cast<char>(tolower(letter));
            if (group == '*' && kind == 'r' && l == 's') {
                *stride = (static_cast<std::size_t>(value) + 7) / 8;
                seed.assign(*stride, 0);
            } else if (group == '*' && kind == 'r' && l == 'a') {
                seed.assign(*stride, 0);
            } else if (group == '*' && kind == 'b' && l == 'm') {
                method = static_cast<int>(value);
            } else if (group == '*' && kind == 'b' && l == 'y') {
                for (long k = 0; k < value; ++k) rows->push_back(std::vector<std::uint8_t>(*stride, 0));
                seed.assign(*stride, 0);
            } else if (group == '*' && kind == 'b' && l == 'w') {
                if (method != 9 || i + static_cast<std::size_t>(value) > pcl.size()) return false;
                auto row = rowdecoders::decodeMode9(pcl.data() + i, static_cast<std::size_t>(value), seed);
                if (!row) return false;
                seed = *row;
                rows->push_back(*row);
                i += static_cast<std::size_t>(value);
            }
            if (letter >= 'A' && letter <= 'Z') break;  // upper case ends the sequence
        }
    }
    return true;
}

bool bit(const std::vector<std::uint8_t>& row, std::size_t x) { return x / 8 < row.size() && (row[x / 8] >> (7 - x % 8)) & 1; }

TEST(AMode9Ghostscript, OurDecoderRebuildsGhostscriptsPcl3PageAndOurRowsDecodeTheSame) {
    if (!run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=nullpage", "-c", "quit"})) GTEST_SKIP() << "no gs";
    char dir[] = "/tmp/mode9-gs-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string ps = std::string(TEST_DATA_DIR) + "/mode9-shapes.ps";
    std::string pcl = std::string(dir) + "/page.pcl", pbm = std::string(dir) + "/page.pbm";
    ASSERT_TRUE(run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pcl3", "-sSubdevice=unspec", "-r150",
                     "-dCompressionMethod=9", "-sOutputFile=" + pcl, ps}));
    ASSERT_TRUE(run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r150", "-sOutputFile=" + pbm, ps}));
    std::size_t pageWidth = 0, stride = 0;
    Bitmap page = readPbm(slurp(pbm), &pageWidth);
    Bitmap rows;
    ASSERT_TRUE(decodePcl(slurp(pcl), &rows, &stride));
    std::remove(pcl.c_str());
    std::remove(pbm.c_str());
    ::rmdir(dir);
    ASSERT_FALSE(rows.empty());
    ASSERT_FALSE(page.empty());

    // The printer raster covers the printable area: find where it sits on the page.
    std::size_t ink = 0;
    for (const auto& r : rows) {
        for (std::size_t x = 0; x < stride * 8; ++x) ink += bit(r, x);
    }
    ASSERT_GT(ink, 500u) << "the page has shapes";
    bool found = false;
    for (std::size_t dy = 0; dy + rows.size() <= page.size() + 8 && !found; ++dy) {
        for (std::size_t dx = 0; dx < pageWidth && !found; ++dx) {
            bool same = true;
            std::size_t inkSeen = 0;
            for (std::size_t y = 0; y < rows.size() && same; ++y) {
                for (std::size_t x = 0; x < stride * 8 && same; ++x) {
                    bool p = bit(rows[y], x);
                    bool q = dy + y < page.size() && dx + x < pageWidth && bit(page[dy + y], dx + x);
                    same = p == q;
                    inkSeen += p;
                }
            }
            found = same && inkSeen == ink;
        }
    }
    EXPECT_TRUE(found) << "the decoded rows are the page's bitmap";

    // Our compressor's rows against the same seeds decode to the same bitmap.
    AMode9Compression compressor;
    std::vector<std::uint8_t> seed(stride, 0), out(AMode9Compression::maximumCompressedLength(stride));
    for (const auto& r : rows) {
        std::size_t n = compressor.compressRow(r.data(), stride, seed.data(), out.data());
        auto back = rowdecoders::decodeMode9(out.data(), n, seed);
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, r);
        seed = r;
    }
}

}  // namespace
