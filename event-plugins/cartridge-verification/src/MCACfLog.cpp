// Log lines through the activity logger.
#include "MCACfLog.h"

#include <mutex>

#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"

namespace {

std::mutex& observerLock() {
    // A local static is built on first use, so logging also works while other files' statics are
    // still being initialised.
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& observer() {
    static std::function<void(const std::string&)> o;
    return o;
}

}  // namespace

void MCACfLog(const std::string& line) {
    QzDeviceMonitor_ActivityLogger::WriteToLog(line);
    std::lock_guard guard(observerLock());
    // The observer runs with the lock held, so it must not call MCACfLog itself: the mutex is not
    // recursive.
    if (observer()) observer()(line);
}

void MCACfSetLogObserverForTesting(std::function<void(const std::string&)> o) {
    std::lock_guard guard(observerLock());
    observer() = std::move(o);
}
