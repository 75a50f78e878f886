// NameOwner: a bus name owned by one connection whose method calls one dispatcher answers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "BusConnection.h"

namespace platform::ipc_detail {

// Contract:
// - start() connects, routes every method call to dispatch (on the given loop, one at
//   a time), takes the name with DO_NOT_QUEUE and then makes one round trip, running
//   what arrived meanwhile when called on the loop's thread.
// - stop() releases the name first; calls still arriving are answered with
//   kIPCQuittingErrorName instead of reaching dispatch; then the connection closes.
class NameOwner {
public:
    // Answers one method call (reply or error sent by it); returns what sd-bus expects
    // of a handler (1 handled, negative errno).
    using Dispatch = std::function<int(sd_bus_message*)>;

    NameOwner(std::string busName, BusType type, Dispatch dispatch);
    ~NameOwner();

    [[nodiscard]] bool start(const std::shared_ptr<RunLoop>& loop, const std::vector<std::string>& modes,
                             Error* error);
    void stop();
    bool isRunning() const;

private:
    static int onCall(sd_bus_message* m, void* userdata, sd_bus_error* ret);

    const std::string busName_;
    const BusType type_;
    const Dispatch dispatch_;
    std::shared_ptr<BusConnection> conn_;
    sd_bus_slot* slot_ = nullptr;
    bool quitting_ = false;  // guarded by conn_->lock()
};

}  // namespace platform::ipc_detail
