// ADMDelayedInvocationQueue: calls prepared invocations at given dates from one run-loop timer.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/foundation/Timer.h"

namespace platform {
class RunLoop;
}

// Contract:
// - Entries without a date come first, in arrival order, then dated entries earliest first;
//   equal dates keep arrival order (DMSortDelayedInvocationsByDate).
// - One entry runs per timer firing, on the thread of a run loop the queue is scheduled in
//   (scheduleInRunLoop), while it runs in that mode; an entry already due makes the timer
//   fire again on the next pass. Dates are on the monotonic platform clock.
// - Calls are meant to be made on that loop's thread; a lock still guards the entries, and
//   invocations run outside it, so an invocation may schedule or cancel entries.
// - The owner calls invalidate() when done; destroying the queue invalidates it as well.
class ADMDelayedInvocationQueue : public std::enable_shared_from_this<ADMDelayedInvocationQueue> {
public:
    using Invocation = std::function<void()>;

    struct Entry {
        Invocation invocation;                 // "scheduled-invocation"
        std::optional<platform::TimePoint> date;  // "scheduled-date"; none: as soon as possible
    };

    [[nodiscard]] static std::shared_ptr<ADMDelayedInvocationQueue> queue();
    ~ADMDelayedInvocationQueue();
    ADMDelayedInvocationQueue(const ADMDelayedInvocationQueue&) = delete;
    ADMDelayedInvocationQueue& operator=(const ADMDelayedInvocationQueue&) = delete;

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    // Runs invocation after seconds / at date.
    void schedulePerformSelectorAfterDelay(Invocation invocation, double seconds);
    void schedulePerformSelectorAfterDate(Invocation invocation, platform::TimePoint date);
    // Inserts by the entry order; an empty invocation is ignored.
    void schedulePerformInvocation(Invocation invocation, std::optional<platform::TimePoint> date);
    // Runs after every entry already queued (with the last entry's date).
    void schedulePerformSelectorOncePreviousPeformRequestsComplete(Invocation invocation);
    // Runs every pending invocation now, in order, on the calling thread; the queue is left empty.
    void executePreviousPerformRequests();
    // Drops every pending entry; the timer is parked in the distant future.
    void cancelPreviousPerformRequests();
    bool hasPendingPerformRequests() const;
    // Drops the entries and the timer; the queue never fires again.
    void invalidate();

    std::shared_ptr<platform::Timer> delayedInvocationTimer();
    std::vector<std::optional<platform::TimePoint>> delayedInvocationDates() const;
    // The first entry's date, the distant past (now) for an undated one, the distant future when empty.
    platform::TimePoint nextDelayedInvocationTimerFireDate() const;

    // True when a sorts before b.
    static bool DMSortDelayedInvocationsByDate(const Entry& a, const Entry& b);

private:
    ADMDelayedInvocationQueue() = default;
    void delayedInvocationTimerDidFire();
    platform::TimePoint nextFireDateLocked() const;

    mutable std::mutex lock_;  // guards entries_, timer_, invalid_
    std::vector<Entry> entries_;
    std::shared_ptr<platform::Timer> timer_;
    bool invalid_ = false;
};

DM_EXPORT_END
