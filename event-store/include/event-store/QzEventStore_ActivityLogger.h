// QzEventStore_ActivityLogger: the event store library's activity log, time-stamped records
// appended to its own file (outside any user's home) only when that file exists already.
#pragma once

#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

// The store's log file, a logical path mapped through platform::paths::map.
inline constexpr std::string_view kQzEventStoreLogPath = "/Library/Logs/qz/QzEventStoring.log";

// Contract:
// - Every writer first calls initLogFileAtPath(kQzEventStoreLogPath); the first call of the
//   run with a path fixes the descriptor (-1 when the file is missing, not a regular file or
//   a symbolic link), so a file made later is not used during the run. Nothing is created.
// - Records and formats are those of QzActivityLog; the descriptor is this class's own, apart
//   from any other logger of the process. Callers never log secrets.
class QzEventStore_ActivityLogger {
public:
    static int initLogFileAtPath(std::string_view path);
    static void WriteToLog(std::string_view utf8Text);
    // format is a constant of the caller; null logs "<Empty>"; "%20" in it prints as itself.
    static void WriteNSStringToLog(const char* format, const std::vector<platform::Value>& args = {});
    static void WriteNSObjectToLog(const platform::Value& object);

    // The kept descriptor (-1 when none).
    static int logFileDescriptor();
};
