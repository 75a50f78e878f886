// QzAlerts_ActivityLogger: the alert programs' activity log, appended only when its file exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

// Contract: as QzDeviceMonitor_ActivityLogger (QzActivityLog.h), with a log of this class
// alone; an empty path at the first call means "~/Library/Logs/qz/<process name>.log". The
// file is never created; the descriptor (or -1) is kept for the life of the process.
class QzAlerts_ActivityLogger {
public:
    static int initLogFileAtPath(std::string_view path = {});
    static void WriteToLog(std::string_view utf8Text);
    static void WriteNSStringToLog(const char* format, const std::vector<platform::Value>& args = {});
    static void WriteNSObjectToLog(const platform::Value& object);
    static int logFileDescriptor();
    // "~/Library/Logs/qz/<process name>.log", unmapped.
    static std::string defaultLogPath();
};
