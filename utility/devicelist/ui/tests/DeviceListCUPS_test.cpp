// labels: cupsd
// The device list against a private cupsd whose two queues point at two simulated QX90s:
// each queue is one row, and a deleted queue's row becomes removable.
#include <gtest/gtest.h>

#include "PrivateCupsd.h"
#include "SimulatedDevice.h"
#include "TestSupport.h"
#include "common-lib/WZTDeviceSelection.h"
#include "platform/foundation/UserDefaults.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"

namespace {

// Runs the device list model against a cupsd of its own that all tests of the suite share. SetUp
// clears the two queues by name; the test then adds them, starts the selection, builds the model
// over it and compares rows by device URI. Queue changes are made on the server and reach the
// model through reloadQueues. If the server does not start, the stored error text makes SetUp skip
// each test.
class DeviceListCUPS : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cupsd = new PrivateCupsd;
        if (!cupsd->start()) failure = cupsd->error();
    }
    static void TearDownTestSuite() {
        delete cupsd;
        cupsd = nullptr;
    }
    // GTEST_SKIP returns from SetUp, so lpadmin is not run without a server. Deleting both queues
    // first lets addQueue start from the same state whatever an earlier test left behind.
    void SetUp() override {
        if (!failure.empty()) GTEST_SKIP() << "no private cupsd: " << failure;
        for (const char* q : {"QX90_Front", "QX90_Back"})
            PrivateCupsd::run({"/usr/sbin/lpadmin", "-h", cupsd->server(), "-x", q});
    }
    // Also runs after a skip, when no model was built. The model goes first, while the selection
    // it was built over is still running.
    void TearDown() override {
        model.reset();
        if (selection) selection->stopSelection();
    }
    static std::string uriOf(std::uint16_t port) { return "socket://127.0.0.1:" + std::to_string(port); }
    // Counts rows under the printers group whose URI matches exactly; rows without a device record
    // are passed over.
    std::size_t rowsOf(const std::string& uri) {
        std::size_t n = 0;
        for (const auto& item : model->printersGroupItem()->items())
            if (item->deviceInfo() && item->deviceInfo()->uri() == uri) ++n;
        return n;
    }

    static inline PrivateCupsd* cupsd = nullptr;
    static inline std::string failure;
    testsupport::TempDir home;
    // Members are built in the order they are declared, so XDG_CONFIG_HOME already names the
    // temporary home when the selection below is made.
    testsupport::EnvGuard config{"XDG_CONFIG_HOME", home.path()};
    devicetest::SimulatedDevice front, back;
    std::shared_ptr<WZTDeviceSelection> selection =
        WZTDeviceSelection::selectionWithDefaultsDomain("com.orvane.utility.devicelistcups.selection");
    std::unique_ptr<WZTDeviceSelectionDataSource> model;
};

TEST_F(DeviceListCUPS, EachQueueIsOneRowAndADeletedQueuesRowCanGo) {
    // The two URIs differ in the port alone, so a model that told devices apart by host would
    // merge the rows.
    const std::string frontURI = uriOf(front.httpPort()), backURI = uriOf(back.httpPort());
    ASSERT_TRUE(cupsd->addQueue("QX90_Front", ORVANE_QX90_PPD, {"-v", frontURI, "-D", "Front Desk"}));
    ASSERT_TRUE(cupsd->addQueue("QX90_Back", ORVANE_QX90_PPD, {"-v", backURI, "-D", "Back Office"}));
    // The queues exist before the selection starts, so the test can expect both rows as soon as
    // the model is built, without waiting.
    selection->startSelectionWithParameters();
    WZTDeviceSelectionDataSource::Configuration c;
    c.deviceSelection = selection;
    c.defaults = std::make_shared<platform::UserDefaults>("com.orvane.utility.devicelistcups");
    model = std::make_unique<WZTDeviceSelectionDataSource>(std::move(c));

    ASSERT_EQ(model->printersGroupItem()->numberOfItems(), 2u);
    EXPECT_EQ(rowsOf(frontURI), 1u);
    EXPECT_EQ(rowsOf(backURI), 1u);
    auto backRow = model->itemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(backURI), std::nullopt);
    ASSERT_TRUE(backRow);
    EXPECT_EQ(backRow->title(), "Back Office");
    EXPECT_FALSE(model->canRemoveItem(backRow)) << "a live queue's row stays";

    // A second look at the queues lists nothing twice.
    selection->reloadQueues();
    EXPECT_EQ(model->printersGroupItem()->numberOfItems(), 2u);

    // Deleting the queue does not take its row away: after the reload the row is still found by
    // URI, and what changes is that it may now be removed.
    PrivateCupsd::run({"/usr/sbin/lpadmin", "-h", cupsd->server(), "-x", "QX90_Back"});
    selection->reloadQueues();
    backRow = model->itemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(backURI), std::nullopt);
    ASSERT_TRUE(backRow);
    EXPECT_TRUE(model->canRemoveItem(backRow));
    model->removeItem(backRow);
    EXPECT_EQ(rowsOf(backURI), 0u);
    EXPECT_EQ(rowsOf(frontURI), 1u);
    // Removing one row must not loosen the rule for the other, whose queue still exists.
    EXPECT_FALSE(model->canRemoveItem(model->itemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(frontURI), std::nullopt)));
}

}  // namespace
