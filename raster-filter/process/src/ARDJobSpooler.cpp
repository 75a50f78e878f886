// ARDJobSpooler: one read and one write per readiness notice.
#include "raster-filter/process/ARDJobSpooler.h"

#include <unistd.h>

#include <cerrno>

#include "platform/foundation/Descriptor.h"
#include "raster-filter/process/ARDFilterContext.h"

namespace {
// Copies the job input to a spool file on a run loop and hands the file's path to a completion.
// start() creates the file and watches the input; each readable notice moves at most one chunk,
// and end of input or an error leads to finish(). After success the file belongs to whoever
// receives the path, while a failure or cancel() removes it. cancel() drops the completion without
// calling it.
constexpr std::size_t kSpoolChunk = 64 * 1024;  // bytes per run-loop pass
}

std::shared_ptr<ARDJobSpooler> ARDJobSpooler::spoolerWithDescriptor(int fd) {
    if (fd < 0) return nullptr;
    return std::shared_ptr<ARDJobSpooler>(new ARDJobSpooler(fd));
}

ARDJobSpooler::~ARDJobSpooler() { cancel(); }

bool ARDJobSpooler::start(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode,
                          Completion completion, platform::Error* error) {
    if (source_ || !loop) return false;
    auto file = RDCreateSpoolFile(error);
    if (!file) return false;
    path_ = file->first;
    output_ = file->second;
    // The spooler owns the source, so a strong reference in the callback would keep both alive in
    // a cycle.
    std::weak_ptr<ARDJobSpooler> weak = weak_from_this();
    source_ = platform::FdSource::create(input_, platform::FdSource::kReadable, [weak](int, std::uint32_t) {
        if (auto self = weak.lock()) self->inputDidBecomeReadable();
    });
    if (!source_) {
        platform::setError(error, platform::Error::posix(EBADF, "cannot watch the job input"));
        cancel();
        return false;
    }
    // Stored only when start() can no longer fail, so a false return means the completion will not
    // run.
    completion_ = std::move(completion);
    loop->addSource(source_, mode);
    return true;
}

void ARDJobSpooler::inputDidBecomeReadable() {
    char buffer[kSpoolChunk];
    const ssize_t n = ::read(input_, buffer, sizeof buffer);
    // Nothing was read, but the source stays in place and the next notice tries again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n < 0) return finish(false, platform::Error::posix(errno, "cannot read the job input"));
    if (n == 0) {
        // Flushed before success is reported, so that a delayed write error still fails the job.
        if (::fsync(output_) != 0) return finish(false, platform::Error::posix(errno, "cannot flush " + path_));
        return finish(true, {});
    }
    if (!platform::writeAll(output_, buffer, static_cast<std::size_t>(n)))
        finish(false, platform::Error::posix(errno, "cannot write " + path_));
}

void ARDJobSpooler::finish(bool succeeded, const platform::Error& error) {
    // Taken out now and called last, when the state is already reset, because the receiver may
    // drop its spooler from inside the call.
    Completion completion = std::move(completion_);
    completion_ = {};
    if (source_) source_->invalidate();
    source_.reset();
    platform::Error failure = error;
    if (::close(output_) != 0 && succeeded) {
        succeeded = false;
        failure = platform::Error::posix(errno, "cannot close " + path_);
    }
    output_ = -1;
    std::optional<std::string> path;
    if (succeeded)
        path = path_;
    else
        RDRemoveSpoolFile(path_);
    path_.clear();
    if (completion) completion(std::move(path), failure);
}

void ARDJobSpooler::cancel() {
    completion_ = {};
    if (source_) source_->invalidate();
    source_.reset();
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    if (!path_.empty()) RDRemoveSpoolFile(path_);
    path_.clear();
}
