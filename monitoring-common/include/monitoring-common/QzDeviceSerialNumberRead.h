// Reading a device's serial number through the umbrella's device status.
#pragma once

#include <memory>
#include <optional>
#include <string>

class ADMServiceInfo;

// The device status interface's serial number for record, waiting up to timeout seconds
// for the device's first answer (the operation time-out); none when the umbrella has no
// status for the record, the device does not answer or reports an empty one. Blocks the
// calling thread; any thread.
std::optional<std::string> QzReadDeviceSerialNumber(const std::shared_ptr<ADMServiceInfo>& record,
                                                    double timeout = 60.0);
