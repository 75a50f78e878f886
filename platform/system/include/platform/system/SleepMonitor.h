// platform::system::SleepMonitor: system sleep and wake from logind, with a delay inhibitor.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"

namespace platform::system {

class BusSource;

// Contract:
// - While the monitor lives it holds a logind "sleep" inhibitor in "delay" mode, so the
//   system waits for willSleep (up to logind's InhibitDelayMaxSec) before it sleeps.
// - On PrepareForSleep(true) willSleep runs, then the inhibitor is released; on
//   PrepareForSleep(false) a new inhibitor is taken and didWake runs.
// - Own system-bus connection, served by `loop` in each of `modes`; the handlers run
//   there, outside any bus callback. create and invalidate on the loop's thread; the
//   owner calls invalidate before dropping the monitor.
class SleepMonitor {
public:
    struct Handlers {
        std::function<void()> willSleep;
        std::function<void()> didWake;
    };
    // why: the reason logind lists for the inhibitor.
    [[nodiscard]] static std::unique_ptr<SleepMonitor> create(std::shared_ptr<RunLoop> loop,
                                                              std::vector<std::string> modes, Handlers handlers,
                                                              std::string why, Error* error = nullptr);
    SleepMonitor(const SleepMonitor&) = delete;
    SleepMonitor& operator=(const SleepMonitor&) = delete;
    ~SleepMonitor();

    bool holdsInhibitor() const { return inhibitor_ >= 0; }
    void invalidate();

private:
    SleepMonitor() = default;
    bool takeInhibitor(Error* error);
    void releaseInhibitor();
    void serve();

    std::unique_ptr<BusSource> bus_;
    Handlers handlers_;
    std::string why_;
    int inhibitor_ = -1;             // the descriptor logind gave; closing it releases the delay
    std::vector<bool> transitions_;  // PrepareForSleep arguments not yet served, in order
};

}  // namespace platform::system
