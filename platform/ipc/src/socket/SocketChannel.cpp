// One connected stream socket: a reader thread that decodes frames, locked whole-frame sends.
#include "SocketChannel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "SocketFrameInternal.h"
#include "SocketSupport.h"
#include "platform/foundation/Thread.h"

namespace platform::ipc {

namespace {

// How long the reader thread leaves an idle socket to the caller that last read it.
constexpr auto kCallerReturnWait = std::chrono::milliseconds(1);
constexpr int kBriefSleeps = 8;

}  // namespace

std::shared_ptr<SocketChannel> SocketChannel::create(int fd, MessageHandler onMessage, EndHandler onEnd,
                                                     bool callerReads) {
    // Without its wake-up descriptor the channel simply keeps every read on its thread.
    const int kick = callerReads ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    return std::shared_ptr<SocketChannel>(new SocketChannel(fd, std::move(onMessage), std::move(onEnd), kick));
}

void SocketChannel::limitBuffered(std::shared_ptr<std::atomic<std::size_t>> total, std::size_t limit) {
    bufferedTotal_ = std::move(total);
    bufferedLimit_ = limit;
}

// Only the thread holding the socket calls it.
bool SocketChannel::accountBuffered(End& end, Error& error) {
    if (!bufferedTotal_) return true;
    const std::size_t now = decoder_.bytesHeld();
    const std::size_t total = now >= buffered_ ? bufferedTotal_->fetch_add(now - buffered_) + (now - buffered_)
                                               : bufferedTotal_->fetch_sub(buffered_ - now) - (buffered_ - now);
    buffered_ = now;
    if (now > 0 && total > bufferedLimit_) {
        error = socket_support::socketError(kSocketBadFrameError, "the service holds too many half-received frames");
        end = End::BadFrame;
        return false;
    }
    return true;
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
    if (kickFd_ >= 0) ::close(kickFd_);
}

bool SocketChannel::isCurrent() const {
    const auto me = std::this_thread::get_id();
    return readerId_.load() == me || leaderId_.load() == me;
}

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
    {
        // Whoever waits for the socket re-checks closing_.
        std::lock_guard lock(roleLock_);
        roleChanged_.notify_all();
    }
    if (isCurrent()) return;
    std::thread reader;
    {
        std::lock_guard lock(threadLock_);
        reader = std::move(thread_);
    }
    if (reader.joinable()) reader.join();
}

bool SocketChannel::readOnce(int flags, End& end, Error& error) {
    // Straight into the frame in progress: a large body is read in place.
    const auto [room, roomSize] = decoder_.space();
    iovec into{room, roomSize};
    msghdr msg{};
    msg.msg_iov = &into;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC | flags);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n > 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                auto held = std::make_shared<const SocketDescriptor>(received);
                // One descriptor per frame; more is a broken protocol.
                if (passed_) badDescriptor_ = true;
                else passed_ = std::move(held);
            }
        }
        if (msg.msg_flags & MSG_CTRUNC) badDescriptor_ = true;
    }
    if (n <= 0) {
        if (n < 0) error = Error::posix(errno, "reading from the peer");
        end = closing_.load() ? End::Closed : End::PeerClosed;
        return false;
    }
    if (badDescriptor_) {
        error = socket_support::socketError(kSocketBadFrameError, "the peer passed more than one descriptor with a frame");
        end = End::BadFrame;
        return false;
    }
    messages_.clear();
    const bool ok = decoder_.commit(static_cast<std::size_t>(n), messages_, &error);
    if (!messages_.empty() && passed_) messages_.front().descriptor = std::move(passed_);
    bool keep = true;
    for (auto& m : messages_) {
        if (closing_.load() || !onMessage_(std::move(m))) {
            keep = false;
            break;
        }
        // A handler that left a large value behind lends its buffer to the next frame.
        decoder_.recycle(m);
    }
    if (!ok || !keep) {
        end = closing_.load() ? End::Closed : End::BadFrame;
        if (ok && end == End::BadFrame) {
            error = socket_support::socketError(kSocketBadFrameError, "the peer broke the protocol");
        }
        return false;
    }
    return accountBuffered(end, error);
}

// The reader thread when callers may read: it waits in poll, so a caller can wake it and
// take the socket, and it waits while a caller holds the socket.
void SocketChannel::sharedReadLoop(End& end, Error& error) {
    for (;;) {
        {
            std::unique_lock lock(roleLock_);
            // A caller that gives the socket back with nothing waiting on it lets this thread
            // sleep on, so a caller calling again soon takes the socket without waking anyone.
            const auto free = [&] { return !callerReads_ && (!callerWaiting_ || ended_ || closing_.load()); };
            // While calls come one after another it sleeps briefly, again and again; once a call
            // has held the socket for kBriefSleeps of them it sleeps until it is woken.
            int brief = kBriefSleeps;
            while (!free()) {
                if (quietReturn_) {
                    quietReturn_ = false;
                    brief = kBriefSleeps;
                }
                if (brief > 0) {
                    --brief;
                    roleChanged_.wait_for(lock, kCallerReturnWait);
                } else {
                    readerSleeps_ = true;
                    roleChanged_.wait(lock);
                    readerSleeps_ = false;
                    brief = kBriefSleeps;
                }
            }
            quietReturn_ = false;
            if (ended_) {
                end = callerEnd_;
                error = callerEndError_;
                return;
            }
            if (closing_.load()) return;
            threadReading_ = true;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {kickFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR) {
            error = Error::posix(errno, "waiting for the peer");
            end = End::PeerClosed;
            return;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            (void)!::read(kickFd_, &count, sizeof count);
        }
        bool yield = false;
        {
            std::lock_guard lock(roleLock_);
            yield = callerWaiting_;
        }
        // A caller waiting for its answer reads what arrived itself.
        const bool keep = yield || ready <= 0 || !fds[0].revents || readOnce(MSG_DONTWAIT, end, error);
        {
            std::lock_guard lock(roleLock_);
            threadReading_ = false;
            if (callerWaiting_) roleChanged_.notify_all();
        }
        if (!keep) return;
    }
}

bool SocketChannel::claimReading() {
    if (kickFd_ < 0 || isCurrent()) return false;
    std::lock_guard lock(roleLock_);
    if (callerWaiting_ || callerReads_ || ended_ || closing_.load()) return false;
    callerWaiting_ = true;
    if (threadReading_) {
        const std::uint64_t one = 1;
        (void)!::write(kickFd_, &one, sizeof one);
    }
    return true;
}

void SocketChannel::dropClaim() {
    std::lock_guard lock(roleLock_);
    callerWaiting_ = false;
    roleChanged_.notify_all();
}

void SocketChannel::readAsCaller(const std::function<bool()>& done, TimePoint until) {
    {
        std::unique_lock lock(roleLock_);
        const auto free = [&] { return !threadReading_ || ended_ || closing_.load(); };
        bool got = true;
        if (until == kDistantFuture) roleChanged_.wait(lock, free);
        else got = roleChanged_.wait_until(lock, until, free);
        callerWaiting_ = false;
        if (!got || ended_ || closing_.load()) {
            roleChanged_.notify_all();
            return;
        }
        callerReads_ = true;
        leaderId_.store(std::this_thread::get_id());
    }
    End end = End::PeerClosed;
    Error error;
    bool ended = false;
    while (!closing_.load() && !done()) {
        int wait = -1;
        if (until != kDistantFuture) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            wait = static_cast<int>(std::min<long long>(left, 60'000));
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR) {
            error = Error::posix(errno, "waiting for the peer");
            ended = true;
            break;
        }
        if (ready <= 0) continue;
        if (!readOnce(MSG_DONTWAIT, end, error)) {
            ended = true;
            break;
        }
    }
    // What came after the reply is the reader thread's at once. Otherwise a reader thread
    // that sleeps without a time-out is woken; one on its short sleep resumes within
    // kCallerReturnWait, unless the next call takes the socket first.
    pollfd after{fd_, POLLIN, 0};
    const bool waiting = ended || closing_.load() || ::poll(&after, 1, 0) != 0;
    std::lock_guard lock(roleLock_);
    leaderId_.store(std::thread::id());
    callerReads_ = false;
    if (ended) {
        // The reader thread ends the stream, so the end handler keeps its thread.
        ended_ = true;
        callerEnd_ = end;
        callerEndError_ = std::move(error);
    }
    if (waiting || readerSleeps_) roleChanged_.notify_all();
    else quietReturn_ = true;
}

void SocketChannel::readLoop(std::string threadName) {
    readerId_.store(std::this_thread::get_id());
    Thread::setCurrentName(threadName);
    End end = End::PeerClosed;
    Error error;
    if (kickFd_ >= 0) {
        sharedReadLoop(end, error);
    } else {
        while (!closing_.load() && readOnce(0, end, error)) {
        }
    }
    {
        // No caller reads from here on: the descriptor is about to close.
        std::unique_lock lock(roleLock_);
        ended_ = true;
        while (callerReads_) {
            readerSleeps_ = true;
            roleChanged_.wait(lock);
            readerSleeps_ = false;
        }
        roleChanged_.notify_all();
    }
    if (closing_.load()) end = End::Closed;
    if (bufferedTotal_) bufferedTotal_->fetch_sub(buffered_);
    buffered_ = 0;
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
