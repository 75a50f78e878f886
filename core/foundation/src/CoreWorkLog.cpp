// Forwards to the Core log; the texts are formatted already, so they go through "%@".
#include "CoreWorkLog.h"

#include "core/foundation/KPWLog.h"

void coreWorkLogText(CoreWorkLogLevel level, const std::string& text) {
    std::string_view name = kKPWLogErrors;
    if (level == kCoreWorkLogDebug) name = kKPWLogDebug;
    if (level == kCoreWorkLogDebug2) name = kKPWLogDebug2;
    KPWLog(name, "%@", text);
}
