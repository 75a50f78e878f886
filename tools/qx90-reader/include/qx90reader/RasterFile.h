// ReadRasterFile: every page of a CUPS raster file, header and pixels, for tools and tests that
// compare printer data with the raster it was made from (include with libcups linked).
#pragma once

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

struct RasterFilePage {
    cups_page_header2_t header{};
    std::vector<std::uint8_t> pixels;  // cupsBytesPerLine x cupsHeight
};

// Stops at the first page that cannot be read whole (or claims over 1 GiB).
inline std::vector<RasterFilePage> ReadRasterFile(const std::string& path) {
    std::vector<RasterFilePage> pages;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return pages;
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    RasterFilePage page;
    while (r && cupsRasterReadHeader2(r, &page.header)) {
        const std::size_t bytes = static_cast<std::size_t>(page.header.cupsBytesPerLine) * page.header.cupsHeight;
        if (bytes > (std::size_t{1} << 30)) break;
        page.pixels.resize(bytes);
        if (cupsRasterReadPixels(r, page.pixels.data(), static_cast<unsigned>(bytes)) != bytes) break;
        pages.push_back(page);
    }
    if (r) cupsRasterClose(r);
    ::close(fd);
    return pages;
}
