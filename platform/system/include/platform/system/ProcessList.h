// platform::process (system part): running programs from one pass over /proc, the user's name, free space.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::process {

struct ProcessInfo {
    pid_t pid = 0;
    uid_t uid = 0;                  // real uid
    std::string executable;         // /proc/<pid>/exe; "" when not readable (another user's process)
    std::vector<std::string> argv;  // /proc/<pid>/cmdline; empty for kernel threads
};

// Every process visible now, read in one pass; processes that end meanwhile are left out.
std::vector<ProcessInfo> list();

// True when a process of uid runs exactly the executable at path (an absolute path; the
// file's path as the kernel reports it, compared byte for byte, never as a substring).
bool isProgramRunning(const std::string& path, uid_t uid);

// The login name of the effective uid ("" when the password database has none).
std::string userName();

// Bytes an unprivileged user may still write on the file system holding path.
std::optional<std::uint64_t> availableSpace(const std::string& path);

}  // namespace platform::process
