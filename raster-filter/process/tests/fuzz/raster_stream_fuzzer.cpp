// Feeds arbitrary bytes to the raster stream reader: pages and bands until the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "raster-filter/process/ARDRasterStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    auto stream = ARDRasterStream::streamWithFileHandle(ComOrvaneTLFileHandle::handleWithDescriptor(fd, true));
    if (!stream->open()) return 0;
    for (int pages = 0; pages < 8; ++pages) {
        auto page = stream->nextPage();
        if (!page) break;
        for (int bands = 0; bands < 64; ++bands) {
            auto band = stream->nextRasterBandOfHeight(16);
            if (!band || band->isLast()) break;
        }
    }
    return 0;
}
