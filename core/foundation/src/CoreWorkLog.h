// Log calls of the loader, the work queues and the cross-process lock.
#pragma once

#include <string>

enum CoreWorkLogLevel { kCoreWorkLogErrors, kCoreWorkLogDebug, kCoreWorkLogDebug2 };

// Writes text through the Core log at the level, when logging is enabled for it.
void coreWorkLog(CoreWorkLogLevel level, const std::string& text);
