// One connected stream socket: a reader thread that decodes frames, locked whole-frame sends.
#include "SocketChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "SocketFrameInternal.h"
#include "SocketSupport.h"
#include "platform/foundation/Thread.h"

namespace platform::ipc {

std::shared_ptr<SocketChannel> SocketChannel::create(int fd, MessageHandler onMessage, EndHandler onEnd) {
    return std::shared_ptr<SocketChannel>(new SocketChannel(fd, std::move(onMessage), std::move(onEnd)));
}

void SocketChannel::begin(std::string threadName) {
    std::lock_guard lock(threadLock_);
    if (thread_.joinable()) return;
    // The thread keeps the channel alive until its end handler has run.
    thread_ = std::thread([self = shared_from_this(), name = std::move(threadName)] { self->readLoop(name); });
}

SocketChannel::~SocketChannel() {
    // Only the reader thread's own reference can be the last one while it runs.
    std::lock_guard lock(threadLock_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

bool SocketChannel::isCurrent() const { return readerId_.load() == std::this_thread::get_id(); }

bool SocketChannel::send(SocketMessageKind kind, std::uint64_t serial, std::string_view member, const Array& arguments,
                         Error* error, const SocketAttachment* attachment) {
    BinaryPlistPieces body;
    std::uint8_t header[kSocketFrameHeaderSize];
    if (!encodeSocketFrame(kind, serial, member, arguments, body, header, error, attachment)) return false;
    std::vector<iovec> pieces{{header, sizeof header}};
    for (const iovec& v : body.iovecs()) pieces.push_back(v);
    std::lock_guard lock(sendLock_);
    if (fdClosed_ || closing_.load()) {
        setError(error, socket_support::socketError(kSocketInterruptedError, "the connection has ended"));
        return false;
    }
    if (!socket_support::sendAll(fd_, std::move(pieces))) {
        setError(error, socket_support::socketError(kSocketInterruptedError,
                                                    Error::posix(errno).localizedDescription()));
        return false;
    }
    return true;
}

void SocketChannel::close() {
    closing_.store(true);
    {
        std::lock_guard lock(sendLock_);
        if (!fdClosed_) ::shutdown(fd_, SHUT_RDWR);
    }
    if (isCurrent()) return;
    std::thread reader;
    {
        std::lock_guard lock(threadLock_);
        reader = std::move(thread_);
    }
    if (reader.joinable()) reader.join();
}

void SocketChannel::readLoop(std::string threadName) {
    readerId_.store(std::this_thread::get_id());
    Thread::setCurrentName(threadName);
    SocketFrameDecoder decoder;
    std::vector<SocketMessage> messages;
    End end = End::PeerClosed;
    Error error;
    while (!closing_.load()) {
        // Straight into the frame in progress: a large body is read in place.
        const auto [room, roomSize] = decoder.space();
        const ssize_t n = ::recv(fd_, room, roomSize, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) error = Error::posix(errno, "reading from the peer");
            end = closing_.load() ? End::Closed : End::PeerClosed;
            break;
        }
        messages.clear();
        const bool ok = decoder.commit(static_cast<std::size_t>(n), messages, &error);
        bool keep = true;
        for (auto& m : messages) {
            if (closing_.load() || !onMessage_(std::move(m))) {
                keep = false;
                break;
            }
            // A handler that left a large value behind lends its buffer to the next frame.
            decoder.recycle(m);
        }
        if (!ok || !keep) {
            end = closing_.load() ? End::Closed : End::BadFrame;
            if (ok && end == End::BadFrame) {
                error = socket_support::socketError(kSocketBadFrameError, "the peer broke the protocol");
            }
            break;
        }
    }
    if (closing_.load()) end = End::Closed;
    {
        std::lock_guard lock(sendLock_);
        fdClosed_ = true;
        ::close(fd_);
    }
    auto onEnd = std::move(onEnd_);
    onMessage_ = nullptr;
    if (onEnd) onEnd(end, error);
}

}  // namespace platform::ipc
