// The test bundle of the network connection types.
#include "core/plugins/testing/DMTestDevice.h"
#include "platform/foundation/ClassRegistry.h"

class DMTestNetworkDevice : public DMTestDevice {};
PLATFORM_REGISTER_CLASS(DMTestNetworkDevice, "ADMDeviceBase", "IDMDevice");
