// Private: one connected stream socket with a reader thread, shared by service peers and client connections.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/Error.h"
#include "platform/ipc/SocketFrame.h"

namespace platform::ipc {

// Contract:
// - create() takes the descriptor; begin() starts a reader thread that decodes frames
//   and hands each message to the message handler, one at a time, in arrival order.
// - send() may be called from any thread; frames never interleave.
// - The stream ends when the peer closes, a frame is bad, the message handler
//   returns false, or close() is called. The end handler then runs once, last, on
//   the reader thread, and the descriptor is closed.
// - close() from another thread waits until the end handler has returned; from
//   the reader thread it returns at once and the stream ends after the handler.
class SocketChannel : public std::enable_shared_from_this<SocketChannel> {
public:
    enum class End {
        PeerClosed,  // end of stream or a reset from the peer
        BadFrame,    // the peer broke the frame format or the protocol
        Closed,      // close() was called here
    };
    using MessageHandler = std::function<bool(SocketMessage&&)>;
    using EndHandler = std::function<void(End, const Error&)>;

    [[nodiscard]] static std::shared_ptr<SocketChannel> create(int fd, MessageHandler onMessage, EndHandler onEnd);
    // Starts the reader thread; once only.
    void begin(std::string threadName);
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;
    ~SocketChannel();

    bool send(SocketMessageKind kind, std::uint64_t serial, std::string_view member, const Array& arguments,
              Error* error = nullptr, const SocketAttachment* attachment = nullptr);
    void close();
    // True on the reader thread.
    bool isCurrent() const;

private:
    SocketChannel(int fd, MessageHandler onMessage, EndHandler onEnd)
        : fd_(fd), onMessage_(std::move(onMessage)), onEnd_(std::move(onEnd)) {}
    void readLoop(std::string threadName);

    const int fd_;
    MessageHandler onMessage_;  // reader thread only
    EndHandler onEnd_;          // reader thread only
    std::mutex sendLock_;       // guards writes to fd_ and fdClosed_
    bool fdClosed_ = false;
    std::atomic<bool> closing_{false};
    std::mutex threadLock_;     // guards thread_
    std::thread thread_;
    std::atomic<std::thread::id> readerId_{};
};

}  // namespace platform::ipc
