// One connected stream socket: a reader thread that decodes frames, locked whole-frame sends.
#include "SocketChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    const int passed = attachment ? attachment->descriptor : -1;
    if (!socket_support::sendAll(fd_, std::move(pieces), passed)) {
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
    // A passed descriptor arrives with the first bytes of its frame; a read never spans two
    // frames, so it belongs to the frame in progress.
    std::shared_ptr<const SocketDescriptor> passed;
    bool badDescriptor = false;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    while (!closing_.load()) {
        // Straight into the frame in progress: a large body is read in place.
        const auto [room, roomSize] = decoder.space();
        iovec into{room, roomSize};
        msghdr msg{};
        msg.msg_iov = &into;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int received = -1;
                    std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                    auto held = std::make_shared<const SocketDescriptor>(received);
                    // One descriptor per frame; more is a broken protocol.
                    if (passed) badDescriptor = true;
                    else passed = std::move(held);
                }
            }
            if (msg.msg_flags & MSG_CTRUNC) badDescriptor = true;
        }
        if (n <= 0) {
            if (n < 0) error = Error::posix(errno, "reading from the peer");
            end = closing_.load() ? End::Closed : End::PeerClosed;
            break;
        }
        if (badDescriptor) {
            error = socket_support::socketError(kSocketBadFrameError, "the peer passed more than one descriptor with a frame");
            end = End::BadFrame;
            break;
        }
        messages.clear();
        const bool ok = decoder.commit(static_cast<std::size_t>(n), messages, &error);
        if (!messages.empty() && passed) messages.front().descriptor = std::move(passed);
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
