// Forwards model-information log lines to the Core log.
#include "ModelInfoLog.h"

#include "core/foundation/KPWLog.h"

namespace modelinfo_log {

// Passes text on when Core logging is enabled, as the argument of a fixed "%@" format, so that
// percent signs in the text are not taken as format codes.
bool enabled() { return DMIsLoggingEnabled(); }
void error(const std::string& text) {
    if (enabled()) KPWLog(kKPWLogErrors, "%@", text);
}
void warning(const std::string& text) {
    if (enabled()) KPWLog(kKPWLogWarnings, "%@", text);
}
void debug(const std::string& text) {
    if (enabled()) KPWLog(kKPWLogDebug, "%@", text);
}
void debug2(const std::string& text) {
    if (enabled()) KPWLog(kKPWLogDebug2, "%@", text);
}

}  // namespace modelinfo_log
