// Alert requests for events that other programs added to the store.
#include "HandOffTestSupport.h"
#include "LifecycleTestSupport.h"
#include "event-store/QzESNotifications.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"

using namespace lifecycle_test;
using platform::Dictionary;
using platform::Value;

namespace {

class FixedHandle final : public monitortest::FakeDevice {
public:
    using monitortest::FakeDevice::FakeDevice;
};

// Builds the information that comes with a store change: the user, the mask of change bits and the
// event's identifier. An empty identifier leaves its key out altogether, which is what the "no
// event identifier" case needs.
Dictionary change(const std::string& user, long long mask, const std::string& eventID) {
    Dictionary d{{std::string(QzEventStoreModifierUserName), Value(user)},
                 {std::string(QzEventStoreChangeKey), Value(static_cast<std::int64_t>(mask))}};
    if (!eventID.empty()) d.set(std::string(QzEventStoreChangedEventIDKey), Value(eventID));
    return d;
}

}  // namespace

// Puts events into the store directly, then calls eventStoreDidChangeExternally by hand with one
// description after another. The first six cases each spoil a single condition and expect no
// request; the last two show which features lead to which actions.
TEST_F(LifecycleFixture, AlertRequestsForEventsAddedElsewhere) {
    auto& store = monitortest::testStore();
    monitortest::installModelSettings(Dictionary{{"QX90", Value(Dictionary{{"eventDetails", Value(platform::Array{
        Value(monitortest::event("com.orvane.printer.supply.status.low", "ADMSuppliesStatus", "kDMSupplyFeature",
                                 "kDMSupplyStateProp", platform::Array{Value(4)}))})}})}});
    monitortest::ArbitratorRecord arbitrator;
    auto monitor = makeMonitor();
    monitor->applicationDidFinishLaunching();
    // SN7 has both alert features and SN8 just one, so the same event class must give two requests
    // for the first and one for the second. The features are set before the devices are
    // registered.
    monitor->settingsStore()->serialNumberToMonitoredFeaturesMap["SN7"] = {"alertSettings", "emailAlertSettings"};
    monitor->settingsStore()->serialNumberToMonitoredFeaturesMap["SN8"] = {"alertSettings"};
    for (const char* serial : {"SN7", "SN8"})
        monitor->doRegisterDevice(std::make_shared<FixedHandle>(monitortest::recordWithoutDevice(), serial));

    // Stores one event for a device and returns its identifier, which the cases below refer to. A
    // class without a ready-made event gets a bare one carrying just the class ID.
    auto add = [&](const std::string& serial, const std::string& classID) {
        auto made = eventWithEventClassID(classID);
        if (!made) {
            made = std::make_unique<QzEvent>();
            made->setClassID(classID);
        }
        QzEvent& event = *made;
        event.setHandler("EventHandler");
        event.setTriggerTime(platform::Date::now());
        auto source = eventSourceWithID(serial);
        // A source already known for the serial number is reused, so the two SN7 events share one.
        if (!source) {
            source = std::make_shared<QzEventSource>();
            source->setIdentifier(serial);
            source->setName("QX90");
        }
        event.setSource(source);
        platform::Error error;
        EXPECT_TRUE(store.store->addEvent(&event, &error)) << error.localizedDescription();
        return event.identifier();
    };
    const std::string both = add("SN7", "com.orvane.printer.supply.status.low");
    const std::string popupOnly = add("SN8", "com.orvane.printer.supply.status.low");
    // This serial number is never registered with the monitor; the event itself is stored like the
    // others.
    const std::string unknownDevice = add("SN-none", "com.orvane.printer.supply.status.low");
    // Stored while its class is still allowed and blocked on the next line, so the event exists
    // and the block alone must hold back the request.
    const std::string blocked = add("SN7", "com.orvane.printer.supply.status.out");
    ASSERT_TRUE(store.store->shouldBlock(true, std::string("com.orvane.printer.supply.status.out"), nullptr));

    struct Case {
        const char* name;
        Dictionary info;
        std::vector<std::string> actions;
    };
    // The mask with 4 added shows that the added bit is tested on its own: other bits set beside
    // it must not suppress the requests.
    const Case cases[] = {
        {"another user's event", change("someone-else", QzEventStoreChangeAdded, both), {}},
        {"a change without the added bit", change("me", QzEventStoreChangeRead, both), {}},
        {"no event identifier", change("me", QzEventStoreChangeAdded, ""), {}},
        {"an event that is not in the store", change("me", QzEventStoreChangeAdded, "no-such-event"), {}},
        {"a blocked class", change("me", QzEventStoreChangeAdded, blocked), {}},
        {"a device that is not registered", change("me", QzEventStoreChangeAdded, unknownDevice), {}},
        {"both alert features: e-mail first, then pop-up", change("me", QzEventStoreChangeAdded | 4, both),
         {"com.orvane.devicemonitor.action.alert.email", "com.orvane.devicemonitor.action.alert.popup"}},
        {"pop-up only", change("me", QzEventStoreChangeAdded, popupOnly), {"com.orvane.devicemonitor.action.alert.popup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears requests left from the case before, so they cannot be counted for this one.
        arbitrator.take();
        monitor->eventStoreDidChangeExternally(c.info);
        // Absence cannot be waited for, so a case without actions serves the main loop for 0.2
        // seconds and then takes whatever came. The other cases wait for the expected number of
        // requests.
        auto requests = c.actions.empty() ? (runUntil([] { return false; }, 0.2), arbitrator.take())
                                          : arbitrator.waitFor(c.actions.size());
        std::vector<std::string> actions;
        for (auto& r : requests) {
            actions.push_back(r.action);
            // Reached only when requests came in, so the case without an identifier does not look
            // up a missing key as long as it behaves as expected.
            EXPECT_EQ(r.params["event-id"], c.info.find(std::string(QzEventStoreChangedEventIDKey))->stringOr());
        }
        // Compares order as well as content, so e-mail must come before pop-up.
        EXPECT_EQ(actions, c.actions);
    }
    monitor->applicationWillTerminate();
}
