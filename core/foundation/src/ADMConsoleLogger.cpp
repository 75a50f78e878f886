#include "core/foundation/ADMConsoleLogger.h"

#include <syslog.h>

#include <string>

void ADMConsoleLogger::logMessage(std::optional<std::string_view> message) {
    if (!message) return;
    const std::string text(*message);
    // The record keys are "Level" = "Notice" and "Message"; syslog carries
    // the level as its priority and the text as the message.
    syslog(LOG_NOTICE, "%s", text.c_str());
}
