/*
 * Writes plain text, formatted text and values to one activity log per process. Each write first
 * calls initLogFileAtPath with an empty path, which opens the default file unless an earlier call
 * has chosen another, and writes nothing if the descriptor is negative.
 */
#include "event-plugins/kit/ActivityLogger.h"

#include <errno.h>

#include <string>

#include "monitoring-common/QzActivityLog.h"

namespace {

QzActivityLog& kitLog() {
    static auto* log = new QzActivityLog;  // never freed: the process-wide descriptor
    return *log;
}

}  // namespace

std::string ActivityLogger::defaultLogPath() {
    return std::string("~/Library/Logs/qz/") + program_invocation_short_name + ".log";
}

int ActivityLogger::initLogFileAtPath(std::string_view path) {
    // The first call decides the path for the whole process, and later paths are ignored. Code
    // that wants its own file must therefore call this before the first write.
    static std::once_flag once;
    std::call_once(once, [path] { kitLog().initLogFileAtPath(path.empty() ? defaultLogPath() : std::string(path)); });
    return kitLog().descriptor();
}

void ActivityLogger::WriteToLog(std::string_view utf8Text) {
    if (initLogFileAtPath({}) < 0) return;
    kitLog().write(utf8Text);
}

void ActivityLogger::WriteNSStringToLog(const char* format, const std::vector<platform::Value>& args) {
    if (initLogFileAtPath({}) < 0) return;  // nothing is formatted without a file
    kitLog().writeFormat(format, args);
}

void ActivityLogger::WriteNSObjectToLog(const platform::Value& object) {
    if (initLogFileAtPath({}) < 0) return;
    kitLog().writeObject(object);
}
