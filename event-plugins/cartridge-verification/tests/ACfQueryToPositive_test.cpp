// labels: gui
// The whole answer over the simulated QX90 and a real store: the question pending on the black
// cartridge with substates (12, 36), YES from the query view logs one "PressYes" supply action
// for the event's supply, the verdict reaches the view on the main thread, status 1 is stored,
// and the store's notice brings the positive view in place of the query.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "ACfRootViewController.h"
#include "ACfTestStore.h"
#include "SimulatedDevice.h"
#include "device-model/DMConstants.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

namespace {

bool runMainUntil(const std::function<bool()>& done, double seconds = 15) {
    const auto giveUp = platform::Clock::now() + platform::secondsToDuration(seconds);
    while (!done()) {
        if (platform::Clock::now() > giveUp) return false;
        QApplication::processEvents();
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, std::chrono::milliseconds(10), true);
    }
    return true;
}

int supplyActions(devicetest::SimulatedDevice& device, const std::string& action) {
    const std::string log = device.state().actionLog();
    int n = 0;
    for (std::size_t at = 0; (at = log.find("SupplyAction", at)) != std::string::npos; ++at) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        n += line.find(action) != std::string::npos && line.find("K") != std::string::npos;
    }
    return n;
}

}  // namespace

TEST(ACfQueryToPositive, YesOverTheSimulatorStoresOneAndShowsThePositiveView) {
    platform::TestClock::ScopedScale fast(0.05);
    auto& store = acftest::testStore();
    devicetest::SimulatedDevice device;
    auto* d = &device;
    QzACfStateAcknowledgement::setServiceInfoFinder([d](const std::string&, const std::string&) { return d->record(); });
    device.apply({"set", "Supplies/K/acknowledgement", std::string(kDMSupplyStateCartridgeCounterfeitQuestionAcknowledge)});
    device.apply({"set", "Supplies/K/substate/0", "12"});
    device.apply({"set", "Supplies/K/substate/1", "36"});

    auto event = std::make_shared<QzEvent>();
    event->setClassID(QzDE_SupplyCounterfeit);
    event->setSeverity(3);
    event->setHandler("OrvaneACfEventPlugin");
    event->setTriggerTime(platform::Date::now());
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SIMQX90000001");
    source->setName("QX90");
    event->setSource(source);
    event->setValue(platform::Value(platform::Array{platform::Value("Black")}), QzDeviceMonitoringSupplyColorNameKey);
    platform::Error error;
    ASSERT_TRUE(store.addEvent(event.get(), &error)) << error.localizedDescription();

    auto root = ACfRootViewController::create(nullptr);
    root->view()->resize(460, 320);
    root->setRepresentedObject(event);
    auto* query = dynamic_cast<ACfQueryViewController*>(root->currentACfViewController().get());
    ASSERT_TRUE(query);
    query->respondToQuery(true);
    EXPECT_EQ(supplyActions(device, "PressYes"), 1);
    ASSERT_TRUE(runMainUntil([&] {
        auto stored = eventWithEventID(event->identifier());
        return stored && acfState(*stored) == 1;
    }));
    // The store's notice as its relay posts it on this process's centre (the test has no bus).
    platform::NotificationCenter::defaultCenter().post(
        QzEventStoreChangedNotification, nullptr,
        {{std::string(QzEventStoreChangedEventIDKey), event->identifier()}, {std::string(QzEventStoreChangeKey), 2LL}});
    ASSERT_TRUE(root->currentACfViewController());
    EXPECT_TRUE(dynamic_cast<ACfPositiveResponseViewController*>(root->currentACfViewController().get()));
    EXPECT_EQ(root->viewTitle(), "Counterfeit Cartridge Advisory");

    // With nothing pending on the printer, YES stores 1 itself.
    device.apply({"set", "Supplies/K/acknowledgement", ""});
    auto other = std::make_shared<QzEvent>();
    other->setClassID(QzDE_SupplyCounterfeit);
    other->setSeverity(3);
    other->setHandler("OrvaneACfEventPlugin");
    other->setTriggerTime(platform::Date::now());
    auto otherSource = std::make_shared<QzEventSource>();
    otherSource->setIdentifier("SIMQX90000001");
    otherSource->setName("QX90");
    other->setSource(otherSource);
    other->setValue(platform::Value(platform::Array{platform::Value("Black")}), QzDeviceMonitoringSupplyColorNameKey);
    ASSERT_TRUE(store.addEvent(other.get(), &error));
    root->setRepresentedObject(other);
    auto* second = dynamic_cast<ACfQueryViewController*>(root->currentACfViewController().get());
    ASSERT_TRUE(second);
    // This event's acknowledgement reads the device afresh on its first answer.
    second->respondToQuery(true);
    EXPECT_EQ(supplyActions(device, "PressYes"), 1);
    EXPECT_EQ(acfState(*eventWithEventID(other->identifier())), 1);
    QzACfStateAcknowledgement::setServiceInfoFinder({});
}
