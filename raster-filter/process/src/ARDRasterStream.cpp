// ARDRasterStream: libcups raster reading driven by readiness notices.
#include "raster-filter/process/ARDRasterStream.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/foundation/Format.h"

// A null handle gives nullptr here, because the constructor dereferences the handle straight away.
std::shared_ptr<ARDRasterStream> ARDRasterStream::streamWithFileHandle(std::shared_ptr<ComOrvaneTLFileHandle> handle) {
    if (!handle) return nullptr;
    return std::shared_ptr<ARDRasterStream>(new ARDRasterStream(std::move(handle)));
}

// Tries to put a read-ahead thread in front of the descriptor. With one, the notices watch its
// readiness descriptor, since the reader thread drains the original and data may already sit in
// the ring. If start() returns null, the handle serves both the notices and direct reads.
ARDRasterStream::ARDRasterStream(std::shared_ptr<ComOrvaneTLFileHandle> handle) : handle_(std::move(handle)) {
    readAhead_ = ARDReadAhead::start(handle_->fileDescriptor());
    notices_ = readAhead_ ? ComOrvaneTLFileHandle::handleWithDescriptor(readAhead_->readinessDescriptor(), false)
                          : handle_;
}

// The order matters. The raster goes first, because libcups holds a callback with a raw pointer to
// this object. The notices are invalidated before the read-ahead is reset, as that closes the
// descriptor they watch.
ARDRasterStream::~ARDRasterStream() {
    close();
    notices_->invalidate();
    handle_->invalidate();
    readAhead_.reset();
}

void ARDRasterStream::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    notices_->scheduleNotifyInRunLoop(loop, mode);
}

void ARDRasterStream::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    notices_->removeNotifyFromRunLoop(loop, mode);
}

// Reads for libcups, noting the end of the data so a header that libcups refuses
// can be told apart from the plain end of the pages.
ssize_t ARDRasterStream::readFromHandle(void* context, unsigned char* buffer, size_t length) {
    auto* self = static_cast<ARDRasterStream*>(context);
    for (;;) {
        // Either branch may block until there is data, and both report failure as -1 with errno
        // set, so the checks below serve both.
        const ssize_t n = self->readAhead_ ? self->readAhead_->read(buffer, length)
                                           : read(self->handle_->fileDescriptor(), buffer, length);
        if (n < 0 && errno == EINTR) continue;
        // Only a zero-byte result marks the end. A failed read leaves the flag alone, which
        // nextPage() relies on when it picks an error.
        if (n == 0) self->endOfData_ = true;
        if (n > 0) self->bytesDelivered_ += static_cast<std::uint64_t>(n);
        return n;
    }
}

// Opening an open stream changes nothing. Otherwise the counters are reset before
// cupsRasterOpenIO, because that call already reads the sync word through readFromHandle and so
// may block or count bytes.
bool ARDRasterStream::open() {
    if (!raster_) {
        endOfData_ = false;
        bytesDelivered_ = 0;
        raster_ = cupsRasterOpenIO(&ARDRasterStream::readFromHandle, this, CUPS_RASTER_READ);
    }
    return isOpened();
}

// Clearing the pointer lets close() run again, as it does from the destructor after an explicit
// close, and lets open() start afresh.
void ARDRasterStream::close() {
    if (raster_) cupsRasterClose(raster_);
    raster_ = nullptr;
}

// Checks the fields that later arithmetic depends on: nextRasterDataOfHeight() divides by the
// bytes per line, so zero must be refused here. The reason is optional and is written only on
// refusal.
bool ARDRasterStream::validateHeader(const cups_page_header2_t& h, std::string* reason) {
    auto refuse = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (h.cupsBitsPerColor == 0 || h.cupsBitsPerPixel == 0 || h.cupsBytesPerLine == 0 || h.cupsWidth == 0)
        return refuse("zero bits per colour, bits per pixel, bytes per line or width");
    if (h.cupsBitsPerPixel < h.cupsBitsPerColor) return refuse("fewer bits per pixel than per colour");
    if (h.cupsBytesPerLine > kMaxBytesPerLine) return refuse("bytes per line over the limit");
    if (h.cupsHeight > kMaxPageHeight) return refuse("page height over the limit");
    // Chunky pixels: one line holds width x bits-per-pixel bits, rounded up to bytes.
    if (ARDRasterHeaderFieldValue(h.cupsColorOrder) == CUPS_ORDER_CHUNKED) {
        // Widened before multiplying, as two 32-bit fields can overflow 32 bits. A width of 13 at
        // 1 bit per pixel gives 13 bits and (13 + 7) / 8 = 2 bytes; 2550 at 24 bits gives 61200
        // bits and 7650 bytes. Other colour orders are not held to this sum.
        const std::uint64_t bits = static_cast<std::uint64_t>(h.cupsWidth) * h.cupsBitsPerPixel;
        if ((bits + 7) / 8 != h.cupsBytesPerLine) return refuse("bytes per line do not match width and bits per pixel");
    }
    return true;
}

// Null means either the plain end of the pages or a failure, and only pageError_ tells them apart,
// so it is cleared first. The header is read from where the last pixel read stopped, so the
// previous page must have been read to its last line.
std::shared_ptr<ARDRasterPage> ARDRasterStream::nextPage() {
    pageError_ = {};
    if (!raster_) return nullptr;
    cups_page_header2_t header{};
    // A plain end brings no further bytes after this point, while a header cut short brings some
    // before the end. Comparing the two counts separates these cases.
    const std::uint64_t deliveredBefore = bytesDelivered_;
    if (!cupsRasterReadHeader2(raster_, &header)) {
        // Reached when libcups refuses a complete header and also when a read fails, since neither
        // sets the end flag.
        if (!endOfData_)
            pageError_ = platform::Error::withDescription(std::string(kRDRasterStreamErrorDomain), 2,
                                                          "malformed raster page header");
        else if (bytesDelivered_ != deliveredBefore)
            pageError_ = platform::Error::withDescription(
                std::string(kRDRasterStreamErrorDomain), 4,
                platform::formatC("the raster data ended inside the header of page %llu",
                                  static_cast<unsigned long long>(currentPageNumber_ + 1)));
        return nullptr;
    }
    std::string reason;
    if (!validateHeader(header, &reason)) {
        pageError_ = platform::Error::withDescription(std::string(kRDRasterStreamErrorDomain), 1,
                                                      "refused raster page header: " + reason);
        return nullptr;
    }
    // The number advances only for an accepted header, which is why the truncation message above
    // adds 1. A refused header leaves the current page and its line count as they were.
    ++currentPageNumber_;
    readLines_ = 0;
    currentPage_ = ARDRasterPageWithCUPSPageHeader(header, currentPageNumber_);
    return currentPage_;
}

// Returns a pointer into rasterBuffer_, good only until the next call, and a size in whole lines
// that may be below the request. The empty pair stands for no page, no open raster, zero lines
// asked, a finished page or not one whole line read.
std::pair<const std::uint8_t*, std::size_t> ARDRasterStream::nextRasterDataOfHeight(std::uint64_t lines) {
    if (!currentPage_ || !raster_ || lines == 0) return {nullptr, 0};
    const auto& page = *currentPage_;
    if (readLines_ >= page.height) return {nullptr, 0};
    lines = std::min(lines, page.height - readLines_);
    // validateHeader bounds bytesPerLine, so this cannot overflow; the band cap
    // keeps one read (and the buffer) within a sane size.
    lines = std::max<std::uint64_t>(1, std::min(lines, kMaxBandBytes / page.bytesPerLine));
    const std::uint64_t bytes = lines * page.bytesPerLine;
    // The buffer only grows, so stale bytes can follow a smaller band; the returned size marks
    // what is valid.
    if (rasterBuffer_.size() < bytes) rasterBuffer_.resize(bytes);
    const unsigned read = cupsRasterReadPixels(raster_, rasterBuffer_.data(), static_cast<unsigned>(bytes));
    // Division drops a partial last line. If 10 lines of 100 bytes are wanted and 750 bytes
    // arrive, 7 lines are counted, 700 bytes are returned and pageError_ is set as well.
    const std::uint64_t whole = read / page.bytesPerLine;
    readLines_ += whole;
    if (whole < lines)
        pageError_ = platform::Error::withDescription(
            std::string(kRDRasterStreamErrorDomain), 3,
            platform::formatC("raster data of page %llu ended after %llu of %llu lines",
                              static_cast<unsigned long long>(page.pageNumber),
                              static_cast<unsigned long long>(readLines_),
                              static_cast<unsigned long long>(page.height)));
    if (whole == 0) return {nullptr, 0};
    return {rasterBuffer_.data(), static_cast<std::size_t>(whole * page.bytesPerLine)};
}

// Wraps the next lines in a band record and derives its position from the line count before and
// after the read. If each read gives what was asked, a 100-line page in bands of 40 yields first,
// middle and last, the last with 20 lines. Null is returned only without a current page; a read
// that gives nothing still yields a band, with zero lines and null data.
std::shared_ptr<ARDRasterBand> ARDRasterStream::nextRasterBandOfHeight(std::uint64_t lines) {
    if (!currentPage_) return nullptr;
    const std::uint64_t before = readLines_;
    auto [data, size] = nextRasterDataOfHeight(lines);
    const std::uint64_t after = readLines_;
    const auto& page = *currentPage_;
    __ARasterBand record;
    // A component count of zero is taken as 1 to keep the division below valid; 24 bits over 3
    // components gives 8 bits each.
    const std::uint64_t components = page.componentsPerPixel ? page.componentsPerPixel : 1;
    ARasterBandInit(&record, page.width, after - before, components, page.bitsPerPixel / components,
                    page.bytesPerLine);
    const bool last = after >= page.height || after - before < lines;
    std::int32_t position;
    if (before == 0)
        position = last ? kARasterBandPositionOnly : kARasterBandPositionFirst;
    else
        position = last ? kARasterBandPositionLast : kARasterBandPositionMiddle;
    ARasterBandSetPosition(&record, position);
    ARasterBandSetData(&record, size ? const_cast<std::uint8_t*>(data) : nullptr, 255);
    return std::make_shared<ARDRasterBand>(record);
}

// Opening reads from the stream, so it waits for a readiness notice instead of blocking the
// caller. The callback holds a raw pointer to this stream, which is one reason the destructor
// invalidates the notices.
bool ARDRasterStream::scheduleOpen() {
    if (isOpened()) return false;
    return notices_->waitForDataAndNotify([this] {
        if (open()) {
            if (delegate_) delegate_->rasterStreamDidOpen(*this);
        } else {
            // Saved at once, because the calls that build the error can change errno.
            const int err = errno;
            platform::Error e(std::string(platform::kPOSIXErrorDomain), err);
            e.userInfo().set("NSLocalizedFailureReason", platform::Value(std::string(cupsRasterErrorString())));
            e.userInfo().set(std::string(platform::kErrorDescriptionKey),
                             platform::Value("cannot read the raster stream: " + std::string(cupsRasterErrorString())));
            if (delegate_) delegate_->rasterStreamDidNotOpen(*this, e);
        }
    });
}

// Refuses while the current page has unread lines, since the next header lies behind those pixels.
// A page whose data ended early therefore blocks further retrieval.
bool ARDRasterStream::scheduleRetrievePage() {
    if (!isOpened()) return false;
    if (currentPage_ && readLines_ != currentPage_->height) return false;
    // Dropped before the wait, so the band calls return nothing until the next page has arrived.
    currentPage_.reset();
    return notices_->waitForDataAndNotify([this] {
        auto page = nextPage();
        if (delegate_) delegate_->rasterStreamDidRetrievePage(*this, page);
    });
}

// Reads nothing itself: the delegate is told that data is there and then pulls bands as it likes.
bool ARDRasterStream::scheduleWaitForMoreRasterData() {
    if (!isOpened() || !currentPage_) return false;
    return notices_->waitForDataAndNotify([this] {
        if (delegate_) delegate_->rasterStreamHasMoreRasterData(*this);
    });
}

void ARDRasterStream::cancelScheduledOperation() { notices_->cancelNotifyAboutData(); }
