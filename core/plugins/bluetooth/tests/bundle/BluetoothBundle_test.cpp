// labels: dbus
// The QXBluetooth bundle as Core loads it: discovery against dbusmock's bluez5 on a private
// bus, and the factory's "Print" channel over the host's socket-pair connector.
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../../../common/tests/BundleDiscoverySession.h"
#include "../FakeBluetoothBackend.h"
#include "TestBus.h"
#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include "core/discovery/IDMServiceDiscovery.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/plugins/bluetooth/BlueZObjects.h"
#include "core/plugins/bluetooth/DMBluetoothChannel.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"

using platform::Data;
using platform::Dictionary;

namespace {

const std::string kAddress = "AA:BB:CC:DD:EE:FF";

// Collects the URIs of found services for a test waiting on another thread. Disappearances are
// ignored because the test only needs the first find.
class Found : public IDMServiceDiscoveryDelegate {
public:
    void serviceDiscoveryDidFindService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>& r) override {
        std::lock_guard lock(mutex_);
        // A record without a URI is kept as an empty string, so it still ends the wait and shows
        // up in the comparison.
        uris_.push_back(r->uri().value_or(""));
        cv_.notify_all();
    }
    void serviceDiscoveryDidDisappearService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>&) override {}
    // Returns a copy of what was found by the first find, or an empty list after 20 s. Comparing
    // it with a one-element list therefore also catches the time-out.
    std::vector<std::string> waitForOne() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !uris_.empty(); });
        return uris_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> uris_;
};

class BluetoothBundle : public ::testing::Test {
protected:
    void SetUp() override {
        // The build folder is allowed and set as the plug-in path before a test asks for a channel
        // or session, since that is where the bundle is to be found.
        platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
        ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
        ASSERT_TRUE(bus_.ok());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
        ASSERT_TRUE(bus_.startMock("org.bluez", {"--template", "bluez5"}, true));
        // The shared backend is global state that outlasts the fixture, so TearDown takes the fake
        // out again and later tests do not inherit its records and connections.
        BluetoothBackend::setSharedForTesting(backend_);
    }
    void TearDown() override { BluetoothBackend::setSharedForTesting(nullptr); }

    testbus::PrivateBus bus_;
    std::shared_ptr<FakeBluetoothBackend> backend_ = std::make_shared<FakeBluetoothBackend>();
};

TEST_F(BluetoothBundle, DiscoveryFindsAPairedPrinter) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ASSERT_GE(sd_bus_call_method(bus_.bus(), "org.bluez", "/", "org.bluez.Mock", "AddAdapter", &e, nullptr, "ss", "hci0",
                                 "host"),
              0);
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(bus_.bus(), "org.bluez", "/", "org.bluez.Mock", "AddDevice", &e, &reply, "sss", "hci0",
                                 kAddress.c_str(), "QX90"),
              0);
    const char* path = nullptr;
    ASSERT_GE(sd_bus_message_read(reply, "s", &path), 0);
    // path points into reply, so it is copied before the reply is released and used as the target
    // of the next call.
    const std::string devicePath = path;
    sd_bus_message_unref(reply);
    // The values follow the signature "sa{sv}": the interface, 1 for one entry, the key "UUIDs",
    // the variant's signature "as", then 1 for one string and the string itself.
    ASSERT_GE(sd_bus_call_method(bus_.bus(), "org.bluez", devicePath.c_str(), "org.freedesktop.DBus.Mock",
                                 "UpdateProperties", &e, nullptr, "sa{sv}", kBlueZDeviceInterface, 1, "UUIDs", "as", 1,
                                 BlueZUUIDFor(kBluetoothSerialPortProfile).c_str()),
              0)
        << (e.message ? e.message : "");
    sd_bus_error_free(&e);

    auto found = std::make_shared<Found>();
    std::shared_ptr<IDMServiceDiscovery> session;
    // A fatal failure inside the helper returns from the helper only. This wrapper ends the test
    // as well, before an empty session is used.
    ASSERT_NO_FATAL_FAILURE(startBundleSession(std::string(kBluetoothConnectionType), "Print", {}, found, session));
    EXPECT_EQ(found->waitForOne(), std::vector<std::string>{"bluetooth://" + kAddress});
    // Dropping the delegate first means that stopping has nobody to report to.
    session->setDelegate({});
    session->stop();
}

TEST_F(BluetoothBundle, PrintChannelFromTheFactory) {
    auto record = ADMServiceInfo::serviceInfoWithURI("bluetooth://" + kAddress + "?vendor=Orvane&product=QX90");
    ASSERT_TRUE(record);
    auto channel = std::dynamic_pointer_cast<ADMDuplexDataChannel>(
        ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName));
    ASSERT_TRUE(channel);
    // The count is kept for the whole process, so the test compares with the value before opening
    // rather than with 0 and 1.
    const auto before = ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeBluetooth);
    ASSERT_TRUE(channel->open());
    EXPECT_EQ(ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeBluetooth), before + 1);
    // Fails with -1 if opening the channel made no connection through the fake backend.
    const int peer = backend_->peer();
    ASSERT_GE(peer, 0);
    const Data job(100 * 1024, 0x42);
    std::string captured;
    // The job is 100 * 1024 = 102400 bytes, which may be more than the socket buffers hold.
    // Without a reader on the other end the write could stall until its 10 s limit.
    std::thread printer([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(peer, buffer, sizeof buffer)) > 0) captured.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(channel->writeData(&job, 10.0));
    // The reader's loop ends when its read meets the end of the stream, which needs the channel's
    // side closed. Joining before the close would wait forever.
    channel->close();
    printer.join();
    // Reading captured without a lock is fine only after the join, since the thread appends to it
    // until then.
    EXPECT_EQ(captured.size(), job.size());
    EXPECT_EQ(ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeBluetooth), before);
    // Has to be fatal: the next line indexes the first entry.
    ASSERT_EQ(backend_->connects().size(), 1u);
    EXPECT_EQ(backend_->connects()[0].channel, 1);  // no SDP answer: the model's or the default
}

}  // namespace
