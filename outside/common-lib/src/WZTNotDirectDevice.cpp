// Shared devices: queues of other hosts.
#include "common-lib/WZTNotDirectDevice.h"

#include "platform/printing/PrintQueues.h"

// Calls a device shared when its URI is a server queue's or its queue ID, if it has one, is a
// remote queue's.
int checkNotDirectDeviceWithInfo(const WZTDeviceInfo& device) {
    if (platform::printing::isServerQueueURI(device.uri())) return kWZTSharedDevice;
    if (const auto queue = device.queueID(); queue && platform::printing::isRemoteQueue(std::string_view(*queue)))
        return kWZTSharedDevice;
    return kWZTDirectDevice;
}
