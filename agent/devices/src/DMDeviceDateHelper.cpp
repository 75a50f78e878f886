/*
 * Sets a device's clock to this computer's current time and logs the outcome. The request goes
 * through a configuration object that a factory makes for the device's record; the callback with a
 * date and an error only writes a second log line and keeps no state.
 */
#include "agent/devices/DMDeviceDateHelper.h"

#include "device-model/ADMConfigureFactory.h"
#include "device-model/ADMCoreFactory.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"

using Log = QzDeviceMonitor_ActivityLogger;

namespace {

platform::Value describe(const platform::Error& error) {
    if (!error) return std::string("(null)");
    return error.localizedDescription();
}

}  // namespace

void DMDeviceDateHelper::changeDateForDevice(const std::shared_ptr<ADMServiceInfo>& record) {
    // Taken once, so the date sent to the device and the date in the log are the same.
    const platform::Date now = platform::Date::now();
    platform::Error error;
    bool changed = false;
    // A missing record, factory or configuration skips the request, and the log line below then
    // reports 0.
    if (record) {
        auto factory = ADMCoreFactory::newConfigureFactory();
        auto configuration = factory ? factory->deviceConfigurationWithServiceInfo(record) : nullptr;
        if (configuration) changed = configuration->changeDeviceDate(now, &error);
    }
    Log::WriteNSStringToLog("Changed device date successfully to [%@]? %d (0: NO, 1:YES); Error generated [%@]",
                            {now.iso8601(), changed ? 1 : 0, describe(error)});
}

void DMDeviceDateHelper::deviceConfiguration(const std::shared_ptr<IDMDeviceConfiguration>&,
                                             const platform::Date& date, const platform::Error& error) {
    Log::WriteNSStringToLog("Successfully Changed device date and time to: [%@]. Error : [%@]",
                            {date.iso8601(), describe(error)});
}
