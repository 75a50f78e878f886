// The test bundle of USB.
#include "core/plugins/testing/DMTestDevice.h"
#include "platform/foundation/ClassRegistry.h"

class DMTestUSBDevice : public DMTestDevice {};
PLATFORM_REGISTER_CLASS(DMTestUSBDevice, "ADMDeviceBase", "IDMDevice");
