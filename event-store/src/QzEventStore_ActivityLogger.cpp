/*
 * Forwards text, formatted and object log writes to one process-wide QzActivityLog, created on
 * first use; each write call first passes the fixed log path to initLogFileAtPath.
 */
#include "event-store/QzEventStore_ActivityLogger.h"

#include "monitoring-common/QzActivityLog.h"

namespace {

QzActivityLog& log() {
    static auto* instance = new QzActivityLog;  // kept to the end, for writers on other threads at exit
    return *instance;
}

}  // namespace

int QzEventStore_ActivityLogger::initLogFileAtPath(std::string_view path) { return log().initLogFileAtPath(path); }

// Asks for the descriptor without passing a path first, unlike the three write calls below.
int QzEventStore_ActivityLogger::logFileDescriptor() { return log().descriptor(); }

void QzEventStore_ActivityLogger::WriteToLog(std::string_view utf8Text) {
    initLogFileAtPath(kQzEventStoreLogPath);
    log().write(utf8Text);
}

void QzEventStore_ActivityLogger::WriteNSStringToLog(const char* format, const std::vector<platform::Value>& args) {
    initLogFileAtPath(kQzEventStoreLogPath);
    log().writeFormat(format, args);
}

void QzEventStore_ActivityLogger::WriteNSObjectToLog(const platform::Value& object) {
    initLogFileAtPath(kQzEventStoreLogPath);
    log().writeObject(object);
}
