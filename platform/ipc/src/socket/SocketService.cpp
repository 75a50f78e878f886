// SocketService: the listening socket (own or socket-activated), the accept thread and per-peer threads.
#include "platform/ipc/SocketService.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SocketChannel.h"
#include "SocketSupport.h"

namespace platform::ipc {

using socket_support::socketError;

// Serves clients of the same user over a Unix stream socket. listen() adopts the descriptor
// systemd passed or else locks and binds its own, and resume() starts the thread that accepts
// clients. Each client becomes a peer with a channel, whose callbacks hand its messages to the
// handlers and send replies back. The peer list and the stopped flag are shared between the accept
// thread, the channel callbacks and invalidate(), under peersLock_.
bool SocketPeer::sendCallback(std::string_view member, const Array& arguments, Error* error) {
    return channel_->send(SocketMessageKind::Callback, 0, member, arguments, error);
}

void SocketPeer::close() { channel_->close(); }

namespace {

// The descriptor systemd passed, when it is a listening Unix stream socket at path.
int activatedSocket(const std::string& path) {
    // The 1 clears systemd's variables from the environment, so child processes do not claim the
    // descriptors; a later call in this process finds none either.
    const int n = sd_listen_fds(1);
    if (n < 1) return -1;
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + n; ++fd) {
        if (sd_is_socket_unix(fd, SOCK_STREAM, 1, path.c_str(), 0) > 0) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            return fd;
        }
    }
    return -1;
}

}  // namespace

std::shared_ptr<SocketService> SocketService::listen(const std::string& name, Error* error) {
    auto path = socket_support::socketPath(name, true, error);
    if (!path) return nullptr;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating null needs a byte too, so a path that fills the array exactly is refused.
    if (path->size() >= sizeof addr.sun_path) {
        setError(error, socketError(kSocketNoRuntimeDirError, "socket path " + *path + " is too long"));
        return nullptr;
    }
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);

    // An activated socket needs no lock, and its file is left in place on shutdown, since systemd
    // holds it.
    if (const int fd = activatedSocket(*path); fd >= 0) {
        return std::shared_ptr<SocketService>(new SocketService(*path, fd, -1, true));
    }

    // Swaps the 5 characters of ".sock", so foo.sock is guarded by foo.lock. The lock file is
    // never removed: deleting it would let two instances lock different files of the same name.
    const std::string lockPath = path->substr(0, path->size() - 5) + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        setError(error, Error::posix(errno, "cannot open " + lockPath));
        return nullptr;
    }
    // Fails at once instead of waiting. The kernel drops the lock when its holder dies, so a crash
    // does not block the next start.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close() may change errno.
        const int err = errno;
        ::close(lockFd);
        if (err == EWOULDBLOCK) {
            setError(error, socketError(kSocketAlreadyRunningError, "service " + name + " is running already"));
        } else {
            setError(error, Error::posix(err, "cannot lock " + lockPath));
        }
        return nullptr;
    }
    // Holding the lock, any socket file left is a dead instance's.
    ::unlink(path->c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        ::close(lockFd);
        setError(error, Error::posix(err, "cannot listen on " + *path));
        return nullptr;
    }
    return std::shared_ptr<SocketService>(new SocketService(*path, fd, lockFd, false));
}

SocketService::SocketService(std::string path, int listenFd, int lockFd, bool activated)
    : path_(std::move(path)),
      listenFd_(listenFd),
      lockFd_(lockFd),
      activated_(activated),
      stopFd_(::eventfd(0, EFD_CLOEXEC)),
      spareFd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

SocketService::~SocketService() {
    // Comes first: the accept thread polls stopFd_ and uses spareFd_, so it must have ended before
    // they are closed.
    invalidate();
    ::close(stopFd_);
    if (spareFd_ >= 0) ::close(spareFd_);
}

void SocketService::resume(Handlers handlers) {
    // A second call does nothing, and its handlers are dropped. Handlers are set before the thread
    // starts because they are read without a lock.
    if (acceptThread_.joinable()) return;
    handlers_ = std::move(handlers);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void SocketService::invalidate() {
    std::vector<std::shared_ptr<SocketPeer>> peers;
    {
        std::lock_guard lock(peersLock_);
        if (stopped_) return;
        stopped_ = true;
        // The peers are taken out under the lock but closed outside it, since a channel's end
        // callback takes the same lock.
        peers.swap(peers_);
    }
    const std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    // The thread must be gone before listenFd_ is closed. A thread cannot join itself, so
    // invalidate() must not be called from the peerAccepted handler.
    if (acceptThread_.joinable()) acceptThread_.join();
    for (auto& peer : peers) peer->close();
    // The file goes while the lock is still held; afterwards the path could already belong to a
    // new instance.
    if (!activated_) ::unlink(path_.c_str());
    ::close(listenFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

// True when the loop should go on. An interrupted poll also gives true and just shortens the
// pause.
bool SocketService::acceptPause(int milliseconds) {
    pollfd stop{stopFd_, POLLIN, 0};
    return ::poll(&stop, 1, milliseconds) == 0 || !(stop.revents & POLLIN);
}

// Closes a client at once: it sees the end of the stream instead of waiting unanswered.
void SocketService::refuse(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void SocketService::acceptLoop() {
    int pause = 0;  // milliseconds, after accept failed for want of resources
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so no waiting client is accepted once the service
        // stops.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            // Other errors, such as a client that gave up in the queue, call for no pause.
            if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) continue;
            // Out of descriptors: the reserve one makes room to refuse the waiting client,
            // and the loop waits a little rather than spin on a socket it cannot accept from.
            if ((err == EMFILE || err == ENFILE) && spareFd_ >= 0) {
                ::close(spareFd_);
                spareFd_ = -1;
                // Every client waiting now, one descriptor at a time.
                for (pollfd waiting{listenFd_, POLLIN, 0}; ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN);) {
                    const int refused = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (refused < 0) break;
                    refuse(refused);
                }
                // This may fail and leave -1; the next shortage is then met with the pause alone.
                spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            }
            // Runs 10, 20, 40, 80, 160, 250 and stays there until an accept succeeds.
            pause = pause == 0 ? 10 : std::min(pause * 2, 250);
            if (!acceptPause(pause)) return;
            continue;
        }
        pause = 0;
        const auto cred = socket_support::peerCredentials(fd);
        // Another user's process never gets a byte read or answered.
        if (!cred || cred->uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        {
            std::lock_guard lock(peersLock_);
            // Only this thread adds peers, so the count can only fall between this check and
            // serve().
            if (peers_.size() >= kSocketServiceMaxPeers) {
                refuse(fd);
                continue;
            }
        }
        socket_support::enlargeBuffers(fd);
        serve(fd, cred->uid, cred->pid);
    }
}

void SocketService::serve(int fd, uid_t uid, pid_t pid) {
    std::shared_ptr<SocketPeer> peer(new SocketPeer(uid, pid));
    // Runs before the peer has a channel: the handler can prepare its state but not send, and no
    // message arrives before it returns.
    if (handlers_.peerAccepted) handlers_.peerAccepted(peer);
    // The peer holds the channel and the channel holds these callbacks; a strong pointer in them
    // would form a cycle that is never freed.
    std::weak_ptr<SocketPeer> weak = peer;
    auto onMessage = [this, weak](SocketMessage&& m) {
        auto p = weak.lock();
        if (!p) return false;
        // Replies and callbacks travel from service to client only.
        if (m.kind != SocketMessageKind::Request && m.kind != SocketMessageKind::OneWay) return false;
        Array reply = handlers_.message ? handlers_.message(p, m) : Array{};
        if (m.kind == SocketMessageKind::OneWay) return true;
        Error error;
        if (!p->channel_->send(SocketMessageKind::Reply, m.serial, {}, reply, &error) &&
            error.code() == kSocketBadFrameError) {
            // A reply we cannot encode still answers, so the client does not wait for nothing.
            return p->channel_->send(SocketMessageKind::Reply, m.serial, {}, Array{});
        }
        return true;
    };
    auto onEnd = [this, weak](SocketChannel::End, const Error&) {
        auto p = weak.lock();
        if (!p) return;
        if (handlers_.peerClosed) handlers_.peerClosed(p);
        // Taken after the handler has run, so peerClosed is called without the lock.
        std::lock_guard lock(peersLock_);
        std::erase(peers_, p);
    };
    std::lock_guard lock(peersLock_);
    // invalidate() may have emptied the list already and would never close a peer added now.
    if (stopped_) {
        ::close(fd);
        return;
    }
    // The lock is held until the channel has begun. So invalidate() never meets a peer without a
    // channel, and an early end waits until the peer is there to erase.
    peers_.push_back(peer);
    peer->channel_ = SocketChannel::create(fd, std::move(onMessage), std::move(onEnd));
    // All peers are given the same counter, so the limit applies to them together.
    peer->channel_->limitBuffered(buffered_, kSocketServiceMaxBuffered);
    peer->channel_->begin("socket-peer");
}

}  // namespace platform::ipc
