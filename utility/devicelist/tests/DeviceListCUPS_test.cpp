// labels: cupsd
// The device list model over the shared device road: a private cupsd with two queues that point
// at simulated QX90s, read by the device selection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "PrivateCupsd.h"
#include "SimulatedDevice.h"
#include "TestSupport.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceSelection.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"
#include "utility/smartgroups/WZTSmartGroup.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

// Counts change notices, so a test can tell whether a step caused one.
class Changes : public WZTDeviceSelectionDataSourceDelegate {
public:
    void deviceSelectionDataSourceDidChangeItem(WZTDeviceSelectionDataSource&, const WZTDeviceSelectionItemPtr&) override {
        ++changes;
    }
    int changes = 0;
};

// Shares one private cupsd across the suite, while each test gets its own simulated devices,
// freshly added queues and a new model.
class DeviceListCUPS : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cupsd = new PrivateCupsd;
        // Only recorded here; SetUp() turns it into a skip, so a machine without a usable cupsd
        // does not report failures.
        if (!cupsd->start()) failure = cupsd->error();
    }
    static void TearDownTestSuite() {
        delete cupsd;
        cupsd = nullptr;
    }
    void SetUp() override {
        if (!failure.empty()) GTEST_SKIP() << "no private cupsd: " << failure;
        utility::setResourceBundle(nullptr);
        // The server outlives a single test, so queues left by the previous one are deleted first.
        // On the first run there are none, and the result of lpadmin is ignored.
        for (const char* q : {"QX90_Front", "QX90_Back"}) lpadmin({"-x", q});
        ASSERT_TRUE(cupsd->addQueue("QX90_Front", ORVANE_QX90_PPD, {"-v", uriOf(front), "-D", "Front Desk"}));
        ASSERT_TRUE(cupsd->addQueue("QX90_Back", ORVANE_QX90_PPD, {"-v", uriOf(back), "-D", "Back Office"}));
        auto defaults = std::make_shared<platform::UserDefaults>("com.orvane.utility.devicelistcups");
        {
            // A short-lived manager puts the group into the defaults before the model is built on
            // the same defaults. The tests expect its rule to take in "Front Desk" but not "Back
            // Office".
            WZTSmartGroupsManager manager(defaults);
            manager.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName(
                "Desks", {std::make_shared<WZTSmartGroupRule>(1, 5, std::string("desk"))}, 0));
        }
        WZTDeviceSelectionDataSource::Configuration c;
        c.deviceSelection = selection;
        c.defaults = defaults;
        model = std::make_unique<WZTDeviceSelectionDataSource>(std::move(c));
        model->setDelegate(&changes);
    }
    void TearDown() override {
        // Also runs after a skipped SetUp(), when no model exists.
        if (model) model->setDelegate(nullptr);
        model.reset();
    }
    static void lpadmin(std::vector<std::string> args) {
        // The -h option sends the command to the private server instead of the system's own.
        args.insert(args.begin(), {"/usr/sbin/lpadmin", "-h", cupsd->server()});
        PrivateCupsd::run(args);
    }
    static std::string uriOf(const devicetest::SimulatedDevice& device) {
        // Each simulated device has its own port, which is what tells the two URIs apart.
        return "socket://127.0.0.1:" + std::to_string(device.httpPort());
    }
    WZTDeviceSelectionItemPtr row(const devicetest::SimulatedDevice& device) {
        // Looks the row up with a new record made from the URI alone, so it depends on records
        // matching by value.
        return model->itemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(uriOf(device)), std::nullopt);
    }

    static inline PrivateCupsd* cupsd = nullptr;
    static inline std::string failure;
    // The order of these members matters: config takes its path from home, and selection is
    // created only after the environment variable is set.
    testsupport::TempDir home;
    testsupport::EnvGuard config{"XDG_CONFIG_HOME", home.path()};
    devicetest::SimulatedDevice front, back;
    std::shared_ptr<WZTDeviceSelection> selection =
        WZTDeviceSelection::selectionWithDefaultsDomain("com.orvane.utility.devicelistcups.selection");
    std::unique_ptr<WZTDeviceSelectionDataSource> model;
    Changes changes;
};

TEST_F(DeviceListCUPS, EachQueueIsListedOnce) {
    auto printers = model->printersGroupItem();
    ASSERT_EQ(printers->numberOfItems(), 2u);
    auto frontRow = row(front), backRow = row(back);
    ASSERT_TRUE(frontRow && backRow);
    EXPECT_NE(frontRow, backRow);
    // The title is the queue's -D text, while queueID() is the name the queue was added under.
    EXPECT_EQ(frontRow->title(), "Front Desk");
    EXPECT_EQ(frontRow->deviceInfo()->queueID(), "QX90_Front");
    EXPECT_FALSE(model->canRemoveItem(frontRow));
    auto desks = model->smartGroupsGroupItem()->itemWithTitle("Desks");
    ASSERT_TRUE(desks);
    ASSERT_EQ(desks->numberOfItems(), 1u);
    // Compares the records, not the rows: the smart group has a row of its own for the device,
    // with a different parent.
    EXPECT_EQ(*desks->itemAtIndex(0)->deviceInfo(), *frontRow->deviceInfo());

    // The same printer found by discovery is not listed a second time.
    auto discovered = WZTDeviceInfo::deviceInfoWithServiceInfo(ADMServiceInfo::serviceInfoWithURI(uriOf(front)));
    ASSERT_TRUE(discovered);
    // False means that nothing was added, although this record came from service info and not from
    // a queue.
    EXPECT_FALSE(model->addItemWithDeviceInfo(discovered));
    // Re-reading the queues keeps the rows.
    selection->reloadQueues();
    EXPECT_EQ(printers->numberOfItems(), 2u);
    // Checks for the same row object, not just an equal one; a view that holds the pointer stays
    // valid across the reload.
    EXPECT_EQ(row(front), frontRow);
    EXPECT_EQ(desks->itemAtIndex(0)->parentItem(), desks);
}

TEST_F(DeviceListCUPS, DeletingAQueueMakesItsRowRemovable) {
    auto backRow = row(back);
    ASSERT_TRUE(backRow);
    EXPECT_FALSE(model->canRemoveItem(backRow));
    // With the queue still present this request must have no effect.
    model->removeItem(backRow);
    EXPECT_EQ(model->printersGroupItem()->numberOfItems(), 2u) << "a live queue's row stays";

    lpadmin({"-x", "QX90_Back"});
    // Taken after the queue is deleted, so the comparison below counts just the notices caused by
    // the next call.
    const int before = changes.changes;
    // The road of the pane's selection (and of the refresh timer).
    model->deviceDataSource()->informAboutSelectedDevice(backRow->deviceInfo());
    EXPECT_GT(changes.changes, before);
    // The row object survives and now carries a record that knows its queue is gone. That alone
    // makes it removable; the front row, whose queue still exists, stays protected.
    EXPECT_EQ(row(back), backRow);
    EXPECT_TRUE(backRow->deviceInfo()->isQueueRemoved());
    EXPECT_TRUE(model->canRemoveItem(backRow));
    EXPECT_FALSE(model->canRemoveItem(row(front)));

    model->removeItem(backRow);
    EXPECT_FALSE(row(back));
    EXPECT_EQ(model->printersGroupItem()->numberOfItems(), 1u);
    // Another read of the queues must not bring the row back.
    selection->reloadQueues();
    EXPECT_EQ(model->printersGroupItem()->numberOfItems(), 1u) << "removed for good";
}

}  // namespace
