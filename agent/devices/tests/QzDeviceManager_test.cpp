/*
 * Checks how device handles are cached by serial number and which of two connections to a device
 * is preferred, then how mock device URIs are escaped. The handles have fixed answers, so no
 * device is needed. Cache tests share one process-wide manager and therefore run in a fixture that
 * empties it; the other tests call functions that need no cached state.
 */
#include "agent/devices/QzDeviceManager.h"

#include <gtest/gtest.h>

#include "agent/connection/QzAgentSupport.h"

namespace {

// A handle with fixed answers; the cache reads only URI, serial number and connection type.
class FixedDevice : public QzDevice {
public:
    FixedDevice(std::string uri, std::optional<std::string> serial, std::string type)
        : uri_(std::move(uri)), serial_(std::move(serial)), type_(std::move(type)) {}
    std::shared_ptr<ADMServiceInfo> serviceInfo() override { return nullptr; }
    void refreshADMServiceInfoIfNotReachable() override {}
    std::optional<std::string> deviceURI() override { return uri_; }
    std::optional<std::string> deviceName() override { return std::nullopt; }
    std::optional<std::string> modelName() override { return std::nullopt; }
    std::optional<std::string> vendorName() override { return std::nullopt; }
    bool isReachable() override { return true; }
    // Derived from the type through the same function that the connectivity test below checks, so
    // the two answers of a handle cannot disagree.
    std::int64_t connectivityType() override { return QzConnectivityCodeForConnectionType(type_); }
    std::optional<std::string> serialNumber() override { return serial_; }
    std::optional<std::string> deviceIPAddress() override { return std::nullopt; }
    std::optional<std::string> deviceIPAddressByResolvingDevice() override { return std::nullopt; }
    std::optional<std::string> userFriendlyName() override { return std::nullopt; }
    bool resolveQzDevice() override { return false; }
    std::optional<platform::Dictionary> connectionParameters() override { return std::nullopt; }
    std::optional<std::string> connectionType() override { return type_; }

private:
    std::string uri_;
    std::optional<std::string> serial_;
    std::string type_;
};

std::shared_ptr<QzDevice> device(std::string uri, std::optional<std::string> serial, std::string type) {
    return std::make_shared<FixedDevice>(std::move(uri), std::move(serial), std::move(type));
}

class DeviceCache : public ::testing::Test {
protected:
    // The manager outlives each test, so it is emptied both before and after; entries left behind
    // would change the counts and the order seen by the next one.
    void SetUp() override { QzDeviceManager::sharedDeviceManager().cleanup(); }
    void TearDown() override { QzDeviceManager::sharedDeviceManager().cleanup(); }
    QzDeviceManager& cache = QzDeviceManager::sharedDeviceManager();
};

}  // namespace

// USB is preferred to each other type and Rendezvous to IP, while a move to the same type or back
// down is refused. LPD gives way to USB but not to Rendezvous, so it does not simply rank beside
// IP.
TEST(DeviceSwitch, PreferenceTable) {
    struct Case {
        const char* from;
        const char* to;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"IP", "Rendezvous", true}, {"Rendezvous", "IP", false}, {"Rendezvous", "USB", true},
        {"IP", "USB", true},        {"USB", "IP", false},        {"USB", "Rendezvous", false},
        {"USB", "USB", false},      {"IP", "IP", false},         {"LPD", "USB", true},
        {"LPD", "Rendezvous", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QzDeviceManager::shouldSwitchMonitoringFrom(device("a://1", "S", c.from), device("b://1", "S", c.to)),
                  c.expected)
            << c.from << " -> " << c.to;
}

TEST(DeviceSwitch, ConnectivityCodes) {
    // Code 0 stands both for LPD and for a handle with no connection type, so it cannot tell the
    // two apart.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {"USB", 1}, {"Rendezvous", 2}, {"IP", 5}, {"LPD", 0}, {std::nullopt, 0}};
    for (const auto& [type, code] : cases) EXPECT_EQ(QzConnectivityCodeForConnectionType(type), code);
}

TEST_F(DeviceCache, AddFilterRemoveAndNext) {
    auto ip = device("ipp://10.0.0.2/", "S1", "IP");
    auto usb = device("usb://Orvane/QX90?serial=S1", "S1", "USB");
    auto ip2 = device("ipp://10.0.0.3/", "S1", "IP");
    cache.addDevice(ip);
    cache.addDevice(ip);                               // the same handle: one entry
    cache.addDevice(device("ipp://10.0.0.2/", "S1", "IP"));  // the same URI: still one
    cache.addDevice(ip2);
    cache.addDevice(usb);
    cache.addDevice(device("usb://x", std::nullopt, "USB"));  // no serial number: not cached
    // The three additions with the first address count once, and the second IP handle is not
    // included although it shares the serial number.
    EXPECT_EQ(cache.filterCacheWithDevice(ip).size(), 1u);
    EXPECT_TRUE(cache.containsDevice(ip2));
    EXPECT_FALSE(cache.containsDevice(device("usb://x", std::nullopt, "USB")));
    // USB wins although it was added last. Once it is removed, the IP handle that was added first
    // comes next.
    EXPECT_EQ(cache.nextDeviceForID("S1"), usb);
    cache.removeDevice(usb);
    EXPECT_FALSE(cache.containsDevice(usb));
    EXPECT_EQ(cache.nextDeviceForID("S1"), ip);
    cache.removeDevice(ip);
    EXPECT_EQ(cache.nextDeviceForID("S1"), ip2);
    EXPECT_EQ(cache.nextDeviceForID("S2"), nullptr);
    cache.cleanup();
    EXPECT_EQ(cache.nextDeviceForID("S1"), nullptr);
}

TEST(MockDeviceURI, ValuesAreEscapedOutsideTheUnreservedSet) {
    EXPECT_EQ(mockDeviceURIWithConnectionType("USB", "A B", platform::Dictionary{{"k", "v"}}),
              "wzttest://QzKPW/v=1&connectionType=USB&modelName=A%20B&k=v/");
    // Slash, ampersand and equals sign separate the parts of such a URI, so inside a value they
    // must be escaped: "a=b&c/d" becomes "a%3Db%26c%2Fd". The number is written as plain digits.
    EXPECT_EQ(mockDeviceURIWithConnectionType("IP", "QX90/Pro&x=1", platform::Dictionary{{"k", "a=b&c/d"}, {"n", 3}}),
              "wzttest://QzKPW/v=1&connectionType=IP&modelName=QX90%2FPro%26x%3D1&k=a%3Db%26c%2Fd&n=3/");
    // Escaping works on UTF-8 bytes, not characters, so the one letter é yields two escapes, C3
    // and A9.
    EXPECT_EQ(QzPercentEscapeUnreserved("aZ09-._~ é"), "aZ09-._~%20%C3%A9");
}
