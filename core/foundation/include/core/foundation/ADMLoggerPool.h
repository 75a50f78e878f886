// ADMLoggerPool: the calling thread's stack of loggers, by which a thread sends
// Core's messages to a logger of its own.
//
// The stack belongs to one thread and needs no lock; it ends with the thread.
// Entries are owning references. KPWLog uses the last entry, else the default logger.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>

class ADMLogger;

// The key under which the stack is kept in the thread dictionary.
inline constexpr char kDMLogPoolThreadLogs[] = "DMLogPoolThreadLogs";

class ADMLoggerPool {
public:
    ADMLoggerPool() = delete;

    // Appends logger to the calling thread's stack; nothing for an empty pointer.
    static void addLogger(const std::shared_ptr<ADMLogger>& logger);
    // Removes the first entry that is this very object (identity).
    static void removeLogger(const ADMLogger* logger);
    static void removeLogger(const std::shared_ptr<ADMLogger>& logger) { removeLogger(logger.get()); }
    // The last entry of the calling thread's stack, or empty.
    static std::shared_ptr<ADMLogger> lastLogger();
};

DM_EXPORT_END
