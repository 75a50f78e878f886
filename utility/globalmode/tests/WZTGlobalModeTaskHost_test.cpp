// labels: gui
// The global mode's answers to the study: the postal code only while the country is the
// locale's, and the device attributes by URI.
#include "utility/globalmode/WZTGlobalModeTaskHost.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "common-lib/WZTConstants.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Each test gets its own defaults object over a temporary directory, plus country_ as a
// stand-alone locale that it can change while a host is alive.
class GlobalModeHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; tests in one process
        // reuse the path, which TearDown removes.
        root_ = std::filesystem::temp_directory_path() / ("global mode " + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        // Set before the defaults object is built, so that what it reads from these variables
        // leads into the temporary directory and not to the user's own settings. They stay set
        // after the test.
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            ::setenv(v, (root_ / v).c_str(), 1);
        defaults_ = std::make_unique<platform::UserDefaults>("com.orvane.test.globalmode");
    }
    void TearDown() override {
        // The defaults object goes first, so that it does not outlive the directory removed next.
        defaults_.reset();
        std::filesystem::remove_all(root_);
    }
    // The host keeps a raw pointer to the defaults and a lambda over this fixture, so it must not
    // outlive the test body.
    WZTGlobalModeTaskHost host() {
        return WZTGlobalModeTaskHost({defaults_.get(), [this] { return country_; },
                                      Dictionary{{"CFBundleName", "QX90 Utility"}, {"CFBundleShortVersionString", "2.4"}}});
    }
    std::filesystem::path root_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::string country_ = "DE";
};

TEST_F(GlobalModeHost, PostalCodeHoldsWhileTheTerritoryIsUnchanged) {
    auto h = host();
    EXPECT_TRUE(h.attributeForName(kKVRHostPostalCode).isNull());  // nothing stored
    ASSERT_TRUE(defaults_->setObject(kWZTZIPCodeCountryPreferenceKey, Value(std::string("DE"))));
    ASSERT_TRUE(defaults_->setObject(kWZTZIPCodePreferenceKey, Value(std::string("10115"))));
    EXPECT_EQ(h.attributeForName(kKVRHostPostalCode), Value(std::string("10115")));
    EXPECT_TRUE(h.attributeForName("KVRHostCity").isNull());
    // The existing host sees the change because its lambda reads country_ when called, not when
    // the host was built.
    country_ = "FR";  // the locale's territory changed
    EXPECT_TRUE(h.attributeForName(kKVRHostPostalCode).isNull());
    country_ = "DE";
    // Stored and current country agree again, so the null below can come only from the code's
    // format.
    ASSERT_TRUE(defaults_->setObject(kWZTZIPCodePreferenceKey, Value(std::string("10115; rm"))));
    EXPECT_TRUE(h.attributeForName(kKVRHostPostalCode).isNull());  // the country's format refuses it
    EXPECT_EQ(h.name(), "QX90 Utility");
    EXPECT_EQ(h.version(), "2.4");
}

TEST_F(GlobalModeHost, DeviceAttributesByURIAndTheFirstMatchIsSet) {
    auto h = host();
    // The last two devices share a URI, and only the first of them has a serial number, so a
    // look-up or update that picks the wrong one shows.
    h.setDevices({Dictionary{{std::string(kWZTDeviceInfoURIKey), "socket://10.0.0.1"},
                             {std::string(kWZTDeviceInfoDeviceIDMDLKey), "QX90"}},
                  Dictionary{{std::string(kWZTDeviceInfoURIKey), "socket://10.0.0.2"},
                             {std::string(kWZTDeviceInfoSerialNumberKey), "SN2"}},
                  Dictionary{{std::string(kWZTDeviceInfoURIKey), "socket://10.0.0.2"}}});
    EXPECT_EQ(h.deviceAttributeForName(kKVRDeviceModel, "socket://10.0.0.1"), Value(std::string("QX90")));
    EXPECT_EQ(h.deviceAttributeForName(kKVRDeviceSerialNumber, "socket://10.0.0.2"), Value(std::string("SN2")));
    EXPECT_TRUE(h.deviceAttributeForName(kKVRDeviceSerialNumber, "socket://10.0.0.1").isNull());
    EXPECT_TRUE(h.deviceAttributeForName("KVRDeviceColour", "socket://10.0.0.1").isNull());
    EXPECT_TRUE(h.deviceAttributeForName(kKVRDeviceModel, "socket://10.0.0.9").isNull());

    // This device had no model yet, so the call has to add the key, not just replace a value.
    h.setDeviceAttribute(Value(std::string("QX91")), kKVRDeviceModel, "socket://10.0.0.2");
    h.setDeviceAttribute(Value(std::string("x")), "KVRDeviceColour", "socket://10.0.0.2");  // not mapped
    h.setDeviceAttribute(Value(), kKVRDeviceModel, "socket://10.0.0.1");                    // no value
    EXPECT_EQ(h.devices()[1].find(kWZTDeviceInfoDeviceIDMDLKey)->stringOr(), "QX91");
    EXPECT_EQ(h.devices()[2].find(kWZTDeviceInfoDeviceIDMDLKey), nullptr);  // later devices untouched
    EXPECT_EQ(h.devices()[0].find(kWZTDeviceInfoDeviceIDMDLKey)->stringOr(), "QX90");
    EXPECT_EQ(h.devices()[1].find("KVRDeviceColour"), nullptr);

    // The members whose handlers are never called answer nothing.
    bool called = false;
    EXPECT_TRUE(h.startLoadingDeviceAttributesForNames({"KVRDeviceModel"}, "socket://10.0.0.1",
                                                       [&](const Dictionary&) { called = true; })
                    .isNull());
    EXPECT_FALSE(called);
}

}  // namespace
