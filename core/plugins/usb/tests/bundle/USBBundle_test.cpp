// labels: concurrency
// The QXUSB bundle as Core loads it: by connection type, from the plug-ins folder, with the
// host's scripted USB bus in place of libusb.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "../../../common/tests/BundleDiscoverySession.h"
#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/channels/DMChannelConstants.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include "core/discovery/IDMServiceDiscovery.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/plugins/usb/FakeUSBBackend.h"
#include "core/plugins/usb/USBDeviceID.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceURI.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"

using platform::Data;
using platform::Dictionary;

namespace {

// Uses the USB plug-in through the host's own interfaces: a URI built from USB numbers, a print
// channel from the factory and a discovery session. The fixture names the plug-ins folder and puts
// one scripted QX90 on a fake bus before each test, so the device is there from the start. For
// discovery, the recorder gathers delegate calls under its mutex and wakes the test thread, which
// waits for a count to be reached.
class Recorder : public IDMServiceDiscoveryDelegate {
public:
    void serviceDiscoveryDidFindService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>& r) override {
        std::lock_guard lock(mutex_);
        // A record without a URI is kept as an empty string, so the number found still goes up.
        found_.push_back(r->uri().value_or(""));
        cv_.notify_all();
    }
    void serviceDiscoveryDidDisappearService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>&) override {
        std::lock_guard lock(mutex_);
        ++removed_;
        cv_.notify_all();
    }
    bool waitFound(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so an event that came before the call is not
        // missed. After 20 seconds without enough events the result is false.
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return found_.size() >= n; });
    }
    bool waitRemoved(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return removed_ >= n; });
    }
    std::vector<std::string> found() {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can compare it while more events come
        // in.
        return found_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> found_;
    int removed_ = 0;
};

class USBBundle : public ::testing::Test {
protected:
    void SetUp() override {
        // The build folder is allowed and named as the plug-ins folder before a test asks for
        // anything the bundle provides.
        platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
        ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
        FakeUSBDevice d;
        d.info.bus = 3;
        d.info.portPath = {1, 4};
        d.info.vendorID = 0x1234;
        d.info.productID = 0x0090;
        d.info.interfaces = {{0, 0, 0, kUSBPrinterClass, 0x81, 0x02, 512}};
        d.deviceIDAnswer = FakeUSBBackend::deviceIDAnswer("MFG:Orvane;MDL:QX90;SN:ABC123;");
        // Worked out before the device is moved away; the tests use it to reach or unplug the
        // device.
        location = USBLocationID(d.info);
        backend->plug(std::move(d));
        USBBackend::setSharedForTesting(backend);
    }
    void TearDown() override { USBBackend::setSharedForTesting(nullptr); }

    std::shared_ptr<FakeUSBBackend> backend = std::make_shared<FakeUSBBackend>();
    std::uint32_t location = 0;
};

TEST_F(USBBundle, URIFromProductVendorAndLocation) {
    auto uri = ADMServiceURI::USBServiceURIWithPID(0x0090, 0x1234, location);
    ASSERT_TRUE(uri);
    // The text comes from the device ID answer: MFG gives Orvane, MDL gives QX90 and SN gives the
    // serial ABC123.
    EXPECT_EQ(uri->stringRepresentation(), "usb://Orvane/QX90?serial=ABC123");
    // One wrong number is enough for no URI: first a location with no device, then the right
    // location with another product number.
    EXPECT_FALSE(ADMServiceURI::USBServiceURIWithPID(0x0090, 0x1234, location + 1));
    EXPECT_FALSE(ADMServiceURI::USBServiceURIWithPID(0x0091, 0x1234, location));
}

TEST_F(USBBundle, PrintChannelFromTheFactory) {
    // The record is made from the URI alone, without a location, so the channel has to reach the
    // device from that text.
    auto record = ADMServiceInfo::serviceInfoWithURI("usb://Orvane/QX90?serial=ABC123");
    ASSERT_TRUE(record);
    auto channel = std::dynamic_pointer_cast<ADMDuplexDataChannel>(
        ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName));
    ASSERT_TRUE(channel);
    // The count is static, so the test compares it with its earlier value and does not assume that
    // it starts at zero.
    const auto before = ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeUSB);
    ASSERT_TRUE(channel->open());
    EXPECT_EQ(ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeUSB), before + 1);
    // These 102,400 bytes fill 200 packets of 512, so a job cut short or sent twice in part
    // differs in length from what the device received.
    const Data job(100 * 1024, 0x42);
    Dictionary error;
    EXPECT_TRUE(channel->writeData(&job, 10.0, &error));
    channel->close();
    EXPECT_EQ(ADMChannelsTrackerImp::openedChannelCount(kDMChannelTypeUSB), before);
    backend->withDevice(location, [&](FakeUSBDevice& d) { EXPECT_EQ(d.written, job); });
}

TEST_F(USBBundle, DiscoveryFromTheBundle) {
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<IDMServiceDiscovery> session;
    // A fatal assertion inside a helper leaves only the helper; this wrapper ends the test too,
    // before the session is used.
    ASSERT_NO_FATAL_FAILURE(startBundleSession(std::string(kUSBConnectionType), "Print", {}, recorder, session));
    ASSERT_TRUE(recorder->waitFound(1));
    EXPECT_EQ(recorder->found(), std::vector<std::string>{"usb://Orvane/QX90?serial=ABC123"});
    backend->unplug(location);
    EXPECT_TRUE(recorder->waitRemoved(1));
    // With the delegate cleared first, stopping has no recorder left to report to.
    session->setDelegate({});
    session->stop();
}

}  // namespace
