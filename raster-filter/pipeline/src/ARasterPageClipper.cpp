// ARasterPageClipper: head, tail, left and width cuts of page bands; raw band dumps.
#include "raster-filter/pipeline/ARasterPageClipper.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace {

// Cuts the bands of a page down to the printable part and can write the uncut bands to a raw file.
// beginPage loads the limits, with 0 for a missing or negative entry, and must come before the
// page's first clipBand. The remaining line counts carry over from band to band, so bands have to
// arrive in page order.
std::uint64_t readU64(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    if (!v || !v->isNumber()) return 0;
    std::int64_t i = v->toInt();
    return i > 0 ? static_cast<std::uint64_t>(i) : 0;
}

// Counts for the band cuts, kept within the signed range they are passed in.
std::int64_t asCount(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

ARawDumpFile::~ARawDumpFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ARawDumpFile::append(const std::uint8_t* bytes, std::size_t length) {
    if (fd_ < 0 || failed_) return false;
    // An append over the limit is refused whole, and failed_ then blocks later ones too.
    // Subtracting here avoids the overflow that adding length to written_ could cause.
    if (length > maxBytes_ - written_) {
        failed_ = true;
        return false;
    }
    written_ += length;
    while (length > 0) {
        ssize_t n = ::write(fd_, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        // write may take only part of the bytes, so the loop goes on with the rest.
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Takes effect at the next beginPage, where the dump file is opened.
void ARasterPageClipper::setDumping(bool enabled, std::uint64_t jobIdentifier) {
    dumping_ = enabled;
    jobIdentifier_ = jobIdentifier;
}

void ARasterPageClipper::beginPage(const ARDRasterPage& page, const platform::Dictionary& clippingInfo) {
    linesDelivered_ = 0;
    dumpFile_.reset();
    if (dumping_ && opener_) {
        char name[160];
        // Job 7, page 2, 5100 by 6600 with 3 components gives "7(2)-5100x6600.3.raw".
        std::snprintf(name, sizeof name, "%" PRIu64 "(%" PRIu64 ")-%" PRIu64 "x%" PRIu64 ".%" PRIu64 ".raw",
                      jobIdentifier_, page.pageNumber, page.width, page.height, page.componentsPerPixel);
        int fd = opener_(name);
        if (fd >= 0) dumpFile_ = std::make_shared<ARawDumpFile>(fd);
    }
    headLinesToSkip_ = readU64(clippingInfo, kClipperHeadPageLinesToSkip);
    leftPixelsToSkip_ = readU64(clippingInfo, kClipperLeftPixelsToSkip);
    maxRasterWidth_ = readU64(clippingInfo, kClipperMaxRasterWidth);
    // linesToRead_ counts down, while pageLinesToRead_ keeps the total for the progress figure.
    linesToRead_ = pageLinesToRead_ = readU64(clippingInfo, kClipperPageLinesToRead);
}

__ARasterBand ARasterPageClipper::clipBand(const __ARasterBand& band) {
    __ARasterBand result = band;
    // Dumped before the cuts, with row padding. The result is ignored, so a failed dump does not
    // stop the page.
    if (dumpFile_ && band.data) dumpFile_->append(band.data, static_cast<std::size_t>(band.height * band.bytesPerRow));

    // Head lines go first so that they do not use up linesToRead_. A skip longer than this band
    // carries on into the next.
    headLinesToSkip_ -= ARasterBandDropHeadLines(&result, asCount(headLinesToSkip_), 0);
    if (ARasterBandIsEmpty(&result)) return result;
    linesToRead_ -= ARasterBandLimitLines(&result, asCount(linesToRead_), 0);
    ARasterBandSkipLeftPixels(&result, asCount(leftPixelsToSkip_), 0);
    ARasterBandLimitWidth(&result, asCount(maxRasterWidth_), 0);

    // The incoming position may belong to a line that was cut away, so it is set again from the
    // counts. Bands in between keep theirs.
    if (linesDelivered_ == 0) {
        result.position = linesToRead_ == 0 ? kARasterBandPositionOnly : kARasterBandPositionFirst;
    } else if (linesToRead_ == 0) {
        result.position = kARasterBandPositionLast;
    }
    linesDelivered_ += result.height;
    // With 3300 lines to read, 330 delivered lines give 10.0.
    result.progress = pageLinesToRead_ ? static_cast<double>(linesDelivered_) / static_cast<double>(pageLinesToRead_) * 100.0 : 100.0;
    return result;
}
