// The condition lock: a flag and a number under one mutex.
#include "platform/foundation/ConditionLock.h"

namespace platform {

// Unless the caller holds the lock, the number may have changed by the time it is used.
long ConditionLock::condition() const {
    std::lock_guard guard(mutex_);
    return condition_;
}

void ConditionLock::lock() {
    std::unique_lock guard(mutex_);
    // mutex_ is held only briefly; ownership is the held_ flag, which stays set after return and
    // is not tied to a thread.
    changed_.wait(guard, [this] { return !held_; });
    held_ = true;
}

bool ConditionLock::tryLock() {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
}

bool ConditionLock::tryLockWhenCondition(long condition) {
    std::lock_guard guard(mutex_);
    if (held_ || condition_ != condition) return false;
    held_ = true;
    return true;
}

void ConditionLock::lockWhenCondition(long condition) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return !held_ && condition_ == condition; });
    held_ = true;
}

bool ConditionLock::lockWhenCondition(long condition, TimePoint deadline) {
    std::unique_lock guard(mutex_);
    // wait_until checks the predicate a last time on timeout, so even a past deadline takes a free
    // lock with the right condition.
    if (!changed_.wait_until(guard, deadline, [&] { return !held_ && condition_ == condition; })) return false;
    held_ = true;
    return true;
}

bool ConditionLock::lockBeforeDate(TimePoint deadline) {
    std::unique_lock guard(mutex_);
    if (!changed_.wait_until(guard, deadline, [&] { return !held_; })) return false;
    held_ = true;
    return true;
}

void ConditionLock::unlock() {
    {
        std::lock_guard guard(mutex_);
        held_ = false;
    }
    // Waiters for different conditions share one variable; waking just one could pick a thread
    // whose condition does not match while the matching one sleeps on.
    changed_.notify_all();
}

void ConditionLock::unlockWithCondition(long condition) {
    {
        std::lock_guard guard(mutex_);
        held_ = false;
        condition_ = condition;
    }
    changed_.notify_all();
}

}  // namespace platform
