// labels: dbus
// Handles, the clock change and the centre for a record against the simulated QX90: the
// serial number is the device's own answer through the umbrella's device status.
#include <gtest/gtest.h>

#include "SimulatedDevice.h"
#include "agent/devices/DMDeviceDateHelper.h"
#include "agent/devices/DeviceServiceInfoImplementation.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"

TEST(HandleOnSimulatedDevice, SerialNumberIsReadFromTheDeviceOnce) {
    devicetest::SimulatedDevice device;
    auto record = device.record();
    ASSERT_TRUE(record);
    auto handle = DeviceServiceInfoImplementation::initWithService(record);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->connectivityType(), 5);
    EXPECT_EQ(handle->serialNumber(), "SIMQX90000001");
    // Once read it stays, even when the device would now answer something else.
    device.apply({"set", "Device/serialNumber", "OTHER"});
    EXPECT_EQ(handle->serialNumber(), "SIMQX90000001");
}

TEST(HandleOnSimulatedDevice, CentreForTheRecordTakesTheDevicesSerialNumber) {
    devicetest::SimulatedDevice device;
    auto record = device.record();
    auto centre = QzDeviceMonitorNotificationCenter::initForDevice(record);
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->deviceID(), "SIMQX90000001");
    EXPECT_EQ(centre->deviceIDList(), std::vector<std::string>{*record->uri()});
    EXPECT_EQ(centre->deviceServiceInfo(), record);
}

TEST(HandleOnSimulatedDevice, ClockChangeReachesTheDevice) {
    devicetest::SimulatedDevice device;
    DMDeviceDateHelper::changeDateForDevice(device.record());
    const std::string today = platform::Date::now().iso8601().substr(0, 4);
    EXPECT_NE(device.state().actionLog().find("SetDate date=\"" + today), std::string::npos)
        << device.state().actionLog();
}
