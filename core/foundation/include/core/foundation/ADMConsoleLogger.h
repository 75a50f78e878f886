// ADMConsoleLogger: one-line notices to the system log (syslog, notice level).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string_view>

class ADMConsoleLogger {
public:
    ADMConsoleLogger() = delete;
    // Sends message to syslog at LOG_NOTICE; nothing for nullopt. Any thread.
    static void logMessage(std::optional<std::string_view> message);
};

DM_EXPORT_END
