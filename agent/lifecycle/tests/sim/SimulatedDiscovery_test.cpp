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
#include "agent/QzDeviceManager.h"
#include "agent/lifecycle/QzDeviceMonitor.h"
#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DMNotificationHelper.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "platform/foundation/Process.h"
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
    std::vector<std::pair<std::string, Dictionary>> named(const std::string& name) const {
        std::vector<std::pair<std::string, Dictionary>> out;
        for (const auto& n : notices_)
            if (n.first == name) out.push_back(n);
        return out;
    }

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
        QzDeviceManager::sharedDeviceManager().cleanup();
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
    Heard heard;
    heard.listen(std::string(kMsg_AddEventObserver));
    heard.listen(std::string(kMsg_RemoveEventObserver));
    launchWatching({"alertSettings", "helpSettings"});
    ASSERT_TRUE(runUntil([&] { return registered() && !heard.named(std::string(kMsg_AddEventObserver)).empty(); }));
    EXPECT_EQ(eventIDsOf(heard.named(std::string(kMsg_AddEventObserver)).back().second).count(help), 1u);

    auto& monitored = monitor->settingsStore()->serialNumberToMonitoredFeaturesMap;
    monitored[kSerial].erase("helpSettings");
    monitor->noteSettingsDidChange(-1, "helpSettings", kSerial);
    ASSERT_TRUE(runUntil([&] { return heard.named(std::string(kMsg_AddEventObserver)).size() >= 2; }))
        << "no \"Add Event Observer\" with the reduced set";
    EXPECT_FALSE(heard.named(std::string(kMsg_RemoveEventObserver)).empty());
    const auto reduced = eventIDsOf(heard.named(std::string(kMsg_AddEventObserver)).back().second);
    EXPECT_FALSE(reduced.empty());
    EXPECT_EQ(reduced.count(help), 0u);
    ASSERT_TRUE(registered());

    monitored.erase(kSerial);
    monitor->noteSettingsDidChange(-1, "alertSettings", kSerial);
    ASSERT_TRUE(runUntil([&] { return !monitor->deviceFromID(kSerial); })) << "the device object was not dropped";
    EXPECT_TRUE(monitor->isIdleTimeoutPending());
}
