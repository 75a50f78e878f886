// Printer data of any shape through the device-side reader: an error or pages, never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qx90reader/DeviceReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qx90reader::Job job;
    std::string error;
    if (!qx90reader::ReadJob(data, size, &job, &error)) return 0;
    for (const qx90reader::Page& page : job.pages) {
        if (page.width > qx90reader::kMaxPagePixels / std::max<std::size_t>(page.rows, 1)) __builtin_trap();
        if (page.rows > qx90reader::kMaxPageRows) __builtin_trap();
    }
    // Pages are pictured up to one page's worth of pixels an input, so the time an input
    // takes follows its size rather than how many large pages it names.
    std::size_t pictured = 0;
    for (const qx90reader::Page& page : job.pages) {
        pictured += page.width * page.rows;
        if (pictured > qx90reader::kMaxPagePixels) break;
        const std::vector<std::uint8_t> picture = page.picture();
        if (picture.size() != page.width * page.rows * 3) __builtin_trap();
        std::vector<std::uint8_t> raster(std::min<std::size_t>(picture.size(), 64 * 3), 0x80);
        qx90reader::RasterImage image{std::min<std::size_t>(page.width, 64), page.rows ? 1u : 0u, 24,
                                      std::min<std::size_t>(page.width, 64) * 3, raster.data()};
        (void)qx90reader::ComparePage(page, image, 2);
    }
    return 0;
}
