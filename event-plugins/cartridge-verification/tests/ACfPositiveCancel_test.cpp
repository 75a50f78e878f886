// labels: dbus
// Positive Cancel against the simulated QX90 on a private session bus: with cartridge
// protection supported and off (a feature added with "add Configuration/features/…") the
// utility's launch URL at "ConsumableLevel.ShowCartridgeProtectionTab" reaches the utility's
// launch-request server; with protection on, nothing is opened.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ACfViewController.h"
#include "MCACfEventPlugin_QzDeviceFeatureSettings.h"
#include "QzACfEvent.h"
#include "SimulatedDevice.h"
#include "TestBus.h"
#include "common-lib/KVRTextViewWithLinks.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/system/Workspace.h"

namespace fs = std::filesystem;

namespace {

// Presses Cancel in the positive response view against a simulated printer and checks whether the
// utility is launched. A private session bus gets a service file that starts a test peer under the
// utility's name, and the peer's log shows the URL it received. The helpers read that log and
// build an event with status 1. The environment must be prepared before the bus starts, and the
// printer's feature changed before the second settings object is made.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<QzEvent> positiveEvent() {
    auto e = std::make_shared<QzEvent>();
    e->setClassID(QzDE_SupplyCounterfeit);
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SIMQX90000001");
    source->setName("QX90");
    e->setSource(source);
    e->setValue(platform::Value(platform::Array{platform::Value("Black")}), QzDeviceMonitoringSupplyColorNameKey);
    e->additionalInfo().set(std::string(kACfStatusKey), platform::Value(1LL));
    return e;
}

}  // namespace

#ifdef IPC_TEST_PEER
TEST(ACfPositiveCancel, OpensTheUtilityAtTheProtectionTabWhenProtectionIsOff) {
    // mkdtemp replaces the six X characters in place, so the string must be writable. The spaces
    // in the name are the reason the Exec line below quotes its paths.
    std::string templ = testing::TempDir() + "acf cancel XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const std::string root = templ, log = root + "/utility.log";
    // The session bus looks for activatable services in dbus-1/services under XDG_DATA_HOME.
    fs::create_directories(root + "/data/dbus-1/services");
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    const std::string program(platform::system::kUtilityProgram);
    // Lets the bus start the peer on demand when a message is sent to the utility's name.
    std::ofstream(root + "/data/dbus-1/services/" + program + ".service")
        << "[D-BUS Service]\nName=" << program << "\nExec=\"" << IPC_TEST_PEER << "\" launch " << program << " \"" << log
        << "\" 1\n";
    // Created after XDG_DATA_HOME is set and the service file written, so that the bus can find
    // both.
    testbus::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    devicetest::SimulatedDevice device;
    const std::string uri = device.record()->uri().value_or(std::string());
    ASSERT_FALSE(uri.empty());
    // Every serial number resolves to the simulated printer.
    ACfPositiveResponseViewController::setDeviceURIsForTesting(
        [uri](const std::string&) { return std::optional<std::vector<std::string>>({uri}); });
    // Reports success without saving, so the test does not depend on an event store.
    ACfViewController::setStatusSaverForTesting([](QzEvent&, int, platform::Error*) { return true; });

    // Protection on (the scenario's default): Cancel opens nothing.
    {
        auto view = ACfPositiveResponseViewController::create(
            positiveEvent(), nullptr, nullptr, std::make_shared<MCACfEventPlugin_QzDeviceFeatureSettings>(device.record()));
        // Called for its effect: the view is asked for before Cancel is pressed, as it would be on
        // screen.
        view->view();
        view->cancelButtonPressed();
        EXPECT_FALSE(view->openedUtilityURL());
    }
    // The feature again, supported and off.
    device.apply({"remove", "Configuration/features/SupplyAntiTheft"});
    // Added after the default entry was removed, so that a single entry describes the feature.
    device.apply({"add", "Configuration/features/SupplyAntiTheft", "isSupported=true", "isEnabled=false"});
    // A new object, so that nothing the first one read while protection was on can carry over.
    auto settings = std::make_shared<MCACfEventPlugin_QzDeviceFeatureSettings>(device.record());
    ASSERT_TRUE(settings->isCartridgeProtectionFeatureSupported());
    ASSERT_FALSE(settings->isCartridgeProtectionEnabled());
    auto view = ACfPositiveResponseViewController::create(positiveEvent(), nullptr, nullptr, settings);
    view->view();
    // The message must offer Cancel as the way to the feature only in this supported but disabled
    // case.
    EXPECT_TRUE(view->messageView()->toPlainText().contains("Cartridge Protection feature click Cancel"));
    view->cancelButtonPressed();
    ASSERT_TRUE(view->openedUtilityURL());
    EXPECT_NE(view->openedUtilityURL()->find("action=ConsumableLevel.ShowCartridgeProtectionTab"), std::string::npos);
    // The launch crosses process boundaries, so the log is polled for up to 20 seconds; a missing
    // line then fails the check below and prints the log.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slurp(log).find("url ") == std::string::npos && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(slurp(log).find("url " + *view->openedUtilityURL()), std::string::npos) << slurp(log);

    // The overrides are static and would otherwise leak into later tests in the same process.
    ACfPositiveResponseViewController::setDeviceURIsForTesting({});
    ACfViewController::setStatusSaverForTesting({});
    std::error_code ec;
    // The error_code form does not throw on a file system error, so a failed cleanup cannot fail
    // the test.
    fs::remove_all(root, ec);
}
#endif
