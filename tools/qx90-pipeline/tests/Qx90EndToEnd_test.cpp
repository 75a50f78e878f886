// A PDF through the system's rasteriser and qx90-pipeline, read back as the device reads it:
// every command framed, every row decoded, and each page equal to its raster within the clip.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Qx90Pipeline.h"
#include "SpawnToFile.h"
#include "qx90reader/DeviceReader.h"
#include "qx90reader/RasterFile.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = ORVANE_SOURCE_DIR;
const char* kRasteriser = "/usr/lib/cups/filter/pdftoraster";
// Smoothing may move a pixel by a few levels, never more than this allows on any page.
constexpr double kBodkinPSNRFloor = 40.0;
const char* kOptions = "PageSize=4x6 MediaType=Matte OVNPrintQuality=draft Resolution=300dpi ColorModel=RGB";
// How far from the page's corner the raster may lie (the paddings of the clip).
constexpr long kMaxShift = 16;

// Runs argv with the given extra environment, stdout to outPath; answers the exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outPath) {
    const pid_t pid = spawnToFile(argv, env, outPath);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}


// A photo-like sampled image: smooth colour fields with sensor-like noise, varying in both
// directions. Bodkin smoothing pays off on such content; a vertically constant gradient would
// instead cost one changed row per four-row group, as the groups' start columns rotate.
std::string photoImage(int width, int height) {
    std::uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % 9) - 4;
    };
    std::string ps = "gsave 20 40 translate 248 352 scale\n" + std::to_string(width) + " " + std::to_string(height) +
                     " 8 [" + std::to_string(width) + " 0 0 -" + std::to_string(height) + " 0 " +
                     std::to_string(height) + "] currentfile /ASCIIHexDecode filter false 3 colorimage\n";
    static const char kHex[] = "0123456789abcdef";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double u = double(x) / width, v = double(y) / height;
            double rgb[3] = {128 + 100 * std::sin(6 * u + 2 * v), 128 + 90 * std::cos(4 * v - 3 * u * v),
                             120 + 80 * std::sin(5 * (u + v))};
            for (double c : rgb) {
                int value = std::clamp(static_cast<int>(c) + noise(), 0, 255);
                ps.push_back(kHex[value >> 4]);
                ps.push_back(kHex[value & 15]);
            }
        }
        ps.push_back('\n');
    }
    return ps + ">\ngrestore\n";
}

void makeLabels(const fs::path& dir) {
    // Four labels: text, a colour photo, a blank page and a barcode.
    std::ofstream(dir / "labels.ps") << R"(%!PS
<< /PageSize [288 432] >> setpagedevice
/Helvetica findfont 22 scalefont setfont
20 380 moveto (QX90 label) show 20 340 moveto (Ship to: Dock 7) show
0.1 0.35 0.8 setrgbcolor 205 335 60 60 rectfill
showpage
<< /PageSize [288 432] >> setpagedevice
)" << photoImage(500, 700) << R"(showpage
<< /PageSize [288 432] >> setpagedevice
showpage
<< /PageSize [288 432] >> setpagedevice
0 setgray 0 1 60 { /i exch def i 3 mod 0 ne { 30 i 3.5 mul add 120 1.75 180 rectfill } if } for
showpage
)";
    ASSERT_EQ(run({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", (dir / "labels.pdf").string(),
                   (dir / "labels.ps").string()},
                  {}, (dir / "gs.out").string()),
              0);
}

// The job's printer data read as the device reads it; fails the test on any fault.
qx90reader::Job readJob(const platform::Data& stream) {
    qx90reader::Job job;
    std::string error;
    EXPECT_TRUE(qx90reader::ReadJob(stream.data(), stream.size(), &job, &error)) << error;
    return job;
}

qx90reader::RasterImage imageOf(const RasterFilePage& page) {
    return {page.header.cupsWidth, page.header.cupsHeight, page.header.cupsBitsPerPixel, page.header.cupsBytesPerLine,
            page.pixels.data()};
}

platform::Data runPipeline(const std::string& repository, const std::string& options, const fs::path& raster,
                           const fs::path& out) {
    Qx90PipelineOptions o;
    o.repositoryPath = repository;
    o.productName = "QX90";
    o.ppdPath = kSource + "/data/ppd/QX90.ppd";
    o.cupsOptions = options;
    o.inputPath = raster.string();
    o.outputPath = out.string();
    platform::Data stream;
    platform::Error error;
    EXPECT_TRUE(RunQx90Pipeline(o, [&](const std::string&, const platform::Data& d) {
        stream.insert(stream.end(), d.begin(), d.end());
    }, &error)) << error.localizedDescription();
    return stream;
}

class Qx90EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kRasteriser, X_OK) != 0 || access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "no rasteriser";
        // A folder per test: ctest runs the tests of this program at the same time.
        dir_ = fs::path(ORVANE_BINARY_DIR) / "e2e" / "qx90-pipeline" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
        makeLabels(dir_);
        // The QX90 repository with Bodkin smoothing off, so the pages must match exactly.
        std::string repository = readText(kSource + "/data/printer-info/QX90.xml");
        ASSERT_FALSE(repository.empty());
        repository = std::regex_replace(repository, std::regex(R"( bodkin="[^"]*")"), "");
        std::ofstream(dir_ / "QX90-nobodkin.xml") << repository;
    }
    void TearDown() override {
        // The rasters are large; kept only after a failure, to look at.
        if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
    }
    std::vector<RasterFilePage> rasterise(const std::string& options, const fs::path& out) {
        EXPECT_EQ(run({kRasteriser, "1", "user", "labels", "1", options, (dir_ / "labels.pdf").string()},
                      {"PPD=" + kSource + "/data/ppd/QX90.ppd"}, out.string()),
                  0);
        return ReadRasterFile(out);
    }
    fs::path dir_;
};

TEST_F(Qx90EndToEnd, EveryColourModelReadsBackAsItsRaster) {
    // Every colour model the PPD offers, in the print modes that use it.
    const std::string base = "PageSize=4x6 MediaType=Matte ";
    const struct {
        const char* name;
        std::string options;
        unsigned bitsPerPixel;
    } cases[] = {
        {"rgb-draft", base + "OVNPrintQuality=draft Resolution=300dpi ColorModel=RGB", 24},
        {"rgb-normal", base + "OVNPrintQuality=normal Resolution=600dpi ColorModel=RGB", 24},
        {"rgbw-normal", base + "OVNPrintQuality=normal Resolution=600dpi ColorModel=RGBW", 32},
        {"gray-draft", base + "OVNPrintQuality=draft Resolution=300dpi ColorModel=Gray OVNColorMode=grayscale", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<RasterFilePage> raster = rasterise(c.options, dir_ / (std::string(c.name) + ".ras"));
        ASSERT_EQ(raster.size(), 4u);
        ASSERT_EQ(raster[0].header.cupsBitsPerPixel, c.bitsPerPixel);
        const platform::Data stream = runPipeline((dir_ / "QX90-nobodkin.xml").string(), c.options,
                                                  dir_ / (std::string(c.name) + ".ras"),
                                                  dir_ / (std::string(c.name) + ".prn"));
        const qx90reader::Job job = readJob(stream);
        EXPECT_EQ(job.language, "TESSEL");
        ASSERT_EQ(job.pages.size(), 4u);
        for (std::size_t n = 0; n < 4; ++n) {
            const qx90reader::Comparison found = qx90reader::ComparePage(job.pages[n], imageOf(raster[n]), kMaxShift);
            EXPECT_TRUE(found.aligned) << "page " << n + 1 << ": " << found.differing << " of " << found.compared
                                       << " pixels differ";
            // The label's printable area holds the whole raster: no column or row is lost.
            EXPECT_EQ(found.compared, std::size_t{raster[n].header.cupsWidth} * raster[n].header.cupsHeight)
                << "page " << n + 1;
            EXPECT_EQ(job.pages[n].planes.size(), c.bitsPerPixel == 24 && c.options.find("draft") != std::string::npos ? 1u : 2u);
        }
    }
}

TEST_F(Qx90EndToEnd, BodkinSmoothingStaysCloseToTheRasterAndDoesNotGrowTheData) {
    const std::vector<RasterFilePage> raster = rasterise(kOptions, dir_ / "labels.ras");
    ASSERT_EQ(raster.size(), 4u);
    const platform::Data plain =
        runPipeline((dir_ / "QX90-nobodkin.xml").string(), kOptions, dir_ / "labels.ras", dir_ / "labels.prn");
    // The repository as shipped smooths in colour draft (a compress value of 8 at 300 dpi).
    const platform::Data smoothed = runPipeline(kSource + "/data/printer-info/QX90.xml", kOptions, dir_ / "labels.ras",
                                                dir_ / "labels-bodkin.prn");
    const qx90reader::Job pages = readJob(plain), smoothPages = readJob(smoothed);
    ASSERT_EQ(pages.pages.size(), 4u);
    ASSERT_EQ(smoothPages.pages.size(), 4u);
    for (std::size_t n = 0; n < 4; ++n) {
        const auto* rows = pages.pages[n].colorRows();
        const auto* smoothRows = smoothPages.pages[n].colorRows();
        ASSERT_TRUE(rows && smoothRows);
        ASSERT_EQ(smoothRows->size(), rows->size());
        double squared = 0;
        std::size_t samples = 0;
        for (std::size_t r = 0; r < rows->size(); ++r) {
            for (std::size_t i = 0; i < (*rows)[r].size(); ++i) {
                double d = double((*rows)[r][i]) - double((*smoothRows)[r][i]);
                squared += d * d;
                ++samples;
            }
        }
        double mse = squared / double(samples);
        double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
        std::printf("page %zu: Bodkin PSNR %.1f dB\n", n + 1, psnr);
        EXPECT_GE(psnr, kBodkinPSNRFloor) << "page " << n + 1;
        if (n == 1) {
            EXPECT_LT(psnr, 99.0) << "the photo was not smoothed";
        }
    }
    std::printf("printer data: %zu bytes without Bodkin, %zu with\n", plain.size(), smoothed.size());
    EXPECT_LE(smoothed.size(), plain.size());
}

}  // namespace
