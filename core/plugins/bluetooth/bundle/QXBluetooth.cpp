// The classes the "QXBluetooth" bundle gives Core.
#include "core/plugins/bluetooth/DMBluetoothChannel.h"
#include "core/plugins/bluetooth/DMBluetoothDevice.h"
#include "core/plugins/bluetooth/DMBluetoothDiscovery.h"
#include "platform/foundation/ClassRegistry.h"

// The first string in each registration is the class's direct C++ base from its header, so a
// change of base has to be repeated here.
PLATFORM_REGISTER_CLASS(DMBluetoothDevice, "ADMDeviceBase", "IDMDevice");
PLATFORM_REGISTER_CLASS(DMBluetoothChannel, "ADMDuplexDataChannelBase", "ADMDuplexDataChannel");
PLATFORM_REGISTER_CLASS(DMBluetoothServiceDiscovery, "ADMServiceDiscoveryBase", "IDMServiceDiscovery");
