// Private helpers of socket services and connections: the socket's place, peer checks, sending.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::ipc::socket_support {

// $XDG_RUNTIME_DIR/orvane, made 0700 when missing. Nullopt (error set) when the
// variable is unset or relative, or the folder is not ours, not a folder, or open to others.
std::optional<std::string> runtimeFolder(bool create, Error* error);

// The socket of service name inside the runtime folder. Names must be plain file names.
std::optional<std::string> socketPath(const std::string& name, bool create, Error* error);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<PeerCredentials> peerCredentials(int fd);

// Room for a few large frames in the socket's queues (as far as the system allows), so a
// 1 MiB frame goes out in one send instead of rounds of fill, wake the reader and drain.
void enlargeBuffers(int fd);

// Sends every byte of the pieces, in order, without raising SIGPIPE. False on failure (errno set).
// A descriptor >= 0 goes along with the first bytes (SCM_RIGHTS).
bool sendAll(int fd, std::vector<iovec> pieces, int passed = -1);

Error socketError(long long code, std::string description);

}  // namespace platform::ipc::socket_support
