// platform::ipc::SocketService: a per-user request/reply service on a Unix stream socket.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/ipc/SocketFrame.h"

namespace platform::ipc {

class SocketChannel;

// One client of a SocketService, as the service sees it.
// Contract: sendCallback and close may be called from any thread; the peer's
// messages arrive on its own thread, one at a time.
class SocketPeer {
public:
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    uid_t uid() const { return uid_; }
    pid_t pid() const { return pid_; }
    // Sends an unsolicited message; false once the peer has gone.
    bool sendCallback(std::string_view member, const Array& arguments, Error* error = nullptr);
    // Ends the connection; the service's peerClosed handler follows on the peer's thread.
    void close();

private:
    friend class SocketService;
    SocketPeer(uid_t uid, pid_t pid) : uid_(uid), pid_(pid) {}

    const uid_t uid_;
    const pid_t pid_;
    std::shared_ptr<SocketChannel> channel_;  // set once before the peer's first message
};

// Contract:
// - listen(name) takes the listening socket $XDG_RUNTIME_DIR/orvane/<name>.sock: the one
//   systemd passed (socket activation) or one of its own, guarded by a lock file so only
//   one instance listens; a second instance gets kSocketAlreadyRunningError and should
//   exit with status 0. There is no fallback folder when XDG_RUNTIME_DIR is missing.
// - resume() starts a thread that accepts clients. A client of another uid is dropped
//   before it is read (SO_PEERCRED).
// - Each peer has its own thread: its requests and one-way messages reach `message`
//   one at a time, in order; what `message` returns is the reply to a request (ignored
//   for one-way messages). A peer that sends a bad frame, a reply or a callback is
//   dropped; other peers carry on.
// - At most kSocketServiceMaxPeers peers are served at once; a client beyond them, or one
//   arriving while the process is out of descriptors, is accepted and closed at once (one
//   descriptor is kept in reserve for that), and accepting then pauses briefly instead of
//   spinning. Half-received frames of all peers hold at most kSocketServiceMaxBuffered
//   bytes; the peer whose frame would pass it is dropped.
// - invalidate() (any thread but a peer's) stops accepting, ends every peer and waits
//   for their threads; the owner calls it before dropping the service.
inline constexpr std::size_t kSocketServiceMaxPeers = 64;
inline constexpr std::size_t kSocketServiceMaxBuffered = 256u << 20;

class SocketService {
public:
    struct Handlers {
        // On the accepting thread, before the peer's first message is read.
        std::function<void(const std::shared_ptr<SocketPeer>&)> peerAccepted;
        // On the peer's thread; returns the reply values of a request.
        std::function<Array(const std::shared_ptr<SocketPeer>&, const SocketMessage&)> message;
        // On the peer's thread, once, after its last message.
        std::function<void(const std::shared_ptr<SocketPeer>&)> peerClosed;
    };

    [[nodiscard]] static std::shared_ptr<SocketService> listen(const std::string& name, Error* error = nullptr);
    SocketService(const SocketService&) = delete;
    SocketService& operator=(const SocketService&) = delete;
    ~SocketService();

    void resume(Handlers handlers);
    void invalidate();

    const std::string& path() const { return path_; }
    bool isSocketActivated() const { return activated_; }

private:
    SocketService(std::string path, int listenFd, int lockFd, bool activated);
    void acceptLoop();
    void serve(int fd, uid_t uid, pid_t pid);
    void refuse(int fd);
    bool acceptPause(int milliseconds);  // false once stopping

    const std::string path_;
    const int listenFd_;
    const int lockFd_;      // holds the instance lock; -1 when socket-activated
    const bool activated_;
    const int stopFd_;      // eventfd that ends the accept loop
    int spareFd_ = -1;      // held in reserve, so a client can be refused at the descriptor limit
    const std::shared_ptr<std::atomic<std::size_t>> buffered_ = std::make_shared<std::atomic<std::size_t>>(0);
    Handlers handlers_;     // set by resume before the accept thread starts
    std::thread acceptThread_;
    std::mutex peersLock_;  // guards peers_ and stopped_
    std::vector<std::shared_ptr<SocketPeer>> peers_;
    bool stopped_ = false;
};

}  // namespace platform::ipc
