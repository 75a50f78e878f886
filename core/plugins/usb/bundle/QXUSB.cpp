// The classes the "QXUSB" bundle gives Core.
#include "core/plugins/usb/DMUSBChannel.h"
#include "core/plugins/usb/DMUSBDevice.h"
#include "core/plugins/usb/DMUSBDiscovery.h"
#include "platform/foundation/ClassRegistry.h"

// The second argument names the base class each one derives from in its header, the third the
// interface name it is registered for.
PLATFORM_REGISTER_CLASS(DMUSBDevice, "ADMDeviceBase", "IDMDevice");
PLATFORM_REGISTER_CLASS(DMUSBDataChannel, "ADMDuplexDataChannelBase", "ADMDuplexDataChannel");
PLATFORM_REGISTER_CLASS(DMUSBServiceDiscovery, "ADMServiceDiscoveryBase", "IDMServiceDiscovery");
