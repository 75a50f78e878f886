// ADMEnvironment: questions about the processes of the system.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <sys/types.h>

#include <string>

class ADMEnvironment {
public:
    // True when a live process with identifier pid exists and, when name is given (not
    // null), its command name equals name exactly. Zombies count as gone; a process of
    // another user that we may not signal counts as running.
    static bool isRunningProcess(const std::string* name, pid_t pid);
};

DM_EXPORT_END
