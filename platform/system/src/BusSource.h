// Private: an sd-bus connection of our own whose messages are served by a run loop.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"

namespace platform::system {

// Contract: made, used and invalidated on the loop's thread. Matches and slots added to
// bus() run while the loop runs in one of modes, inside sd_bus_process, where the bus must
// not be processed again: they only note what happened. afterProcess then runs outside
// sd-bus, where handlers may run the loop again or invalidate the owner. After a
// synchronous call (which may queue signals inside sd-bus without the descriptor turning
// readable) call processSoon().
class BusSource {
public:
    enum class Bus { System, User };
    [[nodiscard]] static std::unique_ptr<BusSource> open(Bus which, std::shared_ptr<RunLoop> loop,
                                                         std::vector<std::string> modes, Error* error);
    BusSource(const BusSource&) = delete;
    BusSource& operator=(const BusSource&) = delete;
    ~BusSource();

    sd_bus* bus() const { return bus_; }
    void setAfterProcess(std::function<void()> f) { afterProcess_ = std::move(f); }
    void processSoon();
    void invalidate();

private:
    BusSource() = default;
    void process();

    sd_bus* bus_ = nullptr;
    std::shared_ptr<FdSource> fdSource_;
    std::shared_ptr<CustomSource> pending_;  // serves what sd-bus queued during a call
    std::function<void()> afterProcess_;
};

// A failure of an sd-bus call as an Error (kPlatformErrorDomain, errno as the code).
Error busError(int r, const sd_bus_error* e, const std::string& context);

}  // namespace platform::system
