// platform::BusProxy: calls to one bus name's object, and the watch for that peer's end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/BusService.h"

namespace platform {

class RunLoop;

// Contract:
// - The proxy owns a bus connection served by a thread of its own; calls may be
//   made from any thread, several at once (one proxy's calls run one after another).
// - call() waits at most its time-out (25 s unless told): a peer that does not
//   answer gives kIPCNoReplyError, never a wait without end. Errors are Errors of
//   kIPCErrorDomain: ServiceUnknown, NameHasNoOwner, NoReply, Disconnected,
//   AccessDenied, InvalidArguments, Failed (the peer's handler failed).
// - callOneWay() sets no-reply-expected and returns once the message is written.
// - watchPeer(): the handler runs once when the name loses its owner (or at once when
//   it has none), on the proxy's scheduled run loop in its scheduled modes.
// - Scheduling: addRunLoop/removeRunLoop keep counted sets of loops and of modes;
//   the peer callbacks run on the first loop still counted, in every counted mode.
//   With none added they run on the main run loop in the common modes.
class BusProxy {
public:
    static constexpr double kDefaultTimeout = 25.0;  // seconds

    // busName: a well-known or unique name. path and interface address its object.
    BusProxy(std::string busName, std::string path, std::string interface = std::string(BusService::kDefaultInterface),
             BusType bus = BusType::Session);
    ~BusProxy();
    BusProxy(const BusProxy&) = delete;
    BusProxy& operator=(const BusProxy&) = delete;

    const std::string& busName() const { return busName_; }

    // Calls member with args; the reply array, or nullopt and *error. autoStart lets
    // the bus start an activatable service that is not running.
    [[nodiscard]] std::optional<Array> call(const std::string& member, const Array& args = {},
                                            double timeoutSeconds = kDefaultTimeout, Error* error = nullptr,
                                            bool autoStart = true);
    // Sends member without waiting for an answer.
    bool callOneWay(const std::string& member, const Array& args = {}, Error* error = nullptr);
    // True when the name has an owner; asks the bus with a short time-out.
    bool hasOwner(double timeoutSeconds = 0.1);

    // Registers handler for the end of the peer (replacing an earlier one).
    void watchPeer(std::function<void()> handler);

    void addRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode);
    void removeRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode);

private:
    struct Impl;
    const std::string busName_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
