// ActivityLogger: the plug-in's activity log, one file per process, appended only when the
// file exists already.
#pragma once

#include <string_view>
#include <vector>

#include "event-plugins/kit/QzKitPrefix.h"
#include "platform/foundation/Value.h"

// Contract:
// - Class operations only; any thread. Each plug-in carries its own copy (its own
//   descriptor), so two plug-ins in one process never share a log.
// - The first initLogFileAtPath fixes the descriptor for the life of the process, also a
//   failed one (-1); an empty path means "~/Library/Logs/qz/<process name>.log", mapped
//   through platform::paths::map. The file is never created by the plug-in.
// - Without a log file nothing is formatted.
class QZKIT_CLASS(ActivityLogger) {
public:
    QZKIT_CLASS(ActivityLogger)() = delete;
    static int initLogFileAtPath(std::string_view path);
    static void WriteToLog(std::string_view utf8Text);
    // format: a constant of the caller (%@ and printf conversions); null logs "<Empty>".
    static void WriteNSStringToLog(const char* format, const std::vector<platform::Value>& args = {});
    static void WriteNSObjectToLog(const platform::Value& object);
    // The default file's logical path for this process.
    static std::string defaultLogPath();
};
using ActivityLogger = QZKIT_CLASS(ActivityLogger);
