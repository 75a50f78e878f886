/*
 * Implements the event sources a RunLoop serves: plain callbacks, file descriptors, in-process
 * message ports and POSIX signals. The shared base keeps a validity flag, a signalled flag and a
 * weak list of loops; signalling raises the flag and tells the live loops, and the work itself is
 * done in perform() or handleEvents(). Callbacks are held by shared_ptr, copied under a lock and
 * run after it is released, so a callback may re-enter its source. Invalidation happens once:
 * clear the flag, detach from the loops, then let didInvalidate() drop callbacks and queued
 * messages. Signal sources also share a process-wide slot table that a signal handler reads
 * without locking.
 */
#include "platform/foundation/RunLoopSource.h"

#include <csignal>
#include <cerrno>
#include <cstring>

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "LoopList.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

RunLoopSource::~RunLoopSource() = default;

void RunLoopSource::invalidate() {
    // The exchange lets exactly one caller through, so concurrent or repeated calls cannot detach
    // or run didInvalidate() twice.
    if (!valid_.exchange(false, std::memory_order_acq_rel)) return;
    std::vector<std::weak_ptr<RunLoop>> loops;
    {
        std::lock_guard<std::mutex> guard(loopsLock_);
        // Taking the whole list out lets the loops be called without loopsLock_ held; a loop that
        // called removeLoop() from there would otherwise deadlock.
        loops.swap(loops_);
    }
    // Keep ourselves alive while the loops let go of their references.
    auto self = weak_from_this().lock();
    for (auto& weak : loops) {
        if (auto loop = weak.lock()) loop->detachSource(this);
    }
    didInvalidate();
}

void RunLoopSource::signalAndWake() {
    if (!isValid()) return;
    // Loads first: a burst of signals from many threads then shares the line read-only.
    if (signalled_.load(std::memory_order_acquire)) return;
    // Several threads may pass the load above together; the exchange picks the one that notifies
    // the loops.
    if (signalled_.exchange(true, std::memory_order_acq_rel)) return;  // loops know already
    std::vector<std::shared_ptr<RunLoop>> loops;
    {
        std::lock_guard<std::mutex> guard(loopsLock_);
        // Strong references are collected under the lock and used after it, so a loop cannot be
        // destroyed between the lookup and the call.
        loops = loop_list::live(loops_);
    }
    for (auto& loop : loops) loop->sourceSignalled(this);
}

void RunLoopSource::expectSignalWithin(std::chrono::steady_clock::duration within) {
    if (!isValid()) return;
    // The deadline is fixed once, before the lock, so every loop gets the same time point however
    // long the calls take.
    const auto by = std::chrono::steady_clock::now() + within;
    std::vector<std::shared_ptr<RunLoop>> loops;
    {
        std::lock_guard<std::mutex> guard(loopsLock_);
        loops = loop_list::live(loops_);
    }
    for (auto& loop : loops) loop->expectSignalBy(by);
}

void RunLoopSource::addLoop(const std::shared_ptr<RunLoop>& loop) {
    std::lock_guard<std::mutex> guard(loopsLock_);
    loop_list::add(loops_, loop);
}

void RunLoopSource::removeLoop(const RunLoop* loop) {
    std::lock_guard<std::mutex> guard(loopsLock_);
    loop_list::remove(loops_, loop);
}

// ---- CustomSource

std::shared_ptr<CustomSource> CustomSource::create(Function perform) {
    if (!perform) return nullptr;
    return std::shared_ptr<CustomSource>(new CustomSource(std::move(perform)));
}

void CustomSource::perform() {
    // This local reference keeps the function alive while it runs, even if it invalidates its own
    // source and perform_ is emptied.
    std::shared_ptr<Function> f;
    {
        std::lock_guard<std::mutex> guard(lock_);
        f = perform_;
    }
    if (f && *f) (*f)();
}

void CustomSource::didInvalidate() {
    // Declared before the guard, so it is destroyed after the unlock. Destructors of captured
    // objects then run without lock_ held and may call back into the source.
    std::shared_ptr<Function> old;
    std::lock_guard<std::mutex> guard(lock_);
    old.swap(perform_);
}

// ---- FdSource

std::shared_ptr<FdSource> FdSource::create(int fd, std::uint32_t events, Handler handler) {
    // Unsupported bits are dropped before the check, so a request made up only of such bits
    // becomes 0 and is refused.
    events &= (kReadable | kWritable);
    if (fd < 0 || events == 0 || !handler) return nullptr;
    return std::shared_ptr<FdSource>(new FdSource(fd, events, std::move(handler)));
}

void FdSource::handleEvents(int fd, std::uint32_t events) {
    std::shared_ptr<Handler> h;
    {
        std::lock_guard<std::mutex> guard(lock_);
        h = handler_;
    }
    if (h && *h) (*h)(fd, events);
}

void FdSource::didInvalidate() {
    std::shared_ptr<Handler> old;
    std::lock_guard<std::mutex> guard(lock_);
    old.swap(handler_);
}

// ---- Port

std::shared_ptr<Port> Port::create(Handler handler) {
    auto port = std::shared_ptr<Port>(new Port());
    // A port may start without a handler; messages that perform() takes out while none is set are
    // discarded.
    if (handler) port->handler_ = std::make_shared<Handler>(std::move(handler));
    return port;
}

void Port::setHandler(Handler handler) {
    // Outlives the guard, so the previous handler's captures are released outside the lock. A
    // perform() already delivering a batch finishes that batch with the old handler.
    std::shared_ptr<Handler> old;
    std::lock_guard<std::mutex> guard(lock_);
    old = std::move(handler_);
    if (handler) handler_ = std::make_shared<Handler>(std::move(handler));
}

bool Port::send(PortMessage message) {
    if (!isValid()) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Checked again under the lock because invalidate() clears the flag before didInvalidate()
        // takes this lock. A message is therefore either refused here or queued in time to be
        // dropped there, never stranded.
        if (!isValid()) return false;
        queue_.push_back(std::move(message));
    }
    // The message is queued before the signal, so a loop that reacts at once finds it. If the
    // source is already signalled, this returns early and the message waits for the pass already
    // due.
    signalAndWake();
    return true;
}

bool Port::send(std::uint32_t msgid, std::shared_ptr<void> object) {
    PortMessage m;
    m.msgid = msgid;
    m.object = std::move(object);
    return send(std::move(m));
}

std::size_t Port::pendingCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
}

void Port::perform() {
    // Messages that arrive while a batch is delivered join the same pass, so a steady
    // stream costs one pass per burst; the round limit keeps other sources served.
    constexpr int kRounds = 64;
    for (int round = 0; round < kRounds; ++round) {
        std::deque<PortMessage> batch;
        std::shared_ptr<Handler> h;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (queue_.empty()) return;
            // Swapping out the whole queue keeps the lock short and lets handlers call send() on
            // this port. The handler is read again with each batch, so setHandler() takes effect
            // from the next round.
            batch.swap(queue_);
            h = handler_;
        }
        for (auto& m : batch) {
            // A handler may invalidate the port midway; the rest of the batch is then dropped
            // undelivered.
            if (!isValid()) return;
            if (h && *h) (*h)(std::move(m));
        }
    }
    // What is left was sent after the loop cleared our signal, so the source is
    // signalled again and the next pass delivers it.
}

void Port::didInvalidate() {
    std::deque<PortMessage> dropped;
    std::shared_ptr<Handler> old;
    std::lock_guard<std::mutex> guard(lock_);
    dropped.swap(queue_);
    old.swap(handler_);
}

// ---- SignalSource

namespace {

// Forwarding table read by the async-signal handler: one slot per live source.
// A slot's eventfd is made once and never closed, so the handler never writes to
// a descriptor that was closed and reused.
constexpr int kSignalSlots = 64;
struct SignalSlot {
    // 0 marks a free slot; create() refuses signal numbers below 1, so the two cannot be confused.
    std::atomic<int> signo{0};
    std::atomic<int> fd{-1};
};
SignalSlot gSlots[kSignalSlots];
std::mutex gSignalLock;  // guards slot allocation, gSignalUsers and gOldActions
// Sources per signal number: the first installs forwardSignal and saves the old action, the last
// puts it back.
int gSignalUsers[NSIG];
struct sigaction gOldActions[NSIG];

// Runs in signal context, so it uses only atomics and write(); taking gSignalLock here could
// deadlock with the thread it interrupted. errno is restored because the interrupted code may be
// about to read it.
void forwardSignal(int signo) {
    int saved = errno;
    for (auto& slot : gSlots) {
        if (slot.signo.load(std::memory_order_acquire) == signo) {
            int fd = slot.fd.load(std::memory_order_acquire);
            if (fd >= 0) {
                std::uint64_t one = 1;
                // An eventfd adds up its writes: three signals before the next read give one read
                // with the value 3. The loop goes on after a match, so other slots for the same
                // signal are written too.
                ssize_t ignored = write(fd, &one, sizeof one);
                (void)ignored;
            }
        }
    }
    errno = saved;
}

// Adds to count rather than setting it. The descriptor must be non-blocking, since the loop ends
// when a read of an empty counter fails.
void drainEventFd(int fd, int& count) {
    std::uint64_t value = 0;
    while (read(fd, &value, sizeof value) == sizeof value) count += static_cast<int>(value);
}

}  // namespace

std::shared_ptr<SignalSource> SignalSource::create(int signo, Handler handler) {
    if (signo <= 0 || signo >= NSIG || signo == SIGKILL || signo == SIGSTOP || !handler) return nullptr;
    auto source = std::shared_ptr<SignalSource>(new SignalSource(signo, std::move(handler)));
    // The constructor reports failure through these fields; dropping the pointer runs the
    // destructor, which releases whatever was acquired.
    if (source->signalFd_ < 0 || source->slot_ < 0) return nullptr;
    return source;
}

SignalSource::SignalSource(int signo, Handler handler)
    : signo_(signo), handler_(std::make_shared<Handler>(std::move(handler))) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signo);
    // signalfd only yields signals that stay pending, so the signal is blocked in the calling
    // thread, and threads it creates later inherit that. Delivery to a thread that has not blocked
    // it goes through forwardSignal instead.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    signalFd_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0) return;

    std::lock_guard<std::mutex> guard(gSignalLock);
    for (int i = 0; i < kSignalSlots; ++i) {
        if (gSlots[i].signo.load() != 0) continue;
        int fd = gSlots[i].fd.load();
        if (fd < 0) {
            fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (fd < 0) return;
            gSlots[i].fd.store(fd);
        }
        int stale = 0;
        // A reused slot keeps its eventfd, which may still hold counts from its former owner; they
        // are discarded before the new source is published.
        drainEventFd(fd, stale);
        forwardFd_ = fd;
        slot_ = i;
        // Stored last, so a handler that sees this signal number also finds the descriptor in
        // place.
        gSlots[i].signo.store(signo, std::memory_order_release);
        break;
    }
    if (slot_ < 0) return;
    // With two sources for one signal the count goes 0 to 1 (install), 1 to 2 (nothing), then 2 to
    // 1 (nothing) and 1 to 0 (restore).
    if (gSignalUsers[signo]++ == 0) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signo, &action, &gOldActions[signo]);
    }
}

SignalSource::~SignalSource() { release(); }

void SignalSource::release() {
    {
        std::lock_guard<std::mutex> guard(gSignalLock);
        // slot_ is already -1 if didInvalidate() ran first, so the user count drops only once per
        // source.
        if (slot_ >= 0) {
            gSlots[slot_].signo.store(0, std::memory_order_release);
            slot_ = -1;
            if (--gSignalUsers[signo_] == 0) sigaction(signo_, &gOldActions[signo_], nullptr);
        }
    }
    if (signalFd_ >= 0) {
        close(signalFd_);
        signalFd_ = -1;
    }
}

std::vector<RunLoopSource::Watch> SignalSource::watches() const {
    // Both paths are watched because which one a signal takes depends on the mask of the thread
    // that receives it.
    return {{signalFd_, FdSource::kReadable}, {forwardFd_, FdSource::kReadable}};
}

void SignalSource::handleEvents(int fd, std::uint32_t /*events*/) {
    int count = 0;
    if (fd == signalFd_) {
        signalfd_siginfo info;
        while (read(signalFd_, &info, sizeof info) == sizeof info) ++count;
    } else if (fd == forwardFd_) {
        drainEventFd(forwardFd_, count);
    }
    // Another reader may have emptied the descriptor first; the handler is not called with a count
    // of zero.
    if (count == 0) return;
    std::shared_ptr<Handler> h;
    {
        std::lock_guard<std::mutex> guard(lock_);
        h = handler_;
    }
    // One call covers all signals drained, and count can be lower than the number sent, as
    // standard signals merge while pending.
    if (h && *h) (*h)(signo_, count);
}

void SignalSource::didInvalidate() {
    std::shared_ptr<Handler> old;
    {
        std::lock_guard<std::mutex> guard(lock_);
        old.swap(handler_);
    }
    // Descriptors stay open until the last loop reference goes (destructor), so a
    // loop never polls a closed number; the slot is freed now so the signal stops
    // being forwarded here.
    std::lock_guard<std::mutex> guard(gSignalLock);
    if (slot_ >= 0) {
        gSlots[slot_].signo.store(0, std::memory_order_release);
        slot_ = -1;
        if (--gSignalUsers[signo_] == 0) sigaction(signo_, &gOldActions[signo_], nullptr);
    }
}

}  // namespace platform
