#include "core/foundation/ADMLoggerPool.h"

#include <vector>

#include "core/foundation/ADMLogger.h"

namespace {
// The thread-dictionary entry kDMLogPoolThreadLogs: only its own thread
// touches it, so it needs no lock.
thread_local std::vector<std::shared_ptr<ADMLogger>>* tLoggers = nullptr;

struct StackOwner {
    ~StackOwner() {
        delete tLoggers;
        tLoggers = nullptr;
    }
};
thread_local StackOwner tStackOwner;
}  // namespace

void ADMLoggerPool::addLogger(const std::shared_ptr<ADMLogger>& logger) {
    if (!logger) return;
    if (!tLoggers) {
        (void)&tStackOwner;  // makes sure the stack is released with the thread
        tLoggers = new std::vector<std::shared_ptr<ADMLogger>>;
        tLoggers->reserve(5);
    }
    tLoggers->push_back(logger);
}

void ADMLoggerPool::removeLogger(const ADMLogger* logger) {
    if (!tLoggers || !logger) return;
    for (auto it = tLoggers->begin(); it != tLoggers->end(); ++it) {
        if (it->get() == logger) {
            auto released = std::move(*it);
            tLoggers->erase(it);
            return;
        }
    }
}

std::shared_ptr<ADMLogger> ADMLoggerPool::lastLogger() {
    if (!tLoggers || tLoggers->empty()) return nullptr;
    return tLoggers->back();
}
