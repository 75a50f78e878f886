// simprinter::ControlServer: the control socket simprinterctl talks to.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "DeviceState.h"
#include "platform/foundation/Error.h"

namespace simprinter {

// Contract:
// - Listens on a Unix stream socket at `path` (mode 0700, in the 0700 state folder) and
//   answers one request per connection, one connection at a time, on a thread of its own.
// - Only peers of our own uid are served (SO_PEERCRED); others are closed unanswered.
// - `quit` is answered, then onQuit runs on the control thread; every other command goes
//   to DeviceState::apply.
// - stop() ends the thread and removes the socket; the destructor calls it.
class ControlServer {
public:
    ControlServer(DeviceState& state, std::string path, std::function<void()> onQuit)
        : state_(state), path_(std::move(path)), onQuit_(std::move(onQuit)) {}
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;
    ~ControlServer();

    [[nodiscard]] bool start(platform::Error* error);
    void stop();

    // Runs one request (the words of a command) as the socket does. Public for tests.
    platform::Dictionary handle(const platform::Dictionary& request);

private:
    void run();

    DeviceState& state_;
    const std::string path_;
    std::function<void()> onQuit_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace simprinter
