// platform::RunLoop: the per-thread event loop with string modes, on epoll.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Timer.h"

namespace platform {

// The mode most work is scheduled in.
inline constexpr std::string_view kDefaultRunLoopMode = "kCFRunLoopDefaultMode";
// Pseudo-mode: an item added for it is present in every mode of the loop's common set,
// including modes made common later. Running a loop in it is not meaningful.
inline constexpr std::string_view kCommonRunLoopModes = "kCFRunLoopCommonModes";
// The mode a GUI runs while a modal panel or popup menu is up; common by default.
inline constexpr std::string_view kModalPanelRunLoopMode = "NSModalPanelRunLoopMode";

// Contract:
// - One loop per thread, made on first use: current() on the calling thread, main()
//   for the process's main thread (from any thread). The main loop lives as long as
//   the process; another thread's loop is released when the thread has ended and
//   nobody else holds it.
// - runMode/run serve the loop and may be called only on the loop's own thread.
//   Runs nest: a handler may run the loop again in another mode; that nested run
//   serves only the sources, timers and performs of its own mode.
// - Everything else (adding and removing sources and timers, performInModes, stop,
//   wakeUp, addCommonMode) may be called from any thread.
// - One pass: perform queued functions of the mode, then signalled sources in
//   signal order, then wait for descriptors, timers or a wake-up until the deadline,
//   then handle ready descriptors, then fire due timers.
// - A mode with no sources, no timers and no queued functions is empty: running
//   it returns Finished at once.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    enum class RunResult {
        Finished,       // the mode has no sources or timers (or does not exist)
        Stopped,        // stop() ended the run
        TimedOut,       // the deadline passed
        HandledSource,  // returnAfterSourceHandled and a source (not a timer) was handled
    };

    // The calling thread's loop, made on first call.
    static std::shared_ptr<RunLoop> current();
    // The main thread's loop, made on first call from any thread.
    static std::shared_ptr<RunLoop> main();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

    // True on the loop's own thread.
    bool isCurrent() const;
    bool isMain() const;

    // Runs the loop in mode until the deadline (kDistantFuture: none). A deadline
    // already past makes one pass that does not wait. Loop thread only: called on
    // another thread it returns Finished without running.
    RunResult runMode(std::string_view mode, TimePoint deadline, bool returnAfterSourceHandled = false);
    RunResult runMode(std::string_view mode, Clock::duration timeout, bool returnAfterSourceHandled = false);
    RunResult runMode(std::string_view mode, double seconds, bool returnAfterSourceHandled = false);
    // Runs in the default mode until stop() or until the mode is empty. Loop thread only.
    void run();

    // The mode of the innermost run on this loop, or empty when it does not run.
    std::string currentMode() const;
    bool isRunning() const;

    // Ends the innermost run, which returns Stopped. When the loop does not run,
    // the next run returns Stopped at once. Any thread.
    void stop();
    // Makes a waiting loop start a new pass. Any thread.
    void wakeUp();
    // A hint that a wake-up is due before `by` (a source's transfer is in flight): until
    // then, a wait that would block first polls for a wake-up for up to kMaxSignalSpin,
    // since waking a sleeping thread costs far more than the poll. Without hints a loop
    // never polls, so an idle loop stays asleep. Any thread; the latest hint wins.
    void expectSignalBy(TimePoint by);
    static constexpr Clock::duration kMaxSignalSpin = std::chrono::microseconds(500);

    // Sources and timers: mode may be kCommonRunLoopModes. Adding twice to one mode is
    // harmless; an invalidated item is ignored. Any thread; the loop wakes up.
    void addSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode);
    void removeSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode);
    bool containsSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) const;
    void addTimer(const std::shared_ptr<Timer>& timer, std::string_view mode);
    void removeTimer(const std::shared_ptr<Timer>& timer, std::string_view mode);
    bool containsTimer(const std::shared_ptr<Timer>& timer, std::string_view mode) const;

    // Runs function once on the loop's thread, in the first pass of a run in one of
    // modes (kCommonRunLoopModes allowed), in the order queued. A queued function
    // counts as a handled source. Any thread; the caller wakes the loop (perform does).
    void performInModes(std::function<void()> function, const std::vector<std::string>& modes);
    // performInModes with the common modes, then wakeUp().
    void perform(std::function<void()> function);

    // The common-modes set starts as {kDefaultRunLoopMode, kModalPanelRunLoopMode}.
    // Adding a mode brings every common item into it. Any thread.
    void addCommonMode(std::string_view mode);
    std::vector<std::string> commonModes() const;

    // The loop's epoll descriptor, for servicing the loop from another event loop:
    // when it turns readable, call runMode(mode, 0.0) on the loop's thread. After any
    // run returns, the descriptor stays armed for the mode last run (its descriptors,
    // its next timer and wake-ups).
    int epollFd() const { return epollFd_; }

private:
    struct Items;
    struct Frame;
    struct Snapshot;
    struct PendingPerform {
        std::function<void()> function;
        std::vector<std::string> modes;
    };

    RunLoop();
    static std::shared_ptr<RunLoop> make();

    friend class RunLoopSource;
    friend class Timer;
    friend class Thread;
    // Called by sources and timers (their own locks not held).
    void sourceSignalled(RunLoopSource* source);
    void detachSource(RunLoopSource* source);
    void detachTimer(Timer* timer);

    // Sources and timers alike, over one of the Items lists; lock_ held. eraseLocked is false
    // when the mode did not hold the item; stillHere: another mode still does.
    template <class T>
    using ItemList = std::vector<std::shared_ptr<T>>;
    Items* itemsForLocked(std::string_view mode, bool create);
    template <class T>
    bool insertLocked(ItemList<T> Items::*list, const std::shared_ptr<T>& item, std::string_view mode);
    template <class T>
    bool eraseLocked(ItemList<T> Items::*list, const std::shared_ptr<T>& item, std::string_view mode, bool& stillHere);
    template <class T>
    bool containsLocked(ItemList<T> Items::*list, const std::shared_ptr<T>& item, std::string_view mode) const;
    template <class T>
    void stripLocked(ItemList<T> Items::*list, const T* item, ItemList<T>& released);
    std::shared_ptr<const Snapshot> snapshotFor(const std::string& mode);
    bool modeIsCommonLocked(const std::string& mode) const;
    bool performMatchesLocked(const PendingPerform& p, const std::string& mode) const;
    void syncRegistrations(const Snapshot& snap);
    void armTimerFd(TimePoint when);
    RunResult runFrame(Frame& frame, TimePoint deadline, bool returnAfterSourceHandled);
    bool spinForWakeUp(TimePoint wakeAt);

    const int epollFd_;
    const int wakeFd_;    // eventfd: wakeUp()
    const int timerFd_;   // timerfd on CLOCK_MONOTONIC, absolute

    mutable std::mutex lock_;  // guards everything below up to the loop-thread-only section
    std::map<std::string, std::unique_ptr<Items>, std::less<>> modes_;
    std::set<std::string, std::less<>> commonModes_;
    std::unique_ptr<Items> commonItems_;
    std::deque<RunLoopSource*> signalled_;  // in signal order; entries re-checked when served
    std::deque<PendingPerform> performs_;
    std::vector<Frame*> frames_;            // runs in progress, innermost last
    bool stopPending_ = false;              // stop() while not running
    std::uint64_t generation_ = 1;          // bumps on every change of items or common modes
    std::map<std::string, std::shared_ptr<const Snapshot>, std::less<>> snapshots_;
    std::atomic<std::uint64_t> threadId_{0};  // the loop's thread (gettid), 0 before bound

    // Loop thread only: what the epoll set holds now.
    struct Registration {
        std::uint32_t events = 0;
        std::vector<const RunLoopSource*> owners;
        bool alwaysReady = false;
    };
    std::unordered_map<int, Registration> registered_;
    const Snapshot* registeredFor_ = nullptr;
    std::shared_ptr<const Snapshot> registeredSnap_;
    Clock::rep armedAt_ = -1;
    std::atomic<bool> busy_{false};  // the loop thread is in a pass and looks for work before it waits
    // Set by the wakeUp() that writes wakeFd_, cleared by the loop after it drained wakeFd_:
    // while set, a wake-up is already on its way and another write adds nothing.
    std::atomic<bool> wakePending_{false};
    std::atomic<Clock::rep> expectSignalBy_{0};  // expectSignalBy(), as a time since the clock's epoch
};

}  // namespace platform
