// ComOrvaneAPZSessionBusListener: distributed notifications for a library that owns no run
// loop: its own session-bus connection, read without blocking when its owner asks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// Contract:
// - listen() opens a connection of its own to the session bus and installs one match rule
//   per name (any sender); it answers empty when there is no session bus.
// - drain() handles, on the calling thread, every notice the bus has already sent, and
//   never waits. Malformed notices are dropped. drain() inside a handler does nothing.
// - Destroying the listener closes the connection, which removes its match rules.
class ComOrvaneAPZSessionBusListener {
public:
    using Handler = std::function<void(const std::string& name, const platform::Dictionary& userInfo)>;

    [[nodiscard]] static std::unique_ptr<ComOrvaneAPZSessionBusListener> listen(const std::vector<std::string>& names,
                                                                               Handler handler);
    ~ComOrvaneAPZSessionBusListener();
    ComOrvaneAPZSessionBusListener(const ComOrvaneAPZSessionBusListener&) = delete;
    ComOrvaneAPZSessionBusListener& operator=(const ComOrvaneAPZSessionBusListener&) = delete;

    void drain();
    const std::vector<std::string>& names() const { return names_; }

private:
    ComOrvaneAPZSessionBusListener() = default;
    struct Access;  // the bus callback
    friend struct Access;

    void* bus_ = nullptr;  // sd_bus
    Handler handler_;
    std::vector<std::string> names_;
    bool draining_ = false;
    std::vector<platform::Dictionary> pending_;
    std::vector<std::string> pendingNames_;
};
