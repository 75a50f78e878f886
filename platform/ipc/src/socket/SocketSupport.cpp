// The runtime folder of socket services, peer credentials and whole-frame sends.
#include "SocketSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/Paths.h"
#include "platform/ipc/SocketFrame.h"

namespace platform::ipc::socket_support {

// Finds a service's socket in a folder private to the user, tells who is at the other end of a
// connection, and sends gathered buffers whole. For a path the name is checked first, then the
// folder is made if asked and verified, and only then are the two joined. Failed path lookups
// return nothing and set the error, while a failed send leaves its reason in errno.
Error socketError(long long code, std::string description) {
    return Error::withDescription(std::string(kSocketErrorDomain), code, std::move(description));
}

std::optional<std::string> runtimeFolder(bool create, Error* error) {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    // No fallback to /tmp: a folder other users can reach would let them plant the socket.
    if (!base || base[0] != '/') {
        setError(error, socketError(kSocketNoRuntimeDirError, "XDG_RUNTIME_DIR is not set to an absolute path"));
        return std::nullopt;
    }
    std::string folder = std::string(base) + "/orvane";
    // A folder that exists already is no error; the checks below judge it like a new one.
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, Error::posix(errno, "cannot create " + folder));
        return std::nullopt;
    }
    struct stat st {};
    // lstat, not stat: a symbolic link is seen as itself and fails the folder test.
    if (::lstat(folder.c_str(), &st) != 0) {
        setError(error, Error::posix(errno, "cannot read " + folder));
        return std::nullopt;
    }
    // 0077 covers the permission bits of group and others: 0700 passes, while 0750 leaves 0050 and
    // is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        setError(error, socketError(kSocketNoRuntimeDirError,
                                    folder + " must be a folder of this user that nobody else can enter"));
        return std::nullopt;
    }
    return folder;
}

std::optional<std::string> socketPath(const std::string& name, bool create, Error* error) {
    // Checked before joining, as a name with a slash could lead out of the folder.
    if (!paths::isPlainName(name)) {
        setError(error, socketError(kSocketNoServiceError, "service name \"" + name + "\" is not a plain name"));
        return std::nullopt;
    }
    auto folder = runtimeFolder(create, error);
    if (!folder) return std::nullopt;
    return *folder + "/" + name + ".sock";
}

std::optional<PeerCredentials> peerCredentials(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The kernel recorded these when the connection was made, so they need not describe a process
    // that was handed the socket later.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid};
}

void enlargeBuffers(int fd) {
    // Capped by net.core.[rw]mem_max; a smaller buffer only costs speed.
    const int size = 4 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// The pieces are taken by value because partly sent ones are trimmed below; the memory they point
// to stays the caller's.
bool sendAll(int fd, std::vector<iovec> pieces, int passed) {
    std::size_t first = 0;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    while (first < pieces.size()) {
        msghdr msg{};
        msg.msg_iov = pieces.data() + first;
        // sendmsg() refuses more than IOV_MAX pieces, so a longer list goes out in rounds.
        msg.msg_iovlen = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
        if (passed >= 0) {
            // Built anew in each round until some bytes have left, so an interrupted send still
            // carries the descriptor.
            std::memset(control, 0, sizeof control);
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
        }
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The descriptor went with the first bytes that left.
        if (n > 0) passed = -1;
        // Skip what went out, including a partly sent piece.
        while (first < pieces.size() && static_cast<std::size_t>(n) >= pieces[first].iov_len) {
            n -= static_cast<ssize_t>(pieces[first].iov_len);
            ++first;
        }
        // With pieces of 4 and 100 bytes and 50 sent, the first is skipped and the second moves on
        // by 46, leaving 54.
        if (first < pieces.size() && n > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + n;
            pieces[first].iov_len -= static_cast<std::size_t>(n);
        }
    }
    return true;
}

}  // namespace platform::ipc::socket_support
