// Loopback listener and the peer-uid look-up through socket diagnostics or /proc/net/tcp.
#include "TCPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int listeningSocketOnLocalPort(std::uint16_t* port, platform::Error* error) {
    // The listener does not block, so accepting with nobody waiting returns at once instead of
    // stalling the event loop.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        platform::setError(error, platform::Error::posix(errno, "socket"));
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A null port is treated like 0: the system chooses, and the choice is not reported back.
    address.sin_port = htons(port ? *port : 0);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Names the call that failed and doubles as the failure flag. The chain stops at the first
    // failure, so errno still belongs to that call.
    const char* call = nullptr;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) call = "bind";
    else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) call = "getsockname";
    else if (::listen(fd, 5) != 0) call = "listen";
    if (call) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(fd);
        platform::setError(error, platform::Error::posix(err, call));
        return -1;
    }
    if (port) *port = ntohs(address.sin_port);
    return fd;
}

namespace {

// Fills in both ends of a connection and fails unless both are IPv4, because the look-ups below
// compare 32-bit addresses.
bool endpoints(int fd, sockaddr_in& local, sockaddr_in& peer) {
    socklen_t a = sizeof local, b = sizeof peer;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) == 0 &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) == 0 && local.sin_family == AF_INET &&
           peer.sin_family == AF_INET;
}

}  // namespace

// Asks the kernel over netlink for the one socket whose endpoints mirror ours, and reads the owner
// from the reply. Each failure on the way gives nullopt, which lets loopbackPeerUid try the table
// instead.
std::optional<uid_t> loopbackPeerUidFromSockDiag(int connectedSocket) {
    sockaddr_in local{}, peer{};
    if (!endpoints(connectedSocket, local, peer)) return std::nullopt;
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return std::nullopt;
    // The peer's own socket: its source is the peer's address, its destination ours.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag this is an exact look-up of a single socket, not a listing.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All states are admitted, so a peer that is already closing is found too; the inode test
    // below sorts out those without an owner.
    message.request.idiag_states = ~0u;
    // Ports and addresses are copied without conversion: both sockaddr_in and the request keep
    // them in network order.
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    // No cookie is known for the peer's socket, so the addresses and ports alone identify it.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The port id stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> uid;
    if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        ssize_t(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t n = ::recv(nl, buffer, sizeof buffer, 0);
        if (n > 0) {
            auto* h = reinterpret_cast<nlmsghdr*>(buffer);
            int left = int(n);
            for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                // An error reply has another type and ends the loop with no uid; a message too
                // short for the structure is not read.
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
                const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                // The uid is taken only if all four endpoint fields are those asked for.
                if (m->id.idiag_sport == peer.sin_port && m->id.idiag_dport == local.sin_port &&
                    m->id.idiag_src[0] == peer.sin_addr.s_addr && m->id.idiag_dst[0] == local.sin_addr.s_addr) {
                    // A socket its owner has closed (inode 0, or a time-wait entry) reports uid 0
                    // whoever owned it: no owner is known then.
                    if (m->idiag_inode != 0) uid = m->idiag_uid;
                    break;
                }
            }
        }
    }
    ::close(nl);
    return uid;
}

// Scans the kernel's text table for the row whose local end is the peer and whose remote end is
// ours.
std::optional<uid_t> loopbackPeerUidFromProcNetTcp(int connectedSocket) {
    sockaddr_in local{}, peer{};
    if (!endpoints(connectedSocket, local, peer)) return std::nullopt;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...; addresses as the
        // kernel's 32-bit word in hex, ports in host order.
        std::istringstream fields(line);
        std::string sl, source, destination, st, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        // A row with missing or unreadable fields is skipped, not taken as the end of the table.
        if (!(fields >> sl >> source >> destination >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto parse = [](const std::string& text, std::uint32_t& address, unsigned& port) {
            const auto colon = text.find(':');
            if (colon != 8 || text.size() != 13) return false;
            address = std::uint32_t(std::stoul(text.substr(0, 8), nullptr, 16));
            port = unsigned(std::stoul(text.substr(9), nullptr, 16));
            return true;
        };
        std::uint32_t srcAddress = 0, dstAddress = 0;
        unsigned srcPort = 0, dstPort = 0;
        // std::stoul throws on text that is not a number; such a row is skipped.
        try {
            if (!parse(source, srcAddress, srcPort) || !parse(destination, dstAddress, dstPort)) continue;
        } catch (const std::exception&) {
            continue;
        }
        // The address word compares directly with s_addr, but the ports need ntohs because the
        // table prints them in host order.
        if (srcAddress == peer.sin_addr.s_addr && srcPort == ntohs(peer.sin_port) &&
            dstAddress == local.sin_addr.s_addr && dstPort == ntohs(local.sin_port))
            return inode != 0 ? std::optional<uid_t>(uid_t(uid)) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerUid(int connectedSocket) {
    // Only a missing answer leads to the table; a uid from the diagnostics is final.
    if (auto uid = loopbackPeerUidFromSockDiag(connectedSocket)) return uid;
    return loopbackPeerUidFromProcNetTcp(connectedSocket);
}

// Takes over the socket and watches it from construction on; connections are accepted once the
// thread's event loop runs.
ListeningHandle::ListeningHandle(int socket, NewConnectionBlock block, std::optional<uid_t> expectedPeerUid)
    : socket_(socket), block_(std::move(block)), expectedPeerUid_(expectedPeerUid),
      notifier_(std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { (void)acceptNext(); });
}

ListeningHandle::~ListeningHandle() {
    // The notifier goes first, so it never watches a descriptor that is closed or already reused.
    notifier_.reset();
    if (socket_ >= 0) ::close(socket_);
}

ListeningHandle::Accepted ListeningHandle::acceptNext() {
    // The accepted socket blocks, since on Linux it does not inherit the listener's non-blocking
    // mode and only SOCK_CLOEXEC is asked for.
    const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return Accepted::None;
    // Without an expected uid every peer is handed over unchecked.
    if (expectedPeerUid_) {
        const auto uid = loopbackPeerUid(fd);
        if (!uid || *uid != *expectedPeerUid_) {
            ::close(fd);
            return Accepted::Refused;
        }
    }
    // The block may release this handle; nothing of it is touched after the call.
    auto block = block_;
    // The call goes through the local copy, because releasing the handle would destroy block_
    // while it was still running.
    block(fd);
    return Accepted::Handed;
}

// Passes over refused peers until one is handed to the block or none is waiting. It must stop
// after a hand-over, since the block may have destroyed this handle.
void ListeningHandle::acceptPending() {
    // The socket does not block: accept4 fails with EAGAIN once nothing waits.
    while (acceptNext() == Accepted::Refused) {
    }
}

std::unique_ptr<ListeningHandle> listeningHandleOnLocalPort(std::uint16_t* port, ListeningHandle::NewConnectionBlock block,
                                                            std::optional<uid_t> expectedPeerUid, platform::Error* error) {
    const int fd = listeningSocketOnLocalPort(port, error);
    // On failure the error is already set and the block is dropped uncalled.
    if (fd < 0) return nullptr;
    return std::make_unique<ListeningHandle>(fd, std::move(block), expectedPeerUid);
}
