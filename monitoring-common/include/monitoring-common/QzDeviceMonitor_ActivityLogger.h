// QzDeviceMonitor_ActivityLogger: time-stamped lines appended to a program's log file,
// written only when that file exists already.
#pragma once

#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

// The agent's log file.
inline constexpr std::string_view kQzDeviceMonitorLogPath = "~/Library/Logs/qz/QzDeviceMonitor.log";

// The state is a QzActivityLog of this class alone (see QzActivityLog.h).
// Contract:
// - initLogFileAtPath fixes the process's log descriptor at its first call with a
//   non-empty path, mapped through platform::paths::map ("~/Library/Logs" is the user's
//   log folder, a leading "~" the home folder); the file is opened for appending,
//   never created and never followed through a symbolic link; anything but a regular
//   file gives -1. Later calls return the kept descriptor unchanged.
// - A record is "\n" + "yyyy-MM-dd HH:mm:ss +0000" (UTC) + ": " + text + "\n", written
//   with one write(2), so concurrent records never interleave. Writes before a
//   descriptor is kept, and write errors, are dropped.
class QzDeviceMonitor_ActivityLogger {
public:
    static int initLogFileAtPath(std::string_view path);
    static void WriteToLog(std::string_view utf8Text);
    // format is a constant of the caller (%@ and printf conversions, platform::formatText);
    // null logs "<Empty>"; "%20" in it prints as itself. Text that is not UTF-8 is dropped.
    static void WriteNSStringToLog(const char* format, const std::vector<platform::Value>& args = {});
    // The value's plain text (strings as they are, else their description).
    static void WriteNSObjectToLog(const platform::Value& object);

    // The kept descriptor (-1 when none).
    static int logFileDescriptor();
};
