// The mock bundle of the scheme "qxmock".
#include "core/plugins/testing/DMTestDevice.h"
#include "platform/foundation/ClassRegistry.h"

class DMTestMockDevice : public DMTestDevice {};
PLATFORM_REGISTER_CLASS(DMTestMockDevice, "ADMDeviceBase", "IDMDevice");
PLATFORM_REGISTER_CLASS(DMTestMockIOProvider, "", "ADMIOProvider");
