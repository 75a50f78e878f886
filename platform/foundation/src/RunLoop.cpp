/*
 * Runs queued functions, signalled sources, ready descriptors and due timers on one thread, and
 * sleeps in epoll_wait when there is nothing to do. Other threads add work under lock_ and can end
 * the sleep through an eventfd; deadlines and timers end it through a timerfd. A mode selects what
 * a run serves. Changes to sources, timers or common modes raise generation_, and runFrame works
 * from a fixed Snapshot that is rebuilt after such a change. Runs may nest, one Frame each, and
 * stop ends the innermost. Callbacks run with lock_ released, so they may call back into the loop.
 */
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/foundation/Thread.h"

namespace platform {

namespace {

std::uint64_t currentTid() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }
// On Linux the main thread's id equals the process id, so no start-up registration is needed.
bool onMainThread() { return currentTid() == static_cast<std::uint64_t>(getpid()); }

// Caches current() for this thread and keeps the loop alive at least until the thread ends.
thread_local std::shared_ptr<RunLoop> tlsLoop;

std::mutex gMainLock;                     // guards gMainLoop's creation
std::shared_ptr<RunLoop>* gMainLoop = nullptr;  // never destroyed: outlives static teardown

// Errors and hang-ups are not requested here because epoll reports them in any case; fromEpoll
// passes them on.
std::uint32_t toEpoll(std::uint32_t events) {
    std::uint32_t e = 0;
    if (events & FdSource::kReadable) e |= EPOLLIN;
    if (events & FdSource::kWritable) e |= EPOLLOUT;
    return e;
}

std::uint32_t fromEpoll(std::uint32_t e) {
    std::uint32_t events = 0;
    if (e & (EPOLLIN | EPOLLPRI)) events |= FdSource::kReadable;
    if (e & EPOLLOUT) events |= FdSource::kWritable;
    if (e & EPOLLERR) events |= FdSource::kError;
    if (e & EPOLLHUP) events |= FdSource::kHangUp;
    return events;
}

// Both descriptors given to this are non-blocking and yield an eight-byte counter, so the loop
// ends when the read finds nothing left. Without the read, the level-triggered epoll would report
// them again at once.
void drain(int fd) {
    std::uint64_t value;
    while (read(fd, &value, sizeof value) == sizeof value) {
    }
}

}  // namespace

// What was added under one mode name. Items added to the common modes are kept once in
// commonItems_ and merged in by snapshotFor, not copied into each mode.
struct RunLoop::Items {
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    std::vector<std::shared_ptr<Timer>> timers;
};

// One active run. It lives on runMode's stack while frames_ points to it, so it has to leave
// frames_ before runMode returns.
struct RunLoop::Frame {
    std::string mode;
    std::atomic<bool> stopped{false};
    bool drainedWake = false;  // this run drained wakeFd_ (loop thread only)
};

// One mode's contents at a given generation, common items included. Its shared pointers keep the
// sources alive, which is what makes the bare pointers in sourceSet and owners usable during a
// pass, even after a callback removes a source.
struct RunLoop::Snapshot {
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    std::vector<std::shared_ptr<Timer>> timers;
    // Lets the bare pointers in signalled_ be tested against this mode without being followed.
    std::unordered_set<const RunLoopSource*> sourceSet;
    struct FdWatch {
        std::uint32_t events = 0;                  // union of the owners' requests
        std::vector<RunLoopSource*> owners;
        std::vector<std::uint32_t> ownerEvents;    // what each owner asked for
    };
    std::unordered_map<int, FdWatch> fds;
    bool empty() const { return sources.empty() && timers.empty(); }
};

// The wake-up and timer descriptors are added to epoll here for the loop's whole life. They are
// not entered in registered_, so syncRegistrations leaves them alone when modes change.
RunLoop::RunLoop()
    : epollFd_(epoll_create1(EPOLL_CLOEXEC)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      timerFd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      commonItems_(std::make_unique<Items>()) {
    commonModes_.insert(std::string(kDefaultRunLoopMode));
    commonModes_.insert(std::string(kModalPanelRunLoopMode));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
    ev.data.fd = timerFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, timerFd_, &ev);
}

RunLoop::~RunLoop() {
    close(timerFd_);
    close(wakeFd_);
    close(epollFd_);
}

std::shared_ptr<RunLoop> RunLoop::make() { return std::shared_ptr<RunLoop>(new RunLoop()); }

// Any thread may be the first to ask. The loop is bound to the process id, not to the caller, so
// it belongs to the main thread even when another thread creates it.
std::shared_ptr<RunLoop> RunLoop::main() {
    std::lock_guard<std::mutex> guard(gMainLock);
    if (!gMainLoop) {
        gMainLoop = new std::shared_ptr<RunLoop>(make());
        (*gMainLoop)->threadId_.store(static_cast<std::uint64_t>(getpid()));
    }
    return *gMainLoop;
}

std::shared_ptr<RunLoop> RunLoop::current() {
    if (!tlsLoop) {
        if (onMainThread()) {
            tlsLoop = main();
        } else if (auto thread = Thread::current()) {
            // The loop may already have been made for this thread from elsewhere; the thread's
            // lock ensures that just one is created and that this thread adopts it.
            std::lock_guard<std::mutex> guard(thread->lock_);
            if (!thread->loop_) thread->loop_ = make();
            tlsLoop = thread->loop_;
        } else {
            tlsLoop = make();
        }
        // Binds the loop to this thread, which isCurrent and the check in runMode depend on.
        tlsLoop->threadId_.store(currentTid());
    }
    return tlsLoop;
}

bool RunLoop::isCurrent() const { return threadId_.load() == currentTid(); }
bool RunLoop::isMain() const { return threadId_.load() == static_cast<std::uint64_t>(getpid()); }

// ---- items

bool RunLoop::modeIsCommonLocked(const std::string& mode) const { return commonModes_.count(mode) != 0; }

namespace {

// A loop's sources and timers sit in parallel lists of Items; these work on either.
template <class T>
bool listed(const std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Moves every entry for item out of the list into released, to be dropped after the lock.
template <class T>
void strip(std::vector<std::shared_ptr<T>>& list, const T* item, std::vector<std::shared_ptr<T>>& released) {
    for (auto it = list.begin(); it != list.end();) {
        if (it->get() == item) {
            released.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// The common name stands for a shared list, not a mode, and has no entry in modes_. Null comes
// back just for an unknown mode with create false, so a removal does not leave empty modes behind.
RunLoop::Items* RunLoop::itemsForLocked(std::string_view mode, bool create) {
    if (mode == kCommonRunLoopModes) return commonItems_.get();
    auto it = modes_.find(mode);
    if (it == modes_.end()) {
        if (!create) return nullptr;
        it = modes_.emplace(std::string(mode), std::make_unique<Items>()).first;
    }
    return it->second.get();
}

// Adding an item twice to the same mode changes nothing and returns false, which lets callers skip
// the link back to the loop and the wake-up. The same item may still be listed in several modes.
template <class T>
bool RunLoop::insertLocked(ItemList<T> Items::*list, const std::shared_ptr<T>& item, std::string_view mode) {
    auto& entries = itemsForLocked(mode, true)->*list;
    if (listed(entries, item)) return false;
    entries.push_back(item);
    ++generation_;
    return true;
}

// After removing the item from one mode, looks through all the others. stillHere tells the caller
// whether the item must keep its link to this loop; it is written only when the result is true.
template <class T>
bool RunLoop::eraseLocked(ItemList<T> Items::*list, const std::shared_ptr<T>& item, std::string_view mode,
                          bool& stillHere) {
    Items* items = itemsForLocked(mode, false);
    if (!items) return false;
    auto& entries = items->*list;
    auto it = std::find(entries.begin(), entries.end(), item);
    if (it == entries.end()) return false;
    entries.erase(it);
    ++generation_;
    stillHere = listed(commonItems_.get()->*list, item);
    for (auto& [name, i] : modes_) stillHere = stillHere || listed(i.get()->*list, item);
    return true;
}

// A common mode also contains what was added to the common modes: an item added under the common
// name is found when asking for the default mode.
template <class T>
bool RunLoop::containsLocked(ItemList<T> Items::*list, const std::shared_ptr<T>& item, std::string_view mode) const {
    if (mode == kCommonRunLoopModes) return listed(commonItems_.get()->*list, item);
    if (auto it = modes_.find(mode); it != modes_.end() && listed(it->second.get()->*list, item)) return true;
    return modeIsCommonLocked(std::string(mode)) && listed(commonItems_.get()->*list, item);
}

// Removes the item from every mode at once. The references go to released so that the last one can
// be dropped by the caller once lock_ is free.
template <class T>
void RunLoop::stripLocked(ItemList<T> Items::*list, const T* item, ItemList<T>& released) {
    strip(commonItems_.get()->*list, item, released);
    for (auto& [name, i] : modes_) strip(i.get()->*list, item, released);
    ++generation_;
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) {
    if (!source || !source->isValid() || mode.empty()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!insertLocked(&Items::sources, source, mode)) return;
        // A source signalled before it was added has its flag set but no entry in this loop, so
        // the entry is made now. A double entry does no harm, as runFrame clears the flag on the
        // first.
        if (source->signalled_.load(std::memory_order_acquire)) signalled_.push_back(source.get());
    }
    source->addLoop(shared_from_this());
    if (!source->isValid()) detachSource(source.get());  // lost a race with invalidate
    wakeUp();
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) {
    if (!source) return;
    bool stillHere = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!eraseLocked(&Items::sources, source, mode, stillHere)) return;
        // The entry in signalled_ is a bare pointer, so it must go when the source leaves its last
        // mode here. While another mode still lists the source, the signal stays pending for that
        // mode.
        if (!stillHere) {
            signalled_.erase(std::remove(signalled_.begin(), signalled_.end(), source.get()), signalled_.end());
        }
    }
    if (!stillHere) source->removeLoop(this);
    wakeUp();
}

bool RunLoop::containsSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) const {
    std::lock_guard<std::mutex> guard(lock_);
    return containsLocked(&Items::sources, source, mode);
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, std::string_view mode) {
    if (!timer || !timer->isValid() || mode.empty()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!insertLocked(&Items::timers, timer, mode)) return;
    }
    timer->addLoop(shared_from_this());
    if (!timer->isValid()) detachTimer(timer.get());
    wakeUp();
}

void RunLoop::removeTimer(const std::shared_ptr<Timer>& timer, std::string_view mode) {
    if (!timer) return;
    bool stillHere = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!eraseLocked(&Items::timers, timer, mode, stillHere)) return;
    }
    if (!stillHere) timer->removeLoop(this);
    wakeUp();
}

bool RunLoop::containsTimer(const std::shared_ptr<Timer>& timer, std::string_view mode) const {
    std::lock_guard<std::mutex> guard(lock_);
    return containsLocked(&Items::timers, timer, mode);
}

void RunLoop::detachSource(RunLoopSource* source) {
    // Destroying a source may run code that calls this loop again, which would deadlock on lock_
    // if it happened inside the block.
    std::vector<std::shared_ptr<RunLoopSource>> released;  // dropped after the lock
    {
        std::lock_guard<std::mutex> guard(lock_);
        stripLocked(&Items::sources, source, released);
        signalled_.erase(std::remove(signalled_.begin(), signalled_.end(), source), signalled_.end());
    }
    wakeUp();
}

void RunLoop::detachTimer(Timer* timer) {
    std::vector<std::shared_ptr<Timer>> released;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stripLocked(&Items::timers, timer, released);
    }
    wakeUp();
}

void RunLoop::sourceSignalled(RunLoopSource* source) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        signalled_.push_back(source);
    }
    // The loop thread clears busy_ before it checks for work under lock_, so either
    // it sees this entry or we see busy_ cleared and wake it.
    if (!busy_.load(std::memory_order_seq_cst)) wakeUp();
}

void RunLoop::addCommonMode(std::string_view mode) {
    if (mode.empty() || mode == kCommonRunLoopModes) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Items already added to the common modes become visible in this mode without being
        // copied; the new generation makes its cached snapshot stale.
        if (!commonModes_.insert(std::string(mode)).second) return;
        ++generation_;
    }
    wakeUp();
}

std::vector<std::string> RunLoop::commonModes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {commonModes_.begin(), commonModes_.end()};
}

// Returns the cached snapshot as long as generation_ has not moved, so an idle pass builds
// nothing. The sources' watches are read when the snapshot is built; later differences in them
// show up at the next rebuild.
std::shared_ptr<const RunLoop::Snapshot> RunLoop::snapshotFor(const std::string& mode) {
    std::lock_guard<std::mutex> guard(lock_);
    auto cached = snapshots_.find(mode);
    if (cached != snapshots_.end() && cached->second->generation == generation_) return cached->second;
    auto snap = std::make_shared<Snapshot>();
    snap->generation = generation_;
    auto take = [&](const Items& i) {
        for (auto& s : i.sources) {
            // An item listed both in the mode and in the common modes is taken once, so it is not
            // served twice in a pass.
            if (snap->sourceSet.insert(s.get()).second) snap->sources.push_back(s);
        }
        for (auto& t : i.timers) {
            if (std::find(snap->timers.begin(), snap->timers.end(), t) == snap->timers.end()) snap->timers.push_back(t);
        }
    };
    if (auto it = modes_.find(mode); it != modes_.end()) take(*it->second);
    if (modeIsCommonLocked(mode)) take(*commonItems_);
    for (auto& s : snap->sources) {
        for (auto& w : s->watches()) {
            if (w.fd < 0) continue;
            // Epoll accepts a descriptor once, so sources sharing one are merged. If one source
            // wants fd 7 readable and another wants it writable, the watch asks for both, and
            // ownerEvents remembers who wanted which.
            auto& watch = snap->fds[w.fd];
            watch.events |= w.events;
            watch.owners.push_back(s.get());
            watch.ownerEvents.push_back(w.events);
        }
    }
    snapshots_[mode] = snap;
    return snap;
}

// ---- performs

bool RunLoop::performMatchesLocked(const PendingPerform& p, const std::string& mode) const {
    // A function queued for the common modes matches by the set as it is now, so a mode made
    // common after queueing counts too.
    for (auto& m : p.modes) {
        if (m == mode) return true;
        if (m == kCommonRunLoopModes && modeIsCommonLocked(mode)) return true;
    }
    return false;
}

// Queues without waking the loop: a sleeping loop finds the function on its next pass. perform
// adds the wake-up.
void RunLoop::performInModes(std::function<void()> function, const std::vector<std::string>& modes) {
    if (!function || modes.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    performs_.push_back({std::move(function), modes});
}

void RunLoop::perform(std::function<void()> function) {
    performInModes(std::move(function), {std::string(kCommonRunLoopModes)});
    wakeUp();
}

// ---- running

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!frames_.empty()) {
            // Just the innermost run is marked; the outer one carries on once the nested run has
            // returned.
            frames_.back()->stopped.store(true);
        } else {
            // With no run active the request is remembered, and the next run that has something to
            // serve returns Stopped before doing any work.
            stopPending_ = true;
        }
    }
    wakeUp();
}

// Many wake-ups collapse into one eventfd write: whoever turns the flag from false to true writes,
// and the rest return until the loop clears it.
void RunLoop::wakeUp() {
    // The exchange publishes what the caller changed before it: the loop's clearing
    // exchange reads it and then looks for work again.
    if (wakePending_.exchange(true, std::memory_order_acq_rel)) return;
    std::uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

void RunLoop::expectSignalBy(TimePoint by) {
    // A later call replaces the earlier hint. Relaxed order is enough because the value only
    // decides how long to spin, not whether work is found.
    expectSignalBy_.store(by.time_since_epoch().count(), std::memory_order_relaxed);
}

// Polls the wake-up flag until a wake-up comes (true), the hint runs out, the spin's cap
// is reached or wakeAt passes (false). busy_ is clear: a signal meanwhile wakes us as usual,
// and an eventfd write that nobody sleeps on is cheap.
bool RunLoop::spinForWakeUp(TimePoint wakeAt) {
    const Clock::rep hint = expectSignalBy_.load(std::memory_order_relaxed);
    auto now = Clock::now();
    // With no hint, or one already past, nothing is spun and the caller goes on to sleep.
    if (hint <= now.time_since_epoch().count()) return false;
    const TimePoint until = std::min({TimePoint(Clock::duration(hint)), wakeAt, now + kMaxSignalSpin});
    while (!wakePending_.load(std::memory_order_acquire)) {
        if (Clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return true;
}

std::string RunLoop::currentMode() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_.empty() ? std::string() : frames_.back()->mode;
}

bool RunLoop::isRunning() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !frames_.empty();
}

// Brings epoll in line with the snapshot by difference: entries that no longer match are removed
// first, then missing ones are added. Going back and forth between modes that share descriptors
// thus costs few system calls.
void RunLoop::syncRegistrations(const Snapshot& snap) {
    if (registeredFor_ == &snap) return;
    for (auto it = registered_.begin(); it != registered_.end();) {
        auto want = snap.fds.find(it->first);
        // The owners must match too, not just the events. A new owner can mean that the descriptor
        // was closed and its number reused, and epoll drops a closed file by itself, so the entry
        // has to be made again.
        if (want != snap.fds.end() && want->second.events == it->second.events &&
            std::equal(want->second.owners.begin(), want->second.owners.end(), it->second.owners.begin(),
                       it->second.owners.end())) {
            ++it;
            continue;
        }
        // Descriptors marked alwaysReady were refused by epoll and have nothing to delete.
        if (!it->second.alwaysReady) epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->first, nullptr);
        it = registered_.erase(it);
    }
    for (auto& [fd, watch] : snap.fds) {
        if (registered_.count(fd)) continue;
        Registration reg;
        reg.events = watch.events;
        reg.owners.assign(watch.owners.begin(), watch.owners.end());
        epoll_event ev{};
        ev.events = toEpoll(watch.events);
        ev.data.fd = fd;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            if (errno == EEXIST) {
                // The descriptor is still in epoll although registered_ does not have it, so its
                // event mask is replaced.
                epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
            } else if (errno == EPERM) {
                reg.alwaysReady = true;  // regular files and the like: always ready
            } else {
                // It is left out of registered_, so it is tried again when the next snapshot is
                // synced.
                continue;  // a closed descriptor: nothing to watch
            }
        }
        registered_.emplace(fd, std::move(reg));
    }
    registeredFor_ = &snap;
}

// Sets the timer to an absolute moment, or disarms it for kDistantFuture, recorded as -1. armedAt_
// remembers the last setting, so passes with an unchanged next date make no system call.
void RunLoop::armTimerFd(TimePoint when) {
    Clock::rep t = when == kDistantFuture ? -1 : when.time_since_epoch().count();
    if (t == armedAt_) return;
    armedAt_ = t;
    itimerspec spec{};
    // For a negative t the spec stays all zero, which is how timerfd is disarmed.
    if (t >= 0) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        if (ns <= 0) ns = 1;  // zero would disarm
        // Split as timerfd wants it: 1500000000 ns is 1 s and 500000000 ns.
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // With an absolute time, a moment that passed before this call still fires at once.
    timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

RunLoop::RunResult RunLoop::runMode(std::string_view mode, Clock::duration timeout, bool returnAfterSourceHandled) {
    auto now = Clock::now();
    // Compared before adding, so a huge timeout becomes "forever" and does not overflow now +
    // timeout.
    TimePoint deadline = timeout >= kDistantFuture - now ? kDistantFuture : now + timeout;
    return runMode(mode, deadline, returnAfterSourceHandled);
}

RunLoop::RunResult RunLoop::runMode(std::string_view mode, double seconds, bool returnAfterSourceHandled) {
    // A billion seconds, over thirty years, counts as forever and keeps the conversion to a
    // duration in range.
    if (seconds >= 1e9) return runMode(mode, kDistantFuture, returnAfterSourceHandled);
    return runMode(mode, secondsToDuration(seconds), returnAfterSourceHandled);
}

// Starts a new run after any result except Stopped and Finished, so a default mode with nothing in
// it makes this return.
void RunLoop::run() {
    for (;;) {
        auto r = runMode(kDefaultRunLoopMode, kDistantFuture);
        if (r == RunResult::Stopped || r == RunResult::Finished) return;
    }
}

// Checks that a run is allowed, keeps its Frame in frames_ while runFrame works, and afterwards
// leaves the descriptors fit for whoever watches them from outside. A mode with nothing to serve
// gives Finished at once, not a wait until the deadline.
RunLoop::RunResult RunLoop::runMode(std::string_view modeView, TimePoint deadline, bool returnAfterSourceHandled) {
    std::string mode(modeView);
    if (mode.empty() || mode == kCommonRunLoopModes) return RunResult::Finished;
    // Bind a loop made for a thread before it ran (Thread::runLoop) to its thread;
    // a run from any other thread is refused.
    std::uint64_t expected = 0;
    // Succeeds just for an unbound loop; a loop with an owner keeps it, and the next line compares
    // that owner with this thread.
    threadId_.compare_exchange_strong(expected, currentTid());
    if (!isCurrent()) return RunResult::Finished;

    Frame frame;
    frame.mode = mode;
    {
        auto snap = snapshotFor(mode);
        std::lock_guard<std::mutex> guard(lock_);
        bool hasPerforms = std::any_of(performs_.begin(), performs_.end(),
                                       [&](const PendingPerform& p) { return performMatchesLocked(p, mode); });
        // Tested before the pending stop, so a run with nothing to do does not use the stop up.
        if (snap->empty() && !hasPerforms) return RunResult::Finished;
        if (stopPending_) {
            stopPending_ = false;
            return RunResult::Stopped;
        }
        frames_.push_back(&frame);
    }
    // While busy_ is set, sourceSignalled skips the wake-up, because the pass looks at signalled_
    // again before it sleeps.
    busy_.store(true, std::memory_order_seq_cst);
    RunResult result = runFrame(frame, deadline, returnAfterSourceHandled);
    // After a nested run this also leaves the flag clear for the rest of the outer pass; signals
    // in that time just cause an extra wake-up.
    busy_.store(false, std::memory_order_seq_cst);
    auto snap = snapshotFor(mode);
    bool pending = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        frames_.erase(std::find(frames_.begin(), frames_.end(), &frame));
        // A wake-up skipped between a drain and its clearing must still reach an outside
        // event loop when this run ends before it looked for that work.
        if (frame.drainedWake) {
            for (auto* s : signalled_) pending = pending || snap->sourceSet.count(s) != 0;
            for (auto& p : performs_) pending = pending || performMatchesLocked(p, mode);
            // A snapshot other than the registered one means sources, timers or modes changed
            // after the last sync, which also needs another look.
            pending = pending || snap.get() != registeredFor_;
        }
    }
    if (pending) wakeUp();
    // Leave the epoll descriptor armed for this mode's next timer, for outside servicing.
    TimePoint next = kDistantFuture;
    // Invalid timers can still be in the snapshot and must not set the wake-up date. With none
    // left, next stays kDistantFuture and the timer is disarmed.
    for (auto& t : snap->timers) {
        if (t->isValid()) next = std::min(next, t->fireDate());
    }
    armTimerFd(next);
    return result;
}

// Each pass takes a snapshot, runs functions, performs signalled sources, waits, handles
// descriptors and fires timers. The checks for stop and handled work come twice, before the wait
// so that it cannot delay a return, and again after the callbacks that follow it.
RunLoop::RunResult RunLoop::runFrame(Frame& frame, TimePoint deadline, bool returnAfterSourceHandled) {
    const std::string& mode = frame.mode;
    constexpr int kMaxEvents = 64;
    epoll_event events[kMaxEvents];

    for (;;) {
        // Held for the whole pass: the owners used in step 4 are bare pointers that live as long
        // as this does.
        auto snap = snapshotFor(mode);
        bool handled = false;

        // 1. Functions queued for this mode.
        std::vector<std::function<void()>> functions;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Matching functions are moved out first and called after the lock is released. A
            // function that queues another does not extend this round; the new one runs in the
            // next pass, so descriptors and timers get their turn.
            for (auto it = performs_.begin(); it != performs_.end();) {
                if (performMatchesLocked(*it, mode)) {
                    functions.push_back(std::move(it->function));
                    it = performs_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& f : functions) {
            f();
            handled = true;
        }
        // Destroys the functions and what they captured now, instead of holding them through the
        // wait.
        functions.clear();

        // 2. Signalled sources, in signal order, once each.
        std::vector<std::shared_ptr<RunLoopSource>> due;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto it = signalled_.begin(); it != signalled_.end();) {
                // Signals for sources outside this mode stay queued for a run that includes them.
                if (snap->sourceSet.count(*it)) {
                    for (auto& s : snap->sources) {
                        if (s.get() == *it) {
                            due.push_back(s);
                            break;
                        }
                    }
                    it = signalled_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& s : due) {
            // The flag also removes repeats: a source queued twice is performed for the first
            // entry, and the second finds the flag false.
            if (!s->signalled_.exchange(false, std::memory_order_acq_rel)) continue;  // another loop took it
            // A callback earlier in this round may have invalidated it.
            if (!s->isValid()) continue;
            s->perform();
            handled = true;
        }
        due.clear();

        if (frame.stopped.load()) return RunResult::Stopped;
        if (handled && returnAfterSourceHandled) return RunResult::HandledSource;

        // 3. Wait.
        syncRegistrations(*snap);
        // registeredFor_ is a bare address. Keeping the snapshot alive stops a later one from
        // being allocated at the same address and passing for already registered.
        registeredSnap_ = snap;
        bool alwaysReady = false;
        // Epoll cannot report these descriptors, so a pass that has one must not block.
        for (auto& [fd, reg] : registered_) alwaysReady = alwaysReady || reg.alwaysReady;
        auto now = Clock::now();
        TimePoint wakeAt = deadline;
        for (auto& t : snap->timers) {
            if (t->isValid()) wakeAt = std::min(wakeAt, t->fireDate());
        }
        // After handled work the wait becomes a mere poll: the callbacks may have queued more, yet
        // ready descriptors and due timers still get served before the next round.
        bool immediate = handled || alwaysReady || wakeAt <= now;
        // Must come before the look at the queues below. In the other order, a signal arriving
        // between the two would be missed by the look and also skip its wake-up.
        busy_.store(false, std::memory_order_seq_cst);
        if (!immediate) {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto* s : signalled_) immediate = immediate || snap->sourceSet.count(s) != 0;
            for (auto& p : performs_) immediate = immediate || performMatchesLocked(p, mode);
            // A changed generation means the snapshot is stale, and sleeping on it could miss a
            // new descriptor or an earlier timer.
            immediate = immediate || frame.stopped.load() || snap->generation != generation_;
        }
        if (!immediate) immediate = spinForWakeUp(wakeAt);
        if (!immediate) armTimerFd(wakeAt);
        // The wait has no timeout of its own: the deadline and the next timer are in timerFd_,
        // which is finer than epoll_wait's milliseconds.
        int n = epoll_wait(epollFd_, events, kMaxEvents, immediate ? 0 : -1);
        busy_.store(true, std::memory_order_seq_cst);

        // 4. Ready descriptors.
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == wakeFd_) {
                // Drained before cleared: a wake-up skipped while the flag was set is
                // covered by the pass that follows; one made after it writes again.
                drain(wakeFd_);
                wakePending_.exchange(false, std::memory_order_acq_rel);
                frame.drainedWake = true;
                continue;
            }
            if (fd == timerFd_) {
                drain(timerFd_);
                // The timer fires once and is then disarmed. Forgetting the old date makes
                // armTimerFd set it again even if the same date is wanted.
                armedAt_ = -1;
                continue;
            }
            auto watch = snap->fds.find(fd);
            if (watch == snap->fds.end()) continue;
            std::uint32_t ready = fromEpoll(events[i].events);
            for (size_t k = 0; k < watch->second.owners.size(); ++k) {
                auto* owner = watch->second.owners[k];
                // Each owner gets what it asked for, plus errors and hang-ups. If a descriptor is
                // readable and hung up, an owner that wanted writable is told of the hang-up
                // alone.
                std::uint32_t mine = ready & (watch->second.ownerEvents[k] | FdSource::kError | FdSource::kHangUp);
                // An earlier handler in this pass may have invalidated this owner; the snapshot
                // still keeps the object itself alive.
                if (mine == 0 || !owner->isValid()) continue;
                owner->handleEvents(fd, mine);
                handled = true;
            }
        }
        if (alwaysReady) {
            for (auto& [fd, watch] : snap->fds) {
                auto reg = registered_.find(fd);
                if (reg == registered_.end() || !reg->second.alwaysReady) continue;
                for (size_t k = 0; k < watch.owners.size(); ++k) {
                    if (!watch.owners[k]->isValid()) continue;
                    // There is no epoll result for these, so everything the owner asked for is
                    // reported as ready.
                    watch.owners[k]->handleEvents(fd, watch.ownerEvents[k]);
                    handled = true;
                }
                // A handler may have run a nested pass that changed the registrations.
                if (registeredFor_ != snap.get()) break;
            }
        }

        // 5. Due timers, earliest first.
        now = Clock::now();
        // Due timers are gathered before any handler runs, with the date each was due, so the
        // order does not shift if a handler changes a date.
        std::vector<std::pair<Clock::rep, std::shared_ptr<Timer>>> fire;
        for (auto& t : snap->timers) {
            if (!t->isValid()) continue;
            auto at = t->fireDate_.load(std::memory_order_acquire);
            if (at <= now.time_since_epoch().count()) fire.emplace_back(at, t);
        }
        // Stable, so timers due at the same moment fire in the snapshot's order.
        std::stable_sort(fire.begin(), fire.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [at, t] : fire) {
            // An empty result means this firing is not to be run, and the handler inside may
            // itself be empty. Timers do not set handled, so they do not end a run that returns
            // after a source.
            if (auto h = t->claimFiring(at, now)) {
                if (*h) (*h)(*t);
            }
        }

        if (frame.stopped.load()) return RunResult::Stopped;
        if (handled && returnAfterSourceHandled) return RunResult::HandledSource;
        // Checked at the end of the pass, so even a run with zero timeout polls once and serves
        // what is ready.
        if (Clock::now() >= deadline) return RunResult::TimedOut;
        // Taken anew because callbacks may have removed the last source or timer; without this
        // check the run would wait on an empty mode until its deadline.
        auto after = snapshotFor(mode);
        if (after->empty()) {
            std::lock_guard<std::mutex> guard(lock_);
            bool hasPerforms = std::any_of(performs_.begin(), performs_.end(),
                                           [&](const PendingPerform& p) { return performMatchesLocked(p, mode); });
            if (!hasPerforms) return RunResult::Finished;
        }
    }
}

}  // namespace platform
