// The file log: lines appended to ~/Library/Logs/WZTFileLog.log while the user keeps that file.
#pragma once

#include <cstddef>
#include <string>

// The log's name in paths::userLogs().
inline constexpr const char* kWZTFileLogName = "WZTFileLog.log";

// paths::userLogs() + "/WZTFileLog.log".
std::string WZTFileLogPath();

// True while the log file exists as a regular file (a symbolic link does not count).
bool WZTFileLogEnabled();

// Appends "<local time> <program>[<pid>] <text>\n" with one write() on a descriptor opened
// O_APPEND, so lines of concurrent writers never interleave. The file is never created and
// never reached through a symbolic link; without it nothing happens. Lines are cut at
// kWZTFileLogMaxLine bytes. Thread-safe.
void WZTFileLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline constexpr std::size_t kWZTFileLogMaxLine = 16384;  // bytes of one line, newline included
