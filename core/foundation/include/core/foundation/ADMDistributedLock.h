// ADMDistributedLock: a named lock shared by the processes of one user.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Application-group prefix of every lock segment's name.
inline constexpr std::string_view kDMQzGroupID = "Q4TZ8WXN2K.KPW";

// Contract:
// - The lock is held while the segment "Q4TZ8WXN2K.KPW/<name without '-'>" exists with a
//   record (ADMLockingData) of a live holder written less than lockTimeout seconds ago.
// - lock() polls every lockPollingTimeInterval seconds for up to twice lockTimeout and breaks
//   a holder that is gone, recorded nothing or is older than lockTimeout.
// - Checking, breaking, creating and releasing run under an exclusive flock on a per-name
//   guard file in a private folder of the user, so no process sees a segment before its
//   record is written and a break never removes a segment created after the check.
// - Not re-entrant. lock() blocks its thread; never call it on a thread that must stay
//   responsive. One object may be used from several threads; its own lock serialises them.
class ADMDistributedLock {
public:
    static constexpr double kDefaultLockTimeout = 30.0;
    static constexpr double kDefaultPollingInterval = 0.05;

    // A lock with the defaults; empty without a name. Does not take the lock.
    [[nodiscard]] static std::shared_ptr<ADMDistributedLock> lockWithName(std::string_view name);
    explicit ADMDistributedLock(std::string name);

    ADMDistributedLock(const ADMDistributedLock&) = delete;
    ADMDistributedLock& operator=(const ADMDistributedLock&) = delete;

    // True once the lock is taken; false after the time-out or when the break budget is spent.
    [[nodiscard]] bool lock();
    // Releases the lock when this object still holds it; always true.
    bool unlock();

    double lockTimeout() const;
    void setLockTimeout(double seconds);
    double lockPollingTimeInterval() const;
    void setLockPollingTimeInterval(double seconds);
    unsigned breakRetries() const;          // 0: no limit on breaking stale holders
    void setBreakRetries(unsigned retries);

    const std::string& name() const { return name_; }
    // The segment's logical name for a lock name.
    static std::string segmentNameFor(std::string_view lockName);

private:
    enum class Attempt { Taken, Busy, Broken, StaleRefused, Failed };
    Attempt attempt(bool mayBreak);

    mutable std::mutex mutex_;  // guards lockDate_ and the settings below
    std::optional<platform::Date> lockDate_;
    std::string name_;
    double lockTimeout_ = kDefaultLockTimeout;
    double lockPollingTimeInterval_ = kDefaultPollingInterval;
    unsigned breakRetries_ = 0;
};

DM_EXPORT_END
