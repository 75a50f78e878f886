/*
 * Asks a device over SDP for a profile's RFCOMM channel and device ID, and opens RFCOMM streams to
 * a given channel. Both jobs start a non-blocking connect, let finishConnect wait for it against a
 * steady-clock deadline, and then switch the socket back to blocking. The process-wide backend is
 * created on first use and can be replaced by tests, both under one mutex.
 */
#include "core/plugins/bluetooth/BluetoothBackend.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace {

std::mutex gMutex;
std::shared_ptr<BluetoothBackend> gBackend;

constexpr std::size_t kDeviceIDMaxLength = 8 * 1024;
constexpr std::uint16_t kIEEE1284Attribute = 0x0300;

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point deadlineAfter(double seconds) {
    // The negated comparison also catches NaN, which, like zero and negative values, becomes 1 ms.
    // The upper limit of an hour keeps the conversion to clock ticks from overflowing.
    if (!(seconds > 0)) seconds = 0.001;
    if (seconds > 3600) seconds = 3600;
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

int msLeft(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // Whole milliseconds are cut off, not rounded, so less than 1 ms left already counts as
    // expired.
    return left > 0 ? static_cast<int>(left) : 0;
}

// The device ID from a device is outside input: printable ASCII only, capped.
std::string cleanDeviceID(const char* text, std::size_t length) {
    std::string out;
    // The cap applies to the characters kept, so dropped bytes do not use it up.
    for (std::size_t i = 0; i < length && out.size() < kDeviceIDMaxLength; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) out.push_back(static_cast<char>(c));
    }
    return out;
}

// Waits for a non-blocking connect on fd; 0 when connected, else -1 with errno.
int finishConnect(int fd, SteadyClock::time_point deadline, const std::function<bool()>& canceled) {
    for (;;) {
        // Cancellation is asked before the deadline is checked, so ECANCELED wins when both apply.
        // An empty function means the wait cannot be canceled.
        if (canceled && canceled()) {
            errno = ECANCELED;
            return -1;
        }
        const int left = msLeft(deadline);
        if (left == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        // Short slices keep canceled being asked during a long wait: with 250 ms left the polls
        // last about 100, 100 and 50 ms.
        const int r = ::poll(&p, 1, std::min(left, 100));
        if (r < 0 && errno != EINTR) return -1;
        if (r <= 0) continue;
        // A socket also becomes writable when its connect has failed, so SO_ERROR has to tell the
        // two apart.
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return -1;
        if (error != 0) {
            errno = error;
            return -1;
        }
        return 0;
    }
}

}  // namespace

bool BluetoothIsAddress(std::string_view text) {
    // Six pairs and five colons make 17 characters, with the colons at indexes 2, 5, 8, 11 and 14,
    // where i % 3 is 2.
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != ':') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<BluetoothBackend> BluetoothBackend::shared() {
    std::lock_guard lock(gMutex);
    if (!gBackend) gBackend = std::make_shared<BlueZBackend>();
    // The caller gets its own reference, so a backend in use outlives a replacement by
    // setSharedForTesting.
    return gBackend;
}

void BluetoothBackend::setSharedForTesting(std::shared_ptr<BluetoothBackend> backend) {
    std::lock_guard lock(gMutex);
    gBackend = std::move(backend);
}

std::optional<BluetoothServiceRecord> BlueZBackend::serviceRecord(const std::string& address, std::uint16_t profile,
                                                                  double timeout) {
    bdaddr_t target{};
    if (!BluetoothIsAddress(address) || ::str2ba(address.c_str(), &target) != 0) return std::nullopt;
    // Set once before connecting, so the connect uses up part of the request's time: of 5 s, a
    // connect of 2 s leaves socket time-outs of about 3 s.
    const auto deadline = deadlineAfter(timeout);
    bdaddr_t any{};  // BDADDR_ANY, without the macro's cast of a temporary
    sdp_session_t* session = ::sdp_connect(&any, &target, SDP_NON_BLOCKING);
    if (!session) return std::nullopt;
    const int fd = ::sdp_get_socket(session);
    if (finishConnect(fd, deadline, {}) != 0) {
        ::sdp_close(session);
        return std::nullopt;
    }
    // The request itself blocks; the socket's receive time-out bounds it.
    const int flags = ::fcntl(fd, F_GETFL);
    // The time-outs below have no effect on a non-blocking socket, which would return at once
    // instead of waiting.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // At least 1 ms, because a zero timeval means no time-out at all and the request could block
    // forever.
    const int left = std::max(msLeft(deadline), 1);
    timeval tv{left / 1000, (left % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    uuid_t uuid;
    ::sdp_uuid16_create(&uuid, profile);
    // The list nodes point at the local uuid and range, which must therefore outlive the request.
    // That is also why the lists are freed without a function for their contents.
    sdp_list_t* search = ::sdp_list_append(nullptr, &uuid);
    // The upper 16 bits are the first attribute ID and the lower 16 the last, so this asks for
    // 0x0000 to 0xffff, every attribute.
    std::uint32_t range = 0x0000ffff;
    sdp_list_t* attributes = ::sdp_list_append(nullptr, &range);
    sdp_list_t* records = nullptr;
    const int r = ::sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records);
    ::sdp_list_free(search, nullptr);
    ::sdp_list_free(attributes, nullptr);
    std::optional<BluetoothServiceRecord> out;
    if (r == 0 && records) {
        // Only the first record found is used; the whole list is freed at the end.
        auto* record = static_cast<sdp_record_t*>(records->data);
        BluetoothServiceRecord found;
        sdp_list_t* protos = nullptr;
        if (::sdp_get_access_protos(record, &protos) == 0) {
            const int channel = ::sdp_get_proto_port(protos, RFCOMM_UUID);
            // RFCOMM channels run from 1 to 30. Anything else, including the 0 returned when the
            // protocol is not listed, leaves the channel unset.
            if (channel > 0 && channel <= 30) found.rfcommChannel = channel;
            // This is a list of lists. Only the nodes are freed, as the protocol data still
            // belongs to the record.
            for (sdp_list_t* p = protos; p; p = p->next)
                ::sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
            ::sdp_list_free(protos, nullptr);
        }
        if (sdp_data_t* id = ::sdp_data_get(record, kIEEE1284Attribute)) {
            if ((id->dtd == SDP_TEXT_STR8 || id->dtd == SDP_TEXT_STR16 || id->dtd == SDP_TEXT_STR32) && id->val.str) {
                // A negative size is raised to 0 first, since converting it to size_t would give a
                // huge bound for strnlen.
                const std::size_t length = static_cast<std::size_t>(std::max(id->unitSize, 0));
                auto text = cleanDeviceID(id->val.str, ::strnlen(id->val.str, length));
                if (!text.empty()) found.deviceID = std::move(text);
            }
        }
        // A record with neither channel nor device ID still gives a value; nullopt is kept for no
        // record or no answer.
        out = std::move(found);
    }
    ::sdp_list_free(records, reinterpret_cast<sdp_free_func_t>(::sdp_record_free));
    ::sdp_close(session);
    return out;
}

int BlueZBackend::connect(const std::string& address, int channel, double timeout,
                          const std::function<bool()>& canceled) {
    sockaddr_rc remote{};
    remote.rc_family = AF_BLUETOOTH;
    if (!BluetoothIsAddress(address) || ::str2ba(address.c_str(), &remote.rc_bdaddr) != 0 || channel < 1 ||
        channel > 30) {
        errno = EINVAL;
        return -1;
    }
    remote.rc_channel = static_cast<std::uint8_t>(channel);
    const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, BTPROTO_RFCOMM);
    if (fd < 0) return -1;
    const auto deadline = deadlineAfter(timeout);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    if (r != 0 && (errno == EINPROGRESS || errno == EAGAIN)) r = finishConnect(fd, deadline, canceled);
    if (r != 0) {
        // close may change errno, and the caller needs the reason the connect failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
