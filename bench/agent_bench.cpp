// Device monitor, end to end in one process: (1) a status change on the simulated QX90 until
// its row is in the store (through the device object's report and the event hand-off), beside
// the store's bare add in the same run; (2) N registered devices idle: CPU of one core and RSS.
// Usage: agent_bench [changes=200] [idle seconds=60] [devices=50]; AGENT_BENCH_TRACE=1 prints
// every broadcast of the device objects.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Command.h"
#include "DeviceState.h"
#include "HttpRouter.h"
#include "HttpServer.h"
#include "Scenario.h"
#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DMEventStoreHelper.h"
#include "agent/monitor/DMNotificationHelper.h"
#include "core/services/ADMServiceInfo.h"
#include "device-model/DMConstants.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStoreCoordinator.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "monitoring-common/QzEPList.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Times how long a simulated printer's status change takes to reach the event store, then measures
// the CPU and memory of idle device objects. setUp must run first: it makes the temporary root,
// the model settings, the store and the arbitrator maker that both parts rely on. In the timed
// part a Sim changes a supply state, the DMDevice reports it to the distributed poster, and the
// poster's lambda hands it to DMEventStoreHelper and raises a counter that runUntil waits for. The
// idle part uses an empty poster, so reports are dropped. Both parts turn the main thread's run
// loop while they wait.
const std::string kLow = "com.orvane.printer.state.supply.status.lowonink";

std::string tempFolder(const char* stem) {
    // mkdtemp replaces the six X in place, so tmpl holds the real path afterwards; on failure the
    // result is an empty string.
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + " XXXXXX")).string();
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Answers every question about the device with fixed values, so that no discovery or name lookup
// enters the timings. Only the record, which carries the simulator's port, and the serial number
// differ between devices.
class BenchDevice : public QzDevice {
public:
    BenchDevice(std::shared_ptr<ADMServiceInfo> r, std::string serial) : record_(std::move(r)), serial_(std::move(serial)) {}
    std::shared_ptr<ADMServiceInfo> serviceInfo() override { return record_; }
    void refreshADMServiceInfoIfNotReachable() override {}
    std::optional<std::string> deviceURI() override { return "simprinter://" + serial_; }
    std::optional<std::string> deviceName() override { return serial_; }
    std::optional<std::string> modelName() override { return "QX90"; }
    std::optional<std::string> vendorName() override { return "Orvane"; }
    bool isReachable() override { return true; }
    std::int64_t connectivityType() override { return 2; }
    std::optional<std::string> serialNumber() override { return serial_; }
    std::optional<std::string> deviceIPAddress() override { return "127.0.0.1"; }
    std::optional<std::string> deviceIPAddressByResolvingDevice() override { return "127.0.0.1"; }
    std::optional<std::string> userFriendlyName() override { return "Bench " + serial_; }
    bool resolveQzDevice() override { return true; }
    std::optional<Dictionary> connectionParameters() override { return Dictionary{}; }
    std::optional<std::string> connectionType() override { return "Rendezvous"; }

private:
    std::shared_ptr<ADMServiceInfo> record_;
    std::string serial_;
};

// Set by setUp, and must be set before the first Sim is made, because scenarioPath writes its file
// there.
std::string root;

// The stock QX90 with numeric supply states (the device objects' masks are numbers).
const std::string& scenarioPath() {
    // Runs once, at the first Sim; later ones read the same file.
    static const std::string path = [] {
        auto base = platform::PropertyList::readFile(BENCH_SCENARIO);
        // Each level is taken out into its own variable, so an edit counts only after it is set
        // back: one into edited, edited into trees, trees into scenario.
        Dictionary scenario = *base->dictionary();
        Dictionary trees = *scenario.find("Trees")->dictionary();
        Dictionary supplies = *trees.find("Supplies")->dictionary();
        Dictionary edited;
        for (const auto& [id, v] : supplies) {
            Dictionary one = *v.dictionary();
            // Starting at 0 makes the later step to 4 a change.
            one.set("state", 0);
            edited.set(id, Value(one));
        }
        trees.set("Supplies", Value(edited));
        scenario.set("Trees", Value(trees));
        const std::string out = root + "/scenario.plist";
        (void)platform::PropertyList::writeFile(out, Value(scenario), platform::PropertyList::Format::XML);
        return out;
    }();
    return path;
}

// One in-process simulated QX90 on a free loopback port.
struct Sim {
    // The router refers to the state and the server to the router, so the declaration order
    // matters: members are destroyed in reverse, the server first and the state last.
    std::unique_ptr<simprinter::DeviceState> state;
    std::unique_ptr<simprinter::HttpRouter> router;
    std::unique_ptr<simprinter::HttpServer> server;
    explicit Sim(const std::string& folder) {
        auto scenario = simprinter::readScenarioFile(scenarioPath());
        state = std::make_unique<simprinter::DeviceState>(std::move(*scenario), folder + "/actions.log");
        router = std::make_unique<simprinter::HttpRouter>(*state);
        server = std::make_unique<simprinter::HttpServer>(*router);
        (void)server->start("127.0.0.1", 0, nullptr);
    }
    ~Sim() {
        // Both calls come before any member is destroyed, so the state and the router still exist
        // while the server stops.
        state->shutdown();
        server->stop();
    }
    // False if the words do not parse or the state refuses the command. Paths such as
    // "Supplies/K/state" name a value in the scenario's trees.
    bool apply(const std::vector<std::string>& words) {
        auto command = simprinter::parseCommand(words, nullptr);
        std::string out;
        return command && state->apply(*command, "bench", &out, nullptr);
    }
    std::shared_ptr<ADMServiceInfo> record(const std::string& serial) const {
        // The server was started on port 0, which asks the system for a free port, so the number
        // is known only after the constructor has run. It goes into both the URI and the
        // parameters, which must agree.
        const std::string port = std::to_string(server->port());
        return ADMServiceInfo::serviceInfoWithSpec(
            {{"URI", "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + port},
             {"connectionType", "IP"},
             {"modelName", "QX90"},
             {"params", Value(Dictionary{{"IPAddress", "127.0.0.1"}, {"HTTPPort", port}, {"SerialNumber", serial}})}});
    }
};

// Made by setUp and kept for the whole run. bareAdds and the event helper use this same store, so
// both timings meet the same database.
QzEventStore* store = nullptr;

void setUp() {
    root = tempFolder("agent bench");
    const std::string settings = root + "/settings";
    std::filesystem::create_directories(settings);
    // Describes the one event that is monitored. The mask 4 belongs with partChanges, which sets
    // the state to 4 to raise the event and to 0 to clear it.
    Dictionary low{{"eventID", kLow},
                   {"interfaceName", "ADMSuppliesStatus"},
                   {"feature", std::string(kDMSupplyFeature)},
                   {"property", std::string(kDMSupplyStateProp)},
                   {"eventTypes", Value(Array{Value(1)})},
                   {"masks", Value(Array{Value(4)})}};
    Dictionary models{{"QX90", Value(Dictionary{{"eventDetails", Value(Array{Value(low)})}})}};
    auto plain = platform::PropertyList::write(Value(models), platform::PropertyList::Format::XML);
    // The settings are written enciphered, under the name and folder that the loader is pointed to
    // below; loadModelSettings must therefore come after both the write and the folder call.
    const auto enciphered = QzEncipherEPListData(*plain);
    std::ofstream(settings + "/ModelSettings.eplist", std::ios::binary)
        .write(reinterpret_cast<const char*>(enciphered.data()), static_cast<std::streamsize>(enciphered.size()));
    setModelSettingsResourceFolder(settings);
    loadModelSettings();
    std::filesystem::create_directories(root + "/Shared");
    QzDatabaseAccessorConfiguration c;
    c.resources = EVENT_STORE_RESOURCES;
    // Keeps the shared files under the temporary root, which main removes at the end.
    c.usersShared = root + "/Shared";
    c.programIdentifier = "com.orvane.devicemonitor";
    QzDatabaseAccessor::setSharedConfiguration(c);
    QzEventStoreConfiguration sc;
    sc.coordinator = &QzStoreCoordinator::sharedInstance();
    sc.userName = "bench";
    // Drops what the store would post, so neither timing includes its delivery.
    sc.postNow = [](const Dictionary&) {};
    store = new QzEventStore(sc);
    DMEventStoreHelper::sharedEventStoreHelper().setEventStore(store);
    // Installed before any device object exists. Each arbitrator gets the benchmark's own actions
    // table and a callback that answers true to everything.
    DMSetEventArbitratorMaker([](const std::shared_ptr<ADMServiceInfo>& r) {
        return ADMEventArbitrator::arbitratorWithServiceInfo(
            r, BENCH_ACTIONS_TABLE, [](const std::string&, const std::string&, platform::Error*) { return true; });
    });
}

// Takes the nearest rank of a sorted copy. With 200 values, p = 0.99 gives 0.99 * 199 + 0.5 =
// 197.51, so index 197, the third largest; p = 1.0 gives index 199, the maximum. An empty list
// gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The store's bare add of the event the hand-off stores, n times.
std::vector<double> bareAdds(int n) {
    // One source serves all the adds and is made outside the timing.
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("BENCH-ADD");
    source->setName("QX90");
    source->setAlternateName("Bench BENCH-ADD");
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        // The clock starts before the event is built, so its setters count as part of the add. The
        // class, handler and value match those the hand-off uses in partChanges.
        const auto t0 = Clock::now();
        QzEvent event;
        event.setClassID(kLow);
        event.setHandler("OrvaneSuppliesStatusEventPlugin");
        event.setTriggerTime(platform::Date::now());
        event.setSource(source);
        event.setValue(Value(Array{Value("Black")}), "Event: Supply Color");
        if (!store->addEvent(&event)) std::fprintf(stderr, "bare add failed\n");
        out.push_back(ms(Clock::now() - t0));
    }
    return out;
}

// Checks the condition before the deadline, so one that already holds returns true without a turn
// of the loop. Short turns of 0.01 s keep both checks frequent while nothing happens. With a
// condition that is never true it is a plain wait of bound seconds, which is how the settling
// steps use it.
bool runUntil(const std::shared_ptr<platform::RunLoop>& loop, const std::function<bool()>& done, double bound = 20.0) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(bound);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
    }
    return true;
}

int partChanges(int changes) {
    Sim sim(root);
    const std::string serial = "BENCHCHG0001";
    auto handle = std::make_shared<BenchDevice>(sim.record(serial), serial);
    // Every "new = true" report of the device goes straight to the hand-off; the row is in the
    // store when the hand-off returns its event.
    std::atomic<int> stored{0}, resolved{0};
    // Set before the device object is made, so that its first reports are seen too. The row is
    // written inside this call, which puts the store's work within the measured time.
    DMNotificationHelper::setDistributedPoster([&](const std::string& name, const Dictionary& info) {
        const Value v(info);
        if (std::getenv("AGENT_BENCH_TRACE")) std::fprintf(stderr, "post %s\n", name.c_str());
        // Counted apart from the rows: the loop below waits for this notice before it raises the
        // event again.
        if (name == kWZTDeviceEventDidResolveNotification) {
            ++resolved;
            return;
        }
        // Goes on only for a value that is a boolean and true, so a report that the event has
        // ended stores no row.
        if (!v[std::string(QzDeviceMonitoringValueNewKey)].isBool() || !v[std::string(QzDeviceMonitoringValueNewKey)].toBool())
            return;
        const Dictionary record{{"eventID", kLow}, {"pluginPath", Value(Dictionary{{"0", "OrvaneSuppliesStatusEventPlugin"}})}};
        const Dictionary details{{"Event: Supply Color", Value(Array{Value("Black")})}, {"Event: Supply Type", "ink"}};
        // Counts only when an event comes back; a failed hand-off leaves the counter as it was,
        // and the wait below then runs into its limit.
        if (DMEventStoreHelper::sharedEventStoreHelper().newEventInStore(kLow, handle, details, 1, record)) ++stored;
    });
    auto device = DMDevice::initWithDevice(handle);
    if (!device) {
        std::fprintf(stderr, "no device object\n");
        return 1;
    }
    device->setEventIDsToMonitor({kLow});
    device->registerEvents({kLow}, true);
    auto loop = platform::RunLoop::current();
    // Puts the supply in its resting state and lets the loop run for a second, so that reports
    // caused by registration are over before anything is timed.
    sim.apply({"set", "Supplies/K/state", "0"});
    runUntil(loop, [] { return false; }, 1.0);
    const auto bare = bareAdds(changes);
    std::vector<double> lat;
    for (int i = 0; i < changes; ++i) {
        // Read before the change is applied. Read afterwards, it could already include the new
        // row, and the wait would last its full 20 s for a second one.
        const int before = stored.load();
        const auto t0 = Clock::now();
        sim.apply({"set", "Supplies/K/state", "4"});
        if (!runUntil(loop, [&] { return stored.load() > before; })) {
            std::fprintf(stderr, "change %d: no row within 20 s\n", i);
            return 1;
        }
        // The time is taken before the state is reset, so clearing the event is not part of it.
        lat.push_back(ms(Clock::now() - t0));
        // Again read before the command. The wait lets the device see the 0, so that the next 4 is
        // a change and not a repeat of the same state.
        const int r = resolved.load();
        sim.apply({"set", "Supplies/K/state", "0"});
        runUntil(loop, [&] { return resolved.load() > r; });
    }
    device->deRegisterAllEvents();
    device->cleanupADMStatusCache();
    // The poster's lambda refers to handle and the counters, which end with this function, so it
    // is taken away first.
    DMNotificationHelper::setDistributedPoster(nullptr);
    const double bareMean = [&] { double s = 0; for (double b : bare) s += b; return s / static_cast<double>(bare.size()); }();
    std::printf("status change -> stored row, %d changes: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", changes,
                percentile(lat, 0.5), percentile(lat, 0.99), percentile(lat, 1.0));
    std::printf("store bare add, %d adds: p50 %.3f ms  p99 %.3f ms  mean %.3f ms\n", changes, percentile(bare, 0.5),
                percentile(bare, 0.99), bareMean);
    // The goal has two limits: with a bare p99 of 5 ms the change may take 15 ms, while a bare p99
    // of 400 ms still allows only just under 1000 ms.
    const double p99 = percentile(lat, 0.99), bareP99 = percentile(bare, 0.99);
    std::printf("ratio p50(change)/p50(bare add) %.1f  p99/p99 %.1f\n", percentile(lat, 0.5) / percentile(bare, 0.5),
                p99 / bareP99);
    // The goal: the change's p99 under 1 s and at most 3 times the bare add's (same percentile, same run).
    std::printf("goal p99 < 1000 ms and p99 <= 3 x bare add p99: %s\n", p99 < 1000.0 && p99 <= 3 * bareP99 ? "met" : "not met");
    // A missed goal is printed but does not fail the run; a missing device object or row does.
    return 0;
}

// Skips the six characters of "VmRSS:"; atol then passes the blanks and stops at the unit. "VmRSS:
// 20480 kB" gives 20480, printed later as 20.0 MB. Without such a line the result is -1.
long rssKiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// User and system time of the whole process, so the threads of the simulated printers are counted
// together with the device objects.
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// n simulated printers, each with a registered device object, idle for seconds on the main loop.
void partIdle(int n, double seconds) {
    DMNotificationHelper::setDistributedPoster([](const std::string&, const Dictionary&) {});
    // Declared before devices, so the device objects are destroyed while their printers still
    // exist.
    std::vector<std::unique_ptr<Sim>> sims;
    std::vector<std::shared_ptr<DMDevice>> devices;
    for (int i = 0; i < n; ++i) {
        sims.push_back(std::make_unique<Sim>(root));
        // Including n keeps the serials of the two calls apart: "BENCHIDLE1-0" and
        // "BENCHIDLE50-0".
        const std::string serial = "BENCHIDLE" + std::to_string(n) + "-" + std::to_string(i);
        auto device = DMDevice::initWithDevice(std::make_shared<BenchDevice>(sims.back()->record(serial), serial));
        // The simulator stays in the list even if no device object could be made, so the printed
        // line gives both n and the number registered.
        if (!device) continue;
        device->setEventIDsToMonitor({kLow});
        device->registerEvents({kLow}, true);
        devices.push_back(device);
    }
    auto loop = platform::RunLoop::current();
    runUntil(loop, [] { return false; }, 2.0);  // let registration settle
    // Taken after the settling time, so the cost of registration is left out.
    const double c0 = cpuSeconds();
    const auto t0 = Clock::now();
    // The loop as the agent runs it: it sleeps until a source or timer is due.
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds))
        loop->runMode(platform::kDefaultRunLoopMode, 1.0, false);
    // The last turn may run past the requested time, so the share is worked out from the time that
    // really passed: 0.06 s of CPU over 60 s is 0.1 %.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - c0;
    std::printf("%2d devices (%zu registered) idle %.0f s: CPU %.3f %% of one core, RSS %.1f MB\n", n, devices.size(), wall,
                100.0 * cpu / wall, static_cast<double>(rssKiB()) / 1024.0);
    for (auto& d : devices) {
        d->deRegisterAllEvents();
        d->cleanupADMStatusCache();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    const double idle = argc > 2 ? std::atof(argv[2]) : 60.0;
    const int many = argc > 3 ? std::atoi(argv[3]) : 50;
    setUp();
    if (partChanges(changes) != 0) return 1;
    // Pushes the results out before the long idle runs, also when the output goes to a pipe or
    // file.
    std::fflush(stdout);
    // One device gives the base cost; compared with the run of many it shows what each further
    // device adds.
    partIdle(1, idle);
    std::fflush(stdout);
    partIdle(many, idle);
    std::error_code ec;
    // With an error code the removal does not throw, and a failure to delete leaves the exit
    // status at 0.
    std::filesystem::remove_all(root, ec);
    return 0;
}
