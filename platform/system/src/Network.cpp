// Host addresses from getifaddrs, reachability as "resolves in time and the kernel has a route".
#include "platform/system/Network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::system {
namespace {

// Asks the kernel for the route to addr (AF_INET or AF_INET6 bytes).
bool hasRoute(int family, const void* addr, std::size_t addrLen) {
    // Every failure on the way, including a kernel that does not answer in time, is reported as no
    // route.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        rtmsg message;
        // Room for the one destination attribute: a 4-byte header plus at most 16 address bytes.
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = static_cast<unsigned char>(family);
    // The length is in bits and covers the full address: 4 bytes give 32, 16 bytes give 128.
    request.message.rtm_dst_len = static_cast<unsigned char>(addrLen * 8);
    // The attribute starts at the aligned end of the fixed part, 16 bytes of netlink header plus
    // 12 of rtmsg, so at offset 28.
    auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    rta->rta_type = RTA_DST;
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(addrLen));
    std::memcpy(RTA_DATA(rta), addr, addrLen);
    // The total now includes the attribute: 28 + 8 = 36 bytes for IPv4, 28 + 20 = 48 for IPv6. It
    // is updated last because the attribute's position was computed from the earlier length.
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(rta->rta_len);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool routed = false;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) > 0) {
        std::vector<char> buffer(8192);
        // Bounds the wait for the reply to two seconds; on expiry recv fails and routed stays
        // false.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            int remaining = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining);
                 h = NLMSG_NEXT(h, remaining)) {
                if (h->nlmsg_type == RTM_NEWROUTE) {
                    const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
                    // The first route message decides. Local routes count, so the host's own
                    // addresses are reachable, while blackhole, unreachable and prohibit routes
                    // are not.
                    routed = r->rtm_type == RTN_UNICAST || r->rtm_type == RTN_LOCAL;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) break;
            }
        }
    }
    ::close(fd);
    return routed;
}

}  // namespace

std::optional<std::string> Network::primaryIPv4Address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        // An interface may be listed without an address, so the null test must come before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        // The whole of 127/8 is loopback, not only 127.0.0.1.
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

// The bound covers name resolution only; the route queries afterwards each have their own time
// limit. No packet is sent to the host itself.
bool Network::isReachable(const std::string& host, std::chrono::milliseconds resolveBound) {
    if (host.empty()) return false;
    // getaddrinfo has no time-out of its own: it runs on a thread of its own, which frees
    // the answer itself when we stopped waiting.
    struct Lookup {
        std::mutex lock;  // guards everything below
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        int status = 0;
        addrinfo* result = nullptr;
    };
    // Caller and thread share ownership, so the state lasts until the later of the two is done.
    // host is captured by value because the detached thread can outlive the caller's string.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Naming one socket type avoids getting the same address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
        std::lock_guard guard(lookup->lock);
        // finished and abandoned are both set under the lock, so exactly one side ends up freeing
        // the address list.
        if (lookup->abandoned) {
            if (result) ::freeaddrinfo(result);
            return;
        }
        lookup->status = status;
        lookup->result = result;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    addrinfo* result = nullptr;
    {
        std::unique_lock guard(lookup->lock);
        // The predicate covers an answer that arrived before the wait began as well as spurious
        // wake-ups.
        if (!lookup->done.wait_for(guard, resolveBound, [&] { return lookup->finished; })) {
            lookup->abandoned = true;
            return false;
        }
        if (lookup->status != 0) return false;
        result = lookup->result;
    }
    if (!result) return false;
    bool routed = false;
    // One routable address is enough, so the loop stops at the first.
    for (addrinfo* a = result; a && !routed; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            routed = hasRoute(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
        } else if (a->ai_family == AF_INET6) {
            routed = hasRoute(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
        }
    }
    ::freeaddrinfo(result);
    return routed;
}

}  // namespace platform::system
