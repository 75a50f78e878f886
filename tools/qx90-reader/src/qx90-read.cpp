// qx90-read: reads QX90 printer data as the device does and shows what it would print.
//
//   qx90-read [--raster JOB.ras] [--png OUT-PREFIX] [--pages N] IN.prn
//
// Every byte must belong to a well-framed command and every row must decode. With --png each
// page is written as OUT-PREFIX-<page>.png; with --raster (the rasteriser's output for the
// job) each page is compared with its raster page wherever both hold pixels. Each page's line
// counts its end-of-raster commands and says "grey" when every pixel has R = G = B. Exit status: 0
// clean (and equal), 1 unreadable input, 2 usage, 3 pages differ or their count is wrong.
#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qx90reader/DeviceReader.h"
#include "qx90reader/RasterFile.h"

namespace {

// Runs the reader from the command line. main parses the options, loads the whole input, lets
// ReadJob decode it and prints a line for the job and one for each page. The same merged picture
// serves the grey test and the PNG that writePNG produces, while ComparePage does its own work on
// the page. A page that differs only sets the exit status and the loop goes on, whereas a file
// that cannot be read or written ends the program at once.
int usage() {
    std::fprintf(stderr, "usage: qx90-read [--raster JOB.ras] [--png OUT-PREFIX] [--pages N] IN.prn\n");
    return 2;
}

// Expects rgb to hold height rows of width * 3 bytes without padding. Returns false when the file
// cannot be opened, libpng reports an error or closing fails; a partly written file stays on disk.
bool writePNG(const std::string& path, std::size_t width, std::size_t height, const std::vector<std::uint8_t>& rgb) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Volatile because it is changed after setjmp: a plain local changed there has no defined
    // value once longjmp has returned.
    volatile bool ok = false;
    // On an error libpng jumps back to this setjmp, which then returns nonzero, so the block is
    // skipped and control goes on to the clean-up below.
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (std::size_t y = 0; y < height; ++y) png_write_row(png, rgb.data() + y * width * 3);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose comes first in the condition so that the file is closed even when ok is false. It can
    // also report buffered data that failed to reach the disk.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string rasterPath, pngPrefix, input;
    // A negative number means that no page count is expected.
    long expectedPages = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option in last place has no value, so it falls through to the usage message, as does
        // a second input name.
        if ((a == "--raster" || a == "--png" || a == "--pages") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--raster") rasterPath = v;
            else if (a == "--png") pngPrefix = v;
            else expectedPages = std::strtol(v.c_str(), nullptr, 10);
        } else if (input.empty() && a.rfind("--", 0) != 0) {
            input = a;
        } else {
            return usage();
        }
    }
    if (input.empty()) return usage();

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qx90-read: cannot read %s\n", input.c_str());
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration. The decoder
    // works on the complete stream in memory.
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qx90reader::Job job;
    std::string error;
    if (!qx90reader::ReadJob(stream.data(), stream.size(), &job, &error)) {
        std::fprintf(stderr, "qx90-read: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes in %zu commands, language %s, %zu page(s)\n", input.c_str(), stream.size(),
                job.items.size(), job.language.empty() ? "(none)" : job.language.c_str(), job.pages.size());

    std::vector<RasterFilePage> raster;
    if (!rasterPath.empty()) {
        raster = ReadRasterFile(rasterPath);
        if (raster.empty()) {
            std::fprintf(stderr, "qx90-read: no pages in %s\n", rasterPath.c_str());
            return 1;
        }
        // A count given with --pages takes precedence over the number of raster pages.
        if (expectedPages < 0) expectedPages = static_cast<long>(raster.size());
    }
    int status = 0;
    // A wrong count is reported, but the pages present are still shown and compared.
    if (expectedPages >= 0 && static_cast<long>(job.pages.size()) != expectedPages) {
        std::printf("expected %ld page(s)\n", expectedPages);
        status = 3;
    }
    for (std::size_t n = 0; n < job.pages.size(); ++n) {
        const qx90reader::Page& page = job.pages[n];
        std::printf("page %zu: %zu x %zu, %zu end(s) of raster", n + 1, page.width, page.rows, page.rasterEnds);
        const std::vector<std::uint8_t> picture = page.picture();
        // A page without pixels counts as grey, as nothing contradicts it. The loop stops at the
        // first coloured pixel.
        bool grey = true;
        for (std::size_t i = 0; grey && i + 2 < picture.size(); i += 3)
            grey = picture[i] == picture[i + 1] && picture[i + 1] == picture[i + 2];
        if (grey) std::printf(", grey");
        // Pages beyond the end of the raster file are listed without a comparison.
        if (n < raster.size()) {
            const cups_page_header2_t& h = raster[n].header;
            qx90reader::RasterImage image;
            image.width = h.cupsWidth;
            image.height = h.cupsHeight;
            image.bitsPerPixel = h.cupsBitsPerPixel;
            image.bytesPerLine = h.cupsBytesPerLine;
            // Only borrowed: raster must stay unchanged while image is in use.
            image.pixels = raster[n].pixels.data();
            // Other depths are mentioned in the output and leave the exit status as it was.
            if (image.bitsPerPixel != 24 && image.bitsPerPixel != 32 && image.bitsPerPixel != 8) {
                std::printf(", raster of %u bits a pixel not compared", h.cupsBitsPerPixel);
            } else {
                // Allows the raster to lie up to 16 pixels off in each direction.
                const qx90reader::Comparison c = qx90reader::ComparePage(page, image, 16);
                std::printf(", raster at (%ld, %ld): %zu of %zu pixels differ", c.left, c.top, c.differing,
                            c.compared);
                // Also reached when no pixels overlapped, so a comparison of nothing does not pass
                // as equal.
                if (!c.aligned) status = 3;
            }
        }
        // A sheet fed out without raster has no size, so no image is written for it.
        if (!pngPrefix.empty() && page.rows && page.width) {
            const std::string path = pngPrefix + "-" + std::to_string(n + 1) + ".png";
            if (!writePNG(path, page.width, page.rows, picture)) {
                // The leading line break ends the page's line, which is still open on standard
                // output.
                std::fprintf(stderr, "\nqx90-read: cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf(", %s", path.c_str());
        }
        std::printf("\n");
    }
    // For information only: a missing universal exit does not change the exit status.
    std::printf("the job %s with the universal exit\n", job.closedWithUniversalExit ? "closes" : "does not close");
    return status;
}
