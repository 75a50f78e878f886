// platform::Timer: a one-shot or repeating timer served by one or more run loops.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class RunLoop;

// Monotonic clock of every run loop, timer and dispatch deadline.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The fire date that never comes ("distant future"): a timer set to it stays
// scheduled but does not fire until its date is moved.
inline constexpr TimePoint kDistantFuture = TimePoint::max();
// A date long past ("distant past"): a timer set to it fires on the next pass.
inline constexpr TimePoint kDistantPast = TimePoint::min();

// Seconds as a double, the unit intervals are written in throughout the suite.
inline Clock::duration secondsToDuration(double seconds) {
    if (seconds >= 1e9) return Clock::duration::max() / 2;
    if (seconds <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Contract:
// - A timer fires on the thread of a run loop it was added to (RunLoop::addTimer),
//   only while that loop runs in one of the timer's modes.
// - A one-shot timer (interval zero) is invalidated just before its handler runs.
//   A repeating timer's next date is its last date plus the interval, skipping
//   dates that have already passed, so a loop that was busy fires it once, not in a burst.
// - setFireDate may be called from any thread; the loops it is scheduled in wake
//   and re-arm for the new date. When a timer sits in two loops, each date fires once.
// - Timers do not count as handled sources for RunLoop::runMode.
// - The loops hold a reference to the timer until it is invalidated or removed;
//   the owner calls invalidate() when it no longer wants callbacks.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Handler = std::function<void(Timer&)>;

    // A timer that first fires at fireDate, then every interval (zero: once).
    [[nodiscard]] static std::shared_ptr<Timer> create(TimePoint fireDate, Clock::duration interval,
                                                       Handler handler);
    // A timer that first fires after delay, then every interval when repeats is set.
    [[nodiscard]] static std::shared_ptr<Timer> createWithDelay(Clock::duration delay, bool repeats,
                                                                Handler handler);

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Any thread. kDistantFuture parks the timer; a date in the past fires on the next pass.
    void setFireDate(TimePoint date);
    TimePoint fireDate() const;
    Clock::duration interval() const { return interval_; }
    bool repeats() const { return interval_ > Clock::duration::zero(); }

    // Any thread. Removes the timer from every loop and mode; it never fires again.
    // A handler already running on another thread finishes.
    void invalidate();
    bool isValid() const { return valid_.load(std::memory_order_acquire); }

private:
    friend class RunLoop;
    Timer(TimePoint fireDate, Clock::duration interval, Handler handler);

    // Called by a loop that saw `due` expire: the handler to call when this loop won
    // the date (a one-shot timer is invalidated by then), else null.
    std::shared_ptr<Handler> claimFiring(Clock::rep due, TimePoint now);
    void addLoop(const std::shared_ptr<RunLoop>& loop);
    void removeLoop(const RunLoop* loop);

    const Clock::duration interval_;
    std::shared_ptr<Handler> handler_;   // guarded by loopsLock_; dropped on invalidate
    std::atomic<Clock::rep> fireDate_;   // ticks of Clock; max() means never
    std::atomic<bool> valid_{true};
    mutable std::mutex loopsLock_;       // guards loops_ and handler_ swaps
    std::vector<std::weak_ptr<RunLoop>> loops_;  // loops holding the timer (one per loop)
};

}  // namespace platform
