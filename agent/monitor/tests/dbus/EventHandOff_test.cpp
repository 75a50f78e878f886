// The agent's side of an event under a private session bus and system bus, with a real store
// in a temporary root: observers per model record, handlers by class name, the hand-off with
// its pop-up and e-mail requests, and the recovery alert against a scripted notification server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "BusTesting.h"
#include "HandOffTestSupport.h"
#include "MonitorTestSupport.h"
#include "NotificationServer.h"
#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DMEventManager.h"
#include "agent/monitor/DMEventStoreHelper.h"
#include "agent/monitor/DeviceEvent.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"

using monitortest::ArbitratorRecord;
using monitortest::event;
using monitortest::FakeDevice;
using monitortest::NotificationServer;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Drives DMEventManager and DMEventStoreHelper with fake devices and checks what comes out:
// handler calls, recorded requests, stored events and recovery questions. The environment first
// installs two models that share one list of event records, registers CountingHandler and sets the
// recovery timeout. The observer tests call the observers directly, while the hand-off tests pass
// events to newEventInStore and read them back. StoreMissing renames the store's folder to make a
// hand-off fail. The manager, helper and store are shared by the whole process, so tests use
// serial numbers of their own to keep their events apart.
const std::string S = "com.orvane.printer.state.";
const std::string kBoth = S + "supply.installed.genuineqz";
const std::string kThree = S + "devicestatus.three";
const std::string kUnmonitored = S + "devicestatus.unmonitored";
const std::string kEscape = S + "devicestatus.escape";
const std::string kPlugin = "com.orvane.printer.frontpanelevent.testpanel";

// Shared by all CountingHandler instances, because the handlers are made through the class
// registry and the test never holds one.
std::atomic<int> g_handled{0};

class CountingHandler : public DMEventHandler {
public:
    bool initWithDevice(const std::shared_ptr<QzDevice>& d, const std::string&, const Dictionary&, const Dictionary&) override {
        return d != nullptr;
    }
    void handleEvent() override { ++g_handled; }
};

// Builds one model record. The types choose the observers, and the plug-in keys match them: "1"
// names the handler for the alert observer and "2" the one for the action observer. Slot "0" is
// the name saved as the stored event's handler.
Dictionary record(const std::string& id, Array types,
                  Dictionary plugins = {{"0", "CountingStorePlugin"}, {"1", "CountingHandler"}, {"2", "CountingHandler"}}) {
    Dictionary d = event(id, "ADMDeviceStatus", "kDMDeviceStateFeature", "", {Value(1)}, std::move(types));
    d.set("pluginPath", Value(std::move(plugins)));
    return d;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // Covers the cases the observer test needs: two types in one record, a type that gets no
        // observer, an event left unmonitored, a handler named by a path and a handler that lives
        // in a bundle.
        Array list{Value(record(kBoth, {Value(1), Value(2)})), Value(record(kThree, {Value(3)})),
                   Value(record(kUnmonitored, {Value(1)})), Value(record(kEscape, {Value(2)}, {{"2", "../CountingHandler"}})),
                   Value(record(kPlugin, {Value(2)}, {{"2", "TestPanelPlugin.bundle"}}))};
        // Both models carry the same records, so they differ only in isTPSBasedProduct.
        monitortest::installModelSettings(Dictionary{
            {"QX90", Value(Dictionary{{"eventDetails", Value(list)}, {"isTPSBasedProduct", true}})},
            {"QX90-PLAIN", Value(Dictionary{{"eventDetails", Value(list)}})}});
        // The records refer to the handler by class name alone, so it has to be registered before
        // an observer looks it up.
        platform::ClassRegistry::shared().registerClass(platform::ClassDescription{
            "CountingHandler", "", {std::string(kDMEventHandlerInterface)},
            [] { return std::shared_ptr<platform::Object>(new CountingHandler); }});
        DMEventStoreHelper::sharedEventStoreHelper().setRecoveryTimeout(10.0);
    }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may free it.
[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new Environment);

std::shared_ptr<ADMServiceInfo> noDevice() {
    return monitortest::recordWithoutDevice();
}

// The store front speaks on the buses, which exist once the suite's environment is up.
void useStore() { monitortest::testStore(true); }

TEST(EventObservers, OneObserverPerMonitoredEventTypeOfTheModel) {
    auto handle = std::make_shared<FakeDevice>(noDevice(), "OBS-1");
    auto device = DMDevice::initWithDevice(handle);
    ASSERT_TRUE(device);
    // kUnmonitored is in the model's list but is left out here, so it must not get an observer.
    device->setEventIDsToMonitor({kBoth, kThree, kEscape});
    auto& manager = DMEventManager::sharedEventManager();
    manager.addEventObserversForDevice(device);
    manager.addEventObserversForDevice(device);  // cached: nothing changes
    auto observers = manager.observersForDevice("OBS-1");
    // kBoth has types 1 and 2 and gives two observers, kThree has type 3 and gives none, and
    // kEscape has type 2 and gives one: 2 + 0 + 1 = 3.
    ASSERT_EQ(observers.size(), 3u);
    EXPECT_EQ(observers[0].first, kBoth);
    EXPECT_TRUE(std::dynamic_pointer_cast<DMAlertEventObserver>(observers[0].second));
    EXPECT_EQ(observers[1].first, kBoth);
    EXPECT_TRUE(std::dynamic_pointer_cast<DMActionEventObserver>(observers[1].second));
    EXPECT_EQ(observers[2].first, kEscape);
    // The manager outlives each test, so a device left behind by an earlier test would make this
    // comparison fail.
    EXPECT_EQ(manager.configuredDevices(), std::vector<std::string>{"OBS-1"});
    auto center = manager.notificationCenterForDevice("OBS-1");
    ASSERT_TRUE(center);

    // Only a condition that arises reaches a handler.
    g_handled = 0;
    // The two dictionaries carry the same details and differ only in the new value, so that value
    // alone decides whether a handler runs.
    const Dictionary no{{std::string(QzDeviceMonitoringValueNewKey), false},
                        {std::string(QzDeviceMonitoringAdditionalEventDetailsKey), Value(Dictionary{{"x", 1}})}};
    const Dictionary yes{{std::string(QzDeviceMonitoringValueNewKey), true},
                         {std::string(QzDeviceMonitoringAdditionalEventDetailsKey), Value(Dictionary{{"x", 1}})}};
    observers[0].second->observeValueForEvent(kBoth, *center, no, nullptr);
    observers[1].second->observeValueForEvent(kBoth, *center, no, nullptr);
    EXPECT_EQ(g_handled.load(), 0);
    observers[0].second->observeValueForEvent(kBoth, *center, yes, nullptr);
    observers[1].second->observeValueForEvent(kBoth, *center, yes, nullptr);
    // One call from the alert observer and one from the action observer.
    EXPECT_EQ(g_handled.load(), 2);
    // A handler named with a path is refused, not looked up beside the plug-ins.
    observers[2].second->observeValueForEvent(kEscape, *center, yes, nullptr);
    EXPECT_EQ(g_handled.load(), 2);

    // After a connection switch the observers use the new handle; without one the action observer stops.
    device->setIdentifier(nullptr);
    // Succeeds only while the device has a notification centre; the same call is expected to fail
    // once the observers are removed below.
    EXPECT_TRUE(manager.updateQzDeviceInNotificationCenterForDevice(device));
    observers[1].second->observeValueForEvent(kBoth, *center, yes, nullptr);
    EXPECT_EQ(g_handled.load(), 2);
    manager.removeEventObserversForDevice(device);
    EXPECT_FALSE(manager.notificationCenterForDevice("OBS-1"));
    EXPECT_FALSE(manager.updateQzDeviceInNotificationCenterForDevice(device));
}

TEST(EventObservers, AHandlerPlugInIsLoadedOnceFromThePlugInFolder) {
    // Set before any event is observed, because the record holds only the bundle's file name and
    // this folder supplies the rest of the path.
    DMSetEventHandlerPlugInFolder(AGENT_MONITOR_PLUGINS);
    platform::Bundle::allowCodeFolder(AGENT_MONITOR_PLUGINS);
    auto handle = std::make_shared<FakeDevice>(noDevice(), "PLUG-1");
    auto device = DMDevice::initWithDevice(handle);
    ASSERT_TRUE(device);
    device->setEventIDsToMonitor({kPlugin});
    auto& manager = DMEventManager::sharedEventManager();
    manager.addEventObserversForDevice(device);
    auto observers = manager.observersForDevice("PLUG-1");
    ASSERT_EQ(observers.size(), 1u);
    std::vector<std::string> handled;
    // The plug-in's class is not visible here, so its calls are seen through the notification that
    // its handleEvent posts on the default centre.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "TestPanelPlugin handled", nullptr, [&](const platform::Notification& n) {
            handled.push_back(Value(n.userInfo)["Event Class ID"].stringOr());
        });
    const Dictionary yes{{std::string(QzDeviceMonitoringValueNewKey), true},
                         {std::string(QzDeviceMonitoringAdditionalEventDetailsKey), Value(Dictionary{{"x", 1}})}};
    auto center = manager.notificationCenterForDevice("PLUG-1");
    // Observed twice on purpose: the second event must reach a handler without loading or
    // registering the plug-in again.
    observers[0].second->observeValueForEvent(kPlugin, *center, yes, nullptr);
    observers[0].second->observeValueForEvent(kPlugin, *center, yes, nullptr);
    // The identifier travels from the observer through initWithDevice into the plug-in and back in
    // the notification, once for each event.
    EXPECT_EQ(handled, (std::vector<std::string>{kPlugin, kPlugin}));
    auto bundle = platform::Bundle::open(std::string(AGENT_MONITOR_PLUGINS) + "/TestPanelPlugin.bundle");
    ASSERT_TRUE(bundle);
    // The test never loads the bundle itself, so a loaded state here comes from the observer's
    // work.
    EXPECT_TRUE(bundle->isLoaded());
    // The plug-in registers its class from a static initialiser when it is loaded; a second
    // registration would show up as a second entry.
    EXPECT_EQ(platform::ClassRegistry::shared().classesNamed("TestPanelPlugin").size(), 1u);
    manager.removeEventObserversForDevice(device);
}

TEST(DeviceEvents, NeedANameAndAnAction) {
    EXPECT_FALSE(DeviceEvent::eventWithName(std::nullopt, "a", std::nullopt));
    EXPECT_FALSE(DeviceEvent::eventWithName("n", std::nullopt, std::nullopt));
    auto e = DeviceEvent::eventWithName("n", "a", Dictionary{{"k", "v"}});
    ASSERT_TRUE(e);
    // The properties hold the name alone: the "k" entry passed in does not appear among them.
    EXPECT_EQ(e->properties(), (Dictionary{{"kDMDeviceEventNameKey", "n"}}));
    DMRegisterEventHandlerClasses();
    EXPECT_TRUE(platform::ClassRegistry::shared().classNamed("com.orvane.devicemonitor.DeviceEvent"));
    // The registry knows the class by name but cannot make an instance, so an event has to come
    // from eventWithName with its required name and action.
    EXPECT_FALSE(platform::ClassRegistry::shared().make("com.orvane.devicemonitor.DeviceEvent"));
}

TEST(HandOff, PopupThenEmailWithOneEventID) {
    useStore();
    // Created before the hand-off so that it is there to record both requests.
    ArbitratorRecord arbitrator;
    auto handle = std::make_shared<FakeDevice>(noDevice(), "HO-TPS");
    // Three kinds of detail: a severity that replaces the default, an alert identifier that is
    // turned into a status number, and a plain value that passes through unchanged.
    const Dictionary details{{std::string(QzDeviceMonitoringOverriddenSeverityKey), 3},
                             {std::string(QzDeviceMonitoringAlertProductStatusAlertID), "cartridgeRefilled"},
                             {"Event: Supply Color", Value(Array{Value("Cyan")})}};
    auto added = DMEventStoreHelper::sharedEventStoreHelper().newEventInStore(kBoth, handle, details, 1, std::nullopt);
    ASSERT_TRUE(added);
    auto requests = arbitrator.waitFor(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].action, "com.orvane.devicemonitor.action.alert.popup");
    EXPECT_EQ(requests[1].action, "com.orvane.devicemonitor.action.alert.email");
    // Compares the whole map, so the event identifier must be the only parameter sent.
    EXPECT_EQ(requests[0].params, (std::map<std::string, std::string>{{"event-id", added->identifier()}}));
    EXPECT_EQ(requests[1].params, requests[0].params);
    // Read back through the store, so the checks below cover what was saved and not just the
    // object that was returned.
    auto stored = eventWithEventID(added->identifier());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->severity(), 3);
    // The override is used up: 3 became the event's severity, and the key itself is not kept among
    // the stored values.
    EXPECT_TRUE(stored->valueForKey(QzDeviceMonitoringOverriddenSeverityKey).isNull());
    // This key was not in the details; its value 2 is what "cartridgeRefilled" is stored as.
    EXPECT_EQ(stored->valueForKey("Event: ACf Status"), Value(2));
    EXPECT_EQ(stored->valueForKey("Event: Supply Color"), Value(Array{Value("Cyan")}));
    EXPECT_EQ(stored->source()->identifier(), "HO-TPS");
    EXPECT_EQ(stored->source()->name(), "QX90");
    EXPECT_EQ(stored->source()->alternateName(), "Label printer HO-TPS");
    EXPECT_EQ(stored->handler(), "CountingStorePlugin");  // slot 0 of the model's record
}

TEST(HandOff, ABlockedEventIsStoredAndRequestsNothing) {
    useStore();
    ArbitratorRecord arbitrator;
    auto handle = std::make_shared<FakeDevice>(noDevice(), "HO-BLOCKED", "QX90-PLAIN");
    auto& store = QzEventStore::sharedQzEventStore();
    // Identifier and name repeat the fake device's serial and model, so the block applies to the
    // source the hand-off will use.
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("HO-BLOCKED");
    source->setName("QX90-PLAIN");
    ASSERT_TRUE(store.shouldBlock(true, kBoth, source.get()));
    auto added = DMEventStoreHelper::sharedEventStoreHelper().newEventInStore(kBoth, handle, {}, 1, std::nullopt);
    ASSERT_TRUE(added);
    // Blocking holds back the request only; the event must still be found in the store.
    EXPECT_TRUE(eventWithEventID(added->identifier()));
    // A later unblocked event's request comes first and alone.
    auto other = DMEventStoreHelper::sharedEventStoreHelper().newEventInStore(S + "supply.status.missing", handle, {}, 1,
                                                                              std::nullopt);
    ASSERT_TRUE(other);
    // A request that never comes cannot be waited for, so the second event serves as a marker. Its
    // class differs from the blocked one, though the device is the same.
    auto requests = arbitrator.waitFor(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].params["event-id"], other->identifier());
}

// The store's folder taken away and given back, as a user might do.
class StoreMissing : public ::testing::Test {
protected:
    void SetUp() override {
        useStore();
        folder_ = monitortest::testStore().storeFolder();
        // A name beside the original keeps the rename inside one parent folder, so the contents
        // are moved away and back without copying.
        away_ = folder_ + " (away)";
        // The store exists before it goes missing.
        auto handle = std::make_shared<FakeDevice>(noDevice(), "SM-SEED", "QX90-PLAIN");
        ASSERT_TRUE(DMEventStoreHelper::sharedEventStoreHelper().newEventInStore(kBoth, handle, {}, 1, std::nullopt));
        // The seed event asks for a pop-up too. Its request is awaited and cleared here, so that a
        // test's first request belongs to its own event.
        arbitrator_.waitFor(1);
        arbitrator_.take();
    }
    // Runs even when an assertion ended the test early; otherwise the folder would stay away for
    // every later test on the same store.
    void TearDown() override {
        restore();
        DMEventStoreHelper::sharedEventStoreHelper().setRecoveryTimeout(10.0);
    }
    void takeAway() { std::filesystem::rename(folder_, away_); }
    // Does nothing when the folder is already back, so a server script, nextEventIsStored and
    // TearDown can all call it in one test.
    void restore() {
        if (std::filesystem::exists(away_)) std::filesystem::rename(away_, folder_);
    }
    // Gives null when the event was dropped. Each caller passes a fresh serial, which lets
    // storedFor count that hand-off alone.
    std::shared_ptr<QzEvent> handOff(const std::string& serial) {
        auto handle = std::make_shared<FakeDevice>(noDevice(), serial, "QX90-PLAIN");
        return DMEventStoreHelper::sharedEventStoreHelper().newEventInStore(kBoth, handle, {{"serial", serial}}, 1, std::nullopt);
    }
    std::int64_t storedFor(const std::string& serial) {
        return QzEventStore::sharedQzEventStore().countOfEventsWithPredicate("%K == %@", {std::string(kEventSourceID), serial});
    }
    // The next event after a dropped one, once the folder is back: stored with no question and
    // nobody reopening the store by hand.
    void nextEventIsStored(const std::string& serial, NotificationServer* server = nullptr) {
        restore();
        // Taken before the hand-off, so questions asked earlier in the test do not count against
        // the next event.
        const auto asked = server ? server->notices().size() : 0;
        auto next = handOff(serial);
        ASSERT_TRUE(next);
        EXPECT_EQ(storedFor(serial), 1);
        if (server) {
            EXPECT_EQ(server->notices().size(), asked);
        }
    }
    std::string folder_, away_;
    ArbitratorRecord arbitrator_;
};

TEST_F(StoreMissing, TryAgainStoresOnce) {
    // The script runs on the server's thread and restores the folder before the answer is sent, so
    // the retry finds the store in place.
    NotificationServer server([&](const NotificationServer::Notice&) {
        restore();
        return NotificationServer::Reply{NotificationServer::Reply::Invoke, "1000"};
    });
    ASSERT_TRUE(server.ok());
    takeAway();
    auto added = handOff("SM-TRY");
    ASSERT_TRUE(added);
    // Exactly one: the failed first attempt must not leave a second copy after the retry.
    EXPECT_EQ(storedFor("SM-TRY"), 1);
    // The return code is the key of the chosen action, "1000", as a number.
    EXPECT_EQ(DMEventStoreHelper::sharedEventStoreHelper().lastReturnCode(), 1000u);
    auto notices = server.notices();
    ASSERT_EQ(notices.size(), 1u);
    // Keys and labels alternate, so these four strings are two buttons.
    EXPECT_EQ(notices[0].actions, (std::vector<std::string>{"1000", "Try Again", "1001", "Create"}));
    EXPECT_NE(notices[0].body.find("Your device has sent a status message. This message could not be saved"),
              std::string::npos)
        << notices[0].body;
    // The message text has a placeholder that must be filled in before the user sees it.
    EXPECT_EQ(notices[0].body.find("<OPERATION>"), std::string::npos);
    EXPECT_EQ(arbitrator_.waitFor(1).at(0).params["event-id"], added->identifier());
}

TEST_F(StoreMissing, DismissalDropsTheEventAndTheNextIsStored) {
    // Closes the notice with reason 2, which the desktop notification specification defines as
    // dismissed by the user.
    NotificationServer server([](const NotificationServer::Notice&) {
        return NotificationServer::Reply{NotificationServer::Reply::Close, "", 2};
    });
    ASSERT_TRUE(server.ok());
    takeAway();
    EXPECT_FALSE(handOff("SM-DISMISS"));
    EXPECT_EQ(server.notices().size(), 1u);
    nextEventIsStored("SM-AFTER-DISMISS", &server);
}

TEST_F(StoreMissing, WhileTheFolderStaysAwayEachEventAsksItsOwnQuestion) {
    NotificationServer server([](const NotificationServer::Notice&) {
        return NotificationServer::Reply{NotificationServer::Reply::Close, "", 2};
    });
    ASSERT_TRUE(server.ok());
    takeAway();
    EXPECT_FALSE(handOff("SM-AWAY-1"));
    EXPECT_FALSE(handOff("SM-AWAY-2"));
    EXPECT_EQ(server.notices().size(), 2u);
    const auto last = DMEventStoreHelper::sharedEventStoreHelper().lastError();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->code(), QzESErrorStoreMissing);
    nextEventIsStored("SM-AFTER-AWAY", &server);
    // Dropped events are not kept for later: both counts stay at 0 even after the folder has
    // returned.
    EXPECT_EQ(storedFor("SM-AWAY-1") + storedFor("SM-AWAY-2"), 0);
}

TEST_F(StoreMissing, NoServerDropsTheEventAndTheNextIsStored) {
    // Nobody answers on the notification service's bus name here, so the hand-off must give up
    // without a reply.
    takeAway();
    EXPECT_FALSE(handOff("SM-NOSERVER"));
    nextEventIsStored("SM-AFTER-NOSERVER");
}

TEST_F(StoreMissing, AnUnansweredAlertTimesOut) {
    // An empty Reply has the kind Ignore, so the notice is recorded but no signal follows.
    NotificationServer server([](const NotificationServer::Notice&) { return NotificationServer::Reply{}; });
    ASSERT_TRUE(server.ok());
    // Shortened from the suite's 10 seconds before the hand-off, which waits this long for an
    // answer; TearDown sets it back.
    DMEventStoreHelper::sharedEventStoreHelper().setRecoveryTimeout(1.0);
    takeAway();
    EXPECT_FALSE(handOff("SM-TIMEOUT"));
    nextEventIsStored("SM-AFTER-TIMEOUT");
}

TEST_F(StoreMissing, AFailingRecoveryIsAskedAtMostThreeTimes) {
    NotificationServer server([](const NotificationServer::Notice&) {
        return NotificationServer::Reply{NotificationServer::Reply::Invoke, "1000"};  // try again, still missing
    });
    ASSERT_TRUE(server.ok());
    takeAway();
    EXPECT_FALSE(handOff("SM-BOUND"));
    // Every answer asks for a retry that fails again, so only the helper's own limit ends the
    // exchange, after the third notice.
    EXPECT_EQ(server.notices().size(), 3u);
    nextEventIsStored("SM-AFTER-BOUND");
}

}  // namespace
