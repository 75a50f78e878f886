// labels: concurrency
// Printer connections over an in-process simulated QX90: identity, status, online state, the
// connection's own values from several threads.
#include "common-lib/WZTTransport.h"

#include <gtest/gtest.h>

#include <thread>

#include "SimulatedDevice.h"
#include "common-lib/WZTConstants.h"
#include "device-model/ADMStatus.h"

namespace {

std::string simulatorURI(const devicetest::SimulatedDevice& device) {
    return "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(device.httpPort());
}

TEST(WZTTransport, OnlyURIsCoreAccepts) {
    for (const char* uri : {"", "file:///etc/passwd", "no scheme", "usb://Othermaker/Printer?serial=1"}) {
        SCOPED_TRACE(uri);
        EXPECT_FALSE(WZTTransport::isURISupported(uri));
        EXPECT_FALSE(WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(uri)));
    }
    EXPECT_TRUE(WZTTransport::isURISupported("usb://Orvane/QX90?serial=SN1"));
    EXPECT_FALSE(WZTTransport::transportWithDeviceInfo(nullptr));
}

TEST(WZTTransport, IdentityFromTheRecordThenTheServiceRecord) {
    const auto plain = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("usb://Orvane/QX90?serial=SN1"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->connectionType(), kWZTConnectionTypeUSB);
    EXPECT_TRUE(plain->resolvedServiceInfo());

    const auto named = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "usb://Orvane/QX90?serial=SN1"},
         {std::string(kWZTDeviceInfoNameKey), "Desk"},
         {std::string(kWZTDeviceInfoModelNameKey), "QX90"},
         {std::string(kWZTDeviceInfoSerialNumberKey), "SN1"},
         {std::string(kWZTDeviceInfoQueueIDKey), "QX90_Desk"}}));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->printerName(), "Desk");
    EXPECT_EQ(named->modelName(), "QX90");
    EXPECT_EQ(named->serialNumber(), "SN1");
    EXPECT_EQ(named->printQueueID(), "QX90_Desk");
}

TEST(WZTTransport, StatusAndOnlineStateOfTheSimulator) {
    devicetest::SimulatedDevice device;
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(simulatorURI(device)));
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->connectionType(), kWZTConnectionTypeNetwork);
    EXPECT_FALSE(connection->statusInterfaceForProtocol("NoSuchStatus"));
    const auto status = connection->statusInterfaceForProtocol("ADMDeviceStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(connection->statusInterfaceForProtocol("ADMDeviceStatus"), status);  // kept
    EXPECT_TRUE(connection->isOnline());
    auto deviceStatus = std::dynamic_pointer_cast<ADMDeviceStatus>(status);
    ASSERT_TRUE(deviceStatus);
    EXPECT_EQ(deviceStatus->deviceSerialNumber(), "SIMQX90000001");

    connection->stop();
    const auto again = connection->statusInterfaceForProtocol("ADMDeviceStatus");
    ASSERT_TRUE(again);
    EXPECT_NE(again, status);  // a new one after stop
}

TEST(WZTTransport, AnUnreachableDeviceIsOffline) {
    std::uint16_t port = 0;
    {
        devicetest::SimulatedDevice gone;
        port = gone.httpPort();
    }
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(
        "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(port)));
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->isOnline());
}

TEST(WZTTransport, ValuesFromManyThreads) {
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("usb://Orvane/QX90?serial=SN1"));
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->cachedFeatureForKey(kWZTDeviceSuportsXDMKey), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                connection->setCachedFeature(kWZTDeviceSuportsXDMKey, 1 + (i + t) % 2);
                connection->setPrintQueueID("Q" + std::to_string(t));
                (void)connection->printQueueID();
                (void)connection->cachedFeatureForKey(kWZTDeviceSuportsXDMKey);
            }
        });
    for (auto& th : threads) th.join();
    const long long value = connection->cachedFeatureForKey(kWZTDeviceSuportsXDMKey);
    EXPECT_TRUE(value == 1 || value == 2);
    ASSERT_TRUE(connection->printQueueID());
    EXPECT_EQ(connection->printQueueID()->rfind("Q", 0), 0u);
    connection->setPrintQueueID(std::nullopt);
    EXPECT_FALSE(connection->printQueueID());
}

}  // namespace
