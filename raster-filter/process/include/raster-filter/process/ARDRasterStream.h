// ARDRasterStream: the CUPS raster from the filter chain, page by page and band by band.
#pragma once

#include <cups/raster.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/driver-core/ComOrvaneTLFileHandle.h"
#include "platform/foundation/Error.h"
#include "raster-filter/process/ARDRasterPage.h"
#include "raster-filter/process/ARDReadAhead.h"

class ARDRasterStream;

// All optional; the stream calls only what the delegate implements.
class IRDRasterStreamDelegate {
public:
    virtual ~IRDRasterStreamDelegate() = default;
    virtual void rasterStreamDidOpen(ARDRasterStream&) {}
    virtual void rasterStreamDidNotOpen(ARDRasterStream&, const platform::Error&) {}
    virtual void rasterStreamDidRetrievePage(ARDRasterStream&, const std::shared_ptr<ARDRasterPage>&) {}
    virtual void rasterStreamHasMoreRasterData(ARDRasterStream&) {}
};

// Error domain of pages the stream refuses to read.
inline constexpr std::string_view kRDRasterStreamErrorDomain = "com.qz.print.cups.error.rasterStream";

// Contract:
// - The descriptor is read ahead on a second thread (ARDReadAhead) into a bounded
//   buffer; notices fire when that buffer can be read, and every read starts only
//   after one, so the run loop never waits on an empty pipe. Without a read-ahead
//   thread the descriptor itself is watched and read. The descriptor stays
//   blocking (libcups would spin on a non-blocking one).
// - One pixel buffer per stream, only growing; band data point into it and stay
//   valid until the next read.
// - A header whose sizes do not agree (bytes per line against width and bits per
//   pixel) or exceed the caps is refused: nextPage answers null and pageError()
//   says why, so the job fails instead of reading past a buffer.
// - Data that ends inside a page header or inside a page's rows sets pageError(): the
//   job fails rather than ending as a job of fewer pages. (A header cut short is seen in
//   uncompressed streams, which the rasterizer writes; libcups reads compressed ones
//   ahead, so there a cut header reads as the end of the pages.)
// - Main run loop only.
class ARDRasterStream {
public:
    static constexpr std::uint64_t kMaxBytesPerLine = 64u << 20;      // bytes
    static constexpr std::uint64_t kMaxBandBytes = 256u << 20;        // bytes in one read
    static constexpr std::uint64_t kMaxPageHeight = 10'000'000;       // lines

    [[nodiscard]] static std::shared_ptr<ARDRasterStream> streamWithFileHandle(
        std::shared_ptr<ComOrvaneTLFileHandle> handle);
    ~ARDRasterStream();
    ARDRasterStream(const ARDRasterStream&) = delete;
    ARDRasterStream& operator=(const ARDRasterStream&) = delete;

    void setDelegate(IRDRasterStreamDelegate* delegate) { delegate_ = delegate; }
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    bool open();
    void close();
    bool isOpened() const { return raster_ != nullptr; }

    std::shared_ptr<ARDRasterPage> nextPage();
    // Whole lines read into the stream's buffer: (pointer, bytes); (null, 0) when none.
    std::pair<const std::uint8_t*, std::size_t> nextRasterDataOfHeight(std::uint64_t lines);
    std::shared_ptr<ARDRasterBand> nextRasterBandOfHeight(std::uint64_t lines);

    bool scheduleOpen();
    bool scheduleRetrievePage();
    bool scheduleWaitForMoreRasterData();
    void cancelScheduledOperation();

    const std::shared_ptr<ARDRasterPage>& currentPage() const { return currentPage_; }
    std::uint64_t currentPageNumber() const { return currentPageNumber_; }
    std::uint64_t readLines() const { return readLines_; }
    // Set when nextPage refused or could not read a header (empty at the plain end of
    // the data), or when a page's raster ended before its last line.
    const platform::Error& pageError() const { return pageError_; }

    // Checks a header against the stream's rules; false with a reason.
    static bool validateHeader(const cups_page_header2_t& header, std::string* reason);

private:
    explicit ARDRasterStream(std::shared_ptr<ComOrvaneTLFileHandle> handle);
    static ssize_t readFromHandle(void* context, unsigned char* buffer, size_t length);

    std::shared_ptr<ComOrvaneTLFileHandle> handle_;
    std::unique_ptr<ARDReadAhead> readAhead_;
    std::shared_ptr<ComOrvaneTLFileHandle> notices_;  // the read-ahead's readiness, else handle_
    std::vector<std::uint8_t> rasterBuffer_;
    std::shared_ptr<ARDRasterPage> currentPage_;
    IRDRasterStreamDelegate* delegate_ = nullptr;  // not owned
    cups_raster_t* raster_ = nullptr;
    std::uint64_t currentPageNumber_ = 0;
    std::uint64_t readLines_ = 0;
    platform::Error pageError_;
    bool endOfData_ = false;  // the descriptor reported end of file
    std::uint64_t bytesDelivered_ = 0;  // bytes handed to libcups so far
};
