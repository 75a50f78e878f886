// DMDeviceDateHelper: sets a device's clock to the computer's date and time.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class ADMServiceInfo;
class IDMDeviceConfiguration;

// Contract: changeDateForDevice blocks its thread for the device command (the umbrella's
// 60 s operation time-out at most); its outcome goes to the activity log only. Any thread.
class DMDeviceDateHelper {
public:
    static void changeDateForDevice(const std::shared_ptr<ADMServiceInfo>& record);
    // deviceConfiguration:didChangeDate:error: - logs the outcome, nothing more.
    static void deviceConfiguration(const std::shared_ptr<IDMDeviceConfiguration>& configuration,
                                    const platform::Date& date, const platform::Error& error);
};
