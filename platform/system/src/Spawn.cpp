// Detached starts: posix_spawn in a new process group, reaped by a thread of its own.
#include "Spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/foundation/Process.h"

namespace platform::system {

bool spawnDetached(const std::vector<std::string>& argv, Error* error) {
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    process::SpawnOptions options;
    options.stdinFd = devnull;
    options.newProcessGroup = true;
    auto pid = process::spawn(argv.at(0), argv, options, error);
    if (devnull >= 0) ::close(devnull);
    if (!pid) return false;
    std::thread([p = *pid] { ::waitpid(p, nullptr, 0); }).detach();
    return true;
}

}  // namespace platform::system
