// platform::ipc::SocketConnection: a client of a SocketService, starting the service on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Timer.h"
#include "platform/ipc/SocketFrame.h"

namespace platform::ipc {

class SocketChannel;

// How long sendSync waits beyond the caller's deadline, so the service can report
// its own time-out before the client gives up.
inline constexpr std::chrono::seconds kSocketReplyMargin{2};

// Contract:
// - connect(name) reaches $XDG_RUNTIME_DIR/orvane/<name>.sock. When nobody listens it
//   starts the service program (<libexec>/<name> unless options name another) once,
//   detached, and retries for the start time-out. A service running as another user
//   is refused (SO_PEERCRED).
// - The connection's reader thread is its queue: callbacks, the interruption handler
//   and the invalidation handler run there, in order, never two at once. While a
//   sendSync waits and no other call reads, the calling thread reads the connection in
//   the queue's place; callbacks and replies to other calls it meets are delivered from
//   there, in the same order and one at a time, before its own reply is returned.
// - sendSync sends a request and blocks until its reply, the end of the connection,
//   or the deadline plus kSocketReplyMargin; a late reply is dropped. Any thread but
//   the connection's own queue. sendOneWay returns once the frame is written.
// - The service going away (exit, crash) ends the connection: calls in progress fail
//   with kSocketInterruptedError and the interruption handler runs. invalidate() or a
//   broken frame from the service ends it too: calls fail with kSocketInvalidatedError
//   and the invalidation handler runs. Each handler runs at most once and only one of
//   them runs; later calls fail without sending.
// - invalidate() from any thread; from outside the queue it returns after the
//   handler has run. The owner calls it before dropping the connection.
class SocketConnection {
public:
    struct Handlers {
        std::function<void(const SocketMessage&)> callback;  // the service's callbacks
        std::function<void()> interrupted;
        std::function<void()> invalidated;
    };
    struct Options {
        std::string program;                 // the service program; empty: <libexec>/<name>
        std::vector<std::string> arguments;  // its arguments after argv[0]
        std::chrono::milliseconds startTimeout{5000};
        bool startService = true;            // false: fail when nobody listens
    };

    [[nodiscard]] static std::shared_ptr<SocketConnection> connect(const std::string& name, Handlers handlers,
                                                                   Error* error = nullptr);
    [[nodiscard]] static std::shared_ptr<SocketConnection> connect(const std::string& name, Handlers handlers,
                                                                   const Options& options, Error* error = nullptr);
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;
    ~SocketConnection();

    [[nodiscard]] std::optional<Array> sendSync(std::string_view member, const Array& arguments, TimePoint deadline,
                                                Error* error = nullptr);
    // The same, with one data value of the arguments sent from the attachment's bytes,
    // which need to stay valid only until the call returns.
    [[nodiscard]] std::optional<Array> sendSync(std::string_view member, const Array& arguments,
                                                const SocketAttachment& attachment, TimePoint deadline,
                                                Error* error = nullptr);
    bool sendOneWay(std::string_view member, const Array& arguments, Error* error = nullptr);
    void invalidate();
    bool isValid() const;

private:
    struct Pending {
        bool done = false;
        Array reply;
        Error error;
    };
    explicit SocketConnection(Handlers handlers) : handlers_(std::move(handlers)) {}
    bool deliver(SocketMessage&& message);
    void ended(bool interrupted);

    Handlers handlers_;                        // queue only, after connect
    std::shared_ptr<SocketChannel> channel_;   // set once in connect
    mutable std::mutex lock_;                  // guards everything below
    std::condition_variable replied_;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
    std::uint64_t nextSerial_ = 1;
    std::optional<Error> endError_;            // set once the connection has ended
};

}  // namespace platform::ipc
