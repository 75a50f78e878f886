// labels: concurrency
// USB discovery against scripted devices: plugs, unplugs, other makers, re-enumeration.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../../common/tests/DiscoveryRecorder.h"
#include "core/plugins/usb/DMUSBDiscovery.h"
#include "core/plugins/usb/FakeUSBBackend.h"
#include "core/plugins/usb/USBDeviceID.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/TestClock.h"

using platform::Dictionary;

namespace {

using Recorder = DiscoveryRecorder;

// Runs DMUSBServiceDiscovery against a scripted USB bus and checks what its delegate is told. A
// test calls start(), which installs the fake backend and starts a session, then plugs or unplugs
// devices and waits on the recorder until the matching event arrives. Devices are unplugged by the
// location ID worked out from their bus and port details.
FakeUSBDevice printer(std::string_view vendor, std::uint8_t port) {
    FakeUSBDevice d;
    d.info.bus = 1;
    d.info.portPath = {port};
    d.info.vendorID = 0x1234;
    d.info.productID = 0x0090;
    // Two printer-class alternates of one interface: still one device.
    d.info.interfaces = {{0, 0, 0, kUSBPrinterClass, 0x81, 0x01, 512}, {0, 0, 1, kUSBPrinterClass, 0x82, 0x02, 512}};
    d.deviceIDAnswer = FakeUSBBackend::deviceIDAnswer("MFG:" + std::string(vendor) + ";MDL:QX90;SN:ABC123;");
    return d;
}

class USBDiscovery : public ::testing::Test {
protected:
    // The fake becomes the shared backend before the session exists, so the session meets it
    // whenever it asks for the shared one.
    void start(bool hotplug) {
        backend = std::make_shared<FakeUSBBackend>(hotplug);
        USBBackend::setSharedForTesting(backend);
        session = std::make_shared<DMUSBServiceDiscovery>();
        ASSERT_TRUE(session->initWithServiceName("Print", std::string(kUSBConnectionType), {}));
        session->setDelegate(recorder);
        ASSERT_TRUE(session->startServiceDiscovery());
    }
    // Also runs after a failed assertion, when there may be no session yet. Tests that stop the
    // session themselves stop it a second time here.
    void TearDown() override {
        if (session) session->stop();
        session.reset();
        USBBackend::setSharedForTesting(nullptr);
    }
    std::shared_ptr<FakeUSBBackend> backend;
    std::shared_ptr<DMUSBServiceDiscovery> session;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(USBDiscovery, PlugAnnouncesOnceAndUnplugRemovesOnce) {
    start(true);
    auto d = printer("Orvane", 2);
    // Taken now because the device is moved into the backend on the next line.
    const auto lid = USBLocationID(d.info);
    backend->plug(std::move(d));
    ASSERT_TRUE(recorder->waitFor("find", 1));
    const auto record = recorder->events()[0].second;
    EXPECT_EQ(record->uri(), "usb://Orvane/QX90?serial=ABC123");
    const auto connection = record->connectionParams();
    ASSERT_TRUE(connection);
    const Dictionary& params = *connection;
    EXPECT_EQ(params.find(kUSBVendorIDParam)->toInt(), 0x1234);
    EXPECT_EQ(params.find(kUSBProductIDParam)->toInt(), 0x0090);
    EXPECT_EQ(params.find(kUSBLocationIDParam)->toInt(), static_cast<std::int64_t>(lid));
    EXPECT_EQ(params.find(kInterfaceNumberParam)->toInt(), 0);

    // It has the same vendor and product numbers as the first device, so only the MFG text of its
    // device ID sets it apart.
    backend->plug(printer("Acme", 3));  // another maker's: nothing
    backend->unplug(lid);
    ASSERT_TRUE(recorder->waitFor("remove", 1));
    // The counts are read after the stop, so a repeated event that came before it still shows.
    session->stop();
    EXPECT_EQ(recorder->countOf("find"), 1u);
    EXPECT_EQ(recorder->countOf("remove"), 1u);
}

TEST_F(USBDiscovery, WithoutHotplugEnumerationFindsAndLoses) {
    platform::TestClock::ScopedScale fast(0.01);
    start(false);
    auto d = printer("Orvane", 2);
    const auto lid = USBLocationID(d.info);
    backend->plug(std::move(d));
    ASSERT_TRUE(recorder->waitFor("find", 1));
    backend->unplug(lid);
    ASSERT_TRUE(recorder->waitFor("remove", 1));
    session->stop();
    // The device may be seen by several enumerations while it is plugged in, yet it must be
    // announced once.
    EXPECT_EQ(recorder->countOf("find"), 1u);
}

}  // namespace
