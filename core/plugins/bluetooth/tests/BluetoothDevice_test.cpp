// labels: dbus
// The Bluetooth device class: names from bluetoothd (dbusmock's bluez5 on a private bus),
// vendor and model from the SDP record's IEEE 1284 attribute, else from the record.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FakeBluetoothBackend.h"
#include "TestBus.h"
#include "core/plugins/bluetooth/DMBluetoothDevice.h"
#include "core/services/DMServiceConstants.h"

using platform::Dictionary;

namespace {

const std::string kAddress = "AA:BB:CC:DD:EE:FF";

// Leaves the vendor and model keys out when they aren't given, so a test can tell a missing value
// from an empty one.
Dictionary infoFor(const std::string& mac, std::optional<std::string> vendor = {},
                   std::optional<std::string> model = {}) {
    Dictionary info{{std::string(kParamsProp), Dictionary{{std::string(kMACAddressParam), mac}}}};
    if (vendor) info.set(std::string(kVendorNameProp), *vendor);
    if (model) info.set(std::string(kModelNameProp), *model);
    return info;
}

// Returns a marker for a missing or non-text value, so a failed comparison shows that the key was
// absent, not empty.
std::string textAt(const Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    return v && v->string() ? *v->string() : std::string("<none>");
}

class BluetoothDevice : public ::testing::Test {
protected:
    // The order matters: the address of the private bus must be in the environment before the code
    // under test opens the system bus, and the mock must own its name before it is called. The
    // adapter comes before the device, which is added to it by name.
    void SetUp() override {
        ASSERT_TRUE(bus_.ok());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
        ASSERT_TRUE(bus_.startMock("org.bluez", {"--template", "bluez5"}, true));
        sd_bus_error e = SD_BUS_ERROR_NULL;
        ASSERT_GE(sd_bus_call_method(bus_.bus(), "org.bluez", "/", "org.bluez.Mock", "AddAdapter", &e, nullptr, "ss",
                                     "hci0", "host"),
                  0);
        ASSERT_GE(sd_bus_call_method(bus_.bus(), "org.bluez", "/", "org.bluez.Mock", "AddDevice", &e, nullptr, "sss",
                                     "hci0", kAddress.c_str(), "Label printer"),
                  0);
        sd_bus_error_free(&e);
        BluetoothBackend::setSharedForTesting(backend_);
    }
    void TearDown() override { BluetoothBackend::setSharedForTesting(nullptr); }

    // One private bus for each test, so devices added to the mock don't carry over.
    testbus::PrivateBus bus_;
    std::shared_ptr<FakeBluetoothBackend> backend_ = std::make_shared<FakeBluetoothBackend>();
};

// Each case gives an SDP answer, a record, or both, and checks which one wins.
// "MFG:Acme;MDL:Thing;" beats the record's Orvane and QX90; with only a model, the default vendor
// fills in; with no model, there is no answer although the address and alias are known.
TEST_F(BluetoothDevice, IdentityFromSDPElseFromTheRecord) {
    struct Case {
        const char* what;
        std::optional<std::string> sdpID;
        std::optional<std::string> uriVendor, uriModel;
        bool answers;
        std::string vendor, model;
    } cases[] = {
        {"SDP names us", "MFG:Orvane;MDL:QX90;CMD:QXL;", std::nullopt, std::nullopt, true, "Orvane", "QX90"},
        {"SDP beats the URI", "MFG:Acme;MDL:Thing;", "Orvane", "QX90", true, "Acme", "Thing"},
        {"no SDP: the URI's vendor= and product=", std::nullopt, "Orvane", "QX90", true, "Orvane", "QX90"},
        {"no SDP, product= only", std::nullopt, std::nullopt, "QX90", true, std::string(kDMDefaultDeviceVendor), "QX90"},
        {"nothing names a model", std::nullopt, std::nullopt, std::nullopt, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The backend and the device are new for each case, because a device asks SDP once and
        // keeps what it learned.
        auto backend = std::make_shared<FakeBluetoothBackend>();
        if (c.sdpID) backend->setRecord(kAddress, BluetoothServiceRecord{1, c.sdpID});
        DMBluetoothDevice device(backend);
        ASSERT_TRUE(device.initFromInfo(infoFor(kAddress, c.uriVendor, c.uriModel), nullptr));
        const auto params = device.retrieveParameters(std::nullopt, nullptr);
        ASSERT_EQ(params.has_value(), c.answers);
        if (!params) continue;
        EXPECT_EQ(textAt(*params, kVendorNameProp), c.vendor);
        EXPECT_EQ(textAt(*params, kModelNameProp), c.model);
        // The info holds no device name, so this value can only come through the lookup of the
        // alias by address.
        EXPECT_EQ(textAt(*params, kDeviceNameProp), "Label printer");  // bluetoothd's alias
        const platform::Value* p = params->find(kParamsProp);
        ASSERT_TRUE(p && p->dictionary());
        EXPECT_EQ(textAt(*p->dictionary(), kMACAddressParam), kAddress);
    }
}

// Looks at the form of an address first and then at whether bluetoothd lists it, which are
// separate questions.
TEST_F(BluetoothDevice, AddressesAndReachability) {
    // Empty, too short, wrong separator, a digit that isn't hex, and too long. Vendor and model
    // are valid throughout, so the address alone causes the refusal.
    for (const char* bad : {"", "AA:BB:CC:DD:EE", "AA-BB-CC-DD-EE-FF", "GG:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF:00"}) {
        DMBluetoothDevice device(backend_);
        EXPECT_FALSE(device.initFromInfo(infoFor(bad, "Orvane", "QX90"), nullptr)) << bad;
    }
    DMBluetoothDevice known(backend_);
    // Given in lower case to show that it is accepted, stored in upper case and still matched
    // against the list.
    ASSERT_TRUE(known.initFromInfo(infoFor("aa:bb:cc:dd:ee:ff", "Orvane", "QX90"), nullptr));
    EXPECT_EQ(known.address(), kAddress);
    EXPECT_TRUE(known.isReachable());
    DMBluetoothDevice unknown(backend_);
    // Well formed, so initialisation succeeds, but the mock has no such device.
    ASSERT_TRUE(unknown.initFromInfo(infoFor("11:22:33:44:55:66", "Orvane", "QX90"), nullptr));
    EXPECT_FALSE(unknown.isReachable());
    EXPECT_EQ(unknown.name(), "QX90");  // no alias: the model
}

}  // namespace
