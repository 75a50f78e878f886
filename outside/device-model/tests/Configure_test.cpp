// Configuration and HTTP access against an in-process simulated QX90.
#include <gtest/gtest.h>

#include "SimulatedDevice.h"
#include "device-model/ADMConfigureFactory.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMHTTPAccess.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"

using devicetest::SimulatedDevice;

namespace {

TEST(ConfigureTest, FeatureSettingsDateAndAdapters) {
    SimulatedDevice device;
    auto factory = ADMCoreFactory::newConfigureFactory();
    auto configuration = factory->deviceConfigurationWithServiceInfo(device.record());
    ASSERT_TRUE(configuration);
    configuration->setParameters({{std::string(kDMParameterOperationTimeoutKey), 10.0}});
    platform::Error error;
    auto ink = configuration->featureSettingsForFeatureWithName(kDMInkSubscriptionFeature, &error);
    ASSERT_TRUE(ink) << error.localizedDescription();
    EXPECT_TRUE(ink->isSupported());
    EXPECT_FALSE(ink->isEnabled());
    EXPECT_FALSE(configuration->featureSettingsForFeatureWithName("NoSuchFeature", &error));
    EXPECT_EQ(error.code(), kDMErrorBadArgument);

    ASSERT_TRUE(configuration->changeDeviceDate(platform::Date::fromUnix(1797670800), &error)) << error.localizedDescription();
    EXPECT_NE(device.state().actionLog().find("SetDate date=\"2026-12-19T09:00:00Z\""), std::string::npos) << device.state().actionLog();

    auto io = factory->IOManagementWithServiceInfo(device.record());
    ASSERT_TRUE(io);
    const auto adapters = io->adapters(&error);
    ASSERT_EQ(adapters.size(), 2u) << error.localizedDescription();
    EXPECT_EQ(adapters[0].name, "eth0");
    EXPECT_EQ(adapters[0].type, kDMAdapterTypeEthernet);
    EXPECT_TRUE(adapters[0].connected);
    EXPECT_EQ(xdm::at(adapters[0].info, "macAddress").stringOr(), "02:00:5e:10:00:01");
    auto wifi = io->wifiAdapterInformation();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->name, "wlan0");
    EXPECT_FALSE(wifi->connected);
}

TEST(ConfigureTest, HTTPAccessStaysOnTheDevice) {
    SimulatedDevice device;
    auto access = ADMCoreFactory::newHTTPServiceFactory()->HTTPAccessProviderWithServiceInfo(device.record(), "http");
    ASSERT_TRUE(access);
    auto request = access->requestWithPath("/xdm/trees/Device");
    ASSERT_TRUE(request);
    platform::Error error;
    ASSERT_TRUE(request->perform(&error)) << error.localizedDescription();
    EXPECT_EQ(request->statusCode(), 200);
    EXPECT_TRUE(xdm::parseTree(request->responseBody()));
    for (const char* path : {"", "xdm", "//evil.example/x", "/../etc/passwd", "/a b"}) EXPECT_FALSE(access->requestWithPath(path)) << path;

    // Run-loop driven: the completion arrives once, on the loop.
    auto scheduled = access->requestWithPath("/xdm/trees/Supplies");
    auto loop = platform::RunLoop::current();
    int calls = 0;
    long status = 0;
    scheduled->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode, [&](ADMHTTPRequest& r, const platform::Error&) {
        ++calls;
        status = r.statusCode();
    });
    ASSERT_TRUE(devicetest::runLoopUntil(loop, [&] { return calls > 0; }));
    EXPECT_EQ(status, 200);
}

}  // namespace
