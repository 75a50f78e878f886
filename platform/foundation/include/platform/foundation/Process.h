// platform::process: starting programs without a shell and finding running ones through /proc.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::process {

struct SpawnOptions {
    std::optional<std::vector<std::string>> environment;  // "K=V" entries; nullopt inherits ours
    int stdinFd = -1;                                      // -1 keeps ours
    int stdoutFd = -1;
    int stderrFd = -1;
    bool newProcessGroup = false;                          // setpgid(0, 0) in the child
};

// Starts program (an absolute path, or a name searched in PATH) with argv
// (argv[0] included; empty argv uses program). No shell is involved, so no
// argument is ever interpreted. Returns the child's pid.
[[nodiscard]] std::optional<pid_t> spawn(const std::string& program, const std::vector<std::string>& argv,
                                         const SpawnOptions& options = {}, Error* error = nullptr);

// Waits for pid to end. Returns the exit status (0-255), or 128 + signal
// number when it was killed; nullopt when waiting failed.
std::optional<int> wait(pid_t pid, Error* error = nullptr);

// True when a process with this pid exists (EPERM from kill counts as running).
bool isRunning(pid_t pid);

// The process's name from /proc/<pid>/comm (at most 15 characters), or "".
std::string name(pid_t pid);

// The process's executable from /proc/<pid>/exe, or "" when unreadable.
std::string executablePath(pid_t pid);

// Pids of running processes whose name (comm) or executable file name equals name.
std::vector<pid_t> findByName(const std::string& name);

// True when a process of user uid runs the program at path: its executable is that file,
// or, for a "#!" script, its interpreter was started on that path. Exact paths (after
// resolving symlinks), never substrings of command lines. One scan of /proc.
bool isProgramRunning(const std::string& path, uid_t uid);

}  // namespace platform::process
