// Starting the destination applications of a new event.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/foundation/Error.h"

// A registered destination application (a "QzDestinationApplication" row).
struct QzDestination {
    std::string path;               // absolute, or relative to the library's folder
    std::optional<uid_t> ownerUID;  // who registered it; none for rows without an owner
};

// Contract:
// - QzResolveDestinationPath: an absolute path is taken as is; a relative one is joined to
//   libraryFolder and normalised, and must stay inside it (else empty).
// - QzMayLaunchDestination: the program is started for user uid only when uid registered
//   it, or when it is owned by root and writable by no one but root (file and folder), so
//   that no other user can make another user's add run a program of theirs. It must be a
//   regular executable file.
// - QzLaunchDestination: starts the program without a shell with exactly the arguments
//   "-eventID" and eventID, detached from the caller, and reaps it when it ends. A program
//   the user already runs (exact executable match) is not started again. Answers whether
//   it was started.
std::string QzResolveDestinationPath(const std::string& path, const std::string& libraryFolder);
bool QzMayLaunchDestination(const std::string& resolvedPath, std::optional<uid_t> ownerUID, uid_t uid,
                            platform::Error* why = nullptr);
bool QzLaunchDestination(const std::string& resolvedPath, const std::string& eventID, platform::Error* error = nullptr);
