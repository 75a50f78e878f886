// labels: concurrency
// Status sources over an in-process simulated QX90: device states and supply states through
// the state-name table, as the status monitor's configuration names them.
#include "common-lib/WZTStatusSources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SimulatedDevice.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTXMLConfigInfoProvider.h"
#include "platform/foundation/Paths.h"

namespace {

// Reads device and supply states from a simulated printer by name and follows them as the device
// changes. Asking for a state has three results: true, false, or no value when the name is
// unknown. A change made with apply reaches the status objects later, through the device's change
// feed, so the tests poll for it with eventually. The last tests require the name table to cover
// the states that the QX90's monitor configuration lists, and the factories to give nothing
// without a connection.
std::shared_ptr<WZTTransport> connectionTo(const devicetest::SimulatedDevice& device) {
    return WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(
        "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(device.httpPort())));
}

// Polls until the check holds (the snapshot follows the device's change feed).
template <class Check>
bool eventually(Check check) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The check runs before the clock is looked at, so a condition that already holds returns at
    // once. Otherwise it is tried about every 20 ms for up to 15 seconds; the steady clock keeps
    // that limit unaffected by changes to the system time.
    while (!check()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(WZTStatusSources, DeviceStatesThroughTheNameTable) {
    devicetest::SimulatedDevice device;
    const auto connection = connectionTo(device);
    ASSERT_TRUE(connection);
    const auto status = WZTDeviceStatusFactory::deviceStatusWithPrinterConnection(connection);
    ASSERT_TRUE(status);
    // Takes the first reading directly, so the checks right after it need no polling.
    status->update();
    EXPECT_FALSE(status->isStopped());
    EXPECT_EQ(status->is("Ready"), true);
    // Comparing with false, not just testing the result, tells a known state that is off from a
    // name without an answer.
    EXPECT_EQ(status->is("PaperJam"), false);
    EXPECT_EQ(status->is("NoSuchState"), std::nullopt);  // does not answer

    // The value 4 in the first state slot reads as PaperJam, and 0 brings back Ready.
    device.apply({"set", "Device/deviceStates/0", "4"});
    EXPECT_TRUE(eventually([&] { return status->is("PaperJam") == true; }));
    // Read without polling: once PaperJam shows, Ready must already have changed, so both names
    // have to be answered from the same reading.
    EXPECT_EQ(status->is("Ready"), false);
    device.apply({"set", "Device/deviceStates/0", "0"});
    EXPECT_TRUE(eventually([&] { return status->is("PaperJam") == false; }));
    EXPECT_EQ(status->is("Ready"), true);
}

TEST(WZTStatusSources, SuppliesWithColoursAndStates) {
    devicetest::SimulatedDevice device;
    const auto connection = connectionTo(device);
    ASSERT_TRUE(connection);
    const auto supplies = WZTSuppliesStatusFactory::suppliesWithPrinterConnection(connection);
    ASSERT_TRUE(supplies);
    ASSERT_EQ(supplies->size(), 4u);
    // The expected order of the supplies is cyan, magenta, yellow, black; the index is used below
    // to pick black as 3 and cyan as 0.
    const std::string colors[] = {std::string(kWZTSupplyColorNameCyan), std::string(kWZTSupplyColorNameMagenta),
                                  std::string(kWZTSupplyColorNameYellow), std::string(kWZTSupplyColorNameBlack)};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& supply = (*supplies)[i];
        SCOPED_TRACE(supply->identifier());
        EXPECT_EQ(supply->type(), kWZTInkSupplyType);
        EXPECT_EQ(supply->color(), colors[i]);
        EXPECT_NE(supply->localizedName().find("ink cartridge"), std::string::npos);
        EXPECT_TRUE(supply->queryInterface(kWZTSupplyStatusColorProtocol));
        EXPECT_TRUE(supply->queryInterface(kWZTSupplyStatusLocalizedColorProtocol));
        // A supply offers an interface for each state it can answer, named "WZTSupplyStatus" plus
        // the state's name. Low is offered although the state is off at this moment.
        EXPECT_TRUE(supply->queryInterface("WZTSupplyStatusLow"));
        EXPECT_FALSE(supply->queryInterface("WZTSupplyStatusNoSuchState"));
        EXPECT_EQ(supply->isOK(), true);
        EXPECT_EQ(supply->is("Low"), false);
        EXPECT_FALSE(supply->isStopped());
    }
    const auto& black = (*supplies)[3];
    // "lowonink" switches on Low and takes away isOK, but Empty stays off. "outofink" later
    // switches on Empty, and the cyan supply is not touched by either change.
    device.apply({"set", "Supplies/K/state", "lowonink"});
    EXPECT_TRUE(eventually([&] { return black->is("Low") == true; }));
    EXPECT_EQ(black->isOK(), false);
    EXPECT_EQ(black->is("Empty"), false);
    device.apply({"set", "Supplies/K/state", "outofink"});
    EXPECT_TRUE(eventually([&] { return black->is("Empty") == true; }));
    EXPECT_EQ((*supplies)[0]->is("Empty"), false);
}

// A name in the configuration but not in the table would get no answer at run time. This test
// catches that when either of the two is edited.
TEST(WZTStatusSources, EveryNameOfTheQX90MonitorIsInTheTable) {
    const auto config = WZTXMLConfigInfoProvider::configForDataBasePath(
        platform::paths::data() + "/common-lib/Config/QzPU_Universal.cdb", "QX90", kWZTConnectionTypeUSB);
    ASSERT_TRUE(config);
    for (const auto& state : config->infoNamed("DeviceStates")->allInfos())
        EXPECT_TRUE(WZTStatusNames::shared().deviceStates(state->name())) << state->name();
    // Supply states are nested one level deeper than device states: first the kind of supply, then
    // its states.
    for (const auto& kind : config->infoNamed("SuppliesStates")->allInfos()) {
        // DefaultState stands beside the kinds without being treated as one, so its contents are
        // not looked up in the table.
        if (kind->name() == "DefaultState") continue;
        for (const auto& state : kind->allInfos())
            EXPECT_TRUE(WZTStatusNames::shared().supplyStates(state->name())) << kind->name() << "/" << state->name();
    }
}

TEST(WZTStatusSources, NoConnectionNoStatus) {
    // Both factories accept a null connection and return an empty result, which callers have to
    // check before use.
    EXPECT_FALSE(WZTDeviceStatusFactory::deviceStatusWithPrinterConnection(nullptr));
    EXPECT_FALSE(WZTSuppliesStatusFactory::suppliesWithPrinterConnection(nullptr));
}

}  // namespace
