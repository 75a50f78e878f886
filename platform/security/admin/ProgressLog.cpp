// Logger lines for orvane-admin's progress.
#include "ProgressLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace admin {

// Sends progress lines to a reader on a loopback port, or to stderr when no port is given or the
// connection fails. The descriptor chosen here decides the rest: 2 means stderr, anything else is
// a socket this object owns. Reports are formatted into one line and pass through a single write
// loop, which gives up silently on an error. The destructor ends the sending side first, then
// waits a limited time for the reader to close.
ProgressLog::ProgressLog(std::optional<std::uint16_t> port) {
    if (!port) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        fd_ = fd;
        return;
    }
    // Printed before the close below, which could change the errno that explains the failure.
    std::fprintf(stderr, "orvane-admin: no progress listener on port %u (%s); logging here\n", unsigned(*port),
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
}

ProgressLog::~ProgressLog() {
    // stderr belongs to the process, so it is neither shut down nor closed.
    if (fd_ == 2) return;
    // Keep our end open until the reader has closed its own (or a while has passed): the
    // reader takes a peer only while the peer's socket is still open, so it can tell whose it is.
    ::shutdown(fd_, SHUT_WR);
    // One deadline for the whole wait: the time left is worked out anew each round, so a peer that
    // keeps sending cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[256];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // 0 means the reader has closed its end; bytes that do arrive are thrown away.
        if (n <= 0) break;
    }
    ::close(fd_);
}

std::string ProgressLog::format(char severity, std::string_view label, std::string_view report) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    char head[96];
    // The width 5 pads INFO to " INFO", so labels line up with ERROR, and 1234 microseconds print
    // as 001234. The precision is needed because a string_view has no terminating zero.
    std::snprintf(head, sizeof head, "%c, [%s.%06ld #%ld] %5.*s -- : ", severity, stamp, long(now.tv_usec),
                  long(::getpid()), int(label.size()), label.data());
    // The report is added outside the fixed buffer, so its length is not limited by it.
    return std::string(head) + std::string(report);
}

void ProgressLog::write(const std::string& line) {
    const std::string bytes = line + "\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send works only on sockets, hence plain write for stderr. Either may take part of the
        // line, so the loop goes on from done.
        const ssize_t n = fd_ == 2 ? ::write(fd_, bytes.data() + done, bytes.size() - done)
                                   : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

void ProgressLog::info(std::string_view report) { write(format('I', "INFO", report)); }

void ProgressLog::error(std::string_view report) {
    const std::string line = format('E', "ERROR", report);
    write(line);
    // Skipped when the log already is stderr, or the error would appear there twice.
    if (fd_ != 2) std::fprintf(stderr, "orvane-admin: %.*s\n", int(report.size()), report.data());
}

void ProgressLog::done() { write("DONE"); }

}  // namespace admin
