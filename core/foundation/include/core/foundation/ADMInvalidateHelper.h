// ADMInvalidateHelper: invalidates a run-loop timer on the thread of the loop that
// owns it, and waits until that has happened.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform {
class RunLoop;
class Timer;
}  // namespace platform

class ADMInvalidateHelper {
public:
    ADMInvalidateHelper() = default;
    ADMInvalidateHelper(const ADMInvalidateHelper&) = delete;
    ADMInvalidateHelper& operator=(const ADMInvalidateHelper&) = delete;

    // False for a missing timer, loop or mode, or while busy with another timer.
    // On loop's own thread the timer is invalidated at once. Otherwise a one-shot timer
    // on loop in mode invalidates it there while the caller waits: the caller blocks
    // until loop runs in mode, so it must not be the only thread that could run it.
    // The helper holds the timer until it is invalidated.
    bool invalidateTimer(std::shared_ptr<platform::Timer> timer, const std::shared_ptr<platform::RunLoop>& loop,
                         std::string_view mode);
    // Invalidates and releases the held timer and wakes the waiting caller.
    void invalidateCallback();

private:
    std::mutex lock_;                    // guards timer_ and busy_
    std::condition_variable condition_;  // signalled when timer_ is cleared
    std::shared_ptr<platform::Timer> timer_;
    bool busy_ = false;
};

DM_EXPORT_END
