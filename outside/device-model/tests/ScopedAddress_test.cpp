// Records naming an IPv6 address with its interface ("fe80::1%eth0"): the base URL carries the
// zone in its encoded form, and a status read reaches a device listening on such an address.
#include <gtest/gtest.h>

#include "SimulatedDevice.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"

std::string DMBaseURLForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);

namespace {

std::shared_ptr<ADMServiceInfo> recordAt(const std::string& address) {
    platform::Dictionary params{{"IPAddress", address}, {"HTTPPort", "8080"}};
    return ADMServiceInfo::serviceInfoWithSpec(
        platform::Dictionary{{"connectionType", "IP"}, {"modelName", "QX90"}, {"params", params}});
}

TEST(ScopedAddress, BaseURLsPutTheZoneInItsEncodedForm) {
    const struct {
        const char* address;
        const char* url;  // "" for none
    } cases[] = {
        {"10.0.0.7", "http://10.0.0.7:8080"},
        {"2001:db8::7", "http://[2001:db8::7]:8080"},
        {"fe80::1%eth0", "http://[fe80::1%25eth0]:8080"},
        {"fe80::1%enp0s31f6", "http://[fe80::1%25enp0s31f6]:8080"},
        {"fe80::1%br:0", "http://[fe80::1%25br%3A0]:8080"},  // a zone's own reserved characters are encoded
        {"fe80::1%", ""},                                      // a scope sign without a zone names nothing
        {"fe80::1%a]b", "http://[fe80::1%25a%5Db]:8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto record = recordAt(c.address);
        ASSERT_TRUE(record);
        EXPECT_EQ(DMBaseURLForServiceInfo(record), c.url);
    }
}

TEST(ScopedAddress, StatusIsReadThroughAScopedAddress) {
    // The loopback interface has no link-local address; its "::1" with the interface as zone
    // takes the same path through URL, parser and connect.
    devicetest::SimulatedDevice device(ORVANE_SOURCE_DIR "/data/simprinter/QX90.plist", "::1");
    ADMStatusFactory factory;
    auto supplies = factory.interfaceForProtocol<ADMSuppliesStatus>(device.record("::1%lo"));
    ASSERT_TRUE(supplies);
    supplies->setParameters({{std::string(kDMParameterOperationTimeoutKey), 10.0}});
    ASSERT_TRUE(supplies->waitForStatus());
    EXPECT_EQ(supplies->suppliesIdentifiers(), (std::vector<std::string>{"C", "M", "Y", "K"}));
}

}  // namespace
