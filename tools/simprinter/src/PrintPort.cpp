/*
 * Runs a TCP listener on one thread that writes each accepted connection to its own capture file.
 * start() opens the eventfd and, unless offline, the first listener, then leaves both to run(),
 * which matches the listener to the offline state and calls serveJob() inline, so a second
 * connection is not accepted until the first ends. Switch changes reach either loop as a write to
 * the eventfd, after which the loop reads the state again. setListening() reports the listener's
 * state back to the thread that waits for the change to take effect.
 */
#include "PrintPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Format.h"

namespace simprinter {

namespace {

bool makeAddress(const std::string& address, std::uint16_t port, sockaddr_storage& out, socklen_t& length) {
    out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

PrintPort::~PrintPort() { stop(); }

// Runs on the caller's thread in start(), before the port thread exists, and on the port thread
// after that. listenFd_ is set only on success.
bool PrintPort::listenLocked(platform::Error* error) {
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!makeAddress(address_, port_, storage, length)) {
        platform::setError(error, simError(5, "print port: not a numeric address: " + address_));
        return false;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return platform::setError(error, platform::Error::posix(errno, "print port socket")), false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted sockets inherit the small buffer, so a stall reaches the sender quickly.
    const int buffer = static_cast<int>(state_.printReceiveBuffer());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 8) != 0) {
        const int err = errno;
        ::close(fd);
        platform::setError(error, platform::Error::posix(err, "print port: cannot listen on " + address_ + " port " +
                                                                  std::to_string(port_)));
        return false;
    }
    // Keeps the port the system picked, so listening again after an offline spell asks for the
    // same number.
    if (port_ == 0) {
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                 : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    listenFd_ = fd;
    return true;
}

bool PrintPort::start(const std::string& address, std::uint16_t port, platform::Error* error) {
    address_ = address;
    port_ = port;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return platform::setError(error, platform::Error::posix(errno, "eventfd")), false;
    if (!state_.offline() && !listenLocked(error)) return false;
    setListening(listenFd_ >= 0);
    // Wakes the port thread, then holds the calling thread until the listener matches the new
    // state. The five seconds bound that wait when listening again fails and the two never match.
    state_.addSwitchObserver([this] {
        wake();
        std::unique_lock lock(ackLock_);
        acked_.wait_for(lock, std::chrono::seconds(5), [&] { return stopping_ || listening_ == !state_.offline(); });
    });
    thread_ = std::thread([this] { run(); });
    return true;
}

void PrintPort::wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void PrintPort::setListening(bool listening) {
    {
        std::lock_guard lock(ackLock_);
        listening_ = listening;
    }
    acked_.notify_all();
}

void PrintPort::stop() {
    if (thread_.joinable()) {
        {
            // Set under the lock so that an observer between its test and its sleep cannot miss
            // the notification.
            std::lock_guard lock(ackLock_);
            stopping_ = true;
        }
        acked_.notify_all();
        wake();
        thread_.join();
    }
    // Closed only after join(), since the port thread uses both descriptors without a lock. With
    // no thread to join, this still cleans up after a start() that failed halfway.
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

void PrintPort::run() {
    while (!stopping_) {
        // Read once per round, so both branches judge the same state; a change just after it
        // leaves the eventfd readable and brings another round.
        const bool offline = state_.offline();
        if (offline && listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        } else if (!offline && listenFd_ < 0) {
            platform::Error e;
            if (!listenLocked(&e)) state_.logAction("print", "cannot listen again: " + e.localizedDescription());
        }
        // Reported only after the listener was opened or closed, since a waiting observer takes
        // this as the switch having taken effect.
        setListening(listenFd_ >= 0);
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (::poll(fds, listenFd_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        // Reading resets the counter; without it poll() would return at once in every later round.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (listenFd_ >= 0 && (fds[1].revents & POLLIN)) {
            const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection >= 0) serveJob(connection);
        }
    }
}

void PrintPort::serveJob(int connection) {
    // Counted even when no capture can be created. Job 7 goes to job-0007.prn; numbers start at 1
    // with each PrintPort, and O_TRUNC empties a file left there before.
    const unsigned number = ++jobNumber_;
    const std::string path = capturesDir_ + platform::formatC("/job-%04u.prn", number);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        state_.logAction("print", "job " + std::to_string(number) + ": cannot create capture: " + std::strerror(errno));
        ::close(connection);
        return;
    }
    // Taken before the log line below, so a close sent in reply to that line changes the number
    // and is noticed.
    const std::uint64_t closeAtStart = state_.closeGeneration();
    // Said once the job is taken, so a controller knows a close now cuts this job.
    state_.logAction("print", "job " + std::to_string(number) + ": receiving");
    std::vector<char> buffer(64 * 1024);
    std::uint64_t total = 0;
    bool cut = false;
    bool failed = false;
    auto sliceStart = DeviceState::Clock::now();
    std::uint64_t sliceBytes = 0;
    while (!stopping_) {
        if (state_.closeGeneration() != closeAtStart || state_.offline()) {
            cut = true;
            break;
        }
        const StallMode mode = state_.stallMode();
        std::size_t want = buffer.size();
        // Waits without limit by default; a switch change still gets through because wakeFd_ is
        // polled as well.
        int timeout = -1;
        if (mode == StallMode::Slow) {
            // Read in tenth-second slices of the rate.
            const auto now = DeviceState::Clock::now();
            if (now - sliceStart >= std::chrono::milliseconds(100)) {
                sliceStart = now;
                sliceBytes = 0;
            }
            // A rate of 4096 gives 409 bytes per slice. The minimum of 1 keeps the job moving when
            // the division yields 0.
            const auto allowance = static_cast<std::uint64_t>(std::max<long long>(1, state_.stallRate() / 10));
            if (sliceBytes >= allowance) {
                // The slice's share is used up, so sleep until it ends: 30 ms in, that leaves 70
                // ms. The minimum of 1 ms avoids a zero timeout when the rest rounds down to
                // nothing.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    sliceStart + std::chrono::milliseconds(100) - now);
                timeout = static_cast<int>(std::max<long long>(1, left.count()));
                want = 0;
            } else {
                want = std::min<std::size_t>(want, allowance - sliceBytes);
            }
        }
        // With no events asked for, data stays in the kernel's buffer, and once that is full TCP
        // holds the sender back.
        const bool reading = mode != StallMode::On && want > 0;
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {connection, static_cast<short>(reading ? POLLIN : 0), 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            failed = true;
            break;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (!reading || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(connection, buffer.data(), want);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // Zero is the sender's normal end of the job; only a negative result counts as a
            // failure.
            failed = n < 0;
            break;
        }
        if (!platform::writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            failed = true;
            break;
        }
        total += static_cast<std::uint64_t>(n);
        sliceBytes += static_cast<std::uint64_t>(n);
    }
    ::close(connection);
    ::close(out);
    state_.logAction("print", platform::formatC("job %u: %llu bytes captured to %s%s", number,
                                                static_cast<unsigned long long>(total), path.c_str(),
                                                cut ? " (connection closed by the device)" : failed ? " (read failed)" : ""));
    // Both descriptors are closed by now, so the observer can open the finished capture; the next
    // job waits until it returns.
    if (observer_) observer_(number, path, total, cut || failed);
}

}  // namespace simprinter
