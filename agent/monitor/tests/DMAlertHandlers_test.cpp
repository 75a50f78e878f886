// Alert and supplies handlers as case tables: a simulated printer with the case's alerts and
// supplies, one handler run, and what reached the real store and the arbitrator.
#include <gtest/gtest.h>

#include <functional>

// The case tables leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "HandOffTestSupport.h"
#include "MonitorTestSupport.h"
#include "SimulatedDevice.h"
#include "agent/monitor/DMAlertEventHandler.h"
#include "agent/monitor/DMEventManager.h"
#include "agent/monitor/QzSupplyInfoProvider.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"

using monitortest::ArbitratorRecord;
using monitortest::event;
using monitortest::FakeDevice;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

const std::string S = "com.orvane.printer.state.";
const std::string kSupply = "kDMSupplyFeature";

// Two models that differ in the events they list. QX90 also has the wrong trade, wrong region, CD
// tray and scanner lid events, while QX90-PLAIN has only the incorrect and genuine supply events.
// Running the same device state on both shows that an event is dropped only where the model lists
// the one that explains it.
Dictionary models() {
    auto supplyEvent = [](const std::string& id, const std::string& prop = "state") {
        return Value(event(S + id, "ADMSuppliesStatus", kSupply, prop, {Value(1)}));
    };
    // Two entries are bare event names instead of full definitions; their definitions are in the
    // second dictionary that SetUp installs.
    Array full{supplyEvent("supply.status.incorrect"), supplyEvent("supply.installed.wrongtrade"),
               supplyEvent("supply.installed.genuineqz", "authentication"), Value(S + "cdtraystatus.close"),
               supplyEvent("supply.installed.wrongregion"), Value(S + "scanner.lidopenclose")};
    Array plain{supplyEvent("supply.status.incorrect"), supplyEvent("supply.installed.genuineqz", "authentication")};
    return Dictionary{{"QX90", Value(Dictionary{{"eventDetails", Value(full)}})},
                      {"QX90-PLAIN", Value(Dictionary{{"eventDetails", Value(plain)}})}};
}

class Environment : public ::testing::Environment {
public:
    // Runs once before the first test, so all tests in the program share these model settings, the
    // store and the registered handlers.
    void SetUp() override {
        monitortest::installModelSettings(
            models(), Dictionary{{S + "cdtraystatus.close",
                                  Value(event(S + "cdtraystatus.close", "ADMTraysStatus", "kDMTrayFeature", "state", {Value("x")}))},
                       {S + "scanner.lidopenclose",
                        Value(event(S + "scanner.lidopenclose", "ADMDeviceStatus", "kDMDeviceStateFeature", "", {Value(7)}))}});
        monitortest::testStore();
        DMRegisterEventHandlerClasses();
    }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it, so it must not be
// deleted here.
[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new Environment);

// Severity is fixed at 2, so a case that expects 3, 1 or 0 shows that the handler set the value
// and did not copy the alert's.
Dictionary alert(std::string type, std::string loc, Dictionary details = {}) {
    return Dictionary{{"type", std::move(type)}, {"localizationID", std::move(loc)}, {"severity", 2},
                      {"details", Value(std::move(details))}};
}

// A supply with nothing to report: substate 0, no acknowledgement and no support message. A case
// changes just the entry it is about. The type is a Value because a device may report it as text
// such as "ink" or as a code such as 3.
Dictionary supply(std::string color, Value substate = 0, Value type = "ink") {
    return Dictionary{{"colorName", std::move(color)}, {"type", std::move(type)}, {"partNumber", "QX9P"},
                      {"selectabilityNumber", "S-1"}, {"level", 50}, {"state", "ok"}, {"substate", std::move(substate)},
                      {"acknowledgement", ""}, {"supportMessage", ""}};
}

// The tables fill this struct by position, so a new field belongs at the end with a default; put
// in the middle, it would shift the values of the existing cases.
struct Case {
    std::string name;
    std::string handler;
    std::string event;
    // May be null, which leaves the scenario's trees as they are.
    std::function<void(Dictionary& trees)> device;  // alerts, supplies, trays of the case
    Dictionary details;
    // False means that the handler must drop the event: run then expects no request and returns
    // null, and the expectations below are not looked at.
    bool stored;
    Dictionary expected;                 // entries the stored event's information must hold
    std::vector<std::string> absent;     // keys it must not hold
    // Without a value the stored severity is not compared.
    std::optional<std::int64_t> severity;
    std::string model = "QX90";
    std::string country = "DE";
};

void setAlerts(Dictionary& trees, Dictionary alerts) { trees.set("Alerts", Value(std::move(alerts))); }

// Runs one case; answers the stored event, if any.
std::unique_ptr<QzEvent> run(const Case& c, const std::string& serial) {
    // Declared before the simulated device, which is built from its path, so it is destroyed after
    // it.
    monitortest::ScenarioFile scenario([&](Dictionary& trees, Dictionary&) {
        if (c.device) c.device(trees);
    });
    devicetest::SimulatedDevice sim(scenario.path());
    // Set up before the handler runs, so that the request made by handleEvent is recorded.
    ArbitratorRecord arbitrator;
    ::setenv("LANG", ("en_" + c.country + ".UTF-8").c_str(), 1);
    auto handle = std::make_shared<FakeDevice>(sim.record(), serial, c.model);
    auto handler = DMMakeEventHandler(c.handler);
    EXPECT_TRUE(handler);
    // EXPECT_TRUE records the failure but does not stop the function, so the null handler must be
    // caught before it is used.
    if (!handler) return nullptr;
    EXPECT_TRUE(handler->initWithDevice(handle, c.event, c.details, {}));
    handler->handleEvent();
    // A stored case waits for one request with a limit of 20.0; a dropped one asks for none with a
    // limit of 0.0, so the many cases that store nothing do not slow the run.
    auto requests = arbitrator.waitFor(c.stored ? 1 : 0, c.stored ? 20.0 : 0.0);
    if (!c.stored) {
        EXPECT_TRUE(requests.empty()) << "stored though it should be dropped";
        return nullptr;
    }
    EXPECT_EQ(requests.size(), 1u);
    // The count check above does not end the function either, and requests[0] must not be read
    // from an empty list.
    if (requests.empty()) return nullptr;
    EXPECT_EQ(requests[0].action, "com.orvane.devicemonitor.action.alert.popup");
    // The event is looked up by the ID in the request, so the case passes only if the request
    // names an event that really is in the store.
    auto stored = eventWithEventID(requests[0].params["event-id"]);
    EXPECT_TRUE(stored);
    return stored;
}

void check(const Case& c, const std::unique_ptr<QzEvent>& stored) {
    // Null is no failure here: either the case expected a drop, or run has already recorded what
    // went wrong.
    if (!stored) return;
    EXPECT_EQ(stored->classID(), c.event);
    for (const auto& [key, value] : c.expected) EXPECT_EQ(stored->valueForKey(key), value) << key;
    // A key that is missing from the event reads as null, which is how its absence is tested.
    for (const auto& key : c.absent) EXPECT_TRUE(stored->valueForKey(key).isNull()) << key;
    if (c.severity) {
        EXPECT_EQ(stored->severity(), *c.severity);
    }
    // Holds for each stored case, including those with an expected severity: the handler's value
    // must be the event's own and not show up as an override.
    EXPECT_TRUE(stored->valueForKey(QzDeviceMonitoringOverriddenSeverityKey).isNull());
}

const std::string kType(QzDeviceMonitoringAlertProductStatusAlertID), kIO(QzDeviceMonitoringAlertIOReferenceKey);

TEST(AlertHandlers, CaseTable) {
    // The upgrade set is static and outlives the test, so it is reset after the loop. With this
    // set, the low ink alert 65558 is expected as 65802 for country CA and unchanged for FR.
    DMAlertEventHandler::setLowInkUpgradeProducts(std::set<std::string>{"QX90-EU1"});
    const std::vector<Case> cases{
        {"low ink upgraded in CA", "DMAlertEventHandler", S + "supply.status.lowonink",
         [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("cartridgeLow", "65558"))}}); }, {}, true,
         {{kType, "cartridgeLow"}, {kIO, "65802"}}, {}, {}, "QX90", "CA"},
        {"low ink kept elsewhere", "DMAlertEventHandler", S + "supply.status.lowonink",
         [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("cartridgeLow", "65558"))}}); }, {}, true,
         {{kIO, "65558"}}, {}, {}, "QX90", "FR"},
        {"missing tries single-cartridge mode first", "DMAlertEventHandler", S + "supply.status.missing",
         [](Dictionary& t) {
             // The missing cartridge alert comes first under "A", yet the single cartridge alert
             // is expected. The result therefore depends on the handler's preference and not on
             // the order of the alerts.
             setAlerts(t, {{"A", Value(alert("cartridgeMissing", "65600"))}, {"B", Value(alert("singleCartridgeMode", "65601"))}});
         },
         {}, true, {{kType, "singleCartridgeMode"}, {kIO, "65601"}}},
        {"missing falls back to cartridge missing", "DMAlertEventHandler", S + "supply.status.missing",
         [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("cartridgeMissing", "65600"))}}); }, {}, true,
         {{kType, "cartridgeMissing"}, {kIO, "65600"}}},
        // (The store keeps an event's own severity for a few classes only; this is one.)
        {"65588 gives severity 3", "DMAlertEventHandler", S + "supply.installed.previouslyused.acknowledge",
         [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("usedConsumable", "65588"))}}); }, {}, true,
         {{kType, "usedConsumable"}, {kIO, "65588"}}, {}, 3},
        {"output bin closed without its alert is not stored", "DMAlertEventHandler", S + "devicestatus.outputbinclosed", nullptr,
         {}, false},
        {"other events without an alert are stored bare", "DMAlertEventHandler", S + "supply.status.nearlyexpired", nullptr,
         {{"Event: Supply Color", Value(Array{Value("Cyan")})}}, true, {{"Event: Supply Color", Value(Array{Value("Cyan")})}},
         {kType, kIO}},
        {"out of paper with the CD tray open on a CD model is dropped", "DMDeviceStatusEventHandler",
         S + "devicestatus.outofpaper",
         [](Dictionary& t) { t.set("Trays", Value(Dictionary{{"CD", Value(Dictionary{{"name", "CD tray"}, {"state", "open"}})}})); },
         {}, false},
        {"out of paper of a model without CD events is kept", "DMDeviceStatusEventHandler", S + "devicestatus.outofpaper",
         [](Dictionary& t) { t.set("Trays", Value(Dictionary{{"CD", Value(Dictionary{{"name", "CD tray"}, {"state", "open"}})}})); },
         {}, true, {}, {}, {}, "QX90-PLAIN"},
        {"media prompt without input bin is dropped", "DMDeviceStatusEventHandler", S + "devicestatus.mediaprompt",
         [](Dictionary& t) {
             // Media type and size are given but no input bin, and that alone must be enough to
             // drop the event; the next case adds "tray1" and is stored.
             setAlerts(t, {{"A", Value(alert("mediaPrompt", "65650", {{"mediaType", "gloss"}, {"mediaSize", "4x6"}}))}});
         },
         {}, false},
        {"media prompt with its media is stored", "DMDeviceStatusEventHandler", S + "devicestatus.mediaprompt",
         [](Dictionary& t) {
             // Differs from the case before only by the input bin, which must also reach the
             // stored event together with the media size.
             setAlerts(t, {{"A", Value(alert("mediaPrompt", "65650",
                                             {{"mediaType", "gloss"}, {"mediaSize", "4x6"}, {"inputBin", "tray1"}}))}});
         },
         {}, true, {{kType, "mediaPrompt"}, {"Event: Input Bin", "tray1"}, {"Event: Media Size", "4x6"}}},
        {"subscribed pages low with another error is dropped", "DMCartwiseEventHandler",
         S + "devicestatus.subscribedpageslow",
         [](Dictionary& t) {
             // Any text would do here as long as it is not "notConnected", the value with which
             // the next case is stored.
             setAlerts(t, {{"A", Value(alert("subscribedPagesLow", "65660", {{"subscriptionError", "other"}}))}});
         },
         {}, false},
        {"subscribed pages low not connected", "DMCartwiseEventHandler", S + "devicestatus.subscribedpageslow",
         [](Dictionary& t) {
             // The error text itself is expected in the stored event, which shows that it is
             // copied from the alert's details.
             setAlerts(t, {{"A", Value(alert("subscribedPagesLow", "65660", {{"subscriptionError", "notConnected"}}))}});
         },
         {}, true, {{"Event: Subscription Error", "notConnected"}}},
        {"reserve mode 65696 is severity 3", "DMCartwiseEventHandler", S + "devicestatus.attentionneeded.inreservemode",
         [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("inReserveMode", "65696", {{"supplyColorName", "Cyan"}}))}}); },
         {}, true,
         {{kIO, "65696"}, {kType, "inReserveMode"}, {"Event: Supply Color", Value(Array{Value("Cyan")})}}, {}, 3},
        {"reserve mode elsewhere is severity 1", "DMCartwiseEventHandler", S + "devicestatus.attentionneeded.inreservemode",
         [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("inReserveMode", "65700"))}}); }, {}, true, {{kIO, "65700"}}, {}, 1},
        {"ADF door open while the scanner lid explains it is dropped", "DMCoverStatusEventHandler",
         S + "coverstatus.adfdooropen",
         [](Dictionary& t) {
             // Copies the scenario's device entry, changes one key and puts it back, so the other
             // entries stay. This needs the scenario to hold a "Device" dictionary before the
             // callback is called, since the result of find is dereferenced directly.
             Dictionary device = *t.find("Device")->dictionary();
             // 7 is the value that the scanner lid event is defined with in SetUp, so the open lid
             // accounts for the open ADF door and QX90 drops the event.
             device.set("scannerState", Value(Array{Value(7)}));
             t.set("Device", Value(device));
         },
         {{"Event: Cover Identifier", "ADF cover"}}, false},
        {"the same on a model without lid events is stored", "DMCoverStatusEventHandler", S + "coverstatus.adfdooropen",
         [](Dictionary& t) {
             Dictionary device = *t.find("Device")->dictionary();
             // The same state 7 as in the case before, but QX90-PLAIN does not list the lid event,
             // so nothing accounts for the door and the event is stored.
             device.set("scannerState", Value(Array{Value(7)}));
             t.set("Device", Value(device));
         },
         {{"Event: Cover Identifier", "ADF cover"}}, true, {{"Event: Cover Identifier", "ADF cover"}}, {}, {}, "QX90-PLAIN"},
        {"an unknown cartwise event is not stored", "DMCartwiseEventHandler", S + "devicestatus.somethingelse", nullptr, {},
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Adds the case name to failures reported from run and check, whose own lines are the same
        // for all cases.
        SCOPED_TRACE(c.name);
        // Each case gets its own serial, AH0, AH1 and so on, so whatever is kept per device cannot
        // carry over from one case to the next.
        check(c, run(c, "AH" + std::to_string(n++)));
    }
    // Takes back the set chosen above, so that later tests do not inherit it.
    DMAlertEventHandler::setLowInkUpgradeProducts(std::nullopt);
}

TEST(AlertHandlers, EmptyUpgradeSetDisablesTheUpgrade) {
    // An empty set is a choice of its own and differs from nullopt: no product is upgraded, so
    // 65557 must stay 65557 even for country US.
    DMAlertEventHandler::setLowInkUpgradeProducts(std::set<std::string>{});
    Case c{"", "DMAlertEventHandler", S + "supply.status.lowonink",
           [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("cartridgeLow", "65557"))}}); }, {}, true, {{kIO, "65557"}},
           {}, {}, "QX90", "US"};
    check(c, run(c, "AHEMPTY"));
    DMAlertEventHandler::setLowInkUpgradeProducts(std::nullopt);
    // run has set LANG to en_US.UTF-8 and does not restore it, so the country can still be read
    // back here. The check has to come after run, because other cases set other countries.
    EXPECT_EQ(DMAlertEventHandler::userCountryCode(), "US");
}

// Replaces the supplies and alerts trees with three ink supplies and one genuine supply alert,
// 65790. The arguments are the authentication lists: the tests use a list with 2 for a supply that
// counts as newly genuine and an empty one for a supply that does not.
void cmyTrees(Dictionary& t, Value authC, Value authM, Value authY) {
    Dictionary c = supply("Cyan"), m = supply("Magenta"), y = supply("Yellow");
    c.set("authentication", authC);
    m.set("authentication", authM);
    y.set("authentication", authY);
    t.set("Supplies", Value(Dictionary{{"C", Value(c)}, {"M", Value(m)}, {"Y", Value(y)}}));
    setAlerts(t, {{"G", Value(alert("genuineQz", "65790"))}});
}

// The count is given apart from the colours because an event may name one colour while three
// supplies went in together, as in {"Cyan"} with 3.
Dictionary colorDetails(std::initializer_list<const char*> colors, std::int64_t count) {
    Array a;
    for (auto c : colors) a.emplace_back(std::string(c));
    return Dictionary{{"Event: Supply Color", Value(a)}, {"Event: Supply Count", count}};
}

TEST(SuppliesHandler, CaseTable) {
    const std::vector<Case> cases{
        {"very low 65805 drops", "DMSuppliesStatusEventHandler", S + "supply.status.verylowonink",
         [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("cartridgeVeryLow", "65805"))}}); }, {}, false},
        {"very low 65801 drops", "DMSuppliesStatusEventHandler", S + "supply.status.verylowonink",
         [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("cartridgeVeryLow", "65801"))}}); }, {}, false},
        {"out of ink is identified by its alert", "DMSuppliesStatusEventHandler", S + "supply.status.outofink",
         [](Dictionary& t) { setAlerts(t, {{"A", Value(alert("replaceCartridgeOut", "65700"))}}); }, {}, true,
         {{kType, "replaceCartridgeOut"}, {kIO, "65700"}}},
        {"65796 is severity 0", "DMSuppliesStatusEventHandler", S + "supply.installed.genuineqz",
         [](Dictionary& t) {
             // Only cyan reports 2, which agrees with the event's single colour and its count of
             // 1.
             cmyTrees(t, Value(Array{Value(2)}), Value(Array{}), Value(Array{}));
             // Has to follow cmyTrees, which sets the alert to 65790; the other way round, 65796
             // would be overwritten and the severity of 0 would not be tested.
             setAlerts(t, {{"G", Value(alert("genuineQz", "65796"))}});
         },
         colorDetails({"Cyan"}, 1), true, {{kType, "genuineQz"}, {kIO, "65796"}}, {}, 0},
        {"incorrect supply explained by wrong trade is ignored", "DMSuppliesStatusEventHandler", S + "supply.status.incorrect",
         [](Dictionary& t) { t.set("Supplies", Value(Dictionary{{"C", Value(supply("Cyan", 5))}})); },
         {{"Event: Supply Color", Value(Array{Value("Cyan")})}, {"Event: Supply Type", "ink"}}, false},
        {"the same on a model without the wrong-trade event is stored", "DMSuppliesStatusEventHandler",
         S + "supply.status.incorrect",
         [](Dictionary& t) { t.set("Supplies", Value(Dictionary{{"C", Value(supply("Cyan", 5))}})); },
         {{"Event: Supply Color", Value(Array{Value("Cyan")})}, {"Event: Supply Type", "ink"}}, true,
         {{"Event: Supply Color", Value(Array{Value("Cyan")})}}, {}, {}, "QX90-PLAIN"},
        {"two colours, one explained: the other is stored", "DMSuppliesStatusEventHandler", S + "supply.status.incorrect",
         [](Dictionary& t) {
             // Cyan has substate 6, which another event of QX90 explains, and magenta has 0, which
             // none does. The event is therefore not dropped as a whole but stored with magenta
             // alone.
             t.set("Supplies", Value(Dictionary{{"C", Value(supply("Cyan", 6))}, {"M", Value(supply("Magenta", 0))}}));
         },
         {{"Event: Supply Color", Value(Array{Value("Cyan"), Value("Magenta")})}, {"Event: Supply Type", "ink"}}, true,
         {{"Event: Supply Color", Value(Array{Value("Magenta")})}}},
        {"toner cartridges match type code 3", "DMSuppliesStatusEventHandler", S + "supply.status.incorrect",
         [](Dictionary& t) { t.set("Supplies", Value(Dictionary{{"K", Value(supply("Black", 5, 3))}})); },
         {{"Event: Supply Color", Value(Array{Value("Black")})}, {"Event: Supply Type", "tonercartridge"}}, false},
        {"support messages without values are dropped", "DMSuppliesStatusEventHandler", S + "supply.installed.supportmessage",
         [](Dictionary& t) {
             // The message is set without a "supportMessageValue.callSupport" entry, so
             // valueForSupportMessage has no text to give and the event must be dropped.
             Dictionary c = supply("Cyan");
             c.set("supportMessage", "callSupport");
             t.set("Supplies", Value(Dictionary{{"C", Value(c)}}));
         },
         {{"Event: Supply Color", Value(Array{Value("Cyan")})}, {"Event: Supply Type", "ink"}}, false},
        {"support messages with values are stored", "DMSuppliesStatusEventHandler", S + "supply.installed.supportmessage",
         [](Dictionary& t) {
             Dictionary c = supply("Cyan");
             c.set("supportMessage", "callSupport");
             // valueForSupportMessage builds this same key from the message "callSupport", so the
             // two spellings must stay in step.
             c.set("supportMessageValue.callSupport", "0800 123");
             t.set("Supplies", Value(Dictionary{{"C", Value(c)}}));
         },
         {{"Event: Supply Color", Value(Array{Value("Cyan")})}, {"Event: Supply Type", "ink"}}, true,
         {{"Event: Supply Support Message Type", Value(Array{Value("callSupport")})},
          {"Event: Supply Support Message Value", Value(Dictionary{{"callSupport", "0800 123"}})}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c, run(c, "SH" + std::to_string(n++)));
    }
}

// These tests use the process-wide provider, the same record that the handlers under test update.
// The record outlives a single test, so each one uses a serial of its own.
class GenuineSupplies : public ::testing::Test {
protected:
    QzSupplyInfoProvider& record = QzSupplyInfoProvider::sharedSupplyInfoProvider();
};

TEST_F(GenuineSupplies, FirstSingleSupplyIsTrackedAndStored) {
    const std::string serial = "GEN-SINGLE";
    // One supply reports 2 and the count is 1, the plain path: the event is stored and the colour
    // is tracked, with no other colours left to wait for.
    auto tree = [](Dictionary& t) { cmyTrees(t, Value(Array{Value(2)}), Value(Array{}), Value(Array{})); };
    Case c{"", "DMSuppliesStatusEventHandler", S + "supply.installed.genuineqz", tree, colorDetails({"Cyan"}, 1), true,
           {{kType, "genuineQz"}, {kIO, "65790"}}};
    check(c, run(c, serial));
    // Reads the colour back through the provider, which opens the file again, so this also shows
    // that the change was written.
    EXPECT_EQ(record.installedSuppliesForDevice(serial), (std::vector<std::string>{"Cyan"}));
}

TEST_F(GenuineSupplies, ThreeTogetherRaiseOneAlert) {
    const std::string serial = "GEN-THREE";
    auto tree = [](Dictionary& t) {
        // Yellow reports 1 and 2 where the others report 2 alone; it must still be counted, so the
        // handler has to look through the whole list.
        cmyTrees(t, Value(Array{Value(2)}), Value(Array{Value(2)}), Value(Array{Value(1), Value(2)}));
    };
    // The event names only cyan but has a count of 3, and the stored event must name all three
    // colours. The selectability numbers are then expected as a dictionary by colour.
    Case cyan{"", "DMSuppliesStatusEventHandler", S + "supply.installed.genuineqz", tree, colorDetails({"Cyan"}, 3), true,
              {{"Event: Supply Color", Value(Array{Value("Cyan"), Value("Magenta"), Value("Yellow")})},
               {"Event: Supply Selectability Number",
                Value(Dictionary{{"Cyan", "S-1"}, {"Magenta", "S-1"}, {"Yellow", "S-1"}})}}};
    check(cyan, run(cyan, serial));
    // Magenta and yellow are now pending: their own events are still to come and must not raise a
    // second alert.
    EXPECT_EQ(record.currntlyInstalledSuppliesForDevice(serial), (std::vector<std::string>{"Magenta", "Yellow"}));
    Case magenta{"", "DMSuppliesStatusEventHandler", S + "supply.installed.genuineqz", tree, colorDetails({"Magenta"}, 3),
                 false};
    // The result is not needed, because run itself checks that no request arrives when stored is
    // false.
    run(magenta, serial);
    Case yellow{"", "DMSuppliesStatusEventHandler", S + "supply.installed.genuineqz", tree, colorDetails({"Yellow"}, 3), false};
    run(yellow, serial);
    // An empty vector and not nullopt: each later event takes its colour off the list, but the
    // list itself stays in the record.
    EXPECT_EQ(record.currntlyInstalledSuppliesForDevice(serial), (std::vector<std::string>{}));
    // New colours are appended, so the order follows the three events: cyan, magenta, yellow.
    EXPECT_EQ(record.installedSuppliesForDevice(serial), (std::vector<std::string>{"Cyan", "Magenta", "Yellow"}));
}

TEST_F(GenuineSupplies, AllSlotsKnownAndNothingPendingIsASingleSupplyEvent) {
    const std::string serial = "GEN-KNOWN";
    // Tracks all three colours beforehand without listing any as currently installed, so the
    // handler finds them known and nothing pending.
    for (const char* c : {"Cyan", "Magenta", "Yellow"}) record.trackSupplyInfo(c, serial);
    auto tree = [](Dictionary& t) { cmyTrees(t, Value(Array{Value(2)}), Value(Array{Value(2)}), Value(Array{Value(2)})); };
    // The event comes in with a count of 3, but must be stored with a count of 1 and cyan alone,
    // in contrast to the test above, where the same count raised a joint alert.
    Case c{"", "DMSuppliesStatusEventHandler", S + "supply.installed.genuineqz", tree, colorDetails({"Cyan"}, 3), true,
           {{"Event: Supply Count", Value(1)}, {"Event: Supply Color", Value(Array{Value("Cyan")})}}};
    check(c, run(c, serial));
}

}  // namespace
