#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"

#include "monitoring-common/QzActivityLog.h"

namespace {

QzActivityLog& log() {
    static auto* instance = new QzActivityLog;  // kept to the end, for writers on other threads at exit
    return *instance;
}

}  // namespace

int QzDeviceMonitor_ActivityLogger::initLogFileAtPath(std::string_view path) { return log().initLogFileAtPath(path); }

int QzDeviceMonitor_ActivityLogger::logFileDescriptor() { return log().descriptor(); }

void QzDeviceMonitor_ActivityLogger::WriteToLog(std::string_view utf8Text) { log().write(utf8Text); }

void QzDeviceMonitor_ActivityLogger::WriteNSStringToLog(const char* format, const std::vector<platform::Value>& args) {
    log().writeFormat(format, args);
}

void QzDeviceMonitor_ActivityLogger::WriteNSObjectToLog(const platform::Value& object) { log().writeObject(object); }
