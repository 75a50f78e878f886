// platform::system::ScreenSleepMonitor: the screen's sleep and wake, as the session's screen
// saver reports them (org.freedesktop.ScreenSaver ActiveChanged on the session bus).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"

namespace platform::system {

class BusSource;

// Contract:
// - screenDidSleep runs when the screen saver becomes active, screenDidWake when it stops;
//   a repeated state reports nothing (the first report of "inactive" neither).
// - create: own session-bus connection, served by `loop` in each of `modes`; the handlers
//   run there, outside any bus callback. No screen saver on the bus only means no reports.
// - createWithoutBus: no connection; the owner (a test, another source) feeds the states
//   through screenSaverActiveChanged on the loop's thread.
// - invalidate (or destruction) ends the reports; call it on the loop's thread.
class ScreenSleepMonitor {
public:
    struct Handlers {
        std::function<void()> screenDidSleep;
        std::function<void()> screenDidWake;
    };
    [[nodiscard]] static std::unique_ptr<ScreenSleepMonitor> create(std::shared_ptr<RunLoop> loop,
                                                                    std::vector<std::string> modes, Handlers handlers,
                                                                    Error* error = nullptr);
    [[nodiscard]] static std::unique_ptr<ScreenSleepMonitor> createWithoutBus(Handlers handlers);
    ScreenSleepMonitor(const ScreenSleepMonitor&) = delete;
    ScreenSleepMonitor& operator=(const ScreenSleepMonitor&) = delete;
    ~ScreenSleepMonitor();

    void screenSaverActiveChanged(bool active);
    void invalidate();

private:
    ScreenSleepMonitor() = default;
    void serve();

    std::unique_ptr<BusSource> bus_;
    Handlers handlers_;
    bool valid_ = true;
    bool asleep_ = false;
    std::vector<bool> pending_;  // ActiveChanged arguments not yet served, in order
};

}  // namespace platform::system
