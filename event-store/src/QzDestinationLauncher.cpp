/*
 * Turns a destination's registered path into an absolute one, decides whether a given user may
 * start it, and starts it with an event ID on its command line. Each step takes the resolved path
 * as a plain string, and the launch step does not repeat the permission check, so callers must
 * resolve, then check, then launch. An empty resolved path means rejection and also fails the
 * check.
 */
#include "event-store/QzDestinationLauncher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStoreErrors.h"
#include "platform/foundation/Process.h"

namespace {

bool writableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::string QzResolveDestinationPath(const std::string& path, const std::string& libraryFolder) {
    namespace fs = std::filesystem;
    if (path.empty()) return {};
    if (path.front() == '/') return fs::path(path).lexically_normal().string();
    const fs::path base = fs::path(libraryFolder).lexically_normal();
    const fs::path joined = (base / path).lexically_normal();
    // lexically_relative gives ".." first for anything outside the folder.
    const fs::path inside = joined.lexically_relative(base);
    // With base /a/lib, "../x" joins to /a/x, whose relative form starts with ".." and is refused,
    // while "bin/../run" becomes /a/lib/run and passes.
    if (inside.empty() || inside == "." || *inside.begin() == "..") return {};  // the folder itself is no program
    return joined.string();
}

bool QzMayLaunchDestination(const std::string& resolvedPath, std::optional<uid_t> ownerUID, uid_t uid,
                            platform::Error* why) {
    struct stat st {};
    if (resolvedPath.empty() || ::stat(resolvedPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(resolvedPath.c_str(), X_OK) != 0) {
        platform::setError(why, QzStoreError(QzStoreErrorFileMissing, resolvedPath + " is no program"));
        return false;
    }
    // An absent owner never matches, so such a destination must pass the root-owned test below.
    if (ownerUID && *ownerUID == uid) return true;
    struct stat folder {};
    const std::string parent = std::filesystem::path(resolvedPath).parent_path().string();
    // The folder counts too, because write access to it is enough to replace the file.
    if (st.st_uid == 0 && !writableByOthers(st) && ::stat(parent.c_str(), &folder) == 0 && folder.st_uid == 0 &&
        !writableByOthers(folder))
        return true;
    platform::setError(why, QzStoreError(QzStoreErrorPermission,
                                         resolvedPath + " was registered by another user and is not a system program"));
    return false;
}

bool QzLaunchDestination(const std::string& resolvedPath, const std::string& eventID, platform::Error* error) {
    // An already running copy returns false with error untouched, so false alone does not mean the
    // launch failed.
    if (platform::process::isProgramRunning(resolvedPath, ::getuid())) return false;
    platform::process::SpawnOptions options;
    options.newProcessGroup = true;  // not in the caller's job: a terminal's ^C does not reach it
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    options.stdinFd = null;
    auto pid = platform::process::spawn(resolvedPath, {resolvedPath, std::string(kEventIDForLaunch), eventID}, options, error);
    if (null >= 0) ::close(null);
    if (!pid) return false;
    // Reaped by a thread of its own so the program never lingers as a zombie.
    std::thread([p = *pid] { platform::process::wait(p); }).detach();
    return true;
}
