/*
 * Sends and receives one dictionary as a length-prefixed frame over a file descriptor. Both
 * directions agree on a four-byte header with the highest byte first, followed by exactly that
 * many bytes of archive. The reader fetches header and body through readExactly with one common
 * deadline, so the time limit covers the whole frame and not each read.
 */
#include "ControlFrame.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Scenario.h"
#include "platform/foundation/Archive.h"
#include "platform/foundation/Descriptor.h"

namespace simprinter {

namespace {

// A stream may deliver a frame in pieces, so this loops until `length` bytes are in. `deadline`
// counts only when `limited` is set; otherwise poll waits without end.
bool readExactly(int fd, std::uint8_t* out, std::size_t length, std::chrono::steady_clock::time_point deadline,
                 bool limited, platform::Error* error) {
    std::size_t done = 0;
    while (done < length) {
        int timeout = -1;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Less than a whole millisecond left rounds down to 0 and counts as timed out.
            if (left.count() <= 0) return platform::setError(error, simError(6, "control: timed out")), false;
            timeout = static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        // When the wait ran out, the next round finds no time left and reports it.
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, out + done, length - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read of 0 is the end of the stream, also in the middle of a frame.
        if (n <= 0) return platform::setError(error, simError(6, "control: connection closed")), false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeControlFrame(int fd, const platform::Dictionary& message, platform::Error* error) {
    // Archived first, because the header needs the size; if this fails, nothing has been sent.
    const auto bytes = platform::archive::archive(message, error);
    if (!bytes) return false;
    const auto n = static_cast<std::uint32_t>(bytes->size());
    // A size of 258 goes out as the bytes 0, 0, 1, 2.
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    if (!platform::writeAll(fd, header, 4) || !platform::writeAll(fd, bytes->data(), bytes->size()))
        return platform::setError(error, platform::Error::posix(errno, "control: write")), false;
    return true;
}

std::optional<platform::Dictionary> readControlFrame(int fd, int timeoutMs, platform::Error* error) {
    // For a negative timeout this lies in the past, but readExactly is then told to ignore it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t header[4];
    if (!readExactly(fd, header, 4, deadline, timeoutMs >= 0, error)) return std::nullopt;
    // The casts matter: a plain uint8_t is promoted to int, where a byte of 128 or more shifted by
    // 24 does not fit.
    const std::uint32_t n = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                            (std::uint32_t(header[2]) << 8) | header[3];
    // The length comes from the peer, so it is bounded before the buffer is allocated.
    if (n == 0 || n > kMaxControlFrame) {
        platform::setError(error, simError(6, "control: frame length out of range"));
        return std::nullopt;
    }
    platform::Data bytes(n);
    if (!readExactly(fd, bytes.data(), n, deadline, timeoutMs >= 0, error)) return std::nullopt;
    return platform::archive::unarchive(bytes, error, kMaxControlFrame);
}

}  // namespace simprinter
