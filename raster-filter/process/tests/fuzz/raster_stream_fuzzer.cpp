// The raster stream reader two ways. An input that opens with a raster sync word is a stream
// read through libcups: pages and bands until the end. Any other input fills the header
// fields our own checks look at, which are checked directly: a header they accept must be
// one whose lines, pixels and format agree, as the bands and the pipeline rely on.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "raster-filter/process/ARDRasterPage.h"
#include "raster-filter/process/ARDRasterStream.h"

namespace {

bool startsAsRasterStream(const std::uint8_t* data, std::size_t size) {
    static const char* const kSyncWords[] = {"RaSt", "tSaR", "RaS2", "2SaR", "RaS3", "3SaR"};
    if (size < 4) return false;
    for (const char* word : kSyncWords)
        if (std::memcmp(data, word, 4) == 0) return true;
    return false;
}

std::uint32_t field(const std::uint8_t* data, std::size_t size, std::size_t index) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && 4 * index + i < size; ++i) value |= std::uint32_t{data[4 * index + i]} << (8 * i);
    return value;
}

template <class E>
void setField(E* target, std::uint32_t value) {
    static_assert(sizeof(E) == sizeof value);
    std::memcpy(target, &value, sizeof value);
}

void checkHeader(const std::uint8_t* data, std::size_t size) {
    cups_page_header2_t h{};
    h.cupsWidth = field(data, size, 0);
    h.cupsHeight = field(data, size, 1);
    h.cupsBytesPerLine = field(data, size, 2);
    h.cupsBitsPerColor = field(data, size, 3);
    h.cupsBitsPerPixel = field(data, size, 4);
    setField(&h.cupsColorOrder, field(data, size, 5));
    setField(&h.cupsColorSpace, field(data, size, 6));
    h.cupsNumColors = field(data, size, 7);
    h.HWResolution[0] = field(data, size, 8);
    h.HWResolution[1] = field(data, size, 9);
    setField(&h.Duplex, field(data, size, 10));
    std::string reason;
    if (!ARDRasterStream::validateHeader(h, &reason)) {
        if (reason.empty()) __builtin_trap();
        return;
    }
    if (!h.cupsWidth || !h.cupsBytesPerLine || !h.cupsBitsPerColor || h.cupsBitsPerPixel < h.cupsBitsPerColor)
        __builtin_trap();
    if (h.cupsBytesPerLine > ARDRasterStream::kMaxBytesPerLine || h.cupsHeight > ARDRasterStream::kMaxPageHeight)
        __builtin_trap();
    const bool chunked = ARDRasterHeaderFieldValue(h.cupsColorOrder) == CUPS_ORDER_CHUNKED;
    if (chunked && (std::uint64_t{h.cupsWidth} * h.cupsBitsPerPixel + 7) / 8 != h.cupsBytesPerLine) __builtin_trap();
    const auto page = ARDRasterPageWithCUPSPageHeader(h, 1);
    if (page->componentsPerPixel == 0 || page->componentsPerPixel * h.cupsBitsPerColor > h.cupsBitsPerPixel ||
        page->bytesPerLine != h.cupsBytesPerLine || page->width != h.cupsWidth || page->height != h.cupsHeight)
        __builtin_trap();
    // A named format is one whose pixels fill the lines as declared.
    const std::string& format = page->rasterFormat;
    if (!format.empty() && !chunked) __builtin_trap();
    if ((format == "RGB24" && h.cupsBitsPerPixel != 24) || (format == "RGB48" && h.cupsBitsPerPixel != 48) ||
        (format == "XRGB32_K1" && h.cupsBitsPerPixel != 32))
        __builtin_trap();
    // A band's read stays within the cap, or one line where a line alone is larger.
    const std::uint64_t lines = std::max<std::uint64_t>(1, ARDRasterStream::kMaxBandBytes / h.cupsBytesPerLine);
    if (lines > 1 && lines * h.cupsBytesPerLine > ARDRasterStream::kMaxBandBytes) __builtin_trap();
}

}  // namespace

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
    if (!startsAsRasterStream(data, size)) {
        checkHeader(data, size);
        return 0;
    }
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
