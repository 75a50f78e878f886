// ARasterPageClipper: cuts page bands to the printable page and marks their position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/ARDRasterPage.h"
#include "raster-filter/pipeline/ARasterBand.h"

// An open raw-dump file: band bytes are appended; the descriptor closes on destruction.
class ARawDumpFile {
public:
    // A dump file stops growing here, so a diagnosis switch left on cannot fill the disk.
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 30;

    explicit ARawDumpFile(int fd, std::uint64_t maxBytes = kMaxBytes) : fd_(fd), maxBytes_(maxBytes) {}
    ~ARawDumpFile();
    ARawDumpFile(const ARawDumpFile&) = delete;
    ARawDumpFile& operator=(const ARawDumpFile&) = delete;
    // Appends all of bytes; false (and no further writes) after a write error or once
    // the file would pass its size limit.
    bool append(const std::uint8_t* bytes, std::size_t length);

private:
    int fd_;
    std::uint64_t maxBytes_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

// Opens the dump file of the given name and answers its descriptor, or -1. The filter
// process supplies it; it decides where dumps go and whether they are allowed at all.
using ARawDumpFileOpener = std::function<int(const std::string& fileName)>;

// Clipping-info keys (unsigned numbers).
inline constexpr std::string_view kClipperHeadPageLinesToSkip = "ClippingInfoHeadPageLinesToSkip";
inline constexpr std::string_view kClipperPageLinesToRead = "ClippingInfoPageLinesToRead";
inline constexpr std::string_view kClipperLeftPixelsToSkip = "ClippingInfoLeftPixelsToSkip";
inline constexpr std::string_view kClipperMaxRasterWidth = "ClippingInfoMaxRasterWidth";

// Cuts the head lines, the lines after the page's last line to read, the left pixels and
// the pixels beyond the maximum width off every band of a page, and sets each band's
// position (first, middle, last, only) and progress. Bands are handled in page order.
// Main thread only.
class ARasterPageClipper {
public:
    ARasterPageClipper() = default;
    virtual ~ARasterPageClipper() = default;
    ARasterPageClipper(const ARasterPageClipper&) = delete;
    ARasterPageClipper& operator=(const ARasterPageClipper&) = delete;

    // With dumping on, each page's raw bands go to "<job>(<page>)-<w>x<h>.<components>.raw",
    // opened through the opener set with setDumpFileOpener (none: no dump).
    void setDumping(bool enabled, std::uint64_t jobIdentifier);
    void setDumpFileOpener(ARawDumpFileOpener opener) { opener_ = std::move(opener); }
    // Starts a page with its "ClippingInfo..." dictionary (missing entries read as 0).
    void beginPage(const ARDRasterPage& page, const platform::Dictionary& clippingInfo);
    // The clipped copy of band (empty when all its lines are above the page's first line
    // or below its last).
    __ARasterBand clipBand(const __ARasterBand& band);
    void setDumpFileHandle(std::shared_ptr<ARawDumpFile> handle) { dumpFile_ = std::move(handle); }
    const std::shared_ptr<ARawDumpFile>& dumpFileHandle() const { return dumpFile_; }

private:
    std::uint64_t headLinesToSkip_ = 0;
    std::uint64_t leftPixelsToSkip_ = 0;
    std::uint64_t linesToRead_ = 0;
    std::uint64_t maxRasterWidth_ = 0;
    std::uint64_t linesDelivered_ = 0;
    std::uint64_t pageLinesToRead_ = 0;
    bool dumping_ = false;
    std::uint64_t jobIdentifier_ = 0;
    ARawDumpFileOpener opener_;
    std::shared_ptr<ARawDumpFile> dumpFile_;
};
