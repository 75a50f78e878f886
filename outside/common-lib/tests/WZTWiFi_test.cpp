// labels: dbus
// Wi-Fi through NetworkManager: dbusmock's template on a private bus used as the system bus.
#include "common-lib/WZTWiFi.h"

#include <gtest/gtest.h>

#include <future>

#include "TestBus.h"

namespace {

constexpr const char* kNM = "org.freedesktop.NetworkManager";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";  // the template's methods, on its main object
constexpr const char* kMockPath = "/org/freedesktop";

class WZTWiFi : public ::testing::Test {
protected:
    // The address has to be in the environment before the code under test opens the system bus, or
    // it would talk to the computer's real one.
    void SetUp() override {
        ASSERT_TRUE(bus_.ok());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    // The private bus ends with the fixture, so later code must not find its address.
    void TearDown() override { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    // The template takes its settings as JSON text, hence the boolean is written out as a word.
    void startNetworkManager(bool wirelessEnabled) {
        ASSERT_TRUE(bus_.startMock(kNM, {"--template", "networkmanager", "-p",
                                         std::string("{\"WirelessEnabled\": ") + (wirelessEnabled ? "true" : "false") + "}"},
                                   true));
    }
    // Returns the object path of the new device, which the calls for access points and scans need.
    // It is empty if the call failed.
    std::string addWiFiDevice() {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        EXPECT_GE(sd_bus_call_method(bus_.bus(), kNM, kMockPath, kMock, "AddWiFiDevice", &e, &reply, "ssi", "wifi0", "wlan0",
                                     100),
                  0)
            << (e.message ? e.message : "");
        const char* path = "";
        if (reply) sd_bus_message_read(reply, "s", &path);
        // Copied before the reply is released, because the string that was read lies inside the
        // message.
        std::string out = path;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&e);
        return out;
    }
    // The arguments are variadic and must match the signature in number and type, hence the
    // unsigned suffixes. The tests use security 0 for an open network and 1 for a protected one.
    void addAccessPoint(const std::string& device, const char* name, const char* ssid, std::uint32_t security) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        EXPECT_GE(sd_bus_call_method(bus_.bus(), kNM, kMockPath, kMock, "AddAccessPoint", &e, nullptr, "ssssuuuyu",
                                     device.c_str(), name, ssid, "11:22:33:44:55:66", 2u, 2437u, 54000u, 80, security),
                  0)
            << (e.message ? e.message : "");
        sd_bus_error_free(&e);
    }
    // Works on the device's own object. The property is first added and later updated, and the
    // mock announces an update as a change.
    void setLastScan(const std::string& device, std::int64_t value, const char* method) {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(bus_.bus(), &m, kNM, device.c_str(), "org.freedesktop.DBus.Mock", method);
        // The two methods take different arguments: AddProperty wants interface, name and value,
        // while the other takes the interface and a dictionary, here with one entry.
        if (std::string(method) == "AddProperty")
            sd_bus_message_append(m, "ssv", "org.freedesktop.NetworkManager.Device.Wireless", "LastScan", "x", value);
        else
            sd_bus_message_append(m, "sa{sv}", "org.freedesktop.NetworkManager.Device.Wireless", 1, "LastScan", "x", value);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        EXPECT_GE(sd_bus_call(bus_.bus(), m, 0, &e, nullptr), 0) << (e.message ? e.message : "");
        sd_bus_message_unref(m);
        sd_bus_error_free(&e);
    }

    testbus::PrivateBus bus_;
};

TEST_F(WZTWiFi, NoNetworkManagerMeansNoWiFi) {
    EXPECT_FALSE(IsEnabledTheComputersWifiInterface());
    EXPECT_FALSE(CWInterface::interface());
    platform::Error error;
    // The interface is made by hand, since none can be found without the service. The scan must
    // then return an empty list and set the error, not wait.
    EXPECT_TRUE(com_qz_ch_scanForQzSHCNetworksWithDeviceModels(CWInterface("wlan0", "/org/freedesktop/NetworkManager/Devices/x"),
                                                               {"QX90"}, {}, &error)
                    .empty());
    EXPECT_TRUE(error);
}

TEST_F(WZTWiFi, EnabledOnlyWithTheSwitchOnAndADevice) {
    startNetworkManager(true);
    EXPECT_FALSE(IsEnabledTheComputersWifiInterface());  // no Wi-Fi device yet
    addWiFiDevice();
    EXPECT_TRUE(IsEnabledTheComputersWifiInterface());
    const auto interface = CWInterface::interface();
    ASSERT_TRUE(interface);
    // The name is the one given to the mock when the device was added.
    EXPECT_EQ(interface->interfaceName(), "wlan0");
}

// The device is there, so it is the switch alone that makes the answer false.
TEST_F(WZTWiFi, SwitchedOff) {
    startNetworkManager(false);
    addWiFiDevice();
    EXPECT_FALSE(IsEnabledTheComputersWifiInterface());
}

TEST_F(WZTWiFi, ASetupNetworkAndAForeignOneGiveOneEntry) {
    startNetworkManager(true);
    const std::string device = addWiFiDevice();
    addAccessPoint(device, "ap1", "Orvane-QX90-4F2A", 0);
    addAccessPoint(device, "ap2", "Home network", 1);
    addAccessPoint(device, "ap3", "Orvane-QX90-4F2A", 0);  // the same network from a second access point
    const auto interface = CWInterface::interface();
    ASSERT_TRUE(interface);

    // The scan waits for NetworkManager to report a newer scan than the one before it.
    setLastScan(device, 1000, "AddProperty");
    // The call blocks until a newer scan is reported, so it runs on another thread while this one
    // plays NetworkManager's part.
    auto scan = std::async(std::launch::async, [&] {
        platform::Error error;
        auto found = com_qz_ch_scanForQzSHCNetworksWithDeviceModels(*interface, {}, {"QX90", "QX91"}, &error);
        EXPECT_FALSE(error) << error.localizedDescription();
        return found;
    });
    // With the value still at 1000 the scan has to be waiting after 400 ms. The step to 2000 below
    // is what releases it.
    EXPECT_EQ(scan.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    setLastScan(device, 2000, "UpdateProperties");
    ASSERT_EQ(scan.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto found = scan.get();
    // Three access points give one entry: the two with the same name are merged and the foreign
    // network is left out.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].network.ssid, "Orvane-QX90-4F2A");
    // No models were given, so the known ones are used. Of QX90 and QX91 just the first occurs in
    // the network's name.
    EXPECT_EQ(found[0].modelNames, (std::vector<std::string>{"QX90"}));
    EXPECT_FALSE(com_qz_ch_isQzDeviceAdminPasswordSet(found[0].network));

    // Models without a set-up network find nothing (the given models win over the known ones).
    auto other = std::async(std::launch::async,
                            [&] { return com_qz_ch_scanForQzSHCNetworksWithDeviceModels(*interface, {"QX91"}, {"QX90"}); });
    // Lets the second scan take 2000 as its starting value. If 3000 were set before that, the scan
    // would find nothing newer and go on waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    setLastScan(device, 3000, "UpdateProperties");
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The network is for QX90, which is among the known models, but the given list names QX91
    // alone.
    EXPECT_TRUE(other.get().empty());
}

}  // namespace
