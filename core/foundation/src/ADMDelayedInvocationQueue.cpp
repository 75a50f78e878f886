// Delayed invocations on one run-loop timer, re-armed to the earliest entry.
#include "core/foundation/ADMDelayedInvocationQueue.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "CoreWorkLog.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/RunLoop.h"

namespace {
// The timer repeats so that it survives its firings; every firing sets the next date itself.
constexpr auto kParkedInterval = std::chrono::hours(24 * 365);
// "Distant past": a date before any real one, so the timer fires on the next pass.
constexpr platform::TimePoint kDistantPast{};

// What an invocation calls: the type of the callable it holds, readable.
std::string describeInvocation(const ADMDelayedInvocationQueue::Invocation& invocation) {
    const char* mangled = invocation.target_type().name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string text = status == 0 && readable ? readable : mangled;
    // __cxa_demangle allocates its result with malloc, so it is released with free once the text
    // is copied; free accepts the null of a failed call.
    std::free(readable);
    return text;
}

// A date as the design prints one ("2026-12-19 09:30:00 +0000"); "(null)" without one. Dates
// are on the monotonic clock and are shown on the wall clock they fall at.
std::string describeDate(std::optional<platform::TimePoint> date) {
    if (!date) return "(null)";
    if (*date == platform::kDistantFuture) return "4001-01-01 00:00:00 +0000";
    if (*date <= kDistantPast) return "0001-01-01 00:00:00 +0000";
    // Carries the distance from the monotonic now over to the wall clock: a date 5 seconds ahead
    // prints as the current time plus 5 seconds. The two sentinels are answered above because they
    // stand for no real moment.
    const auto wall = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(*date - platform::Clock::now());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}
}  // namespace

std::shared_ptr<ADMDelayedInvocationQueue> ADMDelayedInvocationQueue::queue() {
    // The queue must be owned by a shared_ptr, because the timer's callback reaches it through
    // weak_from_this().
    return std::shared_ptr<ADMDelayedInvocationQueue>(new ADMDelayedInvocationQueue());
}

ADMDelayedInvocationQueue::~ADMDelayedInvocationQueue() {
    if (timer_) timer_->invalidate();
}

// The order that entries_ is kept in. Two undated entries compare as equal, which the binary
// search in schedulePerformInvocation() relies on.
bool ADMDelayedInvocationQueue::DMSortDelayedInvocationsByDate(const Entry& a, const Entry& b) {
    if (!a.date) return b.date.has_value();  // undated entries first
    if (!b.date) return false;
    return *a.date < *b.date;
}

std::shared_ptr<platform::Timer> ADMDelayedInvocationQueue::delayedInvocationTimer() {
    std::lock_guard guard(lock_);
    // Created on first use and parked in the distant future, so it can join a run loop before
    // anything is scheduled. After invalidate() no new timer is made and callers get null.
    if (!timer_ && !invalid_) {
        // The timer refers to the queue weakly: dropping the queue ends it as well.
        std::weak_ptr<ADMDelayedInvocationQueue> weak = weak_from_this();
        timer_ = platform::Timer::create(platform::kDistantFuture, kParkedInterval, [weak](platform::Timer&) {
            if (auto self = weak.lock()) self->delayedInvocationTimerDidFire();
        });
    }
    return timer_;
}

void ADMDelayedInvocationQueue::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                  std::string_view mode) {
    auto timer = delayedInvocationTimer();
    if (loop && timer) loop->addTimer(timer, mode);
}

void ADMDelayedInvocationQueue::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                  std::string_view mode) {
    auto timer = delayedInvocationTimer();
    if (loop && timer) loop->removeTimer(timer, mode);
}

void ADMDelayedInvocationQueue::schedulePerformSelectorAfterDelay(Invocation invocation, double seconds) {
    // The delay is turned into a date now, so time that passes before the run loop gets to run
    // counts towards it.
    schedulePerformInvocation(std::move(invocation), platform::Clock::now() + platform::secondsToDuration(seconds));
}

void ADMDelayedInvocationQueue::schedulePerformSelectorAfterDate(Invocation invocation, platform::TimePoint date) {
    schedulePerformInvocation(std::move(invocation), date);
}

void ADMDelayedInvocationQueue::schedulePerformInvocation(Invocation invocation,
                                                          std::optional<platform::TimePoint> date) {
    if (!invocation) return;
    // Fetched before the guard below, because delayedInvocationTimer() takes lock_ itself.
    auto timer = delayedInvocationTimer();
    std::lock_guard guard(lock_);
    // Tested under the lock because invalidate() may have run since the timer was fetched; the
    // invocation is then dropped.
    if (invalid_) return;
    Entry entry{std::move(invocation), date};
    // upper_bound keeps arrival order among equal entries.
    auto at = std::upper_bound(entries_.begin(), entries_.end(), entry, DMSortDelayedInvocationsByDate);
    // With dates 10, 20, 20 queued, a new 20 goes last and a new 15 goes second. The entry is
    // moved from here, so the log below reads it through the returned iterator.
    at = entries_.insert(at, std::move(entry));
    CORE_WORK_LOG(kCoreWorkLogDebug2, platform::formatC("Scheduling NSInvocation <%p>(%s) after %s",
                                                        static_cast<const void*>(&at->invocation),
                                                        describeInvocation(at->invocation).c_str(),
                                                        describeDate(date).c_str()));
    // Taken from the front of the list and not from the new entry: adding 30 while 10 is pending
    // leaves the timer at 10.
    const auto next = nextFireDateLocked();
    CORE_WORK_LOG(kCoreWorkLogDebug2,
                  platform::formatC("Scheduling invocation timer fire date to: %s", describeDate(next).c_str()));
    if (timer) timer->setFireDate(next);
}

// Borrows the date of the last entry and lands behind it, since equal dates keep arrival order.
// With 10 and 20 queued the new one gets 20 and runs third. On an empty queue it has no date and
// is due on the next pass.
void ADMDelayedInvocationQueue::schedulePerformSelectorOncePreviousPeformRequestsComplete(Invocation invocation) {
    std::optional<platform::TimePoint> date;
    {
        std::lock_guard guard(lock_);
        if (!entries_.empty()) date = entries_.back().date;
    }
    schedulePerformInvocation(std::move(invocation), date);
}

void ADMDelayedInvocationQueue::executePreviousPerformRequests() {
    std::vector<Entry> copy;
    {
        std::lock_guard guard(lock_);
        copy = entries_;
    }
    // Emptied before the copies run, so the timer does not run them again and whatever they
    // schedule stays queued for later.
    cancelPreviousPerformRequests();
    // Runs on the calling thread, in date order and without the lock, so an invocation may call
    // back into the queue.
    for (auto& entry : copy) entry.invocation();
}

void ADMDelayedInvocationQueue::cancelPreviousPerformRequests() {
    std::lock_guard guard(lock_);
    entries_.clear();
    // Parks the timer instead of invalidating it, so the queue can be used again.
    if (timer_) timer_->setFireDate(platform::kDistantFuture);
}

bool ADMDelayedInvocationQueue::hasPendingPerformRequests() const {
    std::lock_guard guard(lock_);
    return !entries_.empty();
}

void ADMDelayedInvocationQueue::invalidate() {
    std::shared_ptr<platform::Timer> timer;
    {
        std::lock_guard guard(lock_);
        entries_.clear();
        invalid_ = true;
        // Taken out under the lock but invalidated after its release, so the timer is not called
        // with lock_ held.
        timer = std::move(timer_);
    }
    if (timer) timer->invalidate();
}

// Gives one element per entry in firing order, with nullopt for an undated one.
std::vector<std::optional<platform::TimePoint>> ADMDelayedInvocationQueue::delayedInvocationDates() const {
    std::lock_guard guard(lock_);
    std::vector<std::optional<platform::TimePoint>> dates;
    for (const auto& entry : entries_) dates.push_back(entry.date);
    return dates;
}

platform::TimePoint ADMDelayedInvocationQueue::nextDelayedInvocationTimerFireDate() const {
    std::lock_guard guard(lock_);
    return nextFireDateLocked();
}

// The caller must hold lock_. The list is sorted, so its front is the earliest entry; an undated
// front gives the distant past and makes the timer due at once.
platform::TimePoint ADMDelayedInvocationQueue::nextFireDateLocked() const {
    CORE_WORK_LOG(kCoreWorkLogDebug2, platform::formatC("Determining next fire date while having %d invocations enqueued",
                                                      static_cast<int>(entries_.size())));
    if (entries_.empty()) return platform::kDistantFuture;
    return entries_.front().date.value_or(kDistantPast);
}

// Takes one entry per firing. If two are due, the first firing runs the earlier and sets the timer
// to the other's date, already past, so the timer comes due again for it.
void ADMDelayedInvocationQueue::delayedInvocationTimerDidFire() {
    Entry entry;
    {
        std::lock_guard guard(lock_);
        if (invalid_) return;
        if (!entries_.empty()) {
            entry = std::move(entries_.front());
            entries_.erase(entries_.begin());
        }
        // Re-armed before the invocation runs, so the next entry has its date set even if this one
        // throws. An empty queue parks the timer.
        if (timer_) timer_->setFireDate(nextFireDateLocked());
    }
    // Empty when the timer fired with nothing queued, as when a cancel came just before.
    if (!entry.invocation) return;
    CORE_WORK_LOG(kCoreWorkLogDebug2, platform::formatC("It's now time to execute delayed invocation: <%p> (-%s)",
                                                        static_cast<const void*>(&entry.invocation),
                                                        describeInvocation(entry.invocation).c_str()));
    // Called without the lock, so the invocation may schedule, cancel or invalidate on this same
    // queue.
    entry.invocation();
}
