// The agent's device handle (QzDevice) together with the umbrella's constants: the handle's
// header repeats the three connection-type names of Core, so they are renamed while it is read.
#pragma once

#include "core/services/DMServiceConstants.h"

#if __has_include("monitoring-common/QzDevice.h")
#include "monitoring-common/QzDevice.h"
#else
#define kUSBConnectionType kQzDeviceHandleUSBConnectionType_
#define kRendezvousConnectionType kQzDeviceHandleRendezvousConnectionType_
#define kSocketConnectionType kQzDeviceHandleSocketConnectionType_
#include "agent/QzDevice.h"
#undef kUSBConnectionType
#undef kRendezvousConnectionType
#undef kSocketConnectionType
#endif
