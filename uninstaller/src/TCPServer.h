// The loopback listener: a TCP socket on 127.0.0.1 whose accepted peers are checked by uid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"

class QSocketNotifier;

// listeningSocketOnLocalPort:error: an IPv4 stream socket bound to 127.0.0.1 and *port (0: the
// system chooses), listening with a backlog of 5; the bound port is stored back in *port.
// -1 and a POSIX error (the failing call's errno) on failure, the socket closed.
int listeningSocketOnLocalPort(std::uint16_t* port, platform::Error* error = nullptr);

// The uid owning the other end of a loopback TCP connection: from the kernel's socket
// diagnostics (sock_diag, inet_diag's idiag_uid), else from /proc/net/tcp. nullopt when the
// peer has closed its socket already: the kernel then reports uid 0 for anyone's.
std::optional<uid_t> loopbackPeerUid(int connectedSocket);
std::optional<uid_t> loopbackPeerUidFromSockDiag(int connectedSocket);
std::optional<uid_t> loopbackPeerUidFromProcNetTcp(int connectedSocket);

// Contract:
// - Owns the listening socket (closed with the handle) and accepts under a QSocketNotifier on
//   the thread that made it (the main thread), so the block runs there.
// - With an expected uid, a peer of any other uid (or one whose uid cannot be told) is closed
//   unused and listening goes on; the block sees only accepted peers, and owns their sockets.
// - A failed accept is ignored.
class ListeningHandle {
public:
    using NewConnectionBlock = std::function<void(int connectedSocket)>;
    ListeningHandle(int socket, NewConnectionBlock block, std::optional<uid_t> expectedPeerUid);
    ~ListeningHandle();
    ListeningHandle(const ListeningHandle&) = delete;
    ListeningHandle& operator=(const ListeningHandle&) = delete;

    int socket() const { return socket_; }
    // Accepts every connection already waiting, as readability would; for a caller that must
    // know now (the peer has ended).
    void acceptPending();

private:
    enum class Accepted { None, Refused, Handed };
    Accepted acceptNext();

    int socket_;
    NewConnectionBlock block_;
    std::optional<uid_t> expectedPeerUid_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// listeningHandleOnLocalPort:newConnectionBlock:error:
[[nodiscard]] std::unique_ptr<ListeningHandle> listeningHandleOnLocalPort(std::uint16_t* port,
                                                                          ListeningHandle::NewConnectionBlock block,
                                                                          std::optional<uid_t> expectedPeerUid,
                                                                          platform::Error* error = nullptr);
