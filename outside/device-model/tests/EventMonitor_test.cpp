// labels: concurrency
// Front-panel events from an in-process simulated QX90: delivered on the monitor's loop by
// name, acknowledged into the device's action log, refused twice.
#include <gtest/gtest.h>

#include <thread>

#include "SimulatedDevice.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMEventMonitorFactory.h"
#include "device-model/DMConstants.h"

using devicetest::runLoopUntil;
using devicetest::SimulatedDevice;

namespace {

// It takes the constructing thread's id as the loop's, so a recorder has to be made on the thread
// that will run the loop. A delivery elsewhere only sets a flag, which the test checks once the
// loop has run. The shared pointers it keeps let an event be acknowledged after its callback has
// returned.
struct PanelRecorder : IDMDeviceEventMonitorObserver {
    std::vector<std::shared_ptr<IDMDeviceEvent>> events;
    std::thread::id loopThread = std::this_thread::get_id();
    bool wrongThread = false;
    void frontPanelEventMonitor(ADMDeviceEventMonitor&, const std::shared_ptr<IDMDeviceEvent>& e) override {
        if (std::this_thread::get_id() != loopThread) wrongThread = true;
        events.push_back(e);
    }
};

TEST(EventMonitorTest, PanelEventArrivesOnItsLoopAndItsAckIsLogged) {
    SimulatedDevice device;
    auto monitor = ADMCoreFactory::newEventMonitorFactory()->eventMonitorWithServiceInfo(device.record());
    ASSERT_TRUE(monitor);
    monitor->setParameters({{std::string(kDMParameterOperationTimeoutKey), 5.0}});
    auto loop = platform::RunLoop::current();
    auto scans = std::make_shared<PanelRecorder>();
    auto help = std::make_shared<PanelRecorder>();
    monitor->addObserver(scans, {std::string(kDMDeviceEventNameScan)});
    monitor->addObserver(help, {std::string(kDMDeviceEventNameHelp)});
    monitor->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    // Wait until the monitor's feed is primed: a Help event must come through first.
    ASSERT_TRUE(runLoopUntil(loop, [&] {
        // Help is raised anew on each pass, since one raised before the feed is primed may not be
        // delivered. These repeats reach the other recorder and leave the count of Scan events
        // untouched.
        device.apply({"raise", "panel", "Help"});
        loop->runMode(platform::kDefaultRunLoopMode, 0.2);
        return !help->events.empty();
    }));
    // The spaces and the ampersand check that a parameter value reaches the observer unchanged.
    device.apply({"raise", "panel", "Scan", "destination=Desk & Co"});
    ASSERT_TRUE(runLoopUntil(loop, [&] { return !scans->events.empty(); }));
    // The loop runs a little longer so that a second delivery of the same event would show up
    // before the count is checked.
    loop->runMode(platform::kDefaultRunLoopMode, 0.2);
    ASSERT_EQ(scans->events.size(), 1u);
    EXPECT_FALSE(scans->wrongThread);
    auto event = scans->events.front();
    EXPECT_EQ(event->name(), kDMDeviceEventNameScan);
    EXPECT_EQ((*event->actionParameters())["destination"].stringOr(), "Desk & Co");
    EXPECT_EQ(event->properties()[kDMDeviceEventNameKey].stringOr(), kDMDeviceEventNameScan);

    platform::Error error;
    ASSERT_TRUE(monitor->acknowledgeEvent(event, &error)) << error.localizedDescription();
    // The sequence number ties the log line to this very event: with number 4, the text looked for
    // is "ack panel Scan sequence 4".
    const auto seq = std::dynamic_pointer_cast<ADMFrontPanelEvent>(event)->sequenceNumber();
    EXPECT_NE(device.state().actionLog().find("ack panel Scan sequence " + std::to_string(seq)), std::string::npos) << device.state().actionLog();
    EXPECT_FALSE(monitor->acknowledgeEvent(event, &error));  // a second ack is refused by the device
    EXPECT_EQ(error.code(), kDMErrorDeviceRefused);
}

TEST(EventMonitorTest, AckFailsAtItsTimeOutWhileTheDeviceStalls) {
    SimulatedDevice device;
    auto monitor = ADMCoreFactory::newEventMonitorFactory()->eventMonitorWithServiceInfo(device.record());
    ASSERT_TRUE(monitor);
    monitor->setParameters({{std::string(kDMParameterOperationTimeoutKey), 0.5}});
    // The event is raised before the stall starts, so the device has it on record and has a
    // sequence number to give below.
    device.apply({"raise", "panel", "Scan"});
    device.apply({"stall", "on"});
    // No loop runs in this test, so the event is built by hand from the device's current panel
    // number. The acknowledgement then names an event that was really raised, which leaves the
    // stall as the ground for its failure.
    auto event = std::make_shared<ADMFrontPanelEvent>(device.state().panelSequence(), "Scan", platform::Dictionary{},
                                                      platform::Date::now());
    platform::Error error;
    EXPECT_FALSE(monitor->acknowledgeEvent(event, &error));
    EXPECT_EQ(error.code(), kDMErrorTimedOut);
    device.apply({"stall", "off"});
}

TEST(EventMonitorTest, CoreFactoryIsFoundByName) {
    // The lookup goes by a string, and the cast of what make() returns shows that the name leads
    // to the right type.
    auto cls = platform::ClassRegistry::shared().classNamed("ADMCoreFactory");
    ASSERT_TRUE(cls);
    EXPECT_TRUE(std::dynamic_pointer_cast<ADMCoreFactory>(cls->make()));
    EXPECT_TRUE(ADMCoreFactory::newDataChannelFactory());
}

}  // namespace
