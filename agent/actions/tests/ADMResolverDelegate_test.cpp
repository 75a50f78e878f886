// The share's resolve delegate and the address of a record that has none.
#include "agent/actions/ADMResolverDelegate.h"

#include <gtest/gtest.h>

#include "agent/actions/NetworkVolumeManager.h"

TEST(ADMResolverDelegateTest, FlagsFollowTheResolution) {
    ADMResolverDelegate delegate;
    auto record = ADMServiceInfo::serviceInfoWithURI("socket://10.0.0.1:9100");
    EXPECT_FALSE(delegate.isResolving());
    delegate.serviceInfoWillResolve(record);
    EXPECT_TRUE(delegate.isResolving());
    EXPECT_FALSE(delegate.serviceResolved());
    delegate.serviceInfoDidResolve(record);
    EXPECT_FALSE(delegate.isResolving());
    EXPECT_TRUE(delegate.serviceResolved());
    delegate.serviceInfoWillResolve(record);
    delegate.serviceInfo(record, std::nullopt);
    EXPECT_FALSE(delegate.isResolving());
    EXPECT_FALSE(delegate.serviceResolved());
}

// A record without an address is resolved on the caller's run loop within the bound, and
// afterwards no longer points at the delegate that is gone.
TEST(ADMResolverDelegateTest, ARecordWithoutAddressIsResolvedAndReleased) {
    auto record = ADMServiceInfo::serviceInfoWithURI("dnssd://Nobody%20Here._ipp._tcp.local./");
    ASSERT_TRUE(record);
    EXPECT_FALSE(NetworkVolumeManager::resolveService(record, 0.5));
    EXPECT_FALSE(record->delegate());
    EXPECT_FALSE(NetworkVolumeManager::resolveService(nullptr, 0.5));

    NetworkVolumeManager manager("dnssd://Nobody%20Here._ipp._tcp.local./", "QX90");
    EXPECT_FALSE(manager.additionalInfo().contains(kNVMDeviceIPAddressKey));
    EXPECT_FALSE(manager.isNetworkVolumeMounted());
    EXPECT_FALSE(manager.mountNetworkVolume());
    ASSERT_TRUE(manager.lastError());
    EXPECT_EQ(manager.lastError()->code(), kNVMErrorNotMounted);
}
