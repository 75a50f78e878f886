// labels: dbus
// The supply type of an out-of-ink event read from the simulated printer, the agent's answers
// played by the test on private buses.
#include <gtest/gtest.h>

#include "BusTesting.h"
#include "EventPluginTestSupport.h"
#include "QzSuppliesStatusEvent.h"
#include "SimPrinterRig.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"

using namespace plugin_test;

namespace {

TEST(SuppliesDevice, PhotoBlackTakesItsTypeFromThePrinterOnce) {
    useTemporaryStore();
    std::string tmpl = (std::filesystem::temp_directory_path() / "supplies device XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    SimPrinter sim(tmpl);
    ASSERT_FALSE(sim.uri().empty());
    ASSERT_TRUE(sim.ctl({"add", "Supplies/PK", "colorName=photoblack", "type=ink"}));
    // The agent knows the simulator's URI for SIM-PK and none for UNKNOWN-PK.
    auto stub = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        std::string(kMsg_ProbeDevice), std::nullopt, [&](const platform::DistributedNotification& n) {
            const platform::Value* id = n.userInfo.find(kDeviceUniqueIDKey);
            const std::string serial = id ? id->stringOr() : std::string();
            platform::Array list;
            if (serial == "SIM-PK") list.push_back(platform::Value(sim.uri()));
            QzDeviceMonitorNotificationCenter::postDistributedNotificationName(
                QzDeviceIDListNotificationName(serial), "agent", platform::Dictionary{{std::string(kDeviceIDList), list}});
        });
    QzSuppliesStatusEventManager manager;

    auto event = storedEvent(QzDE_SupplyOutOfInk, "QX90", {"photoblack"}, "SIM-PK");
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->valueForKey(QzDeviceMonitoringSupplyTypeKey).isNull());
    const auto version = event->versionNumber();
    auto decorated = std::dynamic_pointer_cast<QzSuppliesStatusEvent>(manager.decoratedEventFromQzEvent(event));
    ASSERT_TRUE(decorated);
    EXPECT_EQ(decorated->infoDictionary()[kCartridgeListKey], platform::Value(platform::Array{platform::Value("Photo [PK]")}));
    auto stored = std::shared_ptr<QzEvent>(eventWithEventID(event->identifier()));
    EXPECT_EQ(stored->valueForKey(QzDeviceMonitoringSupplyTypeKey), platform::Value("ink"));
    EXPECT_EQ(stored->versionNumber(), version + 1);
    // Asked again with the stored event: the type is known, nothing is written.
    EXPECT_EQ(manager.decoratedEventFromQzEvent(stored), decorated);
    EXPECT_EQ(std::shared_ptr<QzEvent>(eventWithEventID(event->identifier()))->versionNumber(), version + 1);

    // A device the agent knows no URI for: no device call, the name as it came.
    auto unknown = storedEvent(QzDE_SupplyOutOfInk, "QX90", {"photoblack"}, "UNKNOWN-PK");
    auto plain = std::dynamic_pointer_cast<QzSuppliesStatusEvent>(manager.decoratedEventFromQzEvent(unknown));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->infoDictionary()[kCartridgeListKey], platform::Value(platform::Array{platform::Value("photoblack")}));
    EXPECT_TRUE(std::shared_ptr<QzEvent>(eventWithEventID(unknown->identifier()))->valueForKey(QzDeviceMonitoringSupplyTypeKey).isNull());
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
