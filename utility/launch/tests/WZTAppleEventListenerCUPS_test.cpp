// labels: cupsd
// 'prdt', "qid" and 'pURI' against a private cupsd whose queue points at the simulated QX90.
#include <gtest/gtest.h>

#include <filesystem>

#include "PrivateCupsd.h"
#include "SimulatedDevice.h"
#include "common-lib/WZTDeviceInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "utility/launch/WZTAppleEventListener.h"

namespace {

// Keeps each device in the order of the callbacks, a null one included, so the size of the list is
// the number of launches.
class Recorder : public WZTAppleEventListenerDelegate {
public:
    void eventListenerQueryToLaunchUtilityForDevice(WZTAppleEventListener*, std::shared_ptr<WZTDeviceInfo> device,
                                                   platform::Dictionary) override {
        devices.push_back(device);
    }
    std::vector<std::shared_ptr<WZTDeviceInfo>> devices;
};

TEST(ListenerCUPS, QueuesGiveTheirURIAndName) {
    PrivateCupsd cupsd;
    // A machine where the private cupsd cannot start skips the test instead of failing it.
    if (!cupsd.start()) GTEST_SKIP() << "no private cupsd: " << cupsd.error();
    devicetest::SimulatedDevice device;
    // The port is known only once the simulated device exists. The same string then serves as the
    // queue's address, the 'pURI' value and the expected result.
    const std::string uri = "socket://127.0.0.1:" + std::to_string(device.httpPort());
    ASSERT_TRUE(cupsd.addQueue("QX90_Front", ORVANE_QX90_PPD, {"-v", uri, "-D", "Front desk"}));

    auto home = std::filesystem::temp_directory_path() / ("listener cups " + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    platform::UserDefaults defaults("com.orvane.print.QX90.utility.cupstest");
    WZTAppleEventListener::Options options;
    options.defaults = &defaults;
    options.log = [](const std::string&) {};
    WZTAppleEventListener listener(std::move(options));
    Recorder recorder;
    listener.setDelegate(&recorder);

    // The same queue is reached by its name in an event, by its name in a URL and by its device
    // address, and the loop below expects the same device from each.
    listener.handleOpenEvent({{"prdt", "QX90_Front"}});
    listener.handleGetURLEvent("qx90utility://launch?qid=QX90_Front");
    listener.handleOpenEvent({{"pURI", uri}});
    ASSERT_EQ(recorder.devices.size(), 3u);
    for (const auto& d : recorder.devices) {
        ASSERT_TRUE(d);
        EXPECT_EQ(d->uri(), uri);
        EXPECT_EQ(d->name(), "Front desk");
        // A device without a queue ID compares as "" and fails here.
        EXPECT_EQ(d->queueID().value_or(""), "QX90_Front");
    }
    // A queue that does not exist gives no device.
    listener.handleOpenEvent({{"prdt", "QX90_Gone"}});
    // The count staying at 3 shows that the delegate was not called at all, not even with a null
    // device.
    EXPECT_EQ(recorder.devices.size(), 3u);
    std::filesystem::remove_all(home);
}

}  // namespace
