// labels: concurrency
// Resolving handles through Core's test plug-ins (a device that never appears is given up
// at 3 s over USB and 10 s otherwise), and the mock device framework's manager loaded
// through Core's mock plug-in lookup.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "agent/devices/DeviceServiceInfoImplementation.h"
#include "agent/connection/QzAgentSupport.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/RunLoop.h"

using platform::Dictionary;

namespace {

const std::string kCoreBundles = CORE_TESTING_BUNDLES_DIR;
const std::string kAgentBundles = AGENT_TEST_BUNDLES_DIR;

class HandleResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Bundle::allowCodeFolder(kCoreBundles);
        platform::Bundle::allowCodeFolder(kAgentBundles);
        ADMPlugInManager::setBuiltInPlugInsPath(kCoreBundles + "/regular");
        setenv("KPW_MOCK_PLUGINS_PATH", (kCoreBundles + "/mock").c_str(), 1);
    }
    void TearDown() override { unsetenv("KPW_MOCK_PLUGINS_PATH"); }

    // A mock device that appears only long after any resolve gives up.
    static std::shared_ptr<DeviceServiceInfoImplementation> neverAppearing(const char* type) {
        const double later = platform::Date::now().seconds + 3600;
        auto uri = platform::formatText("qxmock://QzKPW/v=1&connectionType=%@&IPAddress=10.9.9.9&DMTestAppearanceTime=%f",
                                        {type, later});
        return DeviceServiceInfoImplementation::initWithDeviceURI(uri, "QX90");
    }
    static double secondsOf(const std::function<void()>& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

}  // namespace

TEST_F(HandleResolveTest, ResolvingMockDeviceSucceeds) {
    auto handle = DeviceServiceInfoImplementation::initWithDeviceURI(
        "qxmock://QzKPW/v=1&connectionType=IP&IPAddress=10.9.9.8&DMTestDeviceName=Mock%20One", "QX90");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->connectivityType(), 5);
    EXPECT_TRUE(handle->resolveQzDevice());
    EXPECT_EQ(handle->deviceIPAddressByResolvingDevice(), "10.9.9.8");
    EXPECT_FALSE(handle->serviceInfo()->delegate());  // the handle's delegate is gone again
    auto params = handle->connectionParameters();
    ASSERT_TRUE(params);
    EXPECT_TRUE(params->contains("SerialNumber"));
}

TEST_F(HandleResolveTest, UnresolvedUSBStopsAtThreeSeconds) {
    auto handle = neverAppearing("USB");
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->connectivityType(), 1);
    bool resolved = true;
    const double seconds = secondsOf([&] { resolved = handle->resolveQzDevice(); });
    EXPECT_FALSE(resolved);
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 3.0 + 7.0);  // well short of the network bound, however loaded the machine
    EXPECT_FALSE(handle->serviceInfo()->delegate());
}

TEST_F(HandleResolveTest, UnresolvedNetworkDeviceStopsAtTenSeconds) {
    auto handle = neverAppearing("IP");
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->connectivityType(), 5);
    std::optional<std::string> address = "unset";
    const double seconds = secondsOf([&] { address = handle->deviceIPAddressByResolvingDevice(); });
    EXPECT_EQ(address, std::nullopt);
    EXPECT_GE(seconds, 9.9);
    EXPECT_LT(seconds, 10.0 + 10.0);
    // The parameters come back after the attempt whether or not it resolved.
    auto params = handle->connectionParameters();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->find("IPAddress")->stringOr(), "10.9.9.9");
}

TEST_F(HandleResolveTest, MockManagerIsLoadedThroughItsScheme) {
    // Core's mock folder has no "wzttest" plug-in: no manager.
    EXPECT_FALSE(platform::ClassRegistry::shared().classNamed("WZTMockKPWManager"));
    EXPECT_FALSE(sharedMockKPWManager());
    // With the framework's plug-in in the mock folder, the record for "wzttest://test" loads it.
    setenv("KPW_MOCK_PLUGINS_PATH", kAgentBundles.c_str(), 1);
    auto manager = sharedMockKPWManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(sharedMockKPWManager(), manager);  // the one shared manager
}
