// Private: starting a program that outlives the call, without a shell and without a zombie.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::system {

// argv[0] is the program. Its own process group, stdin from /dev/null; a thread reaps it.
bool spawnDetached(const std::vector<std::string>& argv, Error* error);

}  // namespace platform::system
