/*
 * Opens a TCP connection by host name or address with one deadline for the name look-up and all
 * connection attempts together. A name is resolved on a detached thread, because getaddrinfo
 * cannot be interrupted; a numeric address is resolved in place. The caller then tries the
 * addresses in order with non-blocking connects. Both phases wait in slices of 100 ms and ask
 * about cancellation and the deadline between them.
 */
#include "core/plugins/common/DMSocketConnect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Held by shared_ptr on both sides, so a caller that gives up can return while the thread still
// writes its result. The lock guards the other fields.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
};

void runLookup(const std::shared_ptr<Lookup>& lookup, std::string host, std::string port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    // Taken only after getaddrinfo has returned; held during it, the lock would keep the caller
    // from checking its deadline.
    std::lock_guard guard(lookup->lock);
    if (rc == 0) {
        for (addrinfo* a = list; a; a = a->ai_next) {
            if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
            sockaddr_storage s{};
            std::memcpy(&s, a->ai_addr, a->ai_addrlen);
            lookup->addresses.push_back(s);
            lookup->lengths.push_back(a->ai_addrlen);
        }
        ::freeaddrinfo(list);
    }
    lookup->finished = true;
    lookup->done.notify_all();
}

bool waitOrGiveUp(const Clock::time_point deadline, const std::function<bool()>& canceled, int* error) {
    // Cancellation is asked first, so it is reported even when the deadline has passed too. An
    // empty function means the call cannot be canceled.
    if (canceled && canceled()) return *error = ECANCELED, true;
    if (Clock::now() >= deadline) return *error = ETIMEDOUT, true;
    return false;
}

}  // namespace

// Returns a connected descriptor that the caller must close, or -1 with the reason in errno.
int DMConnectTCP(const std::string& host, int port, double timeout, const std::function<bool()>& canceled) {
    if (host.empty() || port <= 0 || port > 65535 || !(timeout > 0)) {
        errno = EINVAL;
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    const auto slice = std::chrono::milliseconds(100);
    int error = 0;

    auto lookup = std::make_shared<Lookup>();
    {
        // A numeric address needs no thread.
        Lookup probe;
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* list = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) == 0) {
            ::freeaddrinfo(list);
            runLookup(lookup, host, std::to_string(port), AI_NUMERICHOST | AI_NUMERICSERV);
        } else {
            // The look-up thread keeps its state alive; a late answer is dropped.
            std::thread(runLookup, lookup, host, std::to_string(port), AI_NUMERICSERV | AI_ADDRCONFIG).detach();
        }
    }
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
    {
        std::unique_lock guard(lookup->lock);
        while (!lookup->finished) {
            // The callback runs without the lock, so it cannot hold up the look-up thread. Should
            // the result arrive in this gap, its notification is missed, but the wait below ends
            // after one slice at the latest.
            guard.unlock();
            if (waitOrGiveUp(deadline, canceled, &error)) return errno = error, -1;
            guard.lock();
            lookup->done.wait_for(guard, slice);
        }
        addresses = lookup->addresses;
        lengths = lookup->lengths;
    }
    // A failed look-up and one without usable addresses end here alike.
    if (addresses.empty()) return errno = EHOSTUNREACH, -1;

    error = ECONNREFUSED;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const int fd = ::socket(addresses[i].ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            // The error of a later address replaces that of an earlier one, so the caller sees the
            // last failure.
            error = errno;
            continue;
        }
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addresses[i]), lengths[i]);
        if (rc != 0 && errno != EINPROGRESS) {
            error = errno;
            ::close(fd);
            continue;
        }
        while (rc != 0) {
            int stop = 0;
            if (waitOrGiveUp(deadline, canceled, &stop)) {
                ::close(fd);
                // Ends the whole call, not just this address. errno is set after close, which may
                // change it.
                return errno = stop, -1;
            }
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(slice.count()));
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError != 0) {
                error = soError;
                break;
            }
            rc = 0;
        }
        if (rc != 0) {
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    errno = error;
    return -1;
}
