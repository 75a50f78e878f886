// A PDF through the system's rasteriser and qx90-pipeline; the decoded planes are the raster.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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
#include "PngWriter.h"
#include "Qx90StreamParser.h"
#include "RasterFile.h"
#include "SpawnToFile.h"
#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/ARenderingInfoProvider.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = ORVANE_SOURCE_DIR;
const char* kRasteriser = "/usr/lib/cups/filter/pdftoraster";
// Smoothing may move a pixel by a few levels, never more than this allows on any page.
constexpr double kBodkinPSNRFloor = 40.0;
const char* kOptions = "PageSize=4x6 MediaType=Matte OVNPrintQuality=draft Resolution=300dpi ColorModel=RGB";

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

void writePNG(const fs::path& path, std::size_t width, const std::vector<std::vector<std::uint8_t>>& rows) {
    ASSERT_TRUE(WritePNG(path.string(), width, rows));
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

TEST(Qx90EndToEnd, DecodedPlanesEqualTheRasterWithinTheClip) {
    if (access(kRasteriser, X_OK) != 0 || access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "no rasteriser";
    fs::path dir = fs::path(ORVANE_BINARY_DIR) / "e2e" / "qx90-pipeline";
    fs::create_directories(dir);

    // Four labels: text, a colour photo, a blank page and a barcode.
    std::ofstream(dir / "labels.ps") << R"(%!PS
<< /PageSize [288 432] >> setpagedevice
/Helvetica findfont 22 scalefont setfont
20 380 moveto (QX90 label) show 20 340 moveto (Ship to: Dock 7) show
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

    // The QX90 repository with Bodkin smoothing off, so the planes must match exactly.
    std::string repository = readText(kSource + "/data/printer-info/QX90.xml");
    ASSERT_FALSE(repository.empty());
    repository = std::regex_replace(repository, std::regex(R"( bodkin="[^"]*")"), "");
    std::ofstream(dir / "QX90-nobodkin.xml") << repository;
    const std::string ppd = kSource + "/data/ppd/QX90.ppd";

    ASSERT_EQ(run({kRasteriser, "1", "user", "labels", "1", kOptions, (dir / "labels.pdf").string()},
                  {"PPD=" + ppd}, (dir / "labels.ras").string()),
              0);
    std::vector<RasterFilePage> raster = ReadRasterFile(dir / "labels.ras");
    ASSERT_EQ(raster.size(), 4u);

    Qx90PipelineOptions options;
    options.repositoryPath = (dir / "QX90-nobodkin.xml").string();
    options.productName = "QX90";
    options.ppdPath = ppd;
    options.cupsOptions = kOptions;
    options.inputPath = (dir / "labels.ras").string();
    options.outputPath = (dir / "labels.prn").string();
    platform::Data stream;
    platform::Error error;
    ASSERT_TRUE(RunQx90Pipeline(options, [&](const std::string&, const platform::Data& d) {
        stream.insert(stream.end(), d.begin(), d.end());
    }, &error)) << error.localizedDescription();

    // The same pipeline set-up tells where each page's content lies in its planes.
    AOwningPtr<IPrinterInformation> info(LoadPrinterInformation("QX90", options.repositoryPath, ""));
    ASSERT_TRUE(info);
    auto environment = ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(ppd, 1, "labels", kOptions);
    AOwningPtr<IJobSettingsServer> settings(CreateJobSettingsServer(environment, info.get()));
    ASSERT_TRUE(settings);
    ARenderingInfoProvider geometry;
    geometry.init(info.get(), settings.get());

    Qx90StreamFraming framing;
    framing.planeSizeBegin = *info->commandDataWithName("pdl-raster-plane-size-begin");
    framing.planeSizeEnd = *info->commandDataWithName("pdl-raster-plane-size-end");
    framing.transferRow = *info->commandDataWithName("pdl-raster-cmd-transfer-row");
    framing.skipLast = *info->commandDataWithName("pdl-raster-cmd-skip-last");
    framing.pageEnd = *info->commandDataWithName("pdl-form-feed");

    ARDRasterPage first;
    first.pageNumber = 1;
    first.width = raster[0].header.cupsWidth;
    first.height = raster[0].header.cupsHeight;
    platform::Dictionary conversion = geometry.conversionInfoForPage(first);
    const platform::Dictionary* color = conversion[kConversionInfoRGBRasterInfo].dictionary();
    ASSERT_TRUE(color && !color->empty());
    auto colorBytes = static_cast<std::size_t>(color->find("RasterInfoBytesPerRow")->toInt());
    auto leftPadding = static_cast<std::size_t>(color->find("RasterInfoLeftPadding")->toInt());
    auto topPadding = static_cast<std::size_t>(conversion[kConversionInfoTopPadding].toInt());

    std::vector<Qx90Page> pages;
    std::string parseError;
    ASSERT_TRUE(ParseQx90Stream(stream, framing, colorBytes, 0, &pages, &parseError)) << parseError;
    ASSERT_EQ(pages.size(), 4u);

    for (std::size_t n = 0; n < 4; ++n) {
        ARDRasterPage header;
        header.pageNumber = n + 1;
        header.width = raster[n].header.cupsWidth;
        header.height = raster[n].header.cupsHeight;
        platform::Dictionary clip = geometry.clippingInfoForPage(header);
        auto head = static_cast<std::size_t>(clip[kClippingInfoHeadPageLinesToSkip].toInt());
        auto lines = static_cast<std::size_t>(clip[kClippingInfoPageLinesToRead].toInt());
        auto left = static_cast<std::size_t>(clip[kClippingInfoLeftPixelsToSkip].toInt());
        auto width = static_cast<std::size_t>(clip[kClippingInfoMaxRasterWidth].toInt());
        ASSERT_GT(lines, 0u);
        // The label's printable area fills the raster: no column is lost to rounding.
        EXPECT_EQ(width, raster[n].header.cupsWidth) << "page " << n + 1;
        ASSERT_GE(pages[n].colorRows.size(), topPadding + lines) << "page " << n + 1;
        std::size_t mismatches = 0;
        for (std::size_t r = 0; r < lines; ++r) {
            const std::uint8_t* src = raster[n].pixels.data() + (head + r) * raster[n].header.cupsBytesPerLine + left * 3;
            const std::vector<std::uint8_t>& out = pages[n].colorRows[topPadding + r];
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* a = src + 3 * x;
                const std::uint8_t* b = out.data() + 3 * (leftPadding + x);
                // The delta-row format drops the lowest bit of blue.
                if (a[0] != b[0] || a[1] != b[1] || (a[2] & 0xFE) != (b[2] & 0xFE)) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0u) << "page " << n + 1;
        writePNG(dir / ("qx90-page-" + std::to_string(n + 1) + ".png"), colorBytes / 3, pages[n].colorRows);
    }

    // The repository as shipped smooths in colour draft (a compress value of 8 at 300 dpi): the
    // pages stay close to the raster and the printer data does not grow.
    options.repositoryPath = kSource + "/data/printer-info/QX90.xml";
    options.outputPath = (dir / "labels-bodkin.prn").string();
    platform::Data smoothed;
    ASSERT_TRUE(RunQx90Pipeline(options, [&](const std::string&, const platform::Data& d) {
        smoothed.insert(smoothed.end(), d.begin(), d.end());
    }, &error)) << error.localizedDescription();
    std::vector<Qx90Page> smoothPages;
    ASSERT_TRUE(ParseQx90Stream(smoothed, framing, colorBytes, 0, &smoothPages, &parseError)) << parseError;
    ASSERT_EQ(smoothPages.size(), 4u);
    for (std::size_t n = 0; n < 4; ++n) {
        ASSERT_EQ(smoothPages[n].colorRows.size(), pages[n].colorRows.size());
        double squared = 0;
        std::size_t samples = 0;
        for (std::size_t r = 0; r < pages[n].colorRows.size(); ++r) {
            for (std::size_t i = 0; i < colorBytes; ++i) {
                double d = double(pages[n].colorRows[r][i]) - double(smoothPages[n].colorRows[r][i]);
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
        writePNG(dir / ("qx90-page-" + std::to_string(n + 1) + "-bodkin.png"), colorBytes / 3, smoothPages[n].colorRows);
    }
    std::printf("printer data: %zu bytes without Bodkin, %zu with\n", stream.size(), smoothed.size());
    EXPECT_LE(smoothed.size(), stream.size());
}

}  // namespace
