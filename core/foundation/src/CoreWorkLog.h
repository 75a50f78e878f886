// Log calls of the loader, the work queues and the cross-process lock.
#pragma once

#include <string>

#include "core/foundation/KPWLog.h"

enum CoreWorkLogLevel { kCoreWorkLogErrors, kCoreWorkLogDebug, kCoreWorkLogDebug2 };

// Writes text through the Core log at the level. Call through CORE_WORK_LOG.
DM_EXPORT void coreWorkLogText(CoreWorkLogLevel level, const std::string& text);

// Builds and writes the text only when logging is on: with logging off a call site costs
// one cached test and its text is never made.
#define CORE_WORK_LOG(level, text)                         \
    do {                                                   \
        if (DMIsLoggingEnabled()) coreWorkLogText(level, text); \
    } while (0)
