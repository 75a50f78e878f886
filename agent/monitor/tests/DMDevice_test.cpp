// Device objects and status evaluation over the in-process simulated QX90: registration
// bookkeeping, reports against the broadcasts and resolve notices they must give, the
// current-status snapshot and the replay of supply states after a stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "MonitorTestSupport.h"
#include "SimulatedDevice.h"
#include "agent/monitor/DMDevice.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "platform/foundation/RunLoop.h"

using monitortest::Broadcasts;
using monitortest::event;
using monitortest::FakeDevice;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The fake handle and the broadcast names are both built from this serial, so summarise can tell
// this device's updates from any other by name alone.
const std::string kSerial = "SIMQX90000001";
// Has to stay ahead of the identifiers below: constants of one source file are initialised in the
// order they are written, and these are concatenated from S at start-up.
const std::string S = "com.orvane.printer.state.";
const std::string kLow = S + "supply.status.lowonink";
const std::string kOut = S + "supply.status.outofink";
const std::string kInstalled = S + "supply.status.installed";
const std::string kReserve = S + "supply.status.reserve";
// Two very-low events that are easy to mix up. Both are fed by the device state, 115 for this one
// and 116 for the next, but this one is announced per supply while the other only makes the
// supplies be looked at again.
const std::string kSupplyVeryLow = S + "supply.status.verylowonink";
const std::string kDeviceVeryLow = S + "devicestatus.verylowonink";
const std::string kMismatch = S + "devicestatus.papersizemismatch";
const std::string kPages = S + "devicestatus.totalprintedpages";
const std::string kTray = S + "tray.manuallyfeed";
const std::string kCover = S + "coverstatus.topcoveropen";
const std::string kLevel = S + "supply.additionalinklevelstatus.low";
const std::string kScan = "com.orvane.printer.frontpanelevent.scan";
const std::string kFax = "com.orvane.printer.frontpanelevent.faxarchive";
const std::string kJob = "com.orvane.printer.frontpanelevent.job";
const std::string kUsedAck = S + "supply.installed.previouslyused.acknowledge";
const std::string kSupply(kDMSupplyFeature), kState(kDMSupplyStateProp);

// Wraps a braced list as one Array. Elements may be numbers, for the numeric states, or strings,
// as for the tray states and the acknowledgement.
Array masks(std::initializer_list<Value> v) { return Array(v); }

// Builds the settings that every test reads. The order of the list matters: the job, scan and fax
// events stand between the status events, so the first test can tell whether the device moved them
// to the end.
Dictionary models() {
    Array list{
        Value(event(kLow, "ADMSuppliesStatus", kSupply, kState, masks({4}))),
        Value(event(kOut, "ADMSuppliesStatus", kSupply, kState, masks({8}))),
        Value(event(kInstalled, "ADMSuppliesStatus", kSupply, kState, masks({16}))),
        Value(event(kReserve, "ADMSuppliesStatus", kSupply, kState, masks({1073741824}))),
        Value(event(kLevel, "ADMSuppliesStatus", kSupply, std::string(kDMSupplyAdditionalInkLevelInfoProp), masks({5}))),
        Value(event(kJob, "IDMDeviceEventMonitor", "Job", "", {}, {Value(2)})),
        Value(event(kSupplyVeryLow, "ADMDeviceStatus", std::string(kDMDeviceStateFeature), "", masks({115}))),
        Value(event(kDeviceVeryLow, "ADMDeviceStatus", std::string(kDMDeviceStateFeature), "", masks({116}))),
        Value(event(kScan, "IDMDeviceEventMonitor", "Scan", "", {}, {Value(2)})),
        Value(event(kFax, "IDMDeviceEventMonitor", "FaxUploadToHost", "", {}, {Value(2)})),
        Value(event(kTray, "ADMTraysStatus", std::string(kDMTrayFeature), std::string(kDMTrayStatesProp), masks({""}))),
        Value(event(kCover, "ADMCoversStatus", std::string(kDMCoverFeature), std::string(kDMCoverStateProp), masks({1}))),
        Value(event(kPages, "ADMDeviceStatus", "kDMTotalPagesFeature", "", {})),
    };
    // Two fields are added to this record by hand. The device may announce state 117 only while it
    // also reports an alert of type sizeMismatchInTray, and the update then carries the priority 7
    // in its details.
    Dictionary mismatch = event(kMismatch, "ADMDeviceStatus", std::string(kDMDeviceStateFeature), "", masks({117}));
    mismatch.set("requiredAlertType", "sizeMismatchInTray");
    mismatch.set("alertPriority", 7);
    list.emplace_back(mismatch);
    // The second model starts from the same events and adds the acknowledgement event, which the
    // QX90 entry does not get. That is why the severity test has to create a device of this model.
    Array brisca = list;
    brisca.emplace_back(event(kUsedAck, "ADMSuppliesStatus", kSupply, std::string(kDMSupplyAcknowledgementProp),
                              masks({std::string(kDMSupplyStateUsedAcknowledge)})));
    // Cyan is listed twice for the QX90, in step with the scenario's two cyan supplies C and C2.
    return Dictionary{{"Brisca 500", Value(Dictionary{{"eventDetails", Value(brisca)}})},
                      {"QX90", Value(Dictionary{{"eventDetails", Value(list)},
                                                {"supplyColorDetails.color", Value(Array{Value("Cyan"), Value("Cyan"),
                                                                                       Value("Magenta"), Value("Black")})}})}};
}

// A null state leaves the key out altogether instead of storing a null, so the simulated supply
// reports no state. Supply X relies on this.
Dictionary supply(std::string color, Value state, std::string type = "ink") {
    Dictionary d{{"colorName", std::move(color)}, {"type", std::move(type)}, {"partNumber", "QX9" + std::string(1, 'P')},
                 {"level", 50},  {"substate", 0}, {"acknowledgement", ""}, {"supportMessage", ""}};
    if (!state.isNull()) d.set("state", state);
    return d;
}

// The colour goes into the details, where it ties an alert to supplies: an alert naming Magenta
// concerns supply M, and one naming Cyan concerns both C and C2.
Dictionary alert(std::string type, std::string loc, std::string color) {
    return Dictionary{{"type", std::move(type)}, {"localizationID", std::move(loc)}, {"severity", 2},
                      {"details", Value(Dictionary{{"supplyColorName", std::move(color)}})}};
}

// Replaces the supplies and the alerts of the scenario and adds one alert to the catalogue. The
// expected values of the tests follow from this data, so a supply or alert changed here changes
// the tables as well.
void editScenario(Dictionary& trees, Dictionary& catalog) {
    // Two supplies share Cyan, to show that values are kept per supply and not per colour. X has
    // no state, to show what happens when registration finds no value to save.
    Dictionary supplies{{"C", Value(supply("Cyan", 0))},
                        {"C2", Value(supply("Cyan", 0))},
                        {"M", Value(supply("Magenta", 0))},
                        {"K", Value(supply("Black", 0))},
                        {"X", Value(supply("Black", Value()))}};
    trees.set("Supplies", Value(supplies));
    // Both alerts are active from the start. A1 makes an out-of-ink report for Magenta redundant,
    // and A2 gives state 115 the colour whose supplies it announces.
    trees.set("Alerts", Value(Dictionary{{"A1", Value(alert("replaceCartridgeOut", "65783", "Magenta"))},
                                         {"A2", Value(alert("cartridgeVeryLow", "65557", "Cyan"))}}));
    // Only put in the catalogue, not active: a test raises it by the name Mismatch, which takes
    // the number of reported alerts from 2 to 3.
    catalog.set("Mismatch", Value(alert("sizeMismatchInTray", "65700", "")));
}

// Installs the settings once, before the first test runs, so they are there when a fixture creates
// its device and also for the test at the end that has no fixture.
class Environment : public ::testing::Environment {
public:
    void SetUp() override { monitortest::installModelSettings(models()); }
};
// Runs during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes ownership of the
// object, so nothing here deletes it, and the pointer exists only to have an initialiser that
// makes the call.
[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new Environment);

// What a broadcast said about one event, for the tables.
struct Seen {
    std::string id;
    // Empty means that the broadcast gave no boolean under that key, which is not the same as
    // false. The tables write it as {}.
    std::optional<bool> now, old;
    bool resolve = false;
    std::string ident;  // the supply colour or cover identifier of the details, when given
    // Compares all five fields, so a row must also state the values it expects to be missing.
    // EXPECT_EQ on whole vectors needs this operator.
    bool operator==(const Seen&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Seen.
// Without it a failed table row would print as raw bytes.
std::ostream& operator<<(std::ostream& o, const Seen& s) {
    return o << "{" << s.id << " new=" << (s.now ? std::to_string(*s.now) : "-") << " old="
             << (s.old ? std::to_string(*s.old) : "-") << (s.resolve ? " resolve" : "") << " " << s.ident << "}";
}

// Reduces broadcasts to comparable rows and keeps their order, so a test also checks that an
// update comes before its resolve notice.
std::vector<Seen> summarise(const std::vector<Broadcasts::Post>& posts) {
    std::vector<Seen> out;
    for (const auto& p : posts) {
        Seen s;
        // Wrapped in a Value so that lookups can be chained. Each result is tested for its type
        // before use, because a resolve notice or an event without details lacks some of the keys.
        const Value info(p.info);
        s.id = info[std::string(kEventClassIDKey)].stringOr();
        s.resolve = p.name == kWZTDeviceEventDidResolveNotification;
        // A post that is not a resolve notice has to be the update notification of this serial.
        // EXPECT lets the loop go on, so the rows are still compared after a wrong name.
        if (!s.resolve) {
            EXPECT_EQ(p.name, QzEventStatusUpdatedNotificationName(kSerial));
        }
        const Value& n = info[std::string(QzDeviceMonitoringValueNewKey)];
        const Value& o = info[std::string(QzDeviceMonitoringValueOldKey)];
        // A resolve row keeps now empty even if the notice should carry a new value, which is why
        // such rows read {id, {}, {}, true, colour}.
        if (n.isBool() && !s.resolve) s.now = n.toBool();
        if (o.isBool()) s.old = o.toBool();
        const Value& details = info[std::string(QzDeviceMonitoringAdditionalEventDetailsKey)];
        // The colour arrives as a list, of which the first entry is enough to identify the supply
        // here.
        if (const Array* colors = details[std::string(QzDeviceMonitoringSupplyColorNameKey)].array(); colors && !colors->empty())
            s.ident = colors->front().stringOr();
        // Comes after the colour, so a cover identifier wins if the details should hold both.
        if (const std::string* cover = details[std::string(QzDeviceMonitoringCoverIDKey)].string()) s.ident = *cover;
        out.push_back(s);
    }
    return out;
}

// Gives each test its own simulator and device, so last values, registrations and raised alerts do
// not carry over from one test to the next.
class DMDeviceTest : public ::testing::Test {
protected:
    // The simulator reads the scenario from a path, so the file has to be written first. It is the
    // order of the member declarations, not of this list, that guarantees it.
    DMDeviceTest() : scenario_(editScenario), sim_(scenario_.path()) {}
    // Creates the device and allows it every event of its model, but registers none of them: apart
    // from the job event, which creation registers, each test chooses its own.
    void SetUp() override {
        handle_ = std::make_shared<FakeDevice>(sim_.record(), kSerial);
        device_ = DMDevice::initWithDevice(handle_);
        ASSERT_TRUE(device_);
        // Events outside this set are not registered on request but put on a separate list, so
        // leaving an identifier out would quietly change what registerEvents does.
        std::set<std::string> all;
        for (const auto& r : device_->rawEventsList()) all.insert(r["eventID"].stringOr());
        device_->setEventIDsToMonitor(all);
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp failed, and then there is no device.
        if (device_) device_->cleanupADMStatusCache();
    }
    // The status events only. The job event is registered at creation, and scan and fax depend on
    // the connection and are tested with handles of their own.
    std::vector<std::string> allIDs() const {
        return {kLow, kOut, kInstalled, kReserve, kLevel, kSupplyVeryLow, kDeviceVeryLow, kTray, kCover, kPages, kMismatch};
    }
    // Registration saves a last value for each supply that has a state and broadcasts the current
    // status. That broadcast is thrown away here, so the next take() returns only what later
    // reports caused.
    void registerAll() {
        device_->registerEvents(allIDs(), true);
        posts_.take();
    }
    // Waits until the interface has its first status, so that values read from it are the
    // device's. The caller gets a reference and no ownership; the tests use it after registerAll,
    // when the device has registrations with these interfaces.
    ADMStatus& status(const std::string& name) {
        auto s = device_->getADMStatusForInterface(name);
        EXPECT_TRUE(s && s->waitForStatus());
        return *s;
    }
    // Applies a control command and waits until the interfaces see it.
    template <class Seen>
    void change(const std::vector<std::string>& words, Seen seen) {
        // In this helper Seen is the template parameter, the type of the predicate, and hides the
        // struct of the same name. The command takes effect some time after apply returns, hence
        // the wait.
        sim_.apply(words);
        // A failed assertion leaves only this helper, not the test that called it. The message
        // reads words[1], so a command needs at least two words.
        ASSERT_TRUE(monitortest::waitFor(seen)) << words.front() << " " << words[1];
    }
    // Hands a supply state straight to the device, so the broadcasts can be taken as soon as the
    // call returns. No command is sent: the simulated supply keeps its own state, whatever v says.
    void report(const std::string& id, Value v) {
        device_->triggerEventStatus(status("ADMSuppliesStatus"), kSupply, kState, id, v);
    }
    // Passes the complete current list of device states under the device-state feature, with
    // neither property nor identifier. Unlike report, it sends what the interface holds, so a test
    // has to change the simulator first.
    void reportStates() {
        auto& s = status("ADMDeviceStatus");
        device_->triggerEventStatus(s, std::string(kDMDeviceStateFeature), std::nullopt, std::nullopt,
                                    s.valueForFeature(kDMAllDeviceStatesFeature));
    }
    // Used as the condition for change. The cast is to a reference, so an interface of another
    // class would throw std::bad_cast instead of giving an empty list.
    std::vector<std::int64_t> states() {
        return dynamic_cast<ADMDeviceStatus&>(status("ADMDeviceStatus")).allDeviceStates();
    }

    // The order of these members is part of the set-up. The recorder comes first, so it already
    // listens when the device is created, and the device comes last, so it is destroyed before the
    // simulator it talks to.
    Broadcasts posts_;
    monitortest::ScenarioFile scenario_;
    devicetest::SimulatedDevice sim_;
    std::shared_ptr<FakeDevice> handle_;
    std::shared_ptr<DMDevice> device_;
};

TEST_F(DMDeviceTest, CreationRegistersTheJobEventOnceWithAPanelMonitor) {
    auto job = device_->eventObjectForClassID(kJob);
    ASSERT_TRUE(job);
    // SetUp has registered nothing, so this single count comes from the creation of the device.
    EXPECT_EQ(job->monitoringCount(), 1);
    EXPECT_TRUE(device_->hasFrontPanelMonitor());
    EXPECT_FALSE(device_->canMonitorJobEvent());
    // A second request is refused and leaves the count as it was.
    device_->registerJobEvent();
    // Still 1 and not 2. A second count would need a second stop before the event was free again.
    EXPECT_EQ(job->monitoringCount(), 1);
    // Front-panel records come last in the raw list.
    const auto& raw = device_->rawEventsList();
    // Looks for the first front-panel record and then requires every record after it to be one
    // too. In the settings the job event is the sixth of fourteen, so keeping that order would
    // fail here. rfind with position 0 tests for a prefix.
    auto firstPanel = std::find_if(raw.begin(), raw.end(), [](const Value& r) {
        return r["eventID"].stringOr().rfind("com.orvane.printer.frontpanelevent", 0) == 0;
    });
    EXPECT_TRUE(std::all_of(firstPanel, raw.end(), [](const Value& r) {
        return r["eventID"].stringOr().rfind("com.orvane.printer.frontpanelevent", 0) == 0;
    }));
    EXPECT_EQ(device_->description(), "{ Device ID = [" + kSerial + "] Uri = [simprinter://" + kSerial + "]}");
    EXPECT_TRUE(device_->isActive());
    // Once the job event's observer is removed, it may be registered again.
    device_->stopMonitoringEvent(job);
    EXPECT_TRUE(device_->canMonitorJobEvent());
    EXPECT_FALSE(device_->hasFrontPanelMonitor());
    device_->registerJobEvent();
    EXPECT_EQ(job->monitoringCount(), 1);
}

// Starts events directly, without registerEvents, so that the code of each single registration can
// be seen.
TEST_F(DMDeviceTest, ResultCodesOfOneRegistration) {
    Dictionary unknownKind = event(S + "other", "ADMAlertsStatus", "f", "", masks({1}));
    EXPECT_EQ(device_->startMonitoringEvent(DMEventFactory::eventWithInfo(unknownKind)), kDMErrorUnsupportedKind);
    Dictionary noFeature = event(S + "nofeature", "ADMDeviceStatus", "", "", masks({1}));
    EXPECT_EQ(device_->startMonitoringEvent(DMEventFactory::eventWithInfo(noFeature)), kDMErrorNoFeature);
    // A device that answers no status interface.
    auto record = ADMServiceInfo::serviceInfoWithSpec(Dictionary{{"URI", "simprinter://none"}});
    auto away = DMDevice::initWithDevice(std::make_shared<FakeDevice>(record, "AWAY"));
    // Creation needs the model's events, not a reachable device. With no interface answering there
    // is a device object, but no panel monitor.
    ASSERT_TRUE(away);
    EXPECT_FALSE(away->hasFrontPanelMonitor());
    auto unreachable = DMEventFactory::eventWithInfo(event(kLow, "ADMSuppliesStatus", kSupply, kState, masks({4})));
    // The failed start still counts, so callers have to stop the event as they would after a
    // success: the count goes from 0 to 1 and back to 0.
    EXPECT_EQ(away->startMonitoringEvent(unreachable), kDMErrorNoStatusInterface);
    EXPECT_EQ(unreachable->monitoringCount(), 1);  // balanced by a later stop
    EXPECT_EQ(away->stopMonitoringEvent(unreachable), 0);
    EXPECT_EQ(unreachable->monitoringCount(), 0);
}

TEST_F(DMDeviceTest, TwoDescriptorsOfOneFeatureAndPropertyShareTheObservation) {
    // Five of the registered events use the supplies interface: four on the state property and one
    // on the ink level.
    registerAll();
    const auto list = device_->monitoredStatusList();
    ASSERT_TRUE(list.count("ADMSuppliesStatus"));
    // One entry per registration with the interface: state once, level once.
    EXPECT_EQ(*list.at("ADMSuppliesStatus").at(kSupply),
              (std::vector<std::string>{kState, std::string(kDMSupplyAdditionalInkLevelInfoProp)}));
    // Every supply descriptor but one stops: the interface stays observed.
    for (const auto& id : {kLow, kOut, kInstalled, kLevel}) device_->stopMonitoringEvent(device_->eventObjectForClassID(id));
    EXPECT_TRUE(device_->cachedStatusForInterface("ADMSuppliesStatus"));
    // The last event to stop takes the cached interface and its entry in the list with it.
    device_->stopMonitoringEvent(device_->eventObjectForClassID(kReserve));
    EXPECT_FALSE(device_->cachedStatusForInterface("ADMSuppliesStatus"));
    EXPECT_FALSE(device_->monitoredStatusList().count("ADMSuppliesStatus"));
}

// Calls the bookkeeping directly with made-up features, so the rules show without real observers.
// The steps build on each other and cannot be reordered.
TEST_F(DMDeviceTest, BookkeepingRules) {
    const std::string i = "ADMSuppliesStatus";
    // Without a feature only the interface gets an entry. It is listed as monitored, yet a query
    // without feature and property does not count it as cached.
    device_->cacheStatus(i, std::nullopt, std::nullopt);
    EXPECT_TRUE(device_->monitoredStatusList().count(i));
    EXPECT_FALSE(device_->isCacheForStatus(i, std::nullopt, std::nullopt));
    // Equal entries are kept twice on purpose of counting: each stands for one registration, and
    // each has to be removed by itself.
    device_->cacheStatus(i, "f", "p");
    device_->cacheStatus(i, "f", "p");
    EXPECT_TRUE(device_->isCacheForStatus(i, "f", "p"));
    EXPECT_FALSE(device_->canRemoveObserverForStatus(i, "f", "p"));  // two entries
    // Removes one of the two equal entries. With a single one left, the observer may go.
    device_->removeCachedStatus(i, "f", "p");
    EXPECT_TRUE(device_->canRemoveObserverForStatus(i, "f", "p"));
    // A second feature on the same interface. Asking without a property now covers f and g, so the
    // observer has to stay.
    device_->cacheStatus(i, "g", std::nullopt);
    EXPECT_TRUE(device_->isCacheForStatus(i, "g", std::nullopt));
    EXPECT_FALSE(device_->canRemoveObserverForStatus(i, "f", std::nullopt));  // two features
    // Removing the last entry also removes the interface from the list, so no empty interface
    // stays behind.
    device_->removeCachedStatus(i, "g", std::nullopt);
    device_->removeCachedStatus(i, "f", "p");
    EXPECT_FALSE(device_->monitoredStatusList().count(i));
    const std::string fp(kDMFrontPanelInterface);
    // The Help entry counts as present when the question is asked for Scan, but not when it is
    // asked for Help itself. The fax question does not accept it either.
    device_->cacheStatus(fp, "Help", std::nullopt);
    EXPECT_TRUE(device_->isScanHostEventPresentForStatus(fp, "Scan"));
    EXPECT_FALSE(device_->isScanHostEventPresentForStatus(fp, "Help"));
    EXPECT_FALSE(device_->isFaxHostEventPresentForStatus(fp, "Scan"));
    device_->removeCachedStatus(fp, "Help", std::nullopt);
}

TEST_F(DMDeviceTest, ScanEventNeedsDestinationsAndAUsbOrNetworkDevice) {
    device_->registerEvents({kScan}, false);
    auto scan = device_->eventObjectForClassID(kScan);
    ASSERT_TRUE(scan);
    // The event object exists, which shows that registration was begun, but its count is back at
    // 0.
    EXPECT_EQ(scan->monitoringCount(), 0);  // registered, then taken back: no destinations
    // The same simulated printer with another kind of connection. Here the scan event is turned
    // down earlier, so there is not even an event object.
    auto ipHandle = std::make_shared<FakeDevice>(sim_.record(), "SIMIP", "QX90", kQzConnectivityIP);
    auto ip = DMDevice::initWithDevice(ipHandle);
    ASSERT_TRUE(ip);
    ip->registerEvents({kScan}, false);
    EXPECT_FALSE(ip->eventObjectForClassID(kScan));
    // TearDown looks after device_ only, so a device that a test creates and registers cleans up
    // in the test.
    ip->cleanupADMStatusCache();
}

TEST_F(DMDeviceTest, NonAutoMonitoredRequestsJoinLaterAllEventRegistrations) {
    // Narrows the allowed set to one event. The request for kOut below then ends on the
    // non-automatic list.
    device_->setEventIDsToMonitor({kLow});
    device_->registerEvents({kLow, kOut}, false);
    EXPECT_EQ(device_->nonAutoMonitoredEventList(), std::vector<std::string>{kOut});
    // Drops the event objects but not the list of extra requests, which is what the next
    // registration depends on.
    device_->deRegisterAllEvents();
    EXPECT_FALSE(device_->eventObjectForClassID(kOut));
    // Only kLow is named, yet kOut comes back with a count of 1, because a registration with true
    // also takes in the remembered requests.
    device_->registerEvents({kLow}, true);
    ASSERT_TRUE(device_->eventObjectForClassID(kOut));
    EXPECT_EQ(device_->eventObjectForClassID(kOut)->monitoringCount(), 1);
}

TEST_F(DMDeviceTest, CurrentStatusListsOnlyIdentifiersWithALastValue) {
    // One registered event gives one broadcast, whose list has an entry per supply and not per
    // event: four entries for five supplies.
    device_->registerEvents({kLow}, false);
    auto posts = posts_.take();
    ASSERT_EQ(posts.size(), 1u);
    const Array* entries = posts[0].info[std::string(kEventsStatusList)].array();
    ASSERT_TRUE(entries);
    std::vector<std::string> colors;
    for (const auto& e : *entries) {
        EXPECT_EQ(e[std::string(kEventClassIDKey)].stringOr(), kLow);
        // The supplies start with state 0, which does not contain the mask 4, so each initial
        // value is false.
        EXPECT_EQ(e[std::string(QzDeviceMonitoringValueInitialKey)], Value(false));
        const Value& d = e[std::string(QzDeviceMonitoringAdditionalEventDetailsKey)];
        EXPECT_EQ(d[std::string(QzDeviceMonitoringSupplyTypeKey)].stringOr(), "ink");
        colors.push_back(d[std::string(QzDeviceMonitoringSupplyColorNameKey)].at(0).stringOr());
    }
    // X reported no state: no entry.
    EXPECT_EQ(colors, (std::vector<std::string>{"Cyan", "Cyan", "Magenta", "Black"}));
}

// Reports, one after the other, against what they must broadcast.
TEST_F(DMDeviceTest, SupplyReportsTable) {
    // The rows are not independent: each starts from the last values the earlier ones left. K goes
    // from false to true, stays there, and returns to false, which is the only step that also
    // sends a resolve notice.
    registerAll();
    struct Row {
        std::string id;
        Value value;
        std::vector<Seen> expected;
    };
    // Expected rows read event, new value, old value, resolve, colour. State 4 matches kLow, 8
    // kOut and 16 kInstalled. The installed event is announced on each report, with neither old
    // value nor colour, and an identifier that no supply has still gives an update, only without a
    // colour.
    const std::vector<Row> rows{
        {"K", 4, {{kLow, true, false, false, "Black"}}},
        {"K", 4, {}},  // the same state twice: once
        {"K", 0, {{kLow, false, true, false, "Black"}, {kLow, {}, {}, true, "Black"}}},
        {"X", 4, {{kLow, true, {}, false, "Black"}}},  // no value at registration: no old value
        {"C", 8, {{kOut, true, false, false, "Cyan"}}},
        {"M", 8, {}},  // covered by the out-of-ink alert "65783" of the same colour
        {"K", 16, {{kInstalled, true, {}, false, ""}}},  // announced while present
        {"K", 16, {{kInstalled, true, {}, false, ""}}},
        {"unknown", 4, {{kLow, true, {}, false, ""}}},
    };
    // The broadcasts are taken after every row, so a surplus one is charged to the row that caused
    // it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id + " " + row.value.description());
        report(row.id, row.value);
        EXPECT_EQ(summarise(posts_.take()), row.expected);
    }
    // The covered report left no trace.
    EXPECT_EQ(device_->eventObjectForClassID(kOut)->lastValueOfIdentifier(std::string("M")), Value(false));
}

TEST_F(DMDeviceTest, UpdateCarriesDetailsInOrder) {
    registerAll();
    // K was false at registration, so this one report produces exactly one update with both a new
    // and an old value.
    report("K", 4);
    auto posts = posts_.take();
    ASSERT_EQ(posts.size(), 1u);
    const Dictionary& info = posts[0].info;
    // Compares the keys as a sequence, so an added, missing or moved key fails the test, not only
    // a wrong value.
    EXPECT_EQ(info.keys(), (std::vector<std::string>{std::string(kEventClassIDKey), std::string(QzDeviceMonitoringValueNewKey),
                                                     std::string(QzDeviceMonitoringValueOldKey),
                                                     std::string(QzDeviceMonitoringValueConnectionKey),
                                                     std::string(QzDeviceMonitoringAdditionalEventDetailsKey)}));
    const Dictionary& dd = *info.find(QzDeviceMonitoringAdditionalEventDetailsKey)->dictionary();
    const Value d(dd);
    // The same check for the nested details. The ink subscription flag is there even when it is
    // false.
    EXPECT_EQ(dd.keys(), (std::vector<std::string>{std::string(QzDeviceMonitoringSupplyTypeKey),
                                                  std::string(QzDeviceMonitoringSupplyPartNumberKey),
                                                  std::string(QzDeviceMonitoringSupplyColorNameKey),
                                                  std::string(QzDeviceMonitoringInkSubscriptionFeatureKey),
                                                  std::string(kWZTIsDeviceColor), std::string(kIsSetupAssistantRunning)}));
    EXPECT_EQ(d[std::string(kWZTIsDeviceColor)], Value(true));
    EXPECT_EQ(d[std::string(QzDeviceMonitoringInkSubscriptionFeatureKey)], Value(false));
}

// The flag follows the device's configuration as the device reports it now, both ways.
TEST_F(DMDeviceTest, InkSubscriptionFlagFollowsTheDevice) {
    registerAll();
    const std::string path = "Configuration/features/InkSubscription/isEnabled";
    // Reads the setting through the device's own interface, so change waits until the value that
    // the next report will use has arrived.
    auto enabled = [&] {
        return status("ADMSuppliesStatus").valueForFeature("Configuration", "features")["InkSubscription"]["isEnabled"];
    };
    // On comes first, then off, so the second round shows that the flag is read again and not
    // remembered from the first.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        change({"set", path, on ? "true" : "false"}, [&] { return enabled() == Value(on); });
        // Each round has to be a real change or nothing would be sent: 4 takes K from false to
        // true, and 0 takes it back.
        report("K", on ? 4 : 0);
        auto posts = posts_.take();
        // Asks for at least one post, not exactly one, because the round with 0 also sends a
        // resolve notice. The update comes first, and its flag is the one examined.
        ASSERT_FALSE(posts.empty());
        const Value& flag =
            Value(posts[0].info)[std::string(QzDeviceMonitoringAdditionalEventDetailsKey)][std::string(QzDeviceMonitoringInkSubscriptionFeatureKey)];
        EXPECT_EQ(flag, Value(on));
    }
}

TEST_F(DMDeviceTest, DeviceStateReportsTable) {
    registerAll();
    // 115 with two supplies of the very-low alert's colour: once per supply, each its own value.
    change({"set", "Device/deviceStates/0", "115"}, [&] { return states() == std::vector<std::int64_t>{115}; });
    // Alert A2 names Cyan, and both C and C2 have that colour, so one state gives two updates.
    // Neither has an old value, since registration saved none for them.
    reportStates();
    EXPECT_EQ(summarise(posts_.take()),
              (std::vector<Seen>{{kSupplyVeryLow, true, {}, false, "Cyan"}, {kSupplyVeryLow, true, {}, false, "Cyan"}}));
    // The same state again. Both supplies already have the value true, so nothing is sent.
    reportStates();
    EXPECT_TRUE(posts_.take().empty());
    auto veryLow = device_->eventObjectForClassID(kSupplyVeryLow);
    EXPECT_EQ(veryLow->lastValueOfIdentifier(std::string("C")), Value(true));
    EXPECT_EQ(veryLow->lastValueOfIdentifier(std::string("C2")), Value(true));
    // K is black and not named by the alert, so it was not evaluated, and its value is missing
    // rather than false.
    EXPECT_TRUE(veryLow->lastValueOfIdentifier(std::string("K")).isNull());

    // The device very-low state re-evaluates the supplies with bit 30 and announces nothing itself.
    change({"set", "Supplies/M/state", "1073741824"}, [&] {
        // 1073741824 is 2 to the power of 30, the mask of the reserve event. Only M gets it, which
        // lets the next report show that other supplies are left alone.
        return status("ADMSuppliesStatus").valueForFeature(kDMSupplyFeature, kDMSupplyStateProp, "M") == Value(1073741824);
    });
    change({"set", "Device/deviceStates/0", "116"}, [&] { return states() == std::vector<std::int64_t>{116}; });
    reportStates();
    // State 116 led to the supplies being evaluated. M was false at registration and now has bit
    // 30, so the reserve event goes from false to true, and no update names the device event
    // itself.
    EXPECT_EQ(summarise(posts_.take()), (std::vector<Seen>{{kReserve, true, false, false, "Magenta"}}));
    reportStates();  // evaluated again while present; the supply event has not changed
    EXPECT_TRUE(posts_.take().empty());
    // Its last value is still the one registration saved.
    EXPECT_EQ(device_->eventObjectForClassID(kDeviceVeryLow)->lastValueOfIdentifier(std::nullopt), Value(false));

    // A required alert type the device does not report holds the update back.
    change({"set", "Device/deviceStates/0", "117"}, [&] { return states() == std::vector<std::int64_t>{117}; });
    // State 117 matches the mismatch event, but only the alerts A1 and A2 are reported, and
    // neither has the required type.
    reportStates();
    EXPECT_TRUE(posts_.take().empty());
    // A separate alerts interface, used only to notice when the raised alert has arrived. The
    // count to wait for is the two active alerts plus this one.
    auto alerts = ADMStatusFactory().interfaceForProtocol<ADMAlertsStatus>(sim_.record());
    change({"raise", "alert", "Mismatch"}, [&] { return alerts->alertsIdentifiers().size() == 3; });
    // The device state has not changed since the last report. The update is sent all the same,
    // with the old value false, so the report that was held back did not count as announced.
    reportStates();
    auto posts = posts_.take();
    EXPECT_EQ(summarise(posts), (std::vector<Seen>{{kMismatch, true, false, false, ""}}));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].info[std::string(QzDeviceMonitoringAdditionalEventDetailsKey)][std::string(kWZTAlertPriority)],
              Value(7));
}

TEST_F(DMDeviceTest, BriscaAcknowledgeEventsCarryTheSeverityTheDeviceAsksFor) {
    // Shares the simulator and the serial with the fixture's device and differs in the model name,
    // which selects the settings that contain the acknowledgement event.
    auto brisca = DMDevice::initWithDevice(std::make_shared<FakeDevice>(sim_.record(), kSerial, "Brisca 500"));
    ASSERT_TRUE(brisca);
    brisca->setEventIDsToMonitor({kUsedAck});
    brisca->registerEvents({kUsedAck}, false);
    // Drops the current-status broadcast of this registration, so the loop below finds one post
    // for each report.
    posts_.take();
    auto supplies = brisca->getADMStatusForInterface("ADMSuppliesStatus");
    ASSERT_TRUE(supplies);
    // Only K asks for an acknowledgement in the simulator. C keeps the value from the scenario.
    change({"set", "Supplies/K/acknowledgement", std::string(kDMSupplyStateUsedAcknowledge)}, [&] {
        return supplies->valueForFeature(kDMSupplyFeature, kDMSupplyAcknowledgementProp, "K") ==
               Value(std::string(kDMSupplyStateUsedAcknowledge));
    });
    const std::string used(kDMSupplyStateUsedAcknowledge);
    // Both reports carry the same value, yet K gets severity 3 and C gets 1. The severity
    // therefore depends on what the device itself holds for the supply, not on the reported value.
    for (const auto& [id, severity] : std::vector<std::pair<std::string, int>>{{"K", 3}, {"C", 1}}) {
        SCOPED_TRACE(id);
        brisca->triggerEventStatus(*supplies, kSupply, std::string(kDMSupplyAcknowledgementProp), id, Value(used));
        auto posts = posts_.take();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].info[std::string(QzDeviceMonitoringAdditionalEventDetailsKey)]
                               [std::string(QzDeviceMonitoringOverriddenSeverityKey)],
                  Value(severity));
    }
    brisca->cleanupADMStatusCache();
}

TEST_F(DMDeviceTest, ListsTraysCoversAndPlainEvents) {
    registerAll();
    auto& trays = status("ADMTraysStatus");
    // An empty tray-state list is the single empty string; an empty list elsewhere is ignored.
    device_->triggerEventStatus(trays, std::string(kDMTrayFeature), std::string(kDMTrayStatesProp), std::string("Roll1"),
                                Value(Array{}));
    // The empty list was evaluated as a list holding the empty string, which is the mask of the
    // tray event, so the event turned from false to true.
    EXPECT_EQ(summarise(posts_.take()), (std::vector<Seen>{{kTray, true, false, false, ""}}));
    // For a supply state an empty list is no report at all: nothing is sent, not even a change to
    // false.
    report("K", Value(Array{}));
    EXPECT_TRUE(posts_.take().empty());
    // No value: only the ink-level property is evaluated (as an empty list).
    report("K", Value());
    EXPECT_TRUE(posts_.take().empty());
    // A missing value of the ink-level property does get evaluated, but the result equals the last
    // value, so it is silent as well.
    device_->triggerEventStatus(status("ADMSuppliesStatus"), kSupply, std::string(kDMSupplyAdditionalInkLevelInfoProp),
                                std::string("K"), Value());
    EXPECT_TRUE(posts_.take().empty());  // empty list, no mask matches, the last value was no
    auto& covers = status("ADMCoversStatus");
    device_->triggerEventStatus(covers, std::string(kDMCoverFeature), std::string(kDMCoverStateProp), std::string("TopCover"),
                                Value(1));
    // The details of a cover event name the cover instead of a colour, and summarise puts that
    // name into the same field.
    EXPECT_EQ(summarise(posts_.take()), (std::vector<Seen>{{kCover, true, false, false, "TopCover"}}));
    // This event has no masks to match. The reported number itself travels in the details, here
    // 1234.
    device_->triggerEventStatus(status("ADMDeviceStatus"), "kDMTotalPagesFeature", std::nullopt, std::nullopt, Value(1234));
    auto posts = posts_.take();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].info[std::string(QzDeviceMonitoringAdditionalEventDetailsKey)][std::string(kTotalPagesPrinted)],
              Value(1234));
    // A feature no descriptor has sends nothing.
    device_->triggerEventStatus(covers, "kDMNoSuchFeature", std::nullopt, std::nullopt, Value(1));
    EXPECT_TRUE(posts_.take().empty());
}

// The only test that lets a report take its whole way, from a command to the simulator through the
// run loop to a broadcast. The others call triggerEventStatus themselves.
TEST_F(DMDeviceTest, ReportsArriveThroughTheMainRunLoop) {
    registerAll();
    auto loop = platform::RunLoop::current();
    // take() empties the recorder on each pass, so the rows are collected in acc until n have
    // come. The posts of one change may arrive in different passes.
    auto seenLow = [&](std::vector<Seen>& acc, std::size_t n) {
        return devicetest::runLoopUntil(loop, [&] {
            for (auto& s : summarise(posts_.take())) acc.push_back(s);
            return acc.size() >= n;
        });
    };
    std::vector<Seen> acc;
    // Uses apply and not change, since the broadcast is what the test waits for.
    sim_.apply({"set", "Supplies/K/state", "4"});
    ASSERT_TRUE(seenLow(acc, 1));
    EXPECT_EQ(acc, (std::vector<Seen>{{kLow, true, false, false, "Black"}}));
    acc.clear();
    sim_.apply({"set", "Supplies/K/state", "0"});
    // Waits for two rows because going back to 0 sends the update and then the resolve notice.
    ASSERT_TRUE(seenLow(acc, 2));
    EXPECT_EQ(acc, (std::vector<Seen>{{kLow, false, true, false, "Black"}, {kLow, {}, {}, true, "Black"}}));
}

TEST_F(DMDeviceTest, ReplayAfterAStopAnnouncesWhatAppearedMeanwhile) {
    registerAll();
    // Makes the installed event present before the stop. The replay can report its disappearance
    // only if the saved status contains it.
    change({"set", "Supplies/K/state", "16"}, [&] {
        return status("ADMSuppliesStatus").valueForFeature(kDMSupplyFeature, kDMSupplyStateProp, "K") == Value(16);
    });
    // Has to come before the events are deregistered, because that drops the event objects
    // together with their last values.
    device_->cacheCurrentStatusOfPlayBackEvents();
    device_->deRegisterAllEvents();
    posts_.take();
    // While stopped: C runs out, K's installed state goes.
    auto fresh = ADMStatusFactory().interfaceForProtocol<ADMSuppliesStatus>(sim_.record());
    // These changes happen while no event is registered, so nothing announces them. The separate
    // interface created above shows when they have arrived.
    sim_.apply({"set", "Supplies/C/state", "8"});
    sim_.apply({"set", "Supplies/K/state", "0"});
    // Waits for both supplies. Registering earlier could compare the saved status with a state in
    // which only one change is visible.
    ASSERT_TRUE(monitortest::waitFor([&] {
        return fresh->valueForFeature(kDMSupplyFeature, kDMSupplyStateProp, "C") == Value(8) &&
               fresh->valueForFeature(kDMSupplyFeature, kDMSupplyStateProp, "K") == Value(0);
    }));
    // Registering again sends the current status and then compares it with the saved one. The
    // differences go out as a single list in the last broadcast.
    device_->registerEvents(allIDs(), true);
    auto posts = posts_.take();
    // Only a lower bound, since the test depends on the last post alone.
    ASSERT_GE(posts.size(), 2u);  // the current status, then the replay
    const Array* replay = posts.back().info[std::string(kEventsStatusList)].array();
    ASSERT_TRUE(replay);
    std::vector<std::string> ids;
    for (const auto& e : *replay) ids.push_back(e[std::string(kEventClassIDKey)].stringOr());
    // The out-of-ink supply newly present, and the installed event that was present before.
    EXPECT_EQ(ids, (std::vector<std::string>{kOut, kInstalled}));
    // C went from 0 to 8 while stopped, so its entry carries the saved value false as the old one
    // and names its colour.
    EXPECT_EQ((*replay)[0][std::string(QzDeviceMonitoringValueOldKey)], Value(false));
    EXPECT_EQ((*replay)[0][std::string(QzDeviceMonitoringAdditionalEventDetailsKey)]
                         [std::string(QzDeviceMonitoringSupplyColorNameKey)].at(0), Value("Cyan"));
    // K went from 16 to 0, so the installed event is listed as no longer present.
    EXPECT_EQ((*replay)[1][std::string(QzDeviceMonitoringValueNewKey)], Value(false));
}

TEST_F(DMDeviceTest, FrontPanelReports) {
    // The fax action is taken by the arbitrator; a scan is broadcast without asking it.
    std::string folder = monitortest::makeTempFolder("actions");
    (void)platform::PropertyList::writeFile(
        folder + "/actions.plist",
        Value(Dictionary{{std::string(kDMFaxArchiveActionID), Value(Dictionary{{"Program", "com.orvane.faxarchive"}})}}),
        platform::PropertyList::Format::XML);
    // The callback below runs on the arbitrator's threads, so the list of requests needs a lock.
    std::mutex lock;
    std::vector<std::string> urls;
    // Set before the device is created, so that its registration already gets this arbitrator. The
    // callbacks hold references to locals of this test, so both the arbitrator and the maker must
    // be gone before it ends.
    DMSetEventArbitratorMaker([&](const std::shared_ptr<ADMServiceInfo>& record) {
        return ADMEventArbitrator::arbitratorWithServiceInfo(record, folder + "/actions.plist",
                                                             [&](const std::string&, const std::string& url, platform::Error*) {
                                                                 std::lock_guard hold(lock);
                                                                 urls.push_back(url);
                                                                 return true;
                                                             });
    });
    // The fixture's handle has no USB connection, and without one the scan event would not stay
    // registered.
    auto usbHandle = std::make_shared<FakeDevice>(sim_.record(), kSerial, "QX90", kQzConnectivityUSB);
    auto usb = DMDevice::initWithDevice(usbHandle);
    ASSERT_TRUE(usb);
    usb->setEventIDsToMonitor({kScan, kFax});
    usb->registerEvents({kFax, kScan}, false);
    // Registering the fax event is what gives the device an arbitrator. Without it the fax report
    // below would test nothing.
    ASSERT_TRUE(usb->eventArbitrator());
    posts_.take();
    auto monitor = ADMDeviceEventMonitor::monitorWithServiceInfo(sim_.record());
    auto scan = std::make_shared<ADMFrontPanelEvent>(1, "Scan", Dictionary{{"destination", "<host>"}}, platform::Date::now());
    // Calls the monitor's callback directly, so the broadcast can be taken at once.
    usb->frontPanelEventMonitor(*monitor, scan);
    auto posts = posts_.take();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].info[std::string(kEventClassIDKey)].stringOr(), kScan);
    // The event named its destination as <host>. The broadcast carries the bare name, without the
    // angle brackets.
    EXPECT_EQ(posts[0].info[std::string(QzDeviceMonitoringAdditionalEventDetailsKey)]["destination"].stringOr(), "host");
    auto fax = std::make_shared<ADMFrontPanelEvent>(2, "FaxUploadToHost", Dictionary{{"folder", "inbox"}}, platform::Date::now());
    usb->frontPanelEventMonitor(*monitor, fax);
    // The arbitrator accepted the fax event, so it is not broadcast as well.
    EXPECT_TRUE(posts_.take().empty());
    usb->cleanupADMStatusCache();  // drops the arbitrator, which waits for its requests
    DMSetEventArbitratorMaker(nullptr);
    // The device was cleaned up first, so both requests have finished and the count below is
    // final.
    std::lock_guard hold(lock);
    // The registration asked for the fax-archive action once, the fax event a second time;
    // the arbitrator sends each request on its own thread, so they may arrive in either order.
    ASSERT_EQ(urls.size(), 2u);
    const auto event = std::find_if(urls.begin(), urls.end(),
                                    [](const std::string& url) { return url.find("folder=inbox") != std::string::npos; });
    ASSERT_NE(event, urls.end()) << urls[0] << "\n" << urls[1];
    // The event has no job number. The parameter is still sent, as the last one and with nothing
    // after it.
    EXPECT_TRUE(event->ends_with("&job-id=")) << *event;
    // Exactly one of the two requests belongs to the event; the other is the one from the
    // registration and names no folder.
    EXPECT_EQ(std::count_if(urls.begin(), urls.end(),
                            [](const std::string& url) { return url.find("folder=inbox") != std::string::npos; }),
              1);
    // Only now may the folder go, since the arbitrator was given a file in it.
    std::filesystem::remove_all(folder);
}

TEST_F(DMDeviceTest, NetworkPanelEventsMustNameThisHost) {
    // The name set here is the one that network events are compared with.
    device_->setFrontPanelEventObserverHostName(std::string("this-host"));
    const Dictionary network{{std::string(kDMDeviceEventIOTypeKey), std::string(kDMDeviceEventIOTypeNetwork)},
                             {std::string(kDMDeviceEventHostnameKey), "other-host"}};
    // The event came over the network and names another host, so this device must leave it to that
    // one.
    EXPECT_FALSE(device_->canHandleFrontPanelEvent(network));
    Dictionary mine = network;
    mine.set(std::string(kDMDeviceEventHostnameKey), "this-host");
    EXPECT_TRUE(device_->canHandleFrontPanelEvent(mine));
    auto usb = DMDevice::initWithDevice(std::make_shared<FakeDevice>(sim_.record(), "USB1", "QX90", kQzConnectivityUSB));
    ASSERT_TRUE(usb);
    // Over USB the panel event is accepted although it names another host. This event carries no
    // I/O type.
    EXPECT_TRUE(usb->canHandleFrontPanelEvent(Dictionary{{std::string(kDMDeviceEventHostnameKey), "other-host"}}));
    usb->cleanupADMStatusCache();
    // A host-name change moves the name the events must carry.
    device_->handleHostNameChange("renamed-host");
    EXPECT_EQ(device_->frontPanelEventObserverHostName(), "renamed-host");
}

TEST_F(DMDeviceTest, AlertMonitoringGoesThroughTheMonitorInterface) {
    // Stands in for the real alert monitor and writes down its calls in order, so the test sees
    // what the device asks of it without any alerts.
    struct Double : DMProductStatusAlertMonitor {
        std::vector<std::string> calls;
        void addObserver(const std::shared_ptr<DMProductStatusAlertObserver>&, const std::shared_ptr<platform::DispatchQueue>&,
                         const std::vector<std::string>& ids) override {
            calls.push_back("add " + std::to_string(ids.size()));
        }
        void removeObserver(const std::shared_ptr<DMProductStatusAlertObserver>&) override { calls.push_back("remove"); }
        void removeAllObservers() override { calls.push_back("removeAll"); }
        void restartAlertsMonitoringWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& r) override {
            // Tells a restart with a record from one without, so a device that passed on an empty
            // record would show up in the list.
            calls.push_back(r ? "restart" : "restart none");
        }
    };
    auto monitor = std::make_shared<Double>();
    std::string seenSerial;
    // The maker hands out the one double and notes the serial, so calls of a monitor made a second
    // time would land in the same list.
    DMDevice::setProductStatusAlertMonitorMaker([&](const std::shared_ptr<ADMServiceInfo>&, const std::string& serial) {
        seenSerial = serial;
        return monitor;
    });
    auto observer = std::make_shared<DMProductStatusAlertObserver>();
    device_->startAlertsMonitoring({"inkLow", "coverOpen"}, observer, nullptr);
    device_->stopAlertsMonitoringForObserver(observer);
    // A new handle keeps the monitor and restarts it with the new record, whereas the missing
    // handle on the next step makes it remove all observers.
    device_->setIdentifier(handle_);
    device_->setIdentifier(nullptr);
    // Sends a second removeAll and then lets go of the monitor, as the next check shows.
    device_->stopAlertsMonitoring();
    EXPECT_FALSE(device_->hasProductStatusAlertMonitor());
    // The maker belongs to the class and not to the device, so it would outlive this test and keep
    // references to its locals.
    DMDevice::setProductStatusAlertMonitorMaker(nullptr);
    EXPECT_EQ(seenSerial, kSerial);
    // One entry for each of the five calls above, in their order. The 2 is the number of alert
    // identifiers passed to start.
    EXPECT_EQ(monitor->calls, (std::vector<std::string>{"add 2", "remove", "restart", "removeAll", "removeAll"}));
}

TEST_F(DMDeviceTest, ScanSubscriptionResponseNamesTheSerialNumber) {
    // A request with false gets no answer at all, not an answer saying no.
    device_->handleScanSubscriptionStatusRequest(false);
    EXPECT_TRUE(posts_.take().empty());
    device_->handleScanSubscriptionStatusRequest(true);
    auto posts = posts_.take();
    ASSERT_EQ(posts.size(), 1u);
    // The serial is part of the notification name itself, so a listener can wait for one
    // particular device.
    EXPECT_EQ(posts[0].name, "SSMScanSubscriptionResponse : " + kSerial);
    EXPECT_EQ(posts[0].info["ScanHostSubscriptionStatus"], Value(5));
    EXPECT_EQ(posts[0].info["IsScanHostSubscribed"], Value(true));
}

// Needs neither fixture nor simulator, since creation gives up before a device is needed. The
// settings come from the global environment.
TEST(DMDeviceCreation, AModelWithoutEventsGetsNoDevice) {
    auto record = ADMServiceInfo::serviceInfoWithSpec(Dictionary{{"URI", "simprinter://none"}});
    // The name is not among the installed models, so there are no events to monitor and the result
    // is null. A missing handle ends the same way.
    EXPECT_FALSE(DMDevice::initWithDevice(std::make_shared<FakeDevice>(record, "S1", "NoSuchModel")));
    EXPECT_FALSE(DMDevice::initWithDevice(nullptr));
}

}  // namespace
