// The bundle's principal class, registered when the bundle's code is loaded.
#include "WZTUniversalMonitorImp.h"
#include "platform/foundation/ClassRegistry.h"

PLATFORM_REGISTER_CLASS(WZTUniversalMonitor, "WZTMonitor");
