/*
 * Invalidates a timer on the run loop given for it and returns once that is done. If the loop is
 * current the work happens directly; otherwise a one-shot timer on that loop runs
 * invalidateCallback while the caller waits. An empty timer_ signals completion, and busy_ admits
 * one request at a time, so an overlapping call gets false.
 */
#include "core/foundation/ADMInvalidateHelper.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

bool ADMInvalidateHelper::invalidateTimer(std::shared_ptr<platform::Timer> timer,
                                          const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!timer || !loop || mode.empty()) return false;
    {
        std::lock_guard lock(lock_);
        if (busy_) return false;
        busy_ = true;
        timer_ = std::move(timer);
    }
    if (loop->isCurrent()) {
        invalidateCallback();
        std::lock_guard lock(lock_);
        busy_ = false;
        return true;
    }
    auto oneShot = platform::Timer::create(platform::Clock::now(), platform::Clock::duration::zero(),
                                           [this](platform::Timer&) { invalidateCallback(); });
    std::unique_lock lock(lock_);
    if (!oneShot) {
        // Without a timer nothing would ever run the invalidation: give the timer back
        // untouched and stay usable.
        timer_.reset();
        busy_ = false;
        return false;
    }
    lock.unlock();
    loop->addTimer(oneShot, mode);
    oneShot.reset();
    lock.lock();
    // The predicate covers a callback that finished before this wait began; its notification alone
    // would have been missed.
    condition_.wait(lock, [&] { return !timer_; });
    busy_ = false;
    return true;
}

void ADMInvalidateHelper::invalidateCallback() {
    std::shared_ptr<platform::Timer> timer;
    {
        std::lock_guard lock(lock_);
        timer = timer_;
    }
    if (timer) timer->invalidate();
    {
        std::lock_guard lock(lock_);
        timer_.reset();
    }
    condition_.notify_all();
}
