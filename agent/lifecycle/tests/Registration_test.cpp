// Found and removed services, settings resolution, registration and the agent's answers.
#include <atomic>
#include <thread>

#include "LifecycleTestSupport.h"
#include "MonitorTestSupport.h"
#include "agent/devices/QzDeviceManager.h"
#include "agent/monitor/DMDevice.h"
#include "core/services/DMServiceConstants.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/foundation/TestClock.h"

using namespace lifecycle_test;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// A handle over a found record: the serial number is the record's parameter, or, for USB,
// what the device "answers" (a table of the test), read on whatever thread asks.
class FoundHandle final : public QzDevice {
public:
    FoundHandle(std::shared_ptr<ADMServiceInfo> record, std::optional<std::string> usbSerial)
        : record_(std::move(record)), usbSerial_(std::move(usbSerial)) {}
    std::shared_ptr<ADMServiceInfo> serviceInfo() override { return record_; }
    void refreshADMServiceInfoIfNotReachable() override {}
    std::optional<std::string> deviceURI() override { return record_->uri(); }
    std::optional<std::string> deviceName() override { return "QX90"; }
    std::optional<std::string> modelName() override { return "QX90"; }
    std::optional<std::string> vendorName() override { return "Orvane"; }
    bool isReachable() override { return true; }
    std::int64_t connectivityType() override { return isUSB() ? kQzConnectivityUSB : kQzConnectivityBonjour; }
    std::optional<std::string> serialNumber() override {
        if (!isUSB()) {
            auto p = record_->connectionParams();
            const Value* s = p ? p->find(std::string(kSerialNumberParam)) : nullptr;
            // A Bonjour record without the parameter gives no serial number. This path does not
            // touch the read counter, which belongs to USB.
            return s ? std::optional<std::string>(s->stringOr()) : std::nullopt;
        }
        // Read from the device once, as the real handle does; later answers come from the cache.
        if (reads.fetch_add(1) == 0) readOnMain.store(platform::RunLoop::main()->isCurrent());
        return usbSerial_;
    }
    std::optional<std::string> deviceIPAddress() override {
        return isUSB() ? std::nullopt : std::optional<std::string>("192.0.2.7");
    }
    std::optional<std::string> deviceIPAddressByResolvingDevice() override { return deviceIPAddress(); }
    std::optional<std::string> userFriendlyName() override { return "QX90"; }
    bool resolveQzDevice() override { return true; }
    std::optional<Dictionary> connectionParameters() override { return record_->connectionParams(); }
    std::optional<std::string> connectionType() override { return record_->connectionType(); }

    // Counts the USB serial number queries. Both fields are atomic because the query may come from
    // a background thread while the test polls them on the main one.
    std::atomic<int> reads{0};
    // Set by the first read alone; later queries leave it as it is, so a cached answer fetched on
    // the main thread does not count against the agent.
    std::atomic<bool> readOnMain{false};

private:
    bool isUSB() const { return record_->connectionType() == std::string(kUSBConnectionType); }
    std::shared_ptr<ADMServiceInfo> record_;
    std::optional<std::string> usbSerial_;
};

// A found record as discovery reports it: resolved parameters included.
class FoundRecord final : public ADMServiceInfo {
public:
    FoundRecord(std::string uri, std::string type, Dictionary params)
        : uri_(std::move(uri)), type_(std::move(type)), params_(std::move(params)) {}
    std::optional<std::string> uri() override { return uri_; }
    std::optional<std::string> connectionType() const override { return type_; }
    std::optional<Dictionary> connectionParams() const override { return params_; }
    std::optional<std::string> modelName() override { return std::string("QX90"); }
    // Two records are equal when their URIs are, so a test can report a removal with a newly built
    // record instead of the object that was found.
    bool isEqualToServiceInfo(const std::shared_ptr<ADMServiceInfo>& other) override {
        return other && other->uri() == uri_;
    }

private:
    std::string uri_, type_;
    Dictionary params_;
};

// The host goes into the URI and the serial number into the parameters. Two hosts with one serial
// number thus stand for two connections of the same device; an empty serial number leaves the
// parameter out.
std::shared_ptr<ADMServiceInfo> bonjourRecord(const std::string& serial, const std::string& host = "qx90") {
    Dictionary params;
    if (!serial.empty()) params.set(std::string(kSerialNumberParam), Value(serial));
    return std::make_shared<FoundRecord>("dnssd://" + host + "._ipp._tcp.local./", std::string(kRendezvousConnectionType),
                                         params);
}

// The serial number appears in the URI alone. What the device answers comes from usbSerials,
// looked up by that URI, so a test can have a device whose serial number cannot be read. Without a
// location the parameter is left out.
std::shared_ptr<ADMServiceInfo> usbRecord(std::optional<std::int64_t> location, const std::string& serial) {
    Dictionary params;
    if (location) params.set(std::string(kUSBLocationIDParam), Value(*location));
    return std::make_shared<FoundRecord>("usb://Orvane/QX90?serial=" + serial, std::string(kUSBConnectionType), params);
}

// Gives the model one supply event and the scan event, so the tests can tell whether the scan
// button is among the events monitored for a device.
Dictionary models() {
    Array list{Value(monitortest::event("com.orvane.printer.supply.status.low", "ADMSuppliesStatus",
                                        "kDMSupplyFeature", "kDMSupplyStateProp", Array{Value(4)})),
               Value(monitortest::event("com.orvane.printer.frontpanelevent.scan", "IDMDeviceEventMonitor", "Scan", "",
                                        {}, {Value(2)}))};
    return Dictionary{{"QX90", Value(Dictionary{{"eventDetails", Value(list)}})}};
}

class Registration : public LifecycleFixture {
protected:
    void SetUp() override {
        // The base set-up comes first, as the environment below is built from its recorder. The
        // model settings are installed before the agent is created and launched.
        LifecycleFixture::SetUp();
        monitortest::installModelSettings(models());
        auto env = testEnvironment(recorder_, "com.orvane.devicemonitor.registration");
        // Runs whenever the agent wants a handle for a record. A URI without an entry in
        // usbSerials yields a handle whose USB serial number cannot be read, so entries must be
        // made before the service is reported.
        env.makeHandle = [this](const std::shared_ptr<ADMServiceInfo>& record) {
            auto it = usbSerials.find(record->uri().value_or(""));
            auto h = std::make_shared<FoundHandle>(
                record, it == usbSerials.end() ? std::nullopt : std::optional<std::string>(it->second));
            // Kept in order of creation, so handles.at(0) is the first device found and stays
            // available for checks after the agent has let go of it.
            handles.push_back(h);
            return h;
        };
        monitor = agent::QzDeviceMonitor::create(std::move(env));
        monitor->applicationDidFinishLaunching();
    }
    // The device manager is shared by the whole process. Without the clean-up, devices of one test
    // would still be contained in it for the next.
    void TearDown() override {
        monitor->applicationWillTerminate();
        QzDeviceManager::sharedDeviceManager().cleanup();
    }
    // Writes straight into the store's map and replaces the set for that serial number. It does
    // not go through setSettings, so call it before the service is reported.
    void monitorFeatures(const std::string& serial, std::set<std::string> features) {
        monitor->settingsStore()->serialNumberToMonitoredFeaturesMap[serial] = std::move(features);
    }
    // Takes all collected posts and returns those of one name; the others are gone afterwards. Two
    // names can therefore not be read from the same batch by two calls.
    std::vector<monitortest::Broadcasts::Post> postsNamed(const std::string& name) {
        std::vector<monitortest::Broadcasts::Post> out;
        for (auto& p : broadcasts.take())
            if (p.name == name) out.push_back(p);
        return out;
    }

    monitortest::Broadcasts broadcasts;
    std::map<std::string, std::string> usbSerials;
    std::vector<std::shared_ptr<FoundHandle>> handles;
    std::shared_ptr<agent::QzDeviceMonitor> monitor;
};

}  // namespace

TEST_F(Registration, BonjourWithSerialNumberIsRegisteredWithoutADeviceQuery) {
    monitorFeatures("SN1", {"alertSettings"});
    monitor->discoveryDidFindService(nullptr, bonjourRecord("SN1"));
    // Checked without running the loop: the serial number is in the record, so registration is
    // finished when the call returns.
    ASSERT_EQ(monitor->registeredDevices().count("SN1"), 1u);
    EXPECT_EQ(handles.at(0)->reads.load(), 0);
    EXPECT_TRUE(QzDeviceManager::sharedDeviceManager().containsDevice(handles.at(0)));
    EXPECT_TRUE(monitor->registeredDevices().at("SN1")->isEventsMonitoringEnabled());
}

TEST_F(Registration, UsbIsRegisteredOnlyAfterItsSerialNumberWasReadOffTheMainThread) {
    monitorFeatures("SN2", {"alertSettings"});
    usbSerials["usb://Orvane/QX90?serial=SN2"] = "SN2";
    monitor->discoveryDidFindService(nullptr, usbRecord(5, "SN2"));
    // The serial number is read in the background and its result needs a turn of the main loop,
    // which has not happened yet. A registration seen here would mean that the main thread had
    // waited for the device.
    EXPECT_EQ(monitor->registeredDevices().count("SN2"), 0u);
    ASSERT_TRUE(runUntil([&] { return monitor->registeredDevices().count("SN2") == 1; }));
    EXPECT_FALSE(handles.at(0)->readOnMain.load());
}

// Found services that are not registered, as a table.
TEST_F(Registration, FoundServicesThatAreNotWatched) {
    struct Case {
        const char* name;
        std::shared_ptr<ADMServiceInfo> record;
        std::optional<std::string> usbSerial;
        bool staysConnected;
    };
    // "SNX" has a monitored feature, so the row without a location is turned down for its missing
    // location and not for want of features.
    monitorFeatures("SNX", {"alertSettings"});
    const Case cases[] = {
        {"a device without monitored features keeps only its handle", bonjourRecord("SN-none", "a"), std::nullopt,
         true},
        {"a USB service without location is ignored", usbRecord(std::nullopt, "SNX"), std::string("SNX"), false},
        {"a USB device whose serial number cannot be read is forgotten", usbRecord(9, "unreadable"), std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.usbSerial) usbSerials[c.record->uri().value_or("")] = *c.usbSerial;
        // An ignored service may get no handle at all, so the wait for the background read is made
        // only when a new one was created.
        const std::size_t before = handles.size();
        monitor->discoveryDidFindService(nullptr, c.record);
        if (handles.size() > before)  // let the background read come back
            runUntil([&] { return handles.back()->reads.load() > 0 || !c.record->connectionParams() ||
                                  c.record->connectionType() != std::string(kUSBConnectionType); });
        // The condition is never true, so the loop simply runs for 0.2 s. A registration that came
        // late would show up in that time.
        runUntil([] { return false; }, 0.2);
        EXPECT_TRUE(monitor->registeredDevices().empty());
        EXPECT_EQ(!monitor->connectedDevices().empty(), c.staysConnected);
        // Forgets the connected device that the first row leaves behind; the following rows expect
        // the list to be empty.
        monitor->stopDeviceDiscovery();
    }
}

TEST_F(Registration, ScanToComputerOnlyOverUsbWaitsForTheScannerDecision) {
    platform::TestClock::ScopedScale scale(0.002);  // 90 s -> 0.18 s
    monitorFeatures("SN3", {"scanToComputerSettings"});
    usbSerials["usb://Orvane/QX90?serial=SN3"] = "SN3";
    monitor->discoveryDidFindService(nullptr, usbRecord(11, "SN3"));
    // First the pending wait is seen with nothing registered, then registration follows when the
    // scaled wait ends. No scanner is plugged in, so nothing else could have led to the decision.
    ASSERT_TRUE(runUntil([&] { return monitor->hasScanDiscoveryTimer(11); }));
    EXPECT_EQ(monitor->registeredDevices().count("SN3"), 0u);
    ASSERT_TRUE(runUntil([&] { return monitor->registeredDevices().count("SN3") == 1; }));
    EXPECT_EQ(monitor->serialNumbersForMonitoringScanButtonOverUSB().at(11), "SN3");
    EXPECT_EQ(monitor->registeredDevices().at("SN3")->eventIDsToMonitor().count("com.orvane.printer.frontpanelevent.scan"),
              1u);
}

TEST_F(Registration, ScanToComputerSwitchedOffDropsThePendingWait) {
    // The wait runs at its full length here, so a timer that disappears was dropped by the call
    // and did not run out.
    monitorFeatures("SN9", {"scanToComputerSettings"});
    usbSerials["usb://Orvane/QX90?serial=SN9"] = "SN9";
    monitor->discoveryDidFindService(nullptr, usbRecord(12, "SN9"));
    ASSERT_TRUE(runUntil([&] { return monitor->hasScanDiscoveryTimer(12); }));
    // A different serial number must leave the wait alone; the pending timer is matched to its
    // device by serial number.
    monitor->noteScanningToComputerDisabledForDeviceWithSerialNumber("SN-other");
    EXPECT_TRUE(monitor->hasScanDiscoveryTimer(12));
    monitor->noteScanningToComputerDisabledForDeviceWithSerialNumber("SN9");
    EXPECT_FALSE(monitor->hasScanDiscoveryTimer(12));
}

TEST_F(Registration, RemovedServiceIsDeregisteredAndTheObjectKept) {
    monitorFeatures("SN4", {"alertSettings"});
    auto record = bonjourRecord("SN4");
    monitor->discoveryDidFindService(nullptr, record);
    ASSERT_EQ(monitor->registeredDevices().count("SN4"), 1u);
    monitor->discoveryDidRemoveService(nullptr, record);
    EXPECT_TRUE(monitor->connectedDevices().empty());
    // The entry survives with its event monitoring off, while the handle leaves the device
    // manager. Code that reads registeredDevices() must not take an entry as proof of a
    // connection.
    ASSERT_EQ(monitor->registeredDevices().count("SN4"), 1u);
    EXPECT_FALSE(monitor->registeredDevices().at("SN4")->isEventsMonitoringEnabled());
    EXPECT_FALSE(QzDeviceManager::sharedDeviceManager().containsDevice(handles.at(0)));
    // A service that was never recorded: nothing happens.
    monitor->discoveryDidRemoveService(nullptr, bonjourRecord("SN-never", "never"));
}

TEST_F(Registration, ProbeAndNetworkDeviceList) {
    monitorFeatures("SN5", {"alertSettings"});
    monitor->discoveryDidFindService(nullptr, bonjourRecord("SN5"));
    // Throws away what registration posted, so the count of 0 below speaks for the unanswered
    // probe alone.
    broadcasts.take();
    monitor->receiveNotification(std::string(kMsg_ProbeDevice), Dictionary{{"Device ID", Value("nobody")}}, false);
    EXPECT_EQ(broadcasts.size(), 0u) << "a probe for an unknown serial number gets no answer";
    monitor->receiveNotification(std::string(kMsg_ProbeDevice), Dictionary{{"Device ID", Value("SN5")}}, false);
    // The answer is posted under a name made from the serial number and lists the URI of the
    // device's connection.
    auto answers = postsNamed(QzDeviceIDListNotificationName("SN5"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Value(answers[0].info)[std::string(kDeviceIDList)],
              Value(Array{Value("dnssd://qx90._ipp._tcp.local./")}));

    monitor->receiveNotification(std::string(agent::kQzNetworkedDevicesNotification), {}, false);
    auto lists = postsNamed(std::string(agent::kQzNetworkedDevicesResultNotification));
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Value(lists[0].info)["Devices"], Value(Array{Value("192.0.2.7")}));
}

// "Context Info" alone does not make a request all-events: the sender must be the agent's own connection.
TEST(AgentRequests, AllEventsNeedsTheAgentsOwnSender) {
    // The context is compared with this identifier, which is set for the whole process and has to
    // be in place before the first request is decoded.
    QzDeviceMonitorNotificationCenter::setMainBundleIdentifier("com.orvane.devicemonitor");
    struct Case {
        const char* name;
        Value context;
        bool ownSender;
        bool allEvents;
    };
    const Case cases[] = {
        {"ours, from our connection", Value("com.orvane.devicemonitor"), true, true},
        {"ours, from another program", Value("com.orvane.devicemonitor"), false, false},
        {"another bundle from our connection", Value("com.orvane.utility"), true, false},
        {"not a string", Value(7), true, false},
        {"absent", Value(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary info{{"Device ID", Value("SN")}, {"Event Class ID", Value("one.event")}};
        // A null context stands for a request that lacks the key, which differs from one holding a
        // value of the wrong kind.
        if (!c.context.isNull()) info.set("Context Info", c.context);
        auto r = agent::decodeAgentRequest(std::string(kMsg_RemoveEventObserver), info, c.ownSender);
        EXPECT_EQ(r.kind, agent::QzAgentRequest::Kind::RemoveEventObserver);
        EXPECT_EQ(r.allEvents, c.allEvents);
        EXPECT_EQ(r.eventIDs, std::vector<std::string>{"one.event"});
    }
    // Identifiers: a list as given (non-strings left out), one as a list of one, anything else none.
    auto list = agent::decodeAgentRequest(std::string(kMsg_AddEventObserver),
                                          Dictionary{{"Event Class ID", Value(Array{Value("a"), Value(3), Value("b")})}},
                                          false);
    EXPECT_EQ(list.eventIDs, (std::vector<std::string>{"a", "b"}));
    // A dictionary is neither a list nor a string, so no event identifiers result, and an empty
    // "Device ID" counts as no serial number.
    auto other = agent::decodeAgentRequest(std::string(kMsg_AddEventObserver),
                                           Dictionary{{"Event Class ID", Value(Dictionary{})}, {"Device ID", Value("")}},
                                           false);
    EXPECT_TRUE(other.eventIDs.empty());
    EXPECT_FALSE(other.serialNumber);
    EXPECT_EQ(agent::decodeAgentRequest("Something else", {}, true).kind, agent::QzAgentRequest::Kind::Ignored);
}

namespace {
// Alert monitoring makes a device object active without a device behind it.
class IdleAlertMonitor final : public DMProductStatusAlertMonitor {
public:
    void addObserver(const std::shared_ptr<DMProductStatusAlertObserver>&, const std::shared_ptr<platform::DispatchQueue>&,
                     const std::vector<std::string>&) override {}
    void removeObserver(const std::shared_ptr<DMProductStatusAlertObserver>&) override {}
    void removeAllObservers() override {}
    void restartAlertsMonitoringWithServiceInfo(const std::shared_ptr<ADMServiceInfo>&) override {}
};
}  // namespace

// Connection switches: USB takes over from Bonjour, unplugging switches back, a second equal
// connection changes nothing, and with no connection left the object stays without events.
TEST_F(Registration, ConnectionSwitches) {
    // The maker is a static setting, so it is installed before the device object is made and reset
    // at the end of the test; otherwise later tests would get the idle monitor as well.
    DMDevice::setProductStatusAlertMonitorMaker(
        [](const auto&, const auto&) { return std::make_shared<IdleAlertMonitor>(); });
    monitorFeatures("SN6", {"alertSettings"});
    auto bonjour = bonjourRecord("SN6", "six");
    monitor->discoveryDidFindService(nullptr, bonjour);
    // Held for the whole test, so that the later comparison shows one object changing its
    // connection and not a replacement under the same serial number.
    auto device = monitor->registeredDevices().at("SN6");
    device->startAlertsMonitoring({"x"}, std::make_shared<DMProductStatusAlertObserver>(), nullptr);
    ASSERT_TRUE(device->isActive());
    broadcasts.take();
    const std::string idList = QzDeviceIDListNotificationName("SN6");
    // Returns the first URI of each non-empty list posted since the last call, as postsNamed
    // empties the collection. Empty lists are skipped because they announce no connection.
    auto announced = [&]() -> std::vector<std::string> {
        std::vector<std::string> uris;
        for (auto& p : postsNamed(idList)) {
            const Value* list = p.info.find(std::string(kDeviceIDList));
            if (list && list->array() && !list->array()->empty()) uris.push_back(list->array()->front().stringOr());
        }
        return uris;
    };

    // Another host makes this a separate connection of the same device. It brings no switch, but
    // it is recorded and has to be removed separately further down.
    monitor->discoveryDidFindService(nullptr, bonjourRecord("SN6", "six-again"));
    EXPECT_TRUE(announced().empty()) << "a second Bonjour connection changes nothing";

    usbSerials["usb://Orvane/QX90?serial=SN6"] = "SN6";
    auto usb = usbRecord(21, "SN6");
    monitor->discoveryDidFindService(nullptr, usb);
    // The USB serial number is read in the background first, so the switch is polled for; going
    // back to Bonjour below happens within the removal call.
    ASSERT_TRUE(runUntil([&] { return device->identifier() && device->identifier()->connectivityType() == kQzConnectivityUSB; }));
    EXPECT_EQ(announced(), std::vector<std::string>{"usb://Orvane/QX90?serial=SN6"});
    EXPECT_EQ(monitor->registeredDevices().at("SN6"), device) << "the same object follows the device";

    monitor->discoveryDidRemoveService(nullptr, usb);
    ASSERT_TRUE(device->identifier());
    EXPECT_EQ(device->identifier()->connectivityType(), kQzConnectivityBonjour);
    EXPECT_EQ(announced().size(), 1u);

    device->startAlertsMonitoring({"x"}, std::make_shared<DMProductStatusAlertObserver>(), nullptr);
    // Both Bonjour connections have to go. After the first removal "six-again" still serves the
    // device, and only the second leaves it without any. The second record is built anew and found
    // by its URI.
    monitor->discoveryDidRemoveService(nullptr, bonjour);
    monitor->discoveryDidRemoveService(nullptr, bonjourRecord("SN6", "six-again"));
    EXPECT_FALSE(device->isEventsMonitoringEnabled());
    EXPECT_EQ(monitor->registeredDevices().count("SN6"), 1u) << "the object stays registered without events";
    DMDevice::setProductStatusAlertMonitorMaker(nullptr);
}

// ---- who watches the scan button of a USB device ----

namespace {
const std::string kScanEvent = "com.orvane.printer.frontpanelevent.scan";
// Built from the source directory known at compile time, so the bundle is found whatever directory
// the test is run from.
const std::string kWatchingModule =
    std::string(ORVANE_SOURCE_DIR) + "/agent/devices/tests/handles/data/modules/ButtonYesString.bundle";
}  // namespace

// The first decision for a scan-to-computer-only USB device at location 11, by where the
// system's scanner is and when it shows. The 90 s wait runs at full length unless scaled, so
// a decision taken while it is pending did not come from the wait.
TEST_F(Registration, ScanButtonDecisionTable) {
    // When the scanner shows relative to the device: not at all, listed before the device is
    // found, or reported while its wait is pending.
    enum class Plug { never, before, duringWait };
    struct Case {
        const char* name;
        Plug plug;
        // Compared with the printer's location 11. The 0 in the row without a scanner is not used,
        // since nothing is plugged in there.
        std::int64_t scannerLocation;
        std::optional<std::string> module;
        // Only the row without a scanner needs the wait to end; the others keep the full 90 s so
        // that it cannot decide for them.
        bool scaledWait;
        bool registered;       // with the scan event, the agent watching the button
        bool disableRequested;  // the module watches it: scan to computer goes off
    };
    const Case cases[] = {
        {"scanner present at the printer's location: decided at once", Plug::before, 11, std::nullopt, false, true,
         false},
        {"scanner absent: the agent watches after the wait", Plug::never, 0, std::nullopt, true, true, false},
        {"scanner at another location: not taken", Plug::before, 99, std::nullopt, false, false, false},
        {"scanner appears during the wait", Plug::duringWait, 11, std::nullopt, false, true, false},
        {"the scanner's module watches the button", Plug::before, 11, kWatchingModule, false, false, true},
    };
    int serialIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new browser per row starts the counts of starts and deliveries at zero. The agent
        // already exists, so the swap has to come before the device is found, when a browser is
        // started.
        auto scanners = std::make_shared<lifecycle_test::FakeScannerBrowser>();
        recorder_->scanners = scanners;
        recorder_->scanToComputerDisabled.clear();
        // Optional and local to the loop body, so the scale ends with its row and the next one
        // runs at full length again.
        std::optional<platform::TestClock::ScopedScale> scale;
        if (c.scaledWait) scale.emplace(0.002);  // 90 s -> 0.18 s
        // A serial number per row, "SNS1" to "SNS5", keeps the features and registrations of
        // earlier rows out of the later ones.
        const std::string serial = "SNS" + std::to_string(++serialIndex);
        monitorFeatures(serial, {"scanToComputerSettings"});
        usbSerials["usb://Orvane/QX90?serial=" + serial] = serial;
        if (c.plug == Plug::before) scanners->plug(c.scannerLocation, c.module);

        monitor->discoveryDidFindService(nullptr, usbRecord(11, serial));
        // The browser starts only after the serial number has come back from the background read,
        // so the start is polled for.
        ASSERT_TRUE(runUntil([&] { return scanners->starts == 1; })) << "no scanner browser was started";
        EXPECT_EQ(scanners->lastMask, 258u);
        // The pending wait and the missing registration are checked before plugging in, which
        // shows that the scanner's arrival is what ends the wait.
        if (c.plug == Plug::duringWait) {
            ASSERT_TRUE(monitor->hasScanDiscoveryTimer(11));
            EXPECT_EQ(monitor->registeredDevices().count(serial), 0u);
            scanners->plug(c.scannerLocation, c.module);
        }
        // Makes sure that the scanner report has reached the agent. Without this, the rows
        // expecting no registration could pass merely because the report was still on its way.
        if (c.plug != Plug::never) {
            ASSERT_TRUE(runUntil([&] { return scanners->delivered == 1; }));
        }

        if (c.registered) {
            ASSERT_TRUE(runUntil([&] { return monitor->registeredDevices().count(serial) == 1; }));
            EXPECT_EQ(monitor->serialNumbersForMonitoringScanButtonOverUSB().at(11), serial);
            EXPECT_EQ(monitor->registeredDevices().at(serial)->eventIDsToMonitor().count(kScanEvent), 1u);
        } else {
            EXPECT_EQ(monitor->registeredDevices().count(serial), 0u);
            EXPECT_EQ(monitor->serialNumbersForMonitoringScanButtonOverUSB().count(11), 0u);
        }
        // Only the wait itself ends the wait; a scanner elsewhere leaves it pending.
        EXPECT_EQ(monitor->hasScanDiscoveryTimer(11), c.plug == Plug::never || c.scannerLocation != 11);
        EXPECT_EQ(recorder_->scanToComputerDisabled, c.disableRequested ? std::vector<std::string>{serial}
                                                                        : std::vector<std::string>{});
        if (c.disableRequested) {
            // Nothing pending and no button watched: the browser goes.
            EXPECT_TRUE(runUntil([&] { return !monitor->scannerBrowser(); }));
            EXPECT_FALSE(scanners->isBrowsing());
        }
        // Takes away pending waits and the browser, then the registered device, then the manager's
        // contents, so that location 11 is free for the next row.
        monitor->stopDeviceDiscovery();
        EXPECT_FALSE(monitor->scannerBrowser());
        monitor->stopMonitoringDeviceWithSerialNumber(serial);
        QzDeviceManager::sharedDeviceManager().cleanup();
    }
}

// A second device whose scanner the running browser already lists is decided from the list,
// and registered then, not left waiting for a scanner report that will not come again.
TEST_F(Registration, ScannerAlreadyListedDecidesTheNextDevice) {
    auto& scanners = recorder_->scanners;
    scanners->plug(11);
    scanners->plug(12);
    monitorFeatures("SNA", {"scanToComputerSettings"});
    monitorFeatures("SNB", {"scanToComputerSettings"});
    usbSerials["usb://Orvane/QX90?serial=SNA"] = "SNA";
    usbSerials["usb://Orvane/QX90?serial=SNB"] = "SNB";
    monitor->discoveryDidFindService(nullptr, usbRecord(11, "SNA"));
    ASSERT_TRUE(runUntil([&] { return monitor->registeredDevices().count("SNA") == 1; }));
    // Both scanners must have been reported before the second device appears. Otherwise "SNB"
    // might be decided by an arriving report, and the look into the existing list would go
    // untested.
    ASSERT_TRUE(runUntil([&] { return scanners->delivered == 2; }));
    ASSERT_TRUE(monitor->scannerBrowser());

    monitor->discoveryDidFindService(nullptr, usbRecord(12, "SNB"));
    // An entry for location 12 means that the agent watches the button. The wait runs at full
    // length, so the decision came from the scanner list.
    ASSERT_TRUE(runUntil([&] { return monitor->serialNumbersForMonitoringScanButtonOverUSB().count(12) == 1; }));
    EXPECT_FALSE(monitor->hasScanDiscoveryTimer(12));
    EXPECT_EQ(scanners->starts, 1) << "the running browser was asked, not a new one";
    ASSERT_EQ(monitor->registeredDevices().count("SNB"), 1u);
    EXPECT_EQ(monitor->registeredDevices().at("SNB")->eventIDsToMonitor().count(kScanEvent), 1u);

    // A listed scanner whose module watches the button: scan to computer goes off at once.
    scanners->plug(15, kWatchingModule);
    // Again the scanner is delivered before its device is found, so the decision for "SNE" also
    // comes from the list, this time in favour of the module.
    ASSERT_TRUE(runUntil([&] { return scanners->delivered == 3; }));
    monitorFeatures("SNE", {"scanToComputerSettings"});
    usbSerials["usb://Orvane/QX90?serial=SNE"] = "SNE";
    monitor->discoveryDidFindService(nullptr, usbRecord(15, "SNE"));
    ASSERT_TRUE(runUntil([&] { return !recorder_->scanToComputerDisabled.empty(); }));
    EXPECT_EQ(recorder_->scanToComputerDisabled, std::vector<std::string>{"SNE"});
    EXPECT_FALSE(monitor->hasScanDiscoveryTimer(15));
    EXPECT_EQ(monitor->registeredDevices().count("SNE"), 0u);
}

// After the wait has given the button to the agent, a scanner whose module watches it takes
// it back: scan to computer goes off and the scan event is dropped from the device.
TEST_F(Registration, ModuleScannerAfterTheWaitTakesTheButtonBack) {
    platform::TestClock::ScopedScale scale(0.002);
    // A second feature besides scanning, so the device has a reason to be monitored apart from the
    // scan button.
    monitorFeatures("SNC", {"scanToComputerSettings", "alertSettings"});
    usbSerials["usb://Orvane/QX90?serial=SNC"] = "SNC";
    monitor->discoveryDidFindService(nullptr, usbRecord(13, "SNC"));
    // The entry appears when the scaled wait has run out with no scanner plugged in: for now the
    // button belongs to the agent.
    ASSERT_TRUE(runUntil([&] { return monitor->serialNumbersForMonitoringScanButtonOverUSB().count(13) == 1; }));
    ASSERT_EQ(monitor->registeredDevices().count("SNC"), 1u);
    EXPECT_TRUE(monitor->hasScanDiscoveryTimer(13)) << "a fired wait stays until its entry goes";
    auto handle = monitor->registeredDevices().at("SNC")->identifier();
    // Asks the agent to work out the events for the handle afresh instead of reading a stored set.
    // No answer is counted as an empty set.
    EXPECT_EQ(monitor->eventIDsToMonitorForDevice(handle).value_or(std::set<std::string>{}).count(kScanEvent), 1u);

    recorder_->scanners->plug(13, kWatchingModule);
    ASSERT_TRUE(runUntil([&] { return !recorder_->scanToComputerDisabled.empty(); }));
    EXPECT_EQ(recorder_->scanToComputerDisabled, std::vector<std::string>{"SNC"});
    // The location entry and the fired timer go together, which leaves nothing to keep the browser
    // running.
    EXPECT_EQ(monitor->serialNumbersForMonitoringScanButtonOverUSB().count(13), 0u);
    EXPECT_FALSE(monitor->hasScanDiscoveryTimer(13));
    EXPECT_EQ(monitor->eventIDsToMonitorForDevice(handle).value_or(std::set<std::string>{}).count(kScanEvent), 0u);
    EXPECT_TRUE(runUntil([&] { return !monitor->scannerBrowser(); }));
}

// Unplugging the USB device ends its wait; with nothing else pending the browser stops.
TEST_F(Registration, RemovedUsbDeviceStopsTheBrowserWhenNothingIsPending) {
    monitorFeatures("SND", {"scanToComputerSettings"});
    usbSerials["usb://Orvane/QX90?serial=SND"] = "SND";
    auto record = usbRecord(14, "SND");
    monitor->discoveryDidFindService(nullptr, record);
    // Reached at full length, so the wait is certain to be pending when the device is unplugged.
    ASSERT_TRUE(runUntil([&] { return monitor->hasScanDiscoveryTimer(14); }));
    ASSERT_TRUE(monitor->scannerBrowser());
    monitor->discoveryDidRemoveService(nullptr, record);
    // Checked without running the loop: the removal call itself drops the timer and stops the
    // browser.
    EXPECT_FALSE(monitor->hasScanDiscoveryTimer(14));
    EXPECT_FALSE(monitor->scannerBrowser());
    EXPECT_FALSE(recorder_->scanners->isBrowsing());
}
