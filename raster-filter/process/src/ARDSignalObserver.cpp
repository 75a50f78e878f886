// ARDSignalObserver: a self-pipe per observer, served by the run loop.
#include "raster-filter/process/ARDSignalObserver.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// One more than the highest accepted number: signals index the table directly, so 1 to 64 are
// usable and slot 0 stays idle.
constexpr int kMaxSignal = 65;
// Write end of the observing pipe for each signal; read by the handler.
std::atomic<int> gSignalPipe[kMaxSignal];
std::atomic<bool> gInitialised{false};

// Static storage starts at zero, which is a valid descriptor, so the slots must become -1 before
// use. The exchange lets this happen once; repeating it for a later observer would wipe existing
// registrations.
void initialiseTable() {
    bool expected = false;
    if (gInitialised.compare_exchange_strong(expected, true))
        for (auto& fd : gSignalPipe) fd.store(-1);
}

// Runs in signal context, so it keeps to an atomic load and write(), which is async-signal-safe.
// errno is restored because write() may change it under the interrupted code.
extern "C" void forwardSignal(int signo) {
    const int saved = errno;
    if (signo > 0 && signo < kMaxSignal) {
        const int fd = gSignalPipe[signo].load(std::memory_order_relaxed);
        if (fd >= 0) {
            const unsigned char byte = static_cast<unsigned char>(signo);
            // A full pipe already holds a pending notice; dropping this one is fine.
            [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
        }
    }
    errno = saved;
}

// Blocks a signal numbered 1 to 32 in the calling thread while its table slot and its action
// change together. The destructor restores the saved mask, so a signal that was already blocked
// stays blocked.
class ScopedSignalBlock {
public:
    explicit ScopedSignalBlock(int signo) {
        sigset_t set;
        sigemptyset(&set);
        if (signo > 0 && signo <= 32) sigaddset(&set, signo);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~ScopedSignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    ScopedSignalBlock(const ScopedSignalBlock&) = delete;
    ScopedSignalBlock& operator=(const ScopedSignalBlock&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

std::shared_ptr<ARDSignalObserver> ARDSignalObserver::signalObserver() {
    initialiseTable();
    return std::shared_ptr<ARDSignalObserver>(new ARDSignalObserver());
}

ARDSignalObserver::~ARDSignalObserver() { invalidate(); }

// Creates the pipe on first use. Both ends are non-blocking: the handler must not stall on a full
// pipe, and the draining loop must stop on an empty one.
bool ARDSignalObserver::ensurePipe() {
    if (pipe_[0] >= 0) return true;
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return false;
    }
    // Held weakly so the source does not keep the observer alive. This needs the observer to be
    // owned by a shared_ptr, which signalObserver() sees to.
    std::weak_ptr<ARDSignalObserver> weak = weak_from_this();
    source_ = platform::FdSource::create(pipe_[0], platform::FdSource::kReadable, [weak](int, std::uint32_t) {
        if (auto self = weak.lock()) self->fileDescriptorDataDidBecomeAvailable();
    });
    return static_cast<bool>(source_);
}

void ARDSignalObserver::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop || mode.empty() || !ensurePipe()) return;
    loop->addSource(source_, mode);
}

void ARDSignalObserver::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop || mode.empty() || !source_) return;
    loop->removeSource(source_, mode);
}

// Fails for numbers outside the table, for SIGKILL and SIGSTOP, which cannot be caught, and for a
// signal this or another observer already holds.
bool ARDSignalObserver::startObservingSignal(int signalNumber) {
    if (signalNumber <= 0 || signalNumber >= kMaxSignal || signalNumber == SIGKILL || signalNumber == SIGSTOP)
        return false;
    if (observed_.count(signalNumber)) return false;
    if (!ensurePipe()) return false;
    ScopedSignalBlock block(signalNumber);
    int expected = -1;
    // Claims the slot only if it is free, and does so before the handler is installed, so the
    // handler finds a pipe from its first run.
    if (!gSignalPipe[signalNumber].compare_exchange_strong(expected, pipe_[1])) return false;
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls resume by themselves, and SA_NOCLDSTOP keeps
    // SIGCHLD from firing when a child merely stops.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    struct sigaction previous {};
    if (sigaction(signalNumber, &action, &previous) != 0) {
        // Gives the claim back, or no observer could take this signal later.
        gSignalPipe[signalNumber].store(-1);
        return false;
    }
    previousActions_[signalNumber] = previous;
    observed_.insert(signalNumber);
    return true;
}

// Undoes the start in reverse: the former action returns first, then the slot is freed for other
// observers. Signals not observed here are ignored.
void ARDSignalObserver::stopObservingSignal(int signalNumber) {
    if (!observed_.count(signalNumber)) return;
    ScopedSignalBlock block(signalNumber);
    sigaction(signalNumber, &previousActions_[signalNumber], nullptr);
    gSignalPipe[signalNumber].store(-1);
    previousActions_.erase(signalNumber);
    observed_.erase(signalNumber);
}

// Handlers and slots go first, so no new signal is sent to a pipe about to close, whose number
// might be reused. The source is invalidated before its descriptor closes. Fields are reset on the
// way, so the destructor can repeat the call.
void ARDSignalObserver::invalidate() {
    while (!observed_.empty()) stopObservingSignal(*observed_.begin());
    delegate_ = nullptr;
    if (source_) {
        source_->invalidate();
        source_.reset();
    }
    for (int& fd : pipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// Empties the pipe before calling out and merges repeats: bytes 15, 2, 15 give one call for 15 and
// then one for 2.
void ARDSignalObserver::fileDescriptorDataDidBecomeAvailable() {
    unsigned char buf[64];
    std::vector<int> arrived;
    for (;;) {
        const ssize_t n = read(pipe_[0], buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const int signo = buf[i];
            bool seen = false;
            for (int s : arrived) seen = seen || s == signo;
            if (!seen) arrived.push_back(signo);
        }
    }
    if (observed_.empty()) return;
    // The delegate may release the last outside reference during its call; this one keeps the
    // object alive until the loop ends.
    auto keep = shared_from_this();
    for (int signo : arrived) {
        // Checked for each signal, as an earlier delegate call may have stopped this one or
        // invalidated the observer, which also clears the delegate.
        if (!observed_.count(signo)) continue;
        if (delegate_) delegate_->signalObserver(*this, signo);
    }
}
