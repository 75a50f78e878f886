// Core's log entry points: DMIsLoggingEnabled and KPWLog.
//
// Every Core call site asks DMIsLoggingEnabled() first and only then calls KPWLog,
// so a process with logging off pays one cached boolean test per call site:
//
//     if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Failed to open %@: %d", path, err);
//
// Logging is on when the first readable and writable of "/var/log/orvaneio" and
// "~/Library/Logs" (both mapped through platform::paths) holds the level file
// "KPWLogLevel". Records go to "KPW_<process>.log" next to it, unless the calling
// thread pushed a logger of its own (ADMLoggerPool). Folder, threshold and the
// enabled flag are fixed at first use in a process.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

// Level names, in the log's own value order (a threshold writes every level whose
// value is less than or equal to its own): debug2 6, debug 5, errors 4, warnings 3,
// info 2, nolog 1. Note "errors" (4) writes more than "warnings" (3).
inline constexpr std::string_view kKPWLogDebug2 = "debug2";
inline constexpr std::string_view kKPWLogDebug = "debug";
inline constexpr std::string_view kKPWLogErrors = "errors";
inline constexpr std::string_view kKPWLogWarnings = "warnings";
inline constexpr std::string_view kKPWLogInfo = "info";
inline constexpr std::string_view kKPWLogNolog = "nolog";

// The level file's name in the log folder.
inline constexpr std::string_view kKPWLogLevelFileName = "KPWLogLevel";
// Present in the environment (any value, also empty): "errors" and "warnings"
// messages are also copied to the console (stderr), whatever the threshold.
inline constexpr std::string_view kKPWConsoleLogVariable = "KPWConsoleLog";

// True when the process has a log folder, the level file exists there and could be
// read as text. Computed once per process (thread-safe); later changes to the level
// file have no effect. Any thread.
bool DMIsLoggingEnabled();

// Writes one record at level (a name of the table above; empty or unknown names are
// handled as the logger's threshold rules say) to the calling thread's innermost
// pushed logger, else to the default logger. format uses the %@-style placeholders
// (%@ for a value's plain text, printf conversions otherwise; see
// platform::formatText). Never throws and reports nothing. Any thread.
// Does not consult DMIsLoggingEnabled itself.
void KPWLogValues(std::string_view level, std::string_view format, const std::vector<platform::Value>& args);

// KPWLog(level, format, args...): each argument must convert to platform::Value
// (strings, numbers, bools, Values; pass an object's description() for %@).
template <class... Args>
inline void KPWLog(std::string_view level, std::string_view format, Args&&... args) {
    KPWLogValues(level, format, std::vector<platform::Value>{platform::Value(std::forward<Args>(args))...});
}

DM_EXPORT_END
