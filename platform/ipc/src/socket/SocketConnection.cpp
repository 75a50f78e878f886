// SocketConnection: connecting (and starting the service), requests with deadlines, the reader queue.
#include "platform/ipc/SocketConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "SocketChannel.h"
#include "SocketSupport.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"

namespace platform::ipc {

using socket_support::socketError;

namespace {

// A connected descriptor, or -1 with errno from connect.
int tryConnect(const sockaddr_un& addr) {
    // SOCK_CLOEXEC keeps the descriptor out of a service spawned later, so a started service does
    // not inherit its client's end.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socket_support::enlargeBuffers(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    // The close may change errno, and connect() decides from errno whether to start the service,
    // so the failure is saved around it.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
}

// ENOENT means no socket file exists, ECONNREFUSED that the file is there but nothing accepts on
// it. Other errors, such as EACCES, would not be cured by starting a service.
bool nobodyListens(int err) { return err == ENOENT || err == ECONNREFUSED; }

std::optional<pid_t> startService(const std::string& program, const std::vector<std::string>& arguments,
                                  Error* error) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    process::SpawnOptions options;
    options.stdinFd = devnull;
    // Its own process group, so a terminal's signals to the client leave it running.
    options.newProcessGroup = true;
    auto pid = process::spawn(program, argv, options, error);
    if (devnull >= 0) ::close(devnull);
    return pid;
}

}  // namespace

std::shared_ptr<SocketConnection> SocketConnection::connect(const std::string& name, Handlers handlers,
                                                            Error* error) {
    return connect(name, std::move(handlers), Options{}, error);
}

std::shared_ptr<SocketConnection> SocketConnection::connect(const std::string& name, Handlers handlers,
                                                            const Options& options, Error* error) {
    auto path = socket_support::socketPath(name, true, error);
    if (!path) return nullptr;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit as well. With the 108-byte sun_path of Linux, a 107-character
    // path passes and fills the array, and one of 108 is refused.
    if (path->size() >= sizeof addr.sun_path) {
        setError(error, socketError(kSocketNoServiceError, "socket path " + *path + " is too long"));
        return nullptr;
    }
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);

    int fd = tryConnect(addr);
    if (fd < 0 && nobodyListens(errno) && options.startService) {
        // Without an explicit program, the service's name doubles as the file name under the
        // libexec directory.
        const std::string program = options.program.empty() ? paths::libexec() + "/" + name : options.program;
        auto pid = startService(program, options.arguments, error);
        if (!pid) return nullptr;
        const auto giveUp = Clock::now() + options.startTimeout;
        bool reaped = false;
        int lastErr = errno;
        // Connecting comes first in the condition, so even a zero startTimeout gets one attempt
        // after the spawn. The errno is kept in lastErr at once because waitpid and the sleep
        // below may overwrite it.
        while ((fd = tryConnect(addr)) < 0 && nobodyListens(lastErr = errno) && Clock::now() < giveUp) {
            int status = 0;
            // WNOHANG returns 0 while the child runs. Once it has been reaped its pid may belong
            // to another process, so it is not waited for again, here or in the detached thread
            // below.
            if (!reaped && ::waitpid(*pid, &status, WNOHANG) == *pid) {
                reaped = true;
                // Exit 0 is a second instance that found another listening; keep trying.
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    setError(error, socketError(kSocketNoServiceError, program + " ended without listening"));
                    return nullptr;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The failure message below reads errno, which must still be that of the last connect.
        errno = lastErr;
        if (!reaped) {
            // The service outlives this call; reap it whenever it ends.
            std::thread([p = *pid] { ::waitpid(p, nullptr, 0); }).detach();
        }
    }
    if (fd < 0) {
        setError(error, socketError(kSocketNoServiceError,
                                    "cannot reach service " + name + ": " + Error::posix(errno).localizedDescription()));
        return nullptr;
    }
    const auto cred = socket_support::peerCredentials(fd);
    // Checked before any frame is sent. Credentials that cannot be read count as a foreign user,
    // and a service run by root is refused too unless this client is root.
    if (!cred || cred->uid != ::geteuid()) {
        ::close(fd);
        setError(error, socketError(kSocketAccessDeniedError, "service " + name + " runs as another user"));
        return nullptr;
    }

    std::shared_ptr<SocketConnection> connection(new SocketConnection(std::move(handlers)));
    // The connection owns the channel and the channel owns these handlers, so a strong reference
    // here would form a cycle and the destructor would never run.
    std::weak_ptr<SocketConnection> weak = connection;
    connection->channel_ = SocketChannel::create(
        fd,
        [weak](SocketMessage&& m) {
            // The lock keeps the connection alive for the whole delivery. If it is already gone,
            // the false result makes the channel end the stream.
            auto c = weak.lock();
            return c && c->deliver(std::move(m));
        },
        [weak](SocketChannel::End end, const Error&) {
            if (auto c = weak.lock()) c->ended(end == SocketChannel::End::PeerClosed);
        },
        /*callerReads=*/true);
    // Comes after channel_ is assigned, because a handler may run on the reader thread from here
    // on and use it.
    connection->channel_->begin("socket-client");
    return connection;
}

SocketConnection::~SocketConnection() {
    // The weak references have expired by now, so a stream ended by this close runs neither the
    // interrupted nor the invalidated handler.
    if (channel_) channel_->close();
}

bool SocketConnection::deliver(SocketMessage&& message) {
    if (message.kind == SocketMessageKind::Callback) {
        // Called without lock_, so the callback may itself use sendOneWay() or isValid(), which
        // take it.
        if (handlers_.callback) handlers_.callback(message);
        return true;
    }
    // A client expects no other kind; false ends the stream as a bad frame, which ended() reports
    // as invalidated.
    if (message.kind != SocketMessageKind::Reply) return false;
    std::lock_guard lock(lock_);
    // Replies to calls that already timed out find nobody and are dropped.
    if (auto it = pending_.find(message.serial); it != pending_.end()) {
        it->second->done = true;
        it->second->reply = std::move(message.arguments);
        pending_.erase(it);
        // All waiting calls share this condition, so each one wakes and checks its own Pending.
        replied_.notify_all();
    }
    return true;
}

void SocketConnection::ended(bool interrupted) {
    {
        std::lock_guard lock(lock_);
        // Set under the lock that sendSync() registers under: a call either sees endError_ and
        // fails at once, or is already in pending_ and is failed by the loop below.
        endError_ = interrupted ? socketError(kSocketInterruptedError, "the service went away")
                                : socketError(kSocketInvalidatedError, "the connection was invalidated");
        for (auto& [serial, p] : pending_) {
            p->done = true;
            p->error = *endError_;
        }
        pending_.clear();
        replied_.notify_all();
    }
    // No message is delivered after this, so handlers_ needs no lock. Emptying it releases
    // whatever the handlers captured, and the chosen one runs unlocked so it can query the
    // connection.
    auto handler = interrupted ? std::move(handlers_.interrupted) : std::move(handlers_.invalidated);
    handlers_ = {};
    if (handler) handler();
}

std::optional<Array> SocketConnection::sendSync(std::string_view member, const Array& arguments, TimePoint deadline,
                                                Error* error) {
    return sendSync(member, arguments, SocketAttachment{}, deadline, error);
}

std::optional<Array> SocketConnection::sendSync(std::string_view member, const Array& arguments,
                                                const SocketAttachment& attachment, TimePoint deadline,
                                                Error* error) {
    // Callbacks run on whichever thread is reading, which may be a caller inside its own
    // sendSync(); isCurrent() covers that thread as well as the reader thread.
    if (channel_->isCurrent()) {
        setError(error, socketError(kSocketInvalidatedError, "sendSync on the connection's own queue would never return"));
        return std::nullopt;
    }
    auto pending = std::make_shared<Pending>();
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(lock_);
        if (endError_) {
            setError(error, *endError_);
            return std::nullopt;
        }
        serial = nextSerial_++;
        // Registered before sending, since the reply may be read by another thread before send()
        // returns.
        pending_[serial] = pending;
    }
    // Asked before the request leaves, so the reader thread has stepped aside by the time the
    // reply comes and this thread reads it itself: one wake-up less per call.
    const bool reading = channel_->claimReading();
    Error sendError;
    if (!channel_->send(SocketMessageKind::Request, serial, member, arguments, &sendError,
                        attachment.placeholder || attachment.descriptor >= 0 ? &attachment : nullptr)) {
        // An abandoned claim would keep the reader thread away from the socket, and nothing would
        // be read any more.
        if (reading) channel_->dropClaim();
        std::lock_guard lock(lock_);
        // ended() may have removed the entry already, in which case this does nothing. Its error
        // is preferred because it tells why the send failed.
        pending_.erase(serial);
        setError(error, endError_ ? *endError_ : sendError);
        return std::nullopt;
    }
    // Near kDistantFuture the addition could overflow, so such deadlines become an unlimited wait.
    const TimePoint until = deadline >= kDistantFuture - kSocketReplyMargin ? kDistantFuture : deadline + kSocketReplyMargin;
    if (reading) {
        // Must be called without lock_: deliver() and the predicate take it on this same thread.
        channel_->readAsCaller(
            [&] {
                std::lock_guard lock(lock_);
                return pending->done;
            },
            until);
    }
    // Returns at once if this thread read its own reply. Otherwise, after a refused claim or an
    // ended stream, the reader thread or another caller completes the call through deliver() or
    // ended().
    std::unique_lock lock(lock_);
    if (until == kDistantFuture) {
        replied_.wait(lock, [&] { return pending->done; });
    } else if (!replied_.wait_until(lock, until, [&] { return pending->done; })) {
        pending_.erase(serial);
        setError(error, socketError(kSocketTimedOutError, "no reply to " + std::string(member) + " by its deadline"));
        return std::nullopt;
    }
    if (pending->error) {
        setError(error, pending->error);
        return std::nullopt;
    }
    return std::move(pending->reply);
}

bool SocketConnection::sendOneWay(std::string_view member, const Array& arguments, Error* error) {
    {
        std::lock_guard lock(lock_);
        if (endError_) {
            setError(error, *endError_);
            return false;
        }
    }
    // Serial 0 is never entered in pending_, as no reply is awaited. True means the frame was
    // written to the socket, not that the service handled it.
    return channel_->send(SocketMessageKind::OneWay, 0, member, arguments, error);
}

// From another thread this returns only after the end handler has finished; from within a handler
// it returns at once.
void SocketConnection::invalidate() { channel_->close(); }

bool SocketConnection::isValid() const {
    std::lock_guard lock(lock_);
    // Turns false when ended() runs, so a service that has just died still counts as valid until
    // the reader notices.
    return !endError_;
}

}  // namespace platform::ipc
