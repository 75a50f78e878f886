// qx90-decode: turns QX90 printer data back into pictures of its pages.
//
//   qx90-decode --repository R --product P --ppd PPD --options "..." --raster JOB.ras IN.prn OUT-PREFIX
//
// The repository, PPD and options must be those the data was made with; the raster file
// (the rasteriser's output for the job) gives the page geometry and is compared with
// what the data decodes to. Writes OUT-PREFIX-<page>.png and reports per page whether
// the decoded colour plane equals the raster within the clip.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PngWriter.h"
#include "Qx90StreamParser.h"
#include "RasterFile.h"
#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/ARenderingInfoProvider.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

namespace {

// Returns 2 so that main can print the text and leave in one statement. The other exit codes are 1
// when something cannot be read, decoded or written, 3 when pixels differ, and 0 otherwise.
int usage() {
    std::fprintf(stderr,
                 "usage: qx90-decode --repository R --product P --ppd PPD --options O --raster JOB.ras IN.prn "
                 "OUT-PREFIX\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string repository, product, ppd, options, rasterPath;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the value, whatever it looks like, and moves i past it so
        // that the loop does not see it again. False when the option comes last.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--repository") { if (!value(repository)) return usage(); }
        else if (a == "--product") { if (!value(product)) return usage(); }
        else if (a == "--ppd") { if (!value(ppd)) return usage(); }
        else if (a == "--options") { if (!value(options)) return usage(); }
        else if (a == "--raster") { if (!value(rasterPath)) return usage(); }
        else rest.push_back(a);
    }
    // Only --options may be left out; the two positional arguments are the printer data and the
    // output prefix.
    if (rest.size() != 2 || repository.empty() || product.empty() || ppd.empty() || rasterPath.empty()) return usage();

    std::ifstream in(rest[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qx90-decode: cannot read %s\n", rest[0].c_str());
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    // istreambuf_iterator reads raw bytes, so values that look like whitespace are not skipped.
    const platform::Data stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<RasterFilePage> raster = ReadRasterFile(rasterPath);
    if (raster.empty()) {
        std::fprintf(stderr, "qx90-decode: no pages in %s\n", rasterPath.c_str());
        return 1;
    }

    AOwningPtr<IPrinterInformation> info(LoadPrinterInformation(product, repository, ""));
    platform::Error error;
    auto environment = ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(ppd, 1, "qx90-decode", options, &error);
    if (!info || !environment) {
        std::fprintf(stderr, "qx90-decode: cannot load the repository or PPD: %s\n",
                     error.localizedDescription().c_str());
        return 1;
    }
    AOwningPtr<IJobSettingsServer> settings(CreateJobSettingsServer(environment, info.get()));
    if (!settings) {
        std::fprintf(stderr, "qx90-decode: the job settings cannot be made\n");
        return 1;
    }
    ARenderingInfoProvider geometry;
    geometry.init(info.get(), settings.get());

    // The byte sequences that frame the stream come from the repository. names and slots run in
    // parallel: an index must mean the same command in both, and the loop bound of 5 must follow
    // when one is added.
    Qx90StreamFraming framing;
    const char* names[] = {"pdl-raster-plane-size-begin", "pdl-raster-plane-size-end", "pdl-raster-cmd-transfer-row",
                           "pdl-raster-cmd-skip-last", "pdl-form-feed"};
    platform::Data* slots[] = {&framing.planeSizeBegin, &framing.planeSizeEnd, &framing.transferRow,
                               &framing.skipLast, &framing.pageEnd};
    for (std::size_t i = 0; i < 5; ++i) {
        auto data = info->commandDataWithName(names[i]);
        if (!data) {
            std::fprintf(stderr, "qx90-decode: the repository has no %s command\n", names[i]);
            return 1;
        }
        *slots[i] = *data;
    }

    // The geometry is worked out once, from the first raster page, and then used for every page of
    // the stream, so the pages are expected to share one size.
    ARDRasterPage first;
    first.pageNumber = 1;
    first.width = raster[0].header.cupsWidth;
    first.height = raster[0].header.cupsHeight;
    platform::Dictionary conversion = geometry.conversionInfoForPage(first);
    const platform::Dictionary* color = conversion[kConversionInfoRGBRasterInfo].dictionary();
    if (!color || !color->find("RasterInfoBytesPerRow")) {
        std::fprintf(stderr, "qx90-decode: this print mode sends no colour plane\n");
        return 1;
    }
    // Colour rows hold 3 bytes a pixel, so colorBytes / 3 is the width of the picture. The left
    // padding counts pixels and the top padding rows.
    const auto colorBytes = static_cast<std::size_t>(color->find("RasterInfoBytesPerRow")->toInt());
    const auto leftPadding = static_cast<std::size_t>(color->find("RasterInfoLeftPadding") ? color->find("RasterInfoLeftPadding")->toInt() : 0);
    const auto topPadding = static_cast<std::size_t>(conversion[kConversionInfoTopPadding].toInt());
    // Stays 0 when the print mode has no black plane, which also turns off the overlay below.
    std::size_t blackBytes = 0;
    if (const platform::Dictionary* black = conversion[kConversionInfoBlackRasterInfo].dictionary())
        if (const platform::Value* bytes = black->find("RasterInfoBytesPerRow")) blackBytes = static_cast<std::size_t>(bytes->toInt());

    std::vector<Qx90Page> pages;
    std::string parseError;
    if (!ParseQx90Stream(stream, framing, colorBytes, blackBytes, &pages, &parseError)) {
        std::fprintf(stderr, "qx90-decode: %s\n", parseError.c_str());
        return 1;
    }
    int status = 0;
    for (std::size_t n = 0; n < pages.size(); ++n) {
        // The page as printed: the black plane (one bit a pixel, possibly at its own
        // resolution) over the colour plane.
        const auto& blackRows = pages[n].blackRows;
        if (blackBytes && !blackRows.empty()) {
            // The overlay writes into the decoded rows themselves, so both the PNG and the
            // comparison after it see the merged picture.
            auto& colorRows = pages[n].colorRows;
            const std::size_t colorWidth = colorBytes / 3;
            const std::size_t blackWidth = blackBytes * 8;
            for (std::size_t y = 0; y < colorRows.size(); ++y) {
                // Finds the black row by proportion, rounding down: with 1200 colour rows and 2400
                // black rows, row 100 takes black row 200. With no colour rows the loop body never
                // runs, so the division cannot be by zero.
                const std::size_t by = y * blackRows.size() / colorRows.size();
                const auto& brow = blackRows[by];
                for (std::size_t x = 0; x < colorWidth; ++x) {
                    // The same mapping across the row: with 1200 colour and 2400 black pixels, x =
                    // 5 reads black pixel 10, which is byte 1, mask 0x20, because the leftmost
                    // pixel is the highest bit.
                    const std::size_t bx = x * blackWidth / colorWidth;
                    if (bx / 8 < brow.size() && (brow[bx / 8] & (0x80 >> (bx % 8))))
                        std::memset(&colorRows[y][x * 3], 0, 3);
                }
            }
        }
        const std::string png = rest[1] + "-" + std::to_string(n + 1) + ".png";
        if (!WritePNG(png, colorBytes / 3, pages[n].colorRows)) {
            std::fprintf(stderr, "qx90-decode: cannot write %s\n", png.c_str());
            return 1;
        }
        // Compare the decoded colour plane with the raster where both hold the page.
        std::size_t differing = 0, compared = 0;
        // A page with no raster counterpart, or one of another pixel depth, is not compared:
        // compared stays 0 and the report leaves out the pixel counts.
        if (n < raster.size() && raster[n].header.cupsBitsPerPixel == 24) {
            const auto& h = raster[n].header;
            // The raster lies inside the decoded plane, moved by the paddings. Raster rows and
            // columns beyond the plane are left out of the count rather than taken as differences.
            for (std::size_t y = 0; y < h.cupsHeight && y + topPadding < pages[n].colorRows.size(); ++y) {
                const auto& row = pages[n].colorRows[y + topPadding];
                for (std::size_t x = 0; x < h.cupsWidth && (leftPadding + x) * 3 + 2 < row.size(); ++x) {
                    ++compared;
                    const std::uint8_t* a = &raster[n].pixels[y * h.cupsBytesPerLine + x * 3];
                    // With a left padding of 4, x = 10 sets raster bytes 30 to 32 against decoded
                    // bytes 42 to 44. Setting the lowest bit of both blues makes 200 and 201
                    // equal, while 201 and 202 still differ.
                    const std::uint8_t* b = &row[(leftPadding + x) * 3];
                    // The delta rows never carry the lowest bit of blue.
                    if (a[0] != b[0] || a[1] != b[1] || (a[2] | 1) != (b[2] | 1)) ++differing;
                }
            }
        }
        if (compared)
            std::printf("page %zu: %s (%zu x %zu), %zu of %zu pixels differ from the raster\n", n + 1, png.c_str(),
                        colorBytes / 3, pages[n].colorRows.size(), differing, compared);
        else
            std::printf("page %zu: %s (%zu x %zu colour plane%s)\n", n + 1, png.c_str(), colorBytes / 3,
                        pages[n].colorRows.size(), blackBytes ? ", black plane decoded too" : "");
        // A difference does not stop the loop, so the remaining pages are still written and
        // reported.
        if (differing) status = 3;
    }
    return status;
}
