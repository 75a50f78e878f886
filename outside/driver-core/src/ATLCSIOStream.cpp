// ATLCSIOStream over a non-blocking descriptor and a one-shot writable source.
#include "outside/driver-core/ATLCSIOStream.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "outside/driver-core/TLCSNames.h"
#include "platform/foundation/Descriptor.h"

namespace {

// A missing or non-numeric entry gives the fallback, so callers can use -1 for "no descriptor".
int intParameter(const platform::Dictionary& parameters, std::string_view key, int fallback) {
    const platform::Value* v = parameters.find(key);
    if (!v || !v->isNumber()) return fallback;
    return static_cast<int>(v->toInt(fallback));
}

}  // namespace

// Does not test the device descriptor; a missing one becomes -1 and makes open() fail later. The
// dump limit can only be lowered: a value above kTLCSMaxDumpBytes is cut to it, and a negative one
// is ignored.
std::shared_ptr<ATLCSIOStream> ATLCSIOStream::IOStreamWithParameters(const platform::Dictionary& parameters) {
    int fd = intParameter(parameters, kTLCSWriteToDeviceFileDescriptorKey, -1);
    int dump = intParameter(parameters, kTLCSDumpToFileFileDescriptorKey, -1);
    std::uint64_t limit = kTLCSMaxDumpBytes;
    if (const platform::Value* v = parameters.find(kTLCSDumpLimitKey); v && v->isNumber() && v->toInt() >= 0)
        limit = std::min<std::uint64_t>(static_cast<std::uint64_t>(v->toInt()), kTLCSMaxDumpBytes);
    return std::shared_ptr<ATLCSIOStream>(new ATLCSIOStream(fd, dump < 0 ? -1 : dump, limit));
}

ATLCSIOStream::~ATLCSIOStream() { close(); }

// Needs a descriptor open for writing. The original flags are saved before O_NONBLOCK is added,
// because these flags belong to the open file description and are seen by others who share it;
// close() puts them back.
bool ATLCSIOStream::open() {
    if (opened_) return true;
    if (fd_ < 0) return false;
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
    savedFlags_ = flags;
    if (!(flags & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    opened_ = true;
    return true;
}

// Restores the flags but leaves the descriptor open, as the stream did not open it. The
// notification is cancelled first, while the descriptor is still non-blocking. Repeated calls do
// nothing more, so the destructor can call this after an explicit close.
void ATLCSIOStream::close() {
    cancelNotifyWhenSpaceBecomesAvailable();
    if (!opened_) return;
    opened_ = false;
    if (savedFlags_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_);
    savedFlags_ = -1;
}

// The pair is remembered even without a source, since notifyWhenSpaceBecomesAvailable creates
// sources later and adds them to each remembered loop.
void ATLCSIOStream::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    for (auto& [l, m] : schedules_)
        if (l.lock() == loop && m == mode) return;
    schedules_.emplace_back(loop, std::string(mode));
    if (source_) loop->addSource(source_, mode);
}

void ATLCSIOStream::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    for (auto it = schedules_.begin(); it != schedules_.end(); ++it) {
        if (it->first.lock() == loop && it->second == mode) {
            if (source_) loop->removeSource(source_, mode);
            // erase invalidates the iterator, so the loop has to end here.
            schedules_.erase(it);
            return;
        }
    }
}

// Returns the bytes accepted, which may be fewer than length, 0 when the device has no room, and
// -1 on failure. After 0 the caller can ask for a notification and try again.
ssize_t ATLCSIOStream::write(const void* bytes, std::size_t length) {
    if (!opened_ || (!bytes && length > 0)) return -1;
    if (length == 0) return 0;
    ssize_t w;
    do {
        w = ::write(fd_, bytes, length);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    // The dump is for diagnosis; its failure does not fail the job.
    if (w > 0 && dumpFd_ >= 0 && dumped_ < dumpLimit_) {
        // Only bytes the device accepted are dumped, up to the limit: with a limit of 100, 90
        // already dumped and 30 written, 10 more go to the dump.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(w), dumpLimit_ - dumped_));
        if (platform::writeAll(dumpFd_, static_cast<const std::uint8_t*>(bytes), n)) dumped_ += n;
        else dumped_ = dumpLimit_;  // a failing dump is given up
    }
    return w;
}

void ATLCSIOStream::flush() {
    if (dumpFd_ >= 0) ::fdatasync(dumpFd_);
}

// One-shot: spaceAvailable() drops the source, so each wait needs a new call. The callback holds a
// weak pointer because the stream owns the source, and a shared one would keep both alive in a
// cycle.
void ATLCSIOStream::notifyWhenSpaceBecomesAvailable() {
    if (source_ || !opened_) return;
    std::weak_ptr<ATLCSIOStream> weak = weak_from_this();
    source_ = platform::FdSource::create(fd_, platform::FdSource::kWritable, [weak](int, std::uint32_t) {
        if (auto self = weak.lock()) self->spaceAvailable();
    });
    if (!source_) return;
    for (auto& [l, m] : schedules_)
        if (auto loop = l.lock()) loop->addSource(source_, m);
}

void ATLCSIOStream::cancelNotifyWhenSpaceBecomesAvailable() {
    if (!source_) return;
    source_->invalidate();
    source_.reset();
}

// The source is dropped before the delegate runs, so the delegate can arm a new one from inside
// its callback; cancelling afterwards would remove it. keep holds the stream alive if the delegate
// releases its last other reference.
void ATLCSIOStream::spaceAvailable() {
    cancelNotifyWhenSpaceBecomesAvailable();
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->streamHasSpaceAvailable(*this);
}
