/*
 * Builds a platform name such as "linux-x86_64" from uname(), or plain "linux" on failure.
 */
#include "outside/driver-core/ComOrvaneVUZSystemInfo.h"

#include <sys/utsname.h>

std::string ComOrvaneVUZSystemInfo::platform() {
    struct utsname u {};
    if (uname(&u) != 0) return "linux";
    return std::string("linux-") + u.machine;
}
