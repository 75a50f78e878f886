// Discovery and registration against the simulated QX90: Core's discovery (its Bonjour plug-in
// over a private avahi-daemon) finds the simulator, whose serial number comes off the device,
// and the agent registers, answers and deregisters it as the simulator comes and goes.
// Run by discovery-in-namespace.sh, which makes the namespaces, buses and daemon and sets
// SIMPRINTER, SIM_SCENARIO and SIM_ADDRESS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "FakeScannerBrowser.h"
#include "MonitorTestSupport.h"
#include "agent/devices/QzDeviceManager.h"
#include "agent/lifecycle/QzDeviceMonitor.h"
#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DMNotificationHelper.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

const std::string kSerial = "SIMQX90000001";  // the scenario's
constexpr double kBound = 60;                  // discovery over a loaded machine: generous

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool runUntil(const std::function<bool()>& done, double seconds = kBound) {
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(seconds);
    while (!done()) {
        if (platform::Clock::now() > deadline) return false;
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.05, true);
    }
    return true;
}

// The simulator as a child process on the QX90's standard ports, its output in a log file.
class Simulator {
public:
    explicit Simulator(std::string folder) : folder_(std::move(folder)) {}
    ~Simulator() { stop(); }
    bool start() {
        const std::string log = folder_ + "/simprinter.log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        platform::process::SpawnOptions options;
        options.stdoutFd = fd;
        options.stderrFd = fd;
        pid_ = platform::process::spawn(env("SIMPRINTER"),
                                        {env("SIMPRINTER"), "--scenario", env("SIM_SCENARIO"), "--state",
                                         folder_ + "/state", "--address", env("SIM_ADDRESS"), "--ports",
                                         "9100,80,161"},
                                        options);
        ::close(fd);
        if (!pid_) return false;
        return runUntil([&] { return contains(log, "simprinter: ready"); }, 30);
    }
    // Ends the simulator as a device goes away: its advertisement is withdrawn.
    void stop() {
        if (!pid_) return;
        ::kill(*pid_, SIGTERM);
        (void)platform::process::wait(*pid_);
        pid_.reset();
    }

private:
    static bool contains(const std::string& path, const std::string& text) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str().find(text) != std::string::npos;
    }
    std::string folder_;
    std::optional<pid_t> pid_;
};

// Distributed notices seen on the session bus, by name.
class Heard {
public:
    void listen(const std::string& name) {
        observers_.push_back(DMNotificationHelper::addDistributedObserver(
            name, std::nullopt, [this](const platform::DistributedNotification& n) {
                notices_.push_back({n.name, n.userInfo});
            }));
    }
    // The notices of a name, from position `from` of everything heard on.
    std::vector<std::pair<std::string, Dictionary>> named(const std::string& name, std::size_t from = 0) const {
        std::vector<std::pair<std::string, Dictionary>> out;
        for (std::size_t i = from; i < notices_.size(); ++i)
            if (notices_[i].first == name) out.push_back(notices_[i]);
        return out;
    }
    std::size_t count() const { return notices_.size(); }

private:
    std::vector<platform::DistributedNotificationCenter::Observer> observers_;
    std::vector<std::pair<std::string, Dictionary>> notices_;
};

class SimulatedDiscovery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(env("SIMPRINTER").empty()) << "run through discovery-in-namespace.sh";
        folder_ = monitortest::makeTempFolder("simulated discovery");
        // A status event (alerts) and a front-panel event (help) the simulated model has.
        Array events{Value(monitortest::event("com.orvane.printer.state.coverstatus.printerdooropen", "ADMDeviceStatus",
                                              "kDMCoverFeature", "kDMCoverStateProp", Array{Value(1)})),
                     Value(monitortest::event("com.orvane.printer.frontpanelevent.help", "IDMDeviceEventMonitor", "Help",
                                              "", {}, {Value(2)}))};
        monitortest::installModelSettings(Dictionary{{"QX90", Value(Dictionary{{"eventDetails", Value(events)}})}});
        simulator_ = new Simulator(folder_);
        ASSERT_TRUE(simulator_->start()) << "the simulator did not start";
    }
    static void TearDownTestSuite() {
        delete simulator_;
        simulator_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(simulator_, nullptr);
        agent::QzDeviceMonitorEnvironment e;
        e.userName = "me";
        e.consoleUser = [] { return std::string("me"); };
        e.disableLoginItem = [] { return true; };
        e.exit = [](int) {};
        e.waitForUSBChannels = [] {};
        e.newScannerBrowser = [](std::uint32_t) { return std::make_shared<lifecycle_test::FakeScannerBrowser>(); };
        e.defaults = std::make_shared<platform::UserDefaults>("com.orvane.devicemonitor.simulated");
        e.startConnection = false;
        e.watchSystem = false;
        e.importLegacySettings = false;
        // Discovery and handles are the real ones: the umbrella's factory and Core's plug-ins.
        monitor = agent::QzDeviceMonitor::create(std::move(e));
    }
    void TearDown() override {
        if (monitor) monitor->applicationWillTerminate();
        monitor.reset();
        QzDeviceManager::sharedDeviceManager().cleanup();
        // The bus keeps this process's order: once a last notice came back, no notice of this
        // test is left to reach the next one.
        Heard drained;
        drained.listen("com.orvane.test.SimulatedDiscovery.Drained");
        DMNotificationHelper::postDistributedNotificationName("com.orvane.test.SimulatedDiscovery.Drained", "",
                                                              Dictionary{{"done", Value(true)}});
        EXPECT_TRUE(runUntil([&] { return drained.count() > 0; }));
    }
    void launchWatching(std::set<std::string> features) {
        if (!features.empty()) monitor->settingsStore()->serialNumberToMonitoredFeaturesMap[kSerial] = features;
        monitor->applicationDidFinishLaunching();
        ASSERT_TRUE(monitor->isMonitoringRunning());
    }
    bool registered() {
        auto device = monitor->deviceFromID(kSerial);
        return device && device->identifier() && device->isEventsMonitoringEnabled();
    }
    std::shared_ptr<QzDevice> connectedHandle() {
        for (const auto& [key, handle] : monitor->connectedDevices())
            if (std::holds_alternative<std::string>(key)) return handle;
        return nullptr;
    }

    static std::string folder_;
    static Simulator* simulator_;
    std::shared_ptr<agent::QzDeviceMonitor> monitor;
};
std::string SimulatedDiscovery::folder_;
Simulator* SimulatedDiscovery::simulator_ = nullptr;

}  // namespace

// Found over Bonjour, its serial number read off the simulator, registered and answered for.
TEST_F(SimulatedDiscovery, FoundRegisteredAndAnsweredFor) {
    Heard heard;
    heard.listen(QzDeviceIDListNotificationName(kSerial));
    heard.listen(QzDeviceIDListNotificationName("SIM-NOBODY"));
    heard.listen(std::string(agent::kQzNetworkedDevicesResultNotification));
    launchWatching({"alertSettings"});
    ASSERT_TRUE(runUntil([&] { return registered(); })) << "the simulator was not registered";

    auto handle = connectedHandle();
    ASSERT_TRUE(handle);
    const std::string uri = handle->deviceURI().value_or("");
    EXPECT_EQ(uri.rfind("dnssd://", 0), 0u) << uri;
    ASSERT_TRUE(handle->serviceInfo());
    // The serial number is the simulator's: from the found record when discovery resolved it,
    // else off the device through the handle.
    if (auto params = handle->serviceInfo()->connectionParams()) {
        if (const Value* sn = params->find(std::string(kSerialNumberParam))) {
            EXPECT_EQ(sn->stringOr(), kSerial);
        }
    }
    EXPECT_EQ(handle->serialNumber(), kSerial);
    EXPECT_TRUE(QzDeviceManager::sharedDeviceManager().containsDevice(handle));
    EXPECT_EQ(monitor->deviceFromURI(uri), monitor->deviceFromID(kSerial));

    // A probe for an unknown serial number gets no answer; ours gets the URI. The bus keeps
    // one sender's order, so the second answer's arrival bounds the wait for the first.
    DMNotificationHelper::postDistributedNotificationName(kMsg_ProbeDevice, "",
                                                          Dictionary{{"Device ID", Value("SIM-NOBODY")}});
    DMNotificationHelper::postDistributedNotificationName(kMsg_ProbeDevice, "", Dictionary{{"Device ID", Value(kSerial)}});
    ASSERT_TRUE(runUntil([&] { return !heard.named(QzDeviceIDListNotificationName(kSerial)).empty(); }));
    EXPECT_TRUE(heard.named(QzDeviceIDListNotificationName("SIM-NOBODY")).empty());
    EXPECT_EQ(Value(heard.named(QzDeviceIDListNotificationName(kSerial)).front().second)[std::string(kDeviceIDList)],
              Value(Array{Value(uri)}));

    // The network-device list names the simulator's address.
    DMNotificationHelper::postDistributedNotificationName(agent::kQzNetworkedDevicesNotification, "", Dictionary{});
    ASSERT_TRUE(runUntil([&] { return !heard.named(std::string(agent::kQzNetworkedDevicesResultNotification)).empty(); }));
    EXPECT_EQ(Value(heard.named(std::string(agent::kQzNetworkedDevicesResultNotification)).front().second)["Devices"],
              Value(Array{Value(env("SIM_ADDRESS"))}));
}

// A device without monitored features keeps only its handle; switching a feature on finds it
// again and registers it.
TEST_F(SimulatedDiscovery, WithoutFeaturesOnlyTheHandleUntilAFeatureIsSwitchedOn) {
    monitor->settingsStore()->serialNumberToMonitoredFeaturesMap.erase(kSerial);
    launchWatching({});
    ASSERT_TRUE(runUntil([&] { return connectedHandle() != nullptr; }));
    // The handle's settings were resolved when it was found (its serial number came with it).
    EXPECT_EQ(connectedHandle()->serialNumber(), kSerial);
    EXPECT_FALSE(monitor->deviceFromID(kSerial));
    EXPECT_FALSE(QzDeviceManager::sharedDeviceManager().containsDevice(connectedHandle()));

    monitor->settingsStore()->serialNumberToMonitoredFeaturesMap[kSerial] = {"alertSettings"};
    monitor->noteSettingsDidChange(+1, "alertSettings", kSerial);
    ASSERT_TRUE(runUntil([&] { return registered(); })) << "switching the feature on did not register the device";
}

// The simulator stopped: its service goes, the device object stays without events; started
// again, the same object is registered with the new handle.
TEST_F(SimulatedDiscovery, RemovedWhenTheSimulatorStopsAndFoundAgain) {
    launchWatching({"alertSettings"});
    ASSERT_TRUE(runUntil([&] { return registered(); }));
    auto device = monitor->deviceFromID(kSerial);
    auto first = device->identifier();

    simulator_->stop();
    ASSERT_TRUE(runUntil([&] { return connectedHandle() == nullptr; })) << "the stopped simulator was not removed";
    ASSERT_EQ(monitor->deviceFromID(kSerial), device) << "the device object stays registered";
    EXPECT_FALSE(device->isEventsMonitoringEnabled());
    EXPECT_FALSE(QzDeviceManager::sharedDeviceManager().containsDevice(first));
    bool logged = false;
    for (const auto& line : monitor->logLines())
        if (line.rfind("Disconnected device...[dnssd://", 0) == 0) logged = true;
    EXPECT_TRUE(logged);

    ASSERT_TRUE(simulator_->start()) << "the simulator did not start again";
    ASSERT_TRUE(runUntil([&] { return registered() && connectedHandle() != nullptr; }))
        << "the simulator was not found again";
    EXPECT_EQ(monitor->deviceFromID(kSerial), device);
    EXPECT_NE(device->identifier(), first);
    EXPECT_TRUE(QzDeviceManager::sharedDeviceManager().containsDevice(device->identifier()));
}

namespace {
// The event class identifiers of a subscription notice, as a set.
std::set<std::string> eventIDsOf(const Dictionary& info) {
    std::set<std::string> ids;
    const Value* v = info.find(std::string(kEventClassIDKey));
    if (v && v->isString()) ids.insert(v->stringOr());
    if (const Array* list = v ? v->array() : nullptr)
        for (const Value& id : *list) ids.insert(id.stringOr());
    return ids;
}
}  // namespace

// Switching a feature off: the agent's own centre sends "Remove Event Observer", which comes
// back over the bus and ends in "Add Event Observer" with the reduced set; switching the last
// one off drops the device object and starts the idle time-out.
TEST_F(SimulatedDiscovery, FeaturesSwitchedOffReduceThenDropTheDevice) {
    const std::string help = "com.orvane.printer.frontpanelevent.help";
    const std::string add(kMsg_AddEventObserver), remove(kMsg_RemoveEventObserver);
    Heard heard;
    heard.listen(add);
    heard.listen(remove);
    launchWatching({"alertSettings", "helpSettings"});
    // Notices of earlier tests may still arrive; the bus keeps this process's order, so
    // everything after the first announcement with the help event is this test's.
    std::size_t ours = 0;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& n : heard.named(add))
            if (eventIDsOf(n.second).count(help) && registered()) {
                ours = heard.count();
                return true;
            }
        return false;
    })) << "no \"Add Event Observer\" with the help event";

    auto& monitored = monitor->settingsStore()->serialNumberToMonitoredFeaturesMap;
    monitored[kSerial].erase("helpSettings");
    monitor->noteSettingsDidChange(-1, "helpSettings", kSerial);
    ASSERT_TRUE(runUntil([&] { return !heard.named(remove, ours).empty() && !heard.named(add, ours).empty(); }))
        << "no \"Remove Event Observer\" then \"Add Event Observer\"";
    const auto reduced = eventIDsOf(heard.named(add, ours).front().second);
    EXPECT_FALSE(reduced.empty());
    EXPECT_EQ(reduced.count(help), 0u);
    ASSERT_TRUE(registered());

    monitored.erase(kSerial);
    monitor->noteSettingsDidChange(-1, "alertSettings", kSerial);
    ASSERT_TRUE(runUntil([&] { return !monitor->deviceFromID(kSerial); })) << "the device object was not dropped";
    EXPECT_TRUE(monitor->isIdleTimeoutPending());
}

namespace {
// A notice from another program: dbus-send emits the signal on a connection of its own.
void postFromAnotherProgram(const std::string& name, const Dictionary& info) {
    auto bytes = platform::PropertyList::writeIPC(Value(info));
    ASSERT_TRUE(bytes);
    std::string list;
    for (auto b : *bytes) list += (list.empty() ? "" : ",") + std::to_string(static_cast<unsigned>(b));
    auto pid = platform::process::spawn(
        "dbus-send", {"dbus-send", "--session", "--type=signal", std::string(platform::kDistributedNotificationPath),
                      std::string(platform::kDistributedNotificationInterface) + "." +
                          std::string(platform::kDistributedNotificationMember),
                      "string:" + name, "string:com.orvane.devicemonitor", "array:byte:" + list});
    ASSERT_TRUE(pid);
    EXPECT_EQ(platform::process::wait(*pid), std::optional<int>(0));
}
}  // namespace

// Another program's "Remove Event Observer" naming the agent's bundle changes no registration;
// its "Add Event Observer" for an unknown device that answers registers a device object.
TEST_F(SimulatedDiscovery, RequestsOfAnotherProgram) {
    launchWatching({"alertSettings"});
    ASSERT_TRUE(runUntil([&] { return registered() && !monitor->ownSenderName().empty(); }));
    const std::string uri = connectedHandle()->deviceURI().value_or("");
    const std::string someEvent = "com.orvane.printer.state.coverstatus.printerdooropen";

    postFromAnotherProgram(std::string(kMsg_RemoveEventObserver),
                           Dictionary{{"Device ID", Value(kSerial)},
                                      {"Event Class ID", Value(someEvent)},
                                      {"Context Info", Value("com.orvane.devicemonitor")}});
    ASSERT_TRUE(runUntil([&] {
        auto r = monitor->lastRequest();
        return r && r->kind == agent::QzAgentRequest::Kind::RemoveEventObserver && r->eventIDs.size() == 1 &&
               r->eventIDs.front() == someEvent;
    }));
    EXPECT_FALSE(monitor->lastRequest()->allEvents) << "another program's Context Info is only a claim";
    EXPECT_TRUE(registered()) << "another program's removal changed the registration";
    EXPECT_TRUE(QzDeviceManager::sharedDeviceManager().containsDevice(connectedHandle()));

    postFromAnotherProgram(std::string(kMsg_AddEventObserver),
                           Dictionary{{"Device ID", Value("SIM-ANOTHER")},
                                      {"Event Class ID", Value(Array{Value(someEvent)})},
                                      {"Device URI", Value(uri)},
                                      {"WZTDeviceModelNameKey", Value("QX90")}});
    ASSERT_TRUE(runUntil([&] { return monitor->deviceFromID("SIM-ANOTHER") != nullptr; }))
        << "the unknown but reachable device got no device object";
    EXPECT_EQ(monitor->deviceFromID("SIM-ANOTHER")->identifier()->deviceURI(), uri);
}

// Requests naming ever new serial numbers of a device that answers: the devices they register
// and the log they leave stay within their bounds, and the devices already known still answer.
TEST_F(SimulatedDiscovery, RequestsNamingManySerialNumbersKeepTheRegistryBounded) {
    launchWatching({"alertSettings"});
    ASSERT_TRUE(runUntil([&] { return registered(); }));
    const std::string uri = connectedHandle()->deviceURI().value_or("");
    const std::string someEvent = "com.orvane.printer.state.coverstatus.printerdooropen";
    struct Request {
        std::string_view name;
        bool withURI;
    } requests[] = {
        {kMsg_AddEventObserver, true},
        {kMsg_RemoveEventObserver, false},
        {kMsg_ProbeDevice, false},
        {kMsg_AddEventObserver, false},
    };
    const std::size_t serials = agent::QzDeviceMonitor::kMostLogLines;  // past both bounds
    for (std::size_t n = 0; n < serials; ++n) {
        for (const Request& r : requests) {
            Dictionary info{{"Device ID", Value("SIM-MANY-" + std::to_string(n))},
                            {"Event Class ID", Value(Array{Value(someEvent)})},
                            {"WZTDeviceModelNameKey", Value("QX90")}};
            if (r.withURI) info.set("Device URI", Value(uri));
            monitor->receiveNotification(std::string(r.name), info, false);
        }
    }
    EXPECT_EQ(monitor->registeredDevices().size(), agent::QzDeviceMonitor::kMostRegisteredDevices);
    EXPECT_TRUE(monitor->deviceFromID("SIM-MANY-0"));
    EXPECT_FALSE(monitor->deviceFromID("SIM-MANY-" + std::to_string(serials - 1)));
    EXPECT_TRUE(registered()) << "the device found before lost its registration";
    EXPECT_EQ(monitor->logLines().size(), agent::QzDeviceMonitor::kMostLogLines);
}
