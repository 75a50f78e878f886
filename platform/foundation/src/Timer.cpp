/*
 * Holds a timer's fire date, interval and handler, and lets the run loops it was added to compete
 * for each firing. A loop passes the date it saw to claimFiring, which moves the date on and
 * returns the handler to one winner. The date is atomic, while loopsLock_ guards the loop list and
 * the handler. Once invalidate has run, the timer stays dead: later date changes are ignored and
 * claims return null.
 */
#include "platform/foundation/Timer.h"

#include "LoopList.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {
// Stands for kDistantFuture in the atomic; ticks and fireDate convert each way.
constexpr Clock::rep kNever = Clock::duration::max().count();

Clock::rep ticks(TimePoint t) {
    return t == kDistantFuture ? kNever : t.time_since_epoch().count();
}
}  // namespace

std::shared_ptr<Timer> Timer::create(TimePoint fireDate, Clock::duration interval, Handler handler) {
    if (!handler) return nullptr;
    // A negative interval counts as zero, which means the timer fires once.
    if (interval < Clock::duration::zero()) interval = Clock::duration::zero();
    return std::shared_ptr<Timer>(new Timer(fireDate, interval, std::move(handler)));
}

std::shared_ptr<Timer> Timer::createWithDelay(Clock::duration delay, bool repeats, Handler handler) {
    auto now = Clock::now();
    // Compares with the time left instead of adding first, since now + delay could overflow for a
    // huge delay.
    TimePoint date = delay >= kDistantFuture - now ? kDistantFuture : now + delay;
    return create(date, repeats ? delay : Clock::duration::zero(), std::move(handler));
}

Timer::Timer(TimePoint fireDate, Clock::duration interval, Handler handler)
    : interval_(interval), handler_(std::make_shared<Handler>(std::move(handler))), fireDate_(ticks(fireDate)) {}

Timer::~Timer() = default;

void Timer::setFireDate(TimePoint date) {
    if (!isValid()) return;
    fireDate_.store(ticks(date), std::memory_order_release);
    std::vector<std::shared_ptr<RunLoop>> loops;
    {
        std::lock_guard<std::mutex> guard(loopsLock_);
        loops = loop_list::live(loops_);
    }
    // The loops may be sleeping towards the old date, so they are woken after the lock is
    // released.
    for (auto& loop : loops) loop->wakeUp();
}

TimePoint Timer::fireDate() const {
    auto t = fireDate_.load(std::memory_order_acquire);
    return t == kNever ? kDistantFuture : TimePoint(Clock::duration(t));
}

void Timer::invalidate() {
    // The exchange lets just one caller do the teardown.
    if (!valid_.exchange(false, std::memory_order_acq_rel)) return;
    std::vector<std::weak_ptr<RunLoop>> loops;
    std::shared_ptr<Handler> old;
    {
        std::lock_guard<std::mutex> guard(loopsLock_);
        // The list and handler are swapped out under the lock, so loops are called and the
        // handler's captures destroyed without it.
        loops.swap(loops_);
        old.swap(handler_);
    }
    // Keeps the timer alive while loops detach it, as they may hold the last references.
    auto self = weak_from_this().lock();
    for (auto& weak : loops) {
        if (auto loop = weak.lock()) loop->detachTimer(this);
    }
}

std::shared_ptr<Timer::Handler> Timer::claimFiring(Clock::rep due, TimePoint now) {
    if (!isValid()) return nullptr;
    Clock::rep next = kNever;
    if (interval_ > Clock::duration::zero()) {
        Clock::rep step = interval_.count();
        Clock::rep n = now.time_since_epoch().count();
        // With step 10 and due 100: at now 103 the next date is 110; at 110 it would be 110,
        // already reached, so it becomes 120; at 125 whole intervals were missed, so it restarts
        // at 135.
        if (due < n - step) {
            next = n + step;  // missed whole intervals (or the distant past): start afresh
        } else {
            next = due + step;
            if (next <= n) next += step;
        }
    }
    Clock::rep expected = due;
    // Fails if another loop has claimed this date or setFireDate has changed it, so one date fires
    // once.
    if (!fireDate_.compare_exchange_strong(expected, next, std::memory_order_acq_rel)) return nullptr;
    std::shared_ptr<Handler> h;
    {
        std::lock_guard<std::mutex> guard(loopsLock_);
        h = handler_;
    }
    // The handler is copied first because invalidate clears handler_. The shared copy stays usable
    // while it runs.
    if (interval_ <= Clock::duration::zero()) invalidate();
    return h;
}

void Timer::addLoop(const std::shared_ptr<RunLoop>& loop) {
    std::lock_guard<std::mutex> guard(loopsLock_);
    loop_list::add(loops_, loop);
}

void Timer::removeLoop(const RunLoop* loop) {
    std::lock_guard<std::mutex> guard(loopsLock_);
    loop_list::remove(loops_, loop);
}

}  // namespace platform
