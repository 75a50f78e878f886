// Our method-9 decoder against Ghostscript's pcl3 output of a known page (its own plain rows), and our
// compressor's rows decoding to the same bitmap. Skipped when gs is not installed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// The raster rows of a PCL stream: ESC*b sequences with y (skip), m (method), w/W (rows).
// Rows are method 9 or plain (method 0). Rows are stride bytes (the source width's bytes).
bool decodePcl(const std::vector<std::uint8_t>& pcl, Bitmap* rows, std::size_t* stride, std::size_t* mode9Rows) {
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
                std::size_t n = static_cast<std::size_t>(value);
                if ((method != 0 && method != 9) || i + n > pcl.size()) {
                    ADD_FAILURE() << "row " << rows->size() << " method " << method << " length " << value;
                    return false;
                }
                std::vector<std::uint8_t> row(*stride, 0);
                if (method == 0) {
                    // The device sends a row plainly where that is shorter.
                    std::copy(pcl.begin() + static_cast<std::ptrdiff_t>(i),
                              pcl.begin() + static_cast<std::ptrdiff_t>(i + std::min(n, *stride)), row.begin());
                } else {
                    // The device pads its rows past the raster width; a printer drops those bytes.
                    auto decoded = rowdecoders::decodeMode9(pcl.data() + i, n, seed, true);
                    if (!decoded) {
                        ADD_FAILURE() << "row " << rows->size() << " does not decode";
                        return false;
                    }
                    row = *decoded;
                    ++*mode9Rows;
                }
                seed = row;
                rows->push_back(row);
                i += n;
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
    std::string plain = std::string(dir) + "/plain.pcl", pcl = std::string(dir) + "/page.pcl";
    // The same page from the same device uncompressed and with method 9.
    for (auto [out, method] : {std::pair{plain, "0"}, std::pair{pcl, "9"}}) {
        ASSERT_TRUE(run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pcl3", "-sSubdevice=unspec", "-r150",
                         std::string("-dCompressionMethod=") + method, "-sOutputFile=" + out, ps}));
    }
    std::size_t stride = 0, plainStride = 0, mode9Rows = 0, plainMode9Rows = 0;
    Bitmap rows, plainRows;
    ASSERT_TRUE(decodePcl(slurp(pcl), &rows, &stride, &mode9Rows));
    ASSERT_TRUE(decodePcl(slurp(plain), &plainRows, &plainStride, &plainMode9Rows));
    std::remove(pcl.c_str());
    std::remove(plain.c_str());
    ::rmdir(dir);
    EXPECT_GT(mode9Rows, 50u) << "most rows are method 9";
    EXPECT_EQ(plainMode9Rows, 0u);
    std::size_t ink = 0;
    for (const auto& r : rows) {
        for (std::size_t x = 0; x < stride * 8; ++x) ink += bit(r, x);
    }
    EXPECT_GT(ink, 2000u) << "the page has shapes";
    ASSERT_EQ(stride, plainStride);
    // Trailing blank rows may be left out by either stream.
    while (!rows.empty() && rows.back() == std::vector<std::uint8_t>(stride, 0)) rows.pop_back();
    while (!plainRows.empty() && plainRows.back() == std::vector<std::uint8_t>(stride, 0)) plainRows.pop_back();
    EXPECT_EQ(rows, plainRows) << "our method-9 decoding equals the device's own plain rows";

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
