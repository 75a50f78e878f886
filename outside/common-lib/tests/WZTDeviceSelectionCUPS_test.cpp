// labels: cupsd
// The device list and the not-direct check against a private cupsd whose queues point at the
// simulated QX90.
#include <gtest/gtest.h>

#include "PrivateCupsd.h"
#include "SimulatedDevice.h"
#include "TestSupport.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceSelection.h"
#include "common-lib/WZTNotDirectDevice.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// Runs the device selection against a real print server of its own, so that queues and discovered
// devices are merged as in use. The suite starts one PrivateCupsd and writes a second PPD for
// another model; if the start fails, its error text makes each test skip itself. The server
// outlives the single tests, so their queues are deleted before each one, while the config folder,
// the simulated device and the selection are made anew. Tests add queues, start the selection,
// then look records up by URI and collect its notifications.
class DeviceSelectionCUPS : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cupsd = new PrivateCupsd;
        // On failure other stays null, which TearDownTestSuite may delete all the same.
        if (!cupsd->start()) {
            failure = cupsd->error();
            return;
        }
        // A model without description: its queue is never listed.
        other = new testsupport::TempDir;
        std::string ppd = testsupport::readFile(ORVANE_QX90_PPD);
        // The quotes are part of the search text, so only whole quoted values are changed. The
        // inner loop ends because the replacement contains neither search text; one that did would
        // be found again without end.
        for (std::string from : {"\"Orvane QX90\"", "\"(QX90)\""})
            for (std::size_t at; (at = ppd.find(from)) != std::string::npos;) ppd.replace(at, from.size(), "\"Other Z1\"");
        testsupport::writeFile(*other / "Z1.ppd", ppd);
    }
    static void TearDownTestSuite() {
        delete cupsd;
        delete other;
        cupsd = nullptr;
    }
    void SetUp() override {
        if (!failure.empty()) GTEST_SKIP() << "no private cupsd: " << failure;
        // Deleting a queue that does not exist fails, and the result is ignored, so this works
        // before the first test too. A queue name used by a new test has to join this list, or its
        // queue stays for the tests after it.
        for (const char* q : {"QX90_Desk", "QX90_Relay", "QX90_Added", "Z1_Queue"}) lpadmin({"-x", q});
    }
    // GoogleTest calls this after a skip in SetUp as well, so stopSelection also meets a selection
    // that was never started.
    void TearDown() override {
        if (selection) selection->stopSelection();
    }
    static void lpadmin(std::vector<std::string> args) {
        // The -h option with the private server goes ahead of the caller's arguments, which keeps
        // the command away from the machine's own cupsd.
        args.insert(args.begin(), {"/usr/sbin/lpadmin", "-h", cupsd->server()});
        PrivateCupsd::run(args);
    }
    // -v sets the device URI and -D the description, which the selection uses as the record's
    // name.
    static bool addQueue(const std::string& name, const std::string& uri, const std::string& info,
                         const std::string& ppd = ORVANE_QX90_PPD) {
        return cupsd->addQueue(name, ppd, {"-v", uri, "-D", info});
    }
    std::string uriOf(std::uint16_t port) const { return "socket://127.0.0.1:" + std::to_string(port); }
    std::shared_ptr<WZTDeviceInfo> discovered(const std::string& uri) {
        return WZTDeviceInfo::deviceInfoWithServiceInfo(ADMServiceInfo::serviceInfoWithURI(uri));
    }
    // Compares records, not text, so a device is found by its normalised URI whether or not it has
    // a queue. Gives null if none matches.
    std::shared_ptr<WZTDeviceInfo> listed(const std::string& uri) {
        auto probe = WZTDeviceInfo::deviceInfoWithURI(uri);
        for (std::size_t i = 0; i < selection->deviceCount(); ++i)
            if (*selection->deviceAtIndex(i) == *probe) return selection->deviceAtIndex(i);
        return nullptr;
    }
    // Passing the selection as sender leaves out what other objects post. The handler writes
    // through the caller's pointer, so the vector has to live as long as the observer can be
    // called.
    platform::NotificationCenter::Observer observe(std::string_view name, std::vector<platform::Dictionary>* seen) {
        return platform::NotificationCenter::defaultCenter().addObserver(
            name, selection, [seen](const platform::Notification& n) { seen->push_back(n.userInfo); });
    }

    static inline PrivateCupsd* cupsd = nullptr;
    static inline testsupport::TempDir* other = nullptr;
    static inline std::string failure;
    testsupport::TempDir home;
    // Members are constructed in the order written, so the variable already points into the
    // temporary folder when the selection below is made. Moved behind the selection, it would come
    // too late.
    testsupport::EnvGuard config{"XDG_CONFIG_HOME", home.path()};
    devicetest::SimulatedDevice device;
    std::shared_ptr<WZTDeviceSelection> selection =
        WZTDeviceSelection::selectionWithDefaultsDomain("com.orvane.commonlib.selectiontest");
};

TEST_F(DeviceSelectionCUPS, AQueueAndTheSameDeviceFromDiscoveryAreOneRecord) {
    const std::string uri = uriOf(device.httpPort());
    ASSERT_TRUE(addQueue("QX90_Desk", uri, "Desk"));
    ASSERT_TRUE(addQueue("Z1_Queue", "socket://127.0.0.1:9", "Other", *other / "Z1.ppd"));
    selection->startSelectionWithParameters();
    // Two queues exist but only one is listed, as Z1_Queue has the other model.
    ASSERT_EQ(selection->deviceCount(), 1u);
    auto record = selection->deviceAtIndex(0);
    EXPECT_EQ(record->uri(), uri);
    EXPECT_EQ(record->queueID(), "QX90_Desk");
    EXPECT_EQ(record->name(), "Desk");
    EXPECT_EQ(record->model(), "QX90");

    std::vector<platform::Dictionary> added;
    auto token = observe(kWZTDeviceDataSourceDidAddDeviceNotification, &added);
    // addDevices returns the records it really added. This one has the URI of the queue's record,
    // so the result is empty, the count stays at 1 and no notification is posted.
    EXPECT_TRUE(selection->addDevices({discovered(uri)}).empty());
    EXPECT_EQ(selection->deviceCount(), 1u);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(checkNotDirectDeviceWithInfo(*record), kWZTDirectDevice);
}

TEST_F(DeviceSelectionCUPS, AQueueOfAnotherServerIsNotDirect) {
    // The URI has the form of a queue on a CUPS server, port 631 and /printers/ with a name, so it
    // leads to a server and not to the printer.
    ASSERT_TRUE(addQueue("QX90_Relay", "ipp://127.0.0.2:631/printers/QX90", "Relay"));
    selection->startSelectionWithParameters();
    auto record = listed("ipp://127.0.0.2:631/printers/QX90");
    ASSERT_TRUE(record);
    EXPECT_EQ(checkNotDirectDeviceWithInfo(*record), kWZTSharedDevice);
    // Without its queue the URI alone says so.
    EXPECT_EQ(checkNotDirectDeviceWithInfo(*WZTDeviceInfo::deviceInfoWithURI(record->uri())), kWZTSharedDevice);
}

TEST_F(DeviceSelectionCUPS, AnAddedDeviceTakesItsNewQueue) {
    const std::string uri = uriOf(device.httpPort());
    // No queue exists yet, so the list starts without this device and addDevices has something to
    // add.
    selection->startSelectionWithParameters();
    std::vector<platform::Dictionary> added, created;
    auto t1 = observe(kWZTDeviceDataSourceDidAddDeviceNotification, &added);
    auto t2 = observe(kWZTQueueIsCreatedForDeviceNotification, &created);
    const auto result = selection->addDevices({discovered(uri)});
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(added.size(), 1u);
    const platform::Value* list = added[0].find(kWZTDeviceDataSourceAddedDevicesKey);
    ASSERT_TRUE(list && list->array() && list->array()->size() == 1);
    // Notifications carry records as dictionaries; the factory turns them back into records for
    // the check.
    EXPECT_EQ(WZTDeviceInfo::deviceInfoWithDictionary(*(*list->array())[0].dictionary())->uri(), uri);
    EXPECT_FALSE(listed(uri)->queueID());

    ASSERT_TRUE(addQueue("QX90_Added", uri, "Added"));
    // The run loop does not turn between adding the queue and this call, so the call itself has to
    // find the queue. The device keeps a single entry, which now has the queue ID, and one
    // notification tells of it.
    selection->informAboutSelectedDevice(result[0]);
    EXPECT_EQ(selection->deviceCount(), 1u);
    EXPECT_EQ(listed(uri)->queueID(), "QX90_Added");
    ASSERT_EQ(created.size(), 1u);
    const platform::Value* device = created[0].find(kWZTDeviceUserInfoKey);
    ASSERT_TRUE(device && device->dictionary());
    EXPECT_EQ(WZTDeviceInfo::deviceInfoWithDictionary(*device->dictionary())->queueID(), "QX90_Added");
}

TEST_F(DeviceSelectionCUPS, ADeletedQueueFlagsTheRecordOnTheTimer) {
    const std::string uri = uriOf(device.httpPort());
    ASSERT_TRUE(addQueue("QX90_Desk", uri, "Desk"));
    // A short interval keeps the wait brief; the 15 seconds below are only used up on failure.
    selection->setQueueRefreshInterval(0.2);
    selection->startSelectionWithParameters();
    ASSERT_TRUE(listed(uri));
    // A record with a live queue withstands removal. Once the queue is gone and the record
    // flagged, the same call at the end of the test does remove it.
    selection->removeDevices({listed(uri)});
    EXPECT_EQ(selection->deviceCount(), 1u) << "a live queue's record stays";

    std::vector<platform::Dictionary> changes;
    auto token = observe(kWZTDeviceDataSourceDeviceListDidChangeNotification, &changes);
    lpadmin({"-x", "QX90_Desk"});
    auto loop = platform::RunLoop::current();
    // The refresh timer needs a running loop, so the wait runs it instead of sleeping.
    ASSERT_TRUE(devicetest::runLoopUntil(loop, [&] { return !changes.empty(); }, 15.0));
    auto record = listed(uri);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isQueueRemoved());
    EXPECT_TRUE(record->objectForKey(kWZTDeviceInfoIsQueueRemovedKey).toBool());
    selection->removeDevices({record});
    EXPECT_EQ(selection->deviceCount(), 0u);
}

}  // namespace
