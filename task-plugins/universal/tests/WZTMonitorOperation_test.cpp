// labels: concurrency
// The state updaters' walk over a fixture configuration against the simulated QX90, its states
// set as simprinterctl sets them. Without a bundle every text is its key, so lines read as keys.
#include "WZTMonitorOperation.h"

#include <gtest/gtest.h>

#include "UniversalTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "device-model/DMConstants.h"

using namespace universaltest;

namespace {

using Lines = std::vector<std::string>;

// Builds an updater and runs it to the end before returning. The tests read lines and alerts
// straight from the returned object without waiting, so they rely on start() finishing the walk on
// the calling thread. A null cfg is a legal input and gives the unknown line.
std::shared_ptr<WZTDeviceStateUpdater> runDevice(const std::shared_ptr<WZTTransport>& connection,
                                                 const std::shared_ptr<WZTInfo>& cfg) {
    auto updater = std::make_shared<WZTDeviceStateUpdater>(connection, cfg, nullptr);
    updater->start();
    return updater;
}

// The supplies counterpart of runDevice. An updater carries the result of one run, so a test that
// changes the device calls this again instead of reusing the previous object.
std::shared_ptr<WZTSuppliesStateUpdater> runSupplies(const std::shared_ptr<WZTTransport>& connection,
                                                     const std::shared_ptr<WZTInfo>& cfg) {
    auto updater = std::make_shared<WZTSuppliesStateUpdater>(connection, cfg, nullptr);
    updater->start();
    return updater;
}

// The device answers value at Supplies/<id>/<property> through the connection.
void setSupply(devicetest::SimulatedDevice& device, const std::shared_ptr<WZTTransport>& connection,
               const std::string& id, const std::string& property, const std::string& value) {
    // Setting the value on the simulator is not enough, because the updater reads it through the
    // connection's status. Polling that status until it reports the new value keeps the next run
    // from seeing the old one. The ASSERT in this void helper ends the helper alone, and the
    // calling test goes on with its failure recorded.
    device.apply({"set", "Supplies/" + id + "/" + property, value});
    const auto status = suppliesStatus(connection);
    ASSERT_TRUE(eventually([&] { return status->valueForFeature(kDMSupplyFeature, property, id).stringOr() == value; }));
}

// Replaces the first entry of the device's state list and waits until the connection's status
// shows it. The states are compared as integers, for example 3 for the state that matches
// CoverOpen in the tests below.
void setDeviceState(devicetest::SimulatedDevice& device, const std::shared_ptr<WZTTransport>& connection, int state) {
    device.apply({"set", "Device/deviceStates/0", std::to_string(state)});
    const auto status = deviceStatus(connection);
    ASSERT_TRUE(eventually([&] {
        const auto states = status->allDeviceStates();
        // The list can still be empty while the status has not been read, so emptiness is tested
        // before the first element is touched.
        return !states.empty() && states[0] == state;
    }));
}

class DeviceUpdater : public ::testing::Test {
protected:
    // The device has to be declared before the connection, whose initialiser uses it. Members are
    // also destroyed in reverse order, so the connection goes before the device it talks to.
    devicetest::SimulatedDevice device;
    std::shared_ptr<WZTTransport> connection = connectionTo(device);
};

// Runs one table of small configurations against a device whose Ready state holds and whose
// PaperJam state does not. The device is not changed between cases, so any difference in the
// result comes from the configuration.
TEST_F(DeviceUpdater, WalkRulesOverTheConfiguredStates) {
    ASSERT_TRUE(connection && connection->isOnline());
    struct Case {
        const char* name;
        const char* states;
        Lines lines;
        // Expected alert titles. The explanations are checked by their number alone in this test.
        Lines alerts;
        // Whether the walk ran the setCartridgesStateToUnknown action. This is the flag the
        // updater exposes, separate from its lines.
        bool cartridgesUnknown;
    };
    const Case cases[] = {
        {"repeated lines are shown once",
         R"(<Ready localizedKey="Same"/><Ready localizedKey="Other"/><Ready localizedKey="Same"/>)",
         {"Same", "Other"}, {}, false},
        {"needsFinish hides later lines and alerts",
         R"(<Ready localizedKey="First" alertTitle="T1" alertMessage="M1" needsFinish=""/><Ready localizedKey="Later" alertTitle="T2" alertMessage="M2"/>)",
         {"First"}, {"T1"}, false},
        {"an alert needs title and message", R"(<Ready localizedKey="Line" alertTitle="T1"/>)", {"Line"}, {}, false},
        {"a state that does not hold on a running device does not end the walk",
         R"(<Ready localizedKey="A"/><PaperJam localizedKey="Jam"/><Ready localizedKey="C"/>)", {"A", "C"}, {}, false},
        {"a name the status does not answer counts as false", R"(<NoSuchState localizedKey="X"/><Ready localizedKey="A"/>)",
         {"A"}, {}, false},
        {"the configured action marks the cartridges unknown",
         R"(<Ready localizedKey="A" action="setCartridgesStateToUnknown"/>)", {"A"}, {}, true},
        {"an action the updater does not offer does nothing", R"(<Ready localizedKey="A" action="main"/>)", {"A"}, {}, false},
        {"no state holds", R"(<PaperJam localizedKey="Jam"/>)", {"DeviceStatusUnknown"}, {}, false},
        {"no states configured", "", {"DeviceStatusUnknown"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty states string still produces a DeviceStates element without children. That is a
        // different input from the null configuration tried after the loop, though both end in the
        // same unknown line.
        const auto updater = runDevice(connection, config(std::string("<DeviceStates>") + c.states + "</DeviceStates>"));
        EXPECT_EQ(updater->deviceStateStrings(), c.lines);
        EXPECT_EQ(updater->alerts(), c.alerts);
        // Titles and explanations are parallel lists, one explanation per title. The case with a
        // title but no message would break this if the title were collected alone.
        EXPECT_EQ(updater->alerts().size(), updater->alertsExplanations().size());
        EXPECT_EQ(updater->isCartridgesUnknown(), c.cartridgesUnknown);
    }
    // Without a configuration at all.
    EXPECT_EQ(runDevice(connection, nullptr)->deviceStateStrings(), Lines{"DeviceStatusUnknown"});
}

// Runs one configuration twice to show how reachability changes the walk. While the device
// answers, Ready and PaperJam fail and are passed over, so both CoverOpen entries give lines. When
// it is offline, the first failing entry after Cover ends the walk and Again is not reached.
TEST_F(DeviceUpdater, FollowsTheDevicesStateAndStopsAtTheFirstFalseStateWhenStopped) {
    const auto cfg = config(R"(<DeviceStates><CoverOpen localizedKey="Cover" alertTitle="T" alertMessage="M"/>)"
                            R"(<Ready localizedKey="Ready"/><PaperJam localizedKey="Jam"/><CoverOpen localizedKey="Again"/></DeviceStates>)");
    // State 3 makes CoverOpen hold and Ready not hold, which the two expected lines below depend
    // on.
    setDeviceState(device, connection, 3);
    auto updater = runDevice(connection, cfg);
    EXPECT_EQ(updater->deviceStateStrings(), (Lines{"Cover", "Again"}));
    // The second CoverOpen entry has no alert attributes, so it adds a line but no explanation.
    EXPECT_EQ(updater->alertsExplanations(), Lines{"M"});
    // A stopped device: the walk ends at PaperJam, the first state that does not hold.
    device.apply({"offline", "on"});
    // The walk's stopping rule depends on the status having noticed the outage. Running the
    // updater before isReachable() turns false could still give both lines.
    const auto status = deviceStatus(connection);
    ASSERT_TRUE(eventually([&] { return !status->isReachable(); }));
    updater = runDevice(connection, cfg);
    EXPECT_EQ(updater->deviceStateStrings(), Lines{"Cover"});
    device.apply({"offline", "off"});
}

TEST_F(DeviceUpdater, ACancelledUpdaterShowsUnknown) {
    auto updater = std::make_shared<WZTDeviceStateUpdater>(connection, config(R"(<DeviceStates><Ready localizedKey="A"/></DeviceStates>)"), nullptr);
    // The cancel has to come before start(), since the run is over by the time start() returns.
    // The result is an empty list, not the DeviceStatusUnknown line that a completed walk without
    // a match gives.
    updater->cancel();
    updater->start();  // skips main, as the queue does
    EXPECT_TRUE(updater->deviceStateStrings().empty());
}

class SuppliesUpdater : public ::testing::Test {
protected:
    // Declared ahead of the connection for the same reason as in DeviceUpdater: the connection is
    // built from it and has to be destroyed first.
    devicetest::SimulatedDevice device;
    std::shared_ptr<WZTTransport> connection = connectionTo(device);
    // The QX90's four inks; toner and printhead rules for the kinds tests switch supplies to.
    std::shared_ptr<WZTInfo> cfg = config(R"(<SuppliesStates>
        <Ink>
          <Missing localizedKey="Missing" needsFinish=""><Black alertTitle="TMissing" alertMessage="MMissingBlack"/></Missing>
          <Empty localizedKey="Empty"><Black alertTitle="TEmpty" alertMessage="MEmptyBlack"/></Empty>
          <Low localizedKey="Low"/>
        </Ink>
        <Toner><Low localizedKey="Toner %@ low %@ %d" useConsumableCodeInFormattedStatus=""/></Toner>
        <Printhead><Failed localizedKey="HeadFailed"/></Printhead>
        <DefaultState>AllFine</DefaultState>
      </SuppliesStates>)");
};

// The steps build on each other. K stays a toner low on supply while M is turned into a failed
// printhead, so the last checks see both kinds in one run.
TEST_F(SuppliesUpdater, LinesPerSupplyAndTheAllFineAndNotFineRules) {
    ASSERT_TRUE(connection && connection->isOnline());
    // All fine, no state holds: the default text alone.
    auto updater = runSupplies(connection, cfg);
    // The text comes from the DefaultState element. It replaces the supply lines instead of being
    // repeated for the four inks.
    EXPECT_EQ(updater->cartridgesStateStrings(), Lines{"AllFine"});
    EXPECT_TRUE(updater->printheadsStateStrings().empty());

    // A state with needsFinish ends that supply's walk; its colour's alert is collected.
    setSupply(device, connection, "K", "state", "missing");
    updater = runSupplies(connection, cfg);
    // The three remaining inks are fine and add nothing. Once one supply has a line, the AllFine
    // text is no longer shown.
    EXPECT_EQ(updater->cartridgesStateStrings(), Lines{"Missing - Black ink cartridge"});
    EXPECT_EQ(updater->alerts(), Lines{"TMissing"});
    EXPECT_EQ(updater->alertsExplanations(), Lines{"MMissingBlack"});

    // Black toner: the code at the text's first placeholder only, then " - " and the name.
    setSupply(device, connection, "K", "type", "toner");
    // The type is switched while the state is still missing, but no updater runs in between, so
    // the mixed condition is not observed. The wait inside setSupply makes both values visible
    // before the next run.
    setSupply(device, connection, "K", "state", "lowonink");
    updater = runSupplies(connection, cfg);
    // With the code 00, the text "Toner %@ low %@ %d" becomes "Toner 00 low %@ %d". The second %@
    // and the %d stay as they are. The name after the dash still says ink cartridge, because
    // changing the type does not change the name.
    EXPECT_EQ(updater->cartridgesStateStrings(), Lines{"Toner 00 low %@ %d - Black ink cartridge"});

    // A printhead's line names its colour and follows the cartridge lines.
    setSupply(device, connection, "M", "type", "printhead");
    setSupply(device, connection, "M", "state", "failed");
    updater = runSupplies(connection, cfg);
    // Printhead lines are kept in their own list, so the toner line for K is expected unchanged in
    // the cartridge list.
    EXPECT_EQ(updater->printheadsStateStrings(), Lines{"HeadFailed - Magenta"});
    EXPECT_EQ(updater->cartridgesStateStrings(), Lines{"Toner 00 low %@ %d - Black ink cartridge"});
}

// Separates two outcomes for supplies that are not fine and match no configured state. If some
// other supply is fine, the bad one gets a named unknown line. If none is fine, a single unnamed
// unknown line stands for all of them.
TEST_F(SuppliesUpdater, SuppliesThatAreNotFineAndMatchNoState) {
    device.apply({"remove", "Supplies/Y"});
    const auto status = suppliesStatus(connection);
    // Removing Y leaves C, M and K. The count has to settle first, or a Y that is still listed
    // would count as a fine supply in the second half.
    ASSERT_TRUE(eventually([&] { return status->suppliesIdentifiers().size() == 3; }));
    // Two fine, one not fine and matching nothing: one unknown line for it.
    setSupply(device, connection, "K", "state", "unreadable");
    auto updater = runSupplies(connection, cfg);
    EXPECT_EQ(updater->cartridgesStateStrings(), Lines{"DeviceStatusUnknown - Black ink cartridge"});
    // None fine: the unknown text alone.
    setSupply(device, connection, "C", "state", "unreadable");
    setSupply(device, connection, "M", "state", "unreadable");
    updater = runSupplies(connection, cfg);
    // Three supplies match nothing, yet one line is expected, and it has no " - name" suffix.
    EXPECT_EQ(updater->cartridgesStateStrings(), Lines{"DeviceStatusUnknown"});
    EXPECT_TRUE(updater->printheadsStateStrings().empty());
}

TEST_F(SuppliesUpdater, NoSuppliesGiveUnknown) {
    for (const char* id : {"C", "M", "Y", "K"}) device.apply({"remove", std::string("Supplies/") + id});
    const auto status = suppliesStatus(connection);
    ASSERT_TRUE(eventually([&] { return status->suppliesIdentifiers().empty(); }));
    // An empty supply list is not treated as all fine, so the configured AllFine text must not
    // appear here.
    EXPECT_EQ(runSupplies(connection, cfg)->cartridgesStateStrings(), Lines{"DeviceStatusUnknown"});
}

// The supplies as fetched once, so the test can stop the device under them.
class FixedSuppliesUpdater final : public WZTSuppliesStateUpdater {
public:
    using WZTSuppliesStateUpdater::WZTSuppliesStateUpdater;
    // Has no value until the test fills it, which must happen before start(), since supplies()
    // hands it to the walk as it is at that moment.
    std::optional<std::vector<std::shared_ptr<WZTSupply>>> fixed;

protected:
    // Replaces the fetch that the base class would make, so the walk works on supply objects
    // obtained while the device was still answering.
    std::optional<std::vector<std::shared_ptr<WZTSupply>>> supplies() override { return fixed; }
};

// K is low on ink, which gives a line for a device that answers. The offline device must suppress
// that line and leave the unknown text alone.
TEST_F(SuppliesUpdater, AStoppedSupplyDropsEveryLine) {
    setSupply(device, connection, "K", "state", "lowonink");
    auto updater = std::make_shared<FixedSuppliesUpdater>(connection, cfg, nullptr);
    // Fetched before the device goes offline. A later fetch would test how the fetch fails, not
    // how the walk treats a supply that has stopped answering.
    updater->fixed = WZTSuppliesStatusFactory::suppliesWithPrinterConnection(connection);
    ASSERT_TRUE(updater->fixed);
    device.apply({"offline", "on"});
    const auto status = suppliesStatus(connection);
    ASSERT_TRUE(eventually([&] { return !status->isReachable(); }));
    updater->start();
    EXPECT_EQ(updater->cartridgesStateStrings(), Lines{"DeviceStatusUnknown"});
    EXPECT_TRUE(updater->printheadsStateStrings().empty());
    device.apply({"offline", "off"});
}

// Checks the tables that turn supply types and colours into XML element names. The spelling and
// case matter, as in "imageDrum" beside "Printhead". A type or colour without an entry gives no
// key at all, not an empty string.
TEST(SuppliesUpdaterTables, KeysAndConsumableCodes) {
    EXPECT_EQ(WZTSuppliesStateUpdater::getXMLSupplyTypeKeyForSupplyType(kWZTDrumSupplyType), "imageDrum");
    EXPECT_EQ(WZTSuppliesStateUpdater::getXMLSupplyTypeKeyForSupplyType(kWZTPrintheadSypplyType), "Printhead");
    EXPECT_EQ(WZTSuppliesStateUpdater::getXMLSupplyTypeKeyForSupplyType("other"), std::nullopt);
    EXPECT_EQ(WZTSuppliesStateUpdater::getXMLColorKeyFromSupplyColor(kWZTSupplyColorNameCMY), "Color");
    EXPECT_EQ(WZTSuppliesStateUpdater::getXMLColorKeyFromSupplyColor(kWZTSupplyColorNamePhotoBlackLightGray),
              "PhotoBlackLightGray");
    EXPECT_EQ(WZTSuppliesStateUpdater::getXMLColorKeyFromSupplyColor("Purple"), std::nullopt);
}

}  // namespace
