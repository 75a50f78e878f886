// labels: concurrency
// Records served by the test bundles through the plug-in manager: device classes by
// connection type, the mock scheme, scripted answers and resolution.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/foundation/ADMPlugInManager.h"
#include "core/plugins/testing/DMTestDevice.h"
#include "core/services/ADMBaseFactory.h"
#include "core/services/ADMInterfaceInitialization.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/ADMServiceURI.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

using platform::Dictionary;

namespace {

const std::string kBundles = CORE_TESTING_BUNDLES_DIR;

// Counts outcomes instead of keeping a flag, so that resolve() can tell a single result from a
// repeated one.
class Finished : public ADMServiceInfoDelegate {
public:
    int did = 0, didNot = 0;
    void serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>&) override { ++did; }
    void serviceInfo(const std::shared_ptr<ADMServiceInfo>&, const std::optional<Dictionary>&) override { ++didNot; }
};

class TestBundlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Bundle::allowCodeFolder(kBundles);
        ADMPlugInManager::setBuiltInPlugInsPath(kBundles + "/regular");
        // The environment belongs to the whole process, so TearDown() removes the variable again
        // before other tests run.
        setenv("KPW_MOCK_PLUGINS_PATH", (kBundles + "/mock").c_str(), 1);
    }
    void TearDown() override { unsetenv("KPW_MOCK_PLUGINS_PATH"); }

    // The device classes live in the bundles and can't be named in this program, so each is looked
    // up by its registered name and a fresh instance is made just to compare exact dynamic types.
    // A name that isn't registered is passed over; a device matching none of the three gives
    // "(other)".
    static std::string deviceClassOf(const std::shared_ptr<ADMServiceInfo>& record) {
        auto device = std::dynamic_pointer_cast<ADMServiceInfoImp>(record)->device();
        if (!device) return "(none)";
        for (const char* name : {"DMTestNetworkDevice", "DMTestUSBDevice", "DMTestMockDevice"}) {
            auto cls = platform::ClassRegistry::shared().classNamed(name);
            if (cls && typeid(*device) == typeid(*cls->make())) return name;
        }
        return "(other)";
    }

    // Resolves and runs this thread's loop until the result arrives; 1 success, 0 failure.
    static int resolve(const std::shared_ptr<ADMServiceInfo>& record, double timeout = 5.0) {
        auto delegate = std::make_shared<Finished>();
        record->setDelegate(delegate);
        record->resolveWithTimeout(timeout);
        auto loop = platform::RunLoop::current();
        // A bound of the test's own, apart from the timeout handed to the record, so that a result
        // that never arrives ends in a failed expectation and not in a hang.
        const auto deadline = platform::Clock::now() + std::chrono::seconds(20);
        // The loop runs in slices of at most 0.01 s, so both the counters and the deadline are
        // looked at again between them.
        while (delegate->did + delegate->didNot == 0 && platform::Clock::now() < deadline)
            loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
        // -1 means that no result came before the deadline, or that one kind came more than once
        // without a single one of the other.
        return delegate->did == 1 ? 1 : delegate->didNot == 1 ? 0 : -1;
    }
};

TEST_F(TestBundlesTest, EachConnectionTypeGetsItsBundlesDevice) {
    struct Case {
        const char* uri;
        const char* deviceClass;
    } cases[] = {
        {"usb://Orvane/QX90?serial=S1", "DMTestUSBDevice"},
        {"socket://10.0.0.1:9100", "DMTestNetworkDevice"},
        {"dnssd://Desk._pdl-datastream._tcp.local./?bidi", "DMTestNetworkDevice"},
        {"bluetooth://00:11:22:33:44:55", "DMTestNetworkDevice"},
        {"ippusb://QX90._ipp._tcp.local.", "DMTestNetworkDevice"},  // IPP over USB: the network plug-in
        {"lpd://10.0.0.2/queue", "(none)"},                          // no bundle serves LPD
        {"qxmock://QzKPW/v=1&connectionType=USB&modelName=QX90", "DMTestMockDevice"},
        {"qxmock://device-7", "DMTestMockDevice"},  // not a universal URI: still served by the mock provider
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto record = ADMServiceInfo::serviceInfoWithURI(c.uri);
        ASSERT_TRUE(record);
        EXPECT_EQ(deviceClassOf(record), c.deviceClass);
    }
    // A scheme nobody serves gives no record at all, unlike "lpd" above, which gives a record
    // without a device.
    EXPECT_FALSE(ADMServiceInfo::serviceInfoWithURI("qxother://device"));
}

TEST_F(TestBundlesTest, ScriptedAnswersDecideTheResolution) {
    auto ok = ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{"URI", "socket://10.0.0.3"}, {"DMTestDeviceName", "Front desk"}, {"DMTestModelName", "QX90"}});
    ASSERT_EQ(resolve(ok), 1);
    EXPECT_EQ(ok->deviceName(), "Front desk");
    EXPECT_EQ(ok->vendorName(), "ORVANE");
    // The spec has neither a serial number nor a USB location, so the device falls through to its
    // last default.
    EXPECT_EQ(ok->connectionParams()->find("SerialNumber")->stringOr(), "QX90-TEST");

    // Only the vendor differs from the defaults here, which shows that the reported vendor alone
    // can make a resolution fail.
    auto acme = ADMServiceInfo::serviceInfoWithSpec(Dictionary{{"URI", "socket://10.0.0.4"}, {"DMTestVendor", "Acme"}});
    EXPECT_EQ(resolve(acme), 0);
    EXPECT_EQ(acme->serviceState(), 2);

    // Scripts can travel inside a universal URI of the mock scheme.
    auto mock = ADMServiceInfo::serviceInfoWithURI(
        "qxmock://QzKPW/v=1&connectionType=IP&IPAddress=10.9.9.9&DMTestDeviceName=Mock%20One");
    // The script sits among the URI's pairs, and its "%20" has to arrive as a space for the name
    // below to match.
    ASSERT_TRUE(mock);
    ASSERT_EQ(resolve(mock), 1);
    EXPECT_EQ(mock->deviceName(), "Mock One");
}

TEST_F(TestBundlesTest, DeviceAppearingLaterIsResolved) {
    // The scale lasts until the end of the test, as the object is scoped.
    platform::TestClock::ScopedScale scale(0.01);
    auto record = ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{"URI", "usb://Orvane/QX90?serial=S2"}, {"DMTestAppearanceTime", platform::Date::now().seconds + 0.05}});
    // This has to run before the appearance time, 0.05 s after the record was made: until then the
    // device's initFromInfo() returns false and the record has no device.
    EXPECT_EQ(deviceClassOf(record), "(none)");
    // Success needs the device to be asked for again after that first refusal, so a record that
    // remembered "no device" for good would fail here.
    EXPECT_EQ(resolve(record, 5.0), 1);
}

TEST_F(TestBundlesTest, DeviceIDAndUSBServiceURI) {
    auto record = ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{"URI", "usb://Orvane/QX90?serial=S3"}, {"DMTestDeviceID", "MFG:Orvane;MDL:QX90;DES:Shelf;"}});
    auto device = std::dynamic_pointer_cast<ADMDeviceBase>(std::dynamic_pointer_cast<ADMServiceInfoImp>(record)->device());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->cachedDeviceID(), "MFG:Orvane;MDL:QX90;DES:Shelf;");
    // The scripted ID replaces the default text whole, so no SN field is added to it, although the
    // URI carries a serial.
    EXPECT_EQ(device->serialNumber(), std::nullopt);  // not in that device ID
    EXPECT_TRUE(device->isReachable());

    auto uri = ADMServiceURI::USBServiceURIWithPID(0x1234, 0x5678, 7);
    ASSERT_TRUE(uri);
    // No serial is passed, only location 7, from which the test device makes "SN-7"; vendor and
    // model are its defaults.
    EXPECT_EQ(uri->stringRepresentation(), "usb://ORVANE/QX90?serial=SN-7");
}

TEST_F(TestBundlesTest, MockImplementersByScheme) {
    ADMBaseFactory factory;
    // The upper-case scheme checks that schemes are matched without regard to case.
    auto mock = ADMServiceInfo::serviceInfoWithURI("QXMOCK://device-9");
    ASSERT_TRUE(mock);
    auto implementer = factory.implementerWithInterface("IDMTestInterface", mock);
    ASSERT_TRUE(implementer);
    EXPECT_TRUE(dynamic_cast<ADMInterfaceInitialization*>(implementer.get()));
    // From here on each call lacks one condition in turn: a listed interface, a name, a record,
    // and the mock scheme. Each has to give no implementer.
    EXPECT_FALSE(factory.implementerWithInterface("IDMOtherInterface", mock));
    EXPECT_FALSE(factory.implementerWithInterface("", mock));
    EXPECT_FALSE(factory.implementerWithInterface("IDMTestInterface", nullptr));
    EXPECT_FALSE(factory.implementerWithInterface("IDMTestInterface", ADMServiceInfo::serviceInfoWithURI("usb://Orvane/QX90")));
}

}  // namespace
