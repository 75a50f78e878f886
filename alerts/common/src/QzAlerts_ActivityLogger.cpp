/*
 * Forwards each logging call to one process-wide QzActivityLog, built on first use by theLog().
 * The class holds no state of its own, so its callers all share that log and its descriptor.
 */
#include "alerts-common/QzAlerts_ActivityLogger.h"

#include <cerrno>

#include "monitoring-common/QzActivityLog.h"

namespace {
QzActivityLog& theLog() {
    static QzActivityLog* log = new QzActivityLog;  // never freed: used from exit handlers
    return *log;
}
}  // namespace

std::string QzAlerts_ActivityLogger::defaultLogPath() {
    // The C library's program name without its directory: a program started as "/opt/x/alerts"
    // logs to "alerts.log".
    return std::string("~/Library/Logs/qz/") + program_invocation_short_name + ".log";
}

int QzAlerts_ActivityLogger::initLogFileAtPath(std::string_view path) {
    if (path.empty()) return theLog().initLogFileAtPath(defaultLogPath());
    return theLog().initLogFileAtPath(path);
}

void QzAlerts_ActivityLogger::WriteToLog(std::string_view utf8Text) { theLog().write(utf8Text); }

void QzAlerts_ActivityLogger::WriteNSStringToLog(const char* format, const std::vector<platform::Value>& args) {
    theLog().writeFormat(format, args);
}

void QzAlerts_ActivityLogger::WriteNSObjectToLog(const platform::Value& object) { theLog().writeObject(object); }

int QzAlerts_ActivityLogger::logFileDescriptor() { return theLog().descriptor(); }
