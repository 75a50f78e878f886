// checkNotDirectDeviceWithInfo: whether a device is reached through something else.
#pragma once

#include "common-lib/WZTDeviceInfo.h"

// Answers of checkNotDirectDeviceWithInfo.
enum : int {
    kWZTDirectDevice = 0,       // the computer reaches the device itself
    kWZTBaseStationDevice = 1,  // a printer of a wireless base station: never answered here
    kWZTSharedDevice = 2,       // a queue another computer shares
};

// 2 when the record's print queue is another host's (platform::printing::isRemoteQueue) or
// its URI names a CUPS server's queue; else 0. Asks the print system; any thread.
int checkNotDirectDeviceWithInfo(const WZTDeviceInfo& device);
