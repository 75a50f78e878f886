// Feeds arbitrary bytes to the raster stream reader: pages and bands until the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster-filter/process/ARDRasterStream.h"

// libcups allocates a line buffer of the header's bytes per line (a 32-bit field, so at
// most 4 GiB of untouched memory) before the reader can refuse the header. Allow that
// one allocation; the resident-memory limit still holds.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> arguments;
    static char limit[] = "-malloc_limit_mb=4200";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(limit);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size() - 1);
    *argv = arguments.data();
    return 0;
}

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
