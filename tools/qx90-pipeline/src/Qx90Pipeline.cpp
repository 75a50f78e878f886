// The qx90-pipeline job: raster pages in, repository-driven printer commands out.
#include "Qx90Pipeline.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "raster-filter/pipeline/ARDRasterPage.h"
#include "raster-filter/process/ARDRasterPage.h"
#include "raster-filter/process/ARDRasterStream.h"
#include "raster-filter/pipeline/ARasterBand.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"
#include "raster-filter/pipeline/IRenderer.h"
#include "platform/foundation/Descriptor.h"

namespace {

constexpr std::string_view kToolErrorDomain = "com.orvane.qx90-pipeline";

// Codes used below: 1 missing printer information, 2 PPD or job settings, 3 renderer, 4 raster, 5
// failed writing, 6 an output that is the input. A file that cannot be opened is reported with its
// errno instead.
platform::Error toolError(long long code, const std::string& text) {
    return platform::Error::withDescription(std::string(kToolErrorDomain), code, text);
}

// True when both name the same existing file ("-" and empty name the standard streams).
bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a == "-" || b == "-") return false;
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // Device and inode identify the file itself, so a link or another spelling such as ./job.ras
    // is still recognised. An output that does not exist yet fails stat above and counts as
    // different.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Closes the descriptor on every return path, but only when owned, so standard input and output
// stay open. The fd test covers a failed open, which leaves -1 with owned already set.
struct Descriptor {
    int fd = -1;
    bool owned = false;
    ~Descriptor() {
        if (owned && fd >= 0) ::close(fd);
    }
};

// Collects commands and writes them in large pieces: a photo page is thousands of row commands.
class OutputBuffer {
public:
    explicit OutputBuffer(int fd) : fd_(fd) {}
    // Covers the early returns, where the result has no one to go to. RunQx90Pipeline flushes
    // before it closes the descriptor, which leaves nothing pending here.
    ~OutputBuffer() { (void)flush(); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    // False once a write has failed.
    bool append(const platform::Data& data) {
        pending_.insert(pending_.end(), data.begin(), data.end());
        // Below 64 KiB the bytes only wait in pending_, so true does not mean that they have
        // reached the descriptor.
        return pending_.size() < kFlushSize || flush();
    }
    bool flush() {
        // failed_ is never reset, so the last flush also reports an earlier failure, even with
        // nothing pending. The buffer is emptied after a failed write too, which keeps it from
        // growing for the rest of the job.
        if (!pending_.empty() && !platform::writeAll(fd_, pending_.data(), pending_.size())) failed_ = true;
        pending_.clear();
        return !failed_;
    }

private:
    static constexpr std::size_t kFlushSize = 64 * 1024;
    int fd_;
    platform::Data pending_;
    bool failed_ = false;
};

}  // namespace

// Printer information, PPD and settings are checked first, then the outputs are opened, the
// renderer is made and the raster is opened. The order of the locals matters because they are
// destroyed in reverse: the renderer goes before the callbacks, settings and information it was
// given, and the buffer before the descriptor it writes to.
bool RunQx90Pipeline(const Qx90PipelineOptions& options, const Qx90CommandObserver& observer, platform::Error* error) {
    RegisterRendererClasses();

    AOwningPtr<IPrinterInformation> info(
        LoadPrinterInformation(options.productName, options.repositoryPath, ""));
    if (!info) {
        platform::setError(error, toolError(1, "No printer information for product \"" + options.productName +
                                                   "\" in " + options.repositoryPath));
        return false;
    }

    platform::Error environmentError;
    std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment = ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(
        options.ppdPath, static_cast<int>(options.jobID), options.jobTitle, options.cupsOptions, &environmentError);
    if (!environment) {
        platform::setError(error, environmentError ? environmentError
                                                   : toolError(2, "Cannot read the PPD " + options.ppdPath));
        return false;
    }
    AOwningPtr<IJobSettingsServer> settings(CreateJobSettingsServer(environment, info.get()));
    if (!settings) {
        platform::setError(error, toolError(2, "No job settings for the PPD " + options.ppdPath));
        return false;
    }
    if (std::optional<platform::Error> invalid = settings->validationError()) {
        platform::setError(error, *invalid);
        return false;
    }

    // Opening an output truncates it: one that is the input would be lost before it is read.
    for (const std::string* path : {&options.outputPath, &options.namesPath}) {
        if (sameFile(*path, options.inputPath)) {
            platform::setError(error, toolError(6, "The output " + *path + " is the input file"));
            return false;
        }
    }

    Descriptor out;
    if (options.outputPath.empty() || options.outputPath == "-") {
        out.fd = STDOUT_FILENO;
    } else {
        // An existing file is truncated only here, after the repository, PPD and settings were
        // accepted, so a mistake in those leaves it intact.
        out.fd = ::open(options.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        out.owned = true;
        if (out.fd < 0) {
            platform::setError(error, platform::Error::posix(errno, options.outputPath));
            return false;
        }
    }
    std::unique_ptr<FILE, int (*)(FILE*)> names(nullptr, &std::fclose);
    if (!options.namesPath.empty()) {
        names.reset(std::fopen(options.namesPath.c_str(), "w"));
        if (!names) {
            platform::setError(error, platform::Error::posix(errno, options.namesPath));
            return false;
        }
    }

    bool writeFailed = false;
    OutputBuffer output(out.fd);
    std::optional<platform::Error> renderError;
    bool namesFailed = false;
    // The callback returns nothing to the renderer, so failures are noted in flags and reported
    // after the job.
    RDSendCommandBlock send = [&](const std::string& name, const platform::Data& data) {
        if (!output.append(data)) writeFailed = true;
        if (names && std::fprintf(names.get(), "%s\n", name.c_str()) < 0) namesFailed = true;
        if (observer) observer(name, data);
    };
    RDProgressMarkBlock progress = [](std::uint64_t, std::uint64_t) {};
    RDErrorBlock onError = [&](const platform::Error& e) {
        if (!renderError) renderError = e;
    };
    AOwningPtr<IRenderer> renderer(CreateRenderer(info.get(), settings.get(), send, progress, onError));
    if (!renderer) {
        platform::setError(error, toolError(3, "The repository names no usable renderer for this product"));
        return false;
    }

    Descriptor in;
    if (options.inputPath.empty() || options.inputPath == "-") {
        in.fd = STDIN_FILENO;
    } else {
        in.fd = ::open(options.inputPath.c_str(), O_RDONLY | O_CLOEXEC);
        in.owned = true;
        if (in.fd < 0) {
            platform::setError(error, platform::Error::posix(errno, options.inputPath));
            return false;
        }
    }
    cups_raster_t* raster = cupsRasterOpen(in.fd, CUPS_RASTER_READ);
    if (!raster) {
        platform::setError(error, toolError(4, std::string("Cannot read the raster: ") + cupsRasterErrorString()));
        return false;
    }
    // cupsRasterClose frees the raster stream but leaves its descriptor open; in, declared
    // earlier, closes that afterwards.
    std::unique_ptr<cups_raster_t, void (*)(cups_raster_t*)> rasterOwner(raster, &cupsRasterClose);

    renderer->beginSession({});
    renderer->beginJob();
    cups_page_header2_t header;
    std::uint64_t pageNumber = 0;
    std::vector<std::uint8_t> buffer;
    bool ok = true;
    while (ok && cupsRasterReadHeader2(raster, &header)) {
        // The filter's own limits: a header may claim any size; memory follows the data.
        std::string reason;
        if (!ARDRasterStream::validateHeader(header, &reason)) {
            platform::setError(error, toolError(4, "Page " + std::to_string(pageNumber + 1) + " has an impossible header: " +
                                                       reason));
            ok = false;
            break;
        }
        ARDRasterPage page = *ARDRasterPageWithCUPSPageHeader(header, ++pageNumber);
        // A row must hold all its pixels, rounded up to whole bytes: 1201 pixels of 1 bit need
        // 151. The zero test on bytesPerLine also protects the division in the band loop.
        if (page.width == 0 || page.height == 0 || page.bytesPerLine == 0 || page.bitsPerPixel == 0 ||
            page.bytesPerLine < (page.width * page.bitsPerPixel + 7) / 8) {
            platform::setError(error, toolError(4, "Page " + std::to_string(pageNumber) + " has an invalid header"));
            ok = false;
            break;
        }
        settings->updateForPage(page);
        if (!renderer->beginPage(page)) {
            ok = false;
            break;
        }
        std::uint64_t read = 0;
        while (read < page.height) {
            // Asked again for each band, so the height may change within a page; zero or a
            // negative answer means 128 rows.
            std::int64_t want = renderer->recommendedBandHeight();
            std::uint64_t lines = want > 0 ? static_cast<std::uint64_t>(want) : 128;
            lines = std::min<std::uint64_t>(lines, page.height - read);
            // Keeps the band within the memory limit but never below one row, even when a single
            // row exceeds the limit: with 0 lines the loop would not advance.
            lines = std::max<std::uint64_t>(1, std::min(lines, ARDRasterStream::kMaxBandBytes / page.bytesPerLine));
            buffer.resize((lines + 1) * page.bytesPerLine);
            std::uint64_t bytes = lines * page.bytesPerLine;
            // cupsRasterReadPixels takes an unsigned length, so the size is tested before the cast
            // could cut it.
            if (bytes > UINT32_MAX || cupsRasterReadPixels(raster, buffer.data(), static_cast<unsigned>(bytes)) != bytes) {
                platform::setError(error, toolError(4, "The raster of page " + std::to_string(pageNumber) +
                                                           " ends early"));
                ok = false;
                break;
            }
            __ARasterBand band;
            // 24 bits in 3 components give 8 bits each; a component count of 0 falls back to the
            // whole pixel instead of dividing by zero.
            ARasterBandInit(&band, page.width, lines, page.componentsPerPixel,
                            page.componentsPerPixel ? page.bitsPerPixel / page.componentsPerPixel : page.bitsPerPixel,
                            page.bytesPerLine);
            ARasterBandSetData(&band, buffer.data(), 255);
            // first is taken before read moves on and last after it. A 300-row page in bands of
            // 128 gives 128 rows as first, 128 as middle and 44 as last; a 100-row page is a
            // single band marked as the only one.
            bool first = read == 0;
            read += lines;
            bool last = read >= page.height;
            ARasterBandSetPosition(&band, first ? (last ? kARasterBandPositionOnly : kARasterBandPositionFirst)
                                                : (last ? kARasterBandPositionLast : kARasterBandPositionMiddle));
            renderer->printRasterBand(band);
        }
        renderer->endPage();
    }
    // After a failed page the job is not ended, yet the commands already sent are still flushed,
    // so the output then holds a partial job.
    if (ok) renderer->endJob();
    if (!output.flush()) writeFailed = true;
    if (out.owned) {
        // close can report a write error that arrives late, so its result counts. fd then becomes
        // -1 to keep the destructor from closing the same number again.
        if (::close(out.fd) != 0) writeFailed = true;
        out.fd = -1;
    }
    if (names) {
        // The names are buffered: a full disk shows at the flush or the close.
        if (std::fflush(names.get()) != 0 || std::ferror(names.get())) namesFailed = true;
        if (std::fclose(names.release()) != 0) namesFailed = true;
    }
    // One error is reported when several things went wrong: the renderer's first, then the printer
    // data, then the names.
    if (renderError) {
        platform::setError(error, *renderError);
        return false;
    }
    if (writeFailed) {
        platform::setError(error, toolError(5, "Writing the printer data failed"));
        return false;
    }
    if (namesFailed) {
        platform::setError(error, toolError(5, "Writing the command names to " + options.namesPath + " failed"));
        return false;
    }
    return ok;
}
