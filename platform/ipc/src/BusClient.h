// BusClient: a calling connection served by a thread of its own, with bounded waits.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "BusConnection.h"
#include "platform/foundation/Thread.h"

namespace platform::ipc_detail {

// Contract:
// - The connection is served by its own run-loop thread, so replies, time-outs
//   and signals are handled between calls; callRaw may be used from any thread
//   (never the client's own).
// - callRaw waits on the connection itself for the reply or the time-out (NoReply),
//   holding the connection's lock: calls from several threads run one after another.
class BusClient {
public:
    using Append = std::function<int(sd_bus_message*)>;
    using Read = std::function<bool(sd_bus_message*, Error*)>;

    [[nodiscard]] static std::shared_ptr<BusClient> open(BusType type, Error* error = nullptr);
    ~BusClient();

    BusConnection& connection() { return *conn_; }
    const std::shared_ptr<RunLoop>& loop() const { return loop_; }

    // A method call; read gets the reply (or is skipped when null). False and *error on failure.
    bool callRaw(const std::string& destination, const std::string& path, const std::string& interface,
                 const std::string& member, const Append& append, double timeoutSeconds, bool autoStart,
                 const Read& read, Error* error);
    // A call that expects no reply; returns once written.
    bool sendOneWay(const std::string& destination, const std::string& path, const std::string& interface,
                    const std::string& member, const Append& append, Error* error);

private:
    BusClient() = default;
    std::shared_ptr<BusConnection> conn_;
    std::shared_ptr<Thread> thread_;
    std::shared_ptr<RunLoop> loop_;
};

}  // namespace platform::ipc_detail
