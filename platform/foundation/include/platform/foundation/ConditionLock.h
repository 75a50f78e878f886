// platform::ConditionLock: a lock with an integer condition that lockers can wait for.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/foundation/Timer.h"

namespace platform {

// Contract:
// - lock() takes the lock whatever the condition; lockWhenCondition(c) waits until the
//   condition is c and takes the lock; the timed forms give up at the deadline and answer
//   false without the lock.
// - unlockWithCondition(c) sets the condition and releases; every waiter re-checks.
// - Not recursive. The lock is not tied to the thread that took it: another thread may
//   release it, as a hand-over between threads needs. Any thread.
class ConditionLock {
public:
    explicit ConditionLock(long condition = 0) : condition_(condition) {}
    ConditionLock(const ConditionLock&) = delete;
    ConditionLock& operator=(const ConditionLock&) = delete;

    long condition() const;
    void lock();
    [[nodiscard]] bool tryLock();
    [[nodiscard]] bool tryLockWhenCondition(long condition);
    void lockWhenCondition(long condition);
    [[nodiscard]] bool lockWhenCondition(long condition, TimePoint deadline);
    [[nodiscard]] bool lockBeforeDate(TimePoint deadline);
    void unlock();
    void unlockWithCondition(long condition);

private:
    mutable std::mutex mutex_;        // guards held_ and condition_
    std::condition_variable changed_;  // with mutex_: released or the condition changed
    bool held_ = false;
    long condition_;
};

}  // namespace platform
