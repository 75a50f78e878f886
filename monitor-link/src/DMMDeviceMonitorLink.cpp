// Loading the monitor-link library by name and binding its manager class.
#include "monitor-link/DMMDeviceMonitorLink.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"

std::shared_ptr<DMMDeviceMonitorManager> DMMDeviceMonitorManagerFromLibrary() {
    // Registered already when the program links the library or loaded it before.
    if (!platform::ClassRegistry::shared().classNamed(kDMMDeviceMonitorManagerClassName)) {
        static std::mutex lock;  // one load at a time; a library not found is looked for again next time
        std::lock_guard<std::mutex> guard(lock);
        const std::string path = platform::paths::libexec() + "/" + std::string(kDMMDeviceMonitoringLibraryName);
        ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // stays loaded for the process
    }
    platform::ClassRef cls = platform::ClassRegistry::shared().classNamed(kDMMDeviceMonitorManagerClassName);
    if (!cls) return nullptr;
    // The class's factory answers the manager; Object is its first base.
    return std::static_pointer_cast<DMMDeviceMonitorManager>(cls->make());
}
