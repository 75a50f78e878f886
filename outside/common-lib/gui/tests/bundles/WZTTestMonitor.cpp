// A monitor plug-in for the tests.
#include "common-lib/WZTMonitor.h"
#include "platform/foundation/ClassRegistry.h"

class WZTTestMonitor final : public WZTMonitor {};

PLATFORM_REGISTER_CLASS(WZTTestMonitor, "WZTMonitor");
