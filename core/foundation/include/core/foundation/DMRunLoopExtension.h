// Run-loop extension: one run in a mode, ended by a source or at the latest by a time-out.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <string_view>

namespace platform {
class RunLoop;
}

// Runs loop once in mode until one source has been handled; a private port, fired by
// a timer on the serial queue "com.qz.kpw.stopRunLoop" after timeoutSeconds, ends it at
// the latest. False at once for an empty mode or a time-out not above 0; otherwise
// true when the loop ran. Call on the loop's own thread. Callers that need to know
// which ended the run measure the time themselves (ADMAbsoluteTime).
bool com_qz_kpw_runMode(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode, double timeoutSeconds);

DM_EXPORT_END
