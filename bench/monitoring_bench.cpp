// The device notification centre: one status list of 50 events to 10 observers each, from the
// signal's post to the last observer call; and event-detail lookups with the table cached
// beside a table read again each time (its file touched between lookups).
// Needs a session bus: run as `dbus-run-session -- build/main/bench/monitoring_bench`.
// GCC 12 reports the moved-from values of a growing Array as uninitialised (a false positive).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "monitoring-common/QzEPList.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

namespace {

// Times two paths of the monitoring code. The first posts one status list per pass and turns the
// main run loop until a counter shared by all observers has risen by a full delivery. The second
// looks up one event's details in resource files written to a temporary folder, with or without
// changing the table's modification time before each lookup. Observers, the list and the files are
// made ahead of the timed loops, so their cost is left out.
class Counter : public QzDeviceNotificationObserver {
public:
    std::atomic<long long>* calls;
    explicit Counter(std::atomic<long long>* c) : calls(c) {}
    void observeValueForEvent(const std::string&, QzDeviceMonitorNotificationCenter&, const Dictionary&,
                              const void*) override {
        // Relaxed order is enough, because the waiting loop uses the count alone and reads no
        // other data on the strength of it.
        calls->fetch_add(1, std::memory_order_relaxed);
    }
};

void listedEventsToObservers(benchmark::State& state) {
    // The wait for delivery further down has no time limit, so it must not be entered when no
    // notification could arrive.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("no session bus: run under dbus-run-session");
        return;
    }
    constexpr int kEvents = 50, kObservers = 10;
    std::atomic<long long> calls{0};
    auto centre = QzDeviceMonitorNotificationCenter::initForDeviceWithIdentifier("BENCH1");
    std::vector<std::shared_ptr<QzDeviceNotificationObserver>> observers;
    for (int o = 0; o < kObservers; ++o) observers.push_back(std::make_shared<Counter>(&calls));
    Array list;
    for (int e = 0; e < kEvents; ++e) {
        // Every observer is added under every event name, so one posted list should give 50 * 10 =
        // 500 calls.
        for (auto& o : observers) centre->addObserver(o, "E" + std::to_string(e), 1, nullptr);
        Dictionary d;
        d.set(std::string(kEventClassIDKey), "E" + std::to_string(e));
        d.set(std::string(QzDeviceMonitoringValueNewKey), true);
        list.push_back(std::move(d));
    }
    const Dictionary info{{std::string(kEventsStatusList), list}};
    auto loop = RunLoop::main();
    for (auto _ : state) {
        // The target starts from the present count, so each pass waits for its own 500 calls: the
        // first for 500, the second for 1000.
        const long long target = calls.load() + kEvents * kObservers;
        QzDeviceMonitorNotificationCenter::postDistributedNotificationName(
            QzEventStatusUpdatedNotificationName("BENCH1"), "bench", info);
        while (calls.load() < target) loop->runMode(kDefaultRunLoopMode, 0.001, true);
    }
    // The observers hold a pointer to the local counter, so dispatches still under way have to end
    // before this function returns.
    QzDeviceMonitorNotificationCenter::waitForDispatches(5);
}

struct DetailsFolder {
    std::string path;
    DetailsFolder() {
        // mkdtemp writes the final name over the six X characters, which is why it gets a mutable
        // string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "monitoring bench XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        Dictionary table;
        Array details;
        for (int i = 0; i < 40; ++i) {
            Dictionary r{{"eventID", "com.orvane.bench." + std::to_string(i)}, {"interfaceName", "ADMDeviceStatus"}};
            table.set("E" + std::to_string(i), r);
            details.push_back("E" + std::to_string(i));
        }
        Dictionary settings{{"QX90", Dictionary{{"eventDetails", details}}}};
        auto plain = PropertyList::write(Value(settings), PropertyList::Format::Binary);
        Data packed = QzEncipherEPListData(*plain);
        std::ofstream(path + "/ModelSettings.eplist", std::ios::binary)
            .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
        PropertyList::writeFile(path + "/Event Details.plist", Value(table), PropertyList::Format::XML);
        setModelSettingsResourceFolder(path);
    }
    ~DetailsFolder() { std::filesystem::remove_all(path); }
};

DetailsFolder& detailsFolder() {
    // Built on the first call and destroyed at program exit, so both variants of the lookup
    // benchmark share one folder.
    static DetailsFolder folder;
    return folder;
}

void detailLookups(benchmark::State& state) {
    const bool reread = state.range(0) != 0;
    const std::string table = detailsFolder().path + "/Event Details.plist";
    long long n = 0;
    for (auto _ : state) {
        if (reread) {
            // The modification time is a plain counter, 1 s, 2 s, 3 s after the epoch, so
            // successive passes differ however quickly they follow each other.
            struct timespec times[2] = {{0, UTIME_NOW}, {++n, 0}};  // a new modification time
            ::utimensat(AT_FDCWD, table.c_str(), times, 0);
        }
        // Number 39 is the last of the 40 records, E0 to E39.
        benchmark::DoNotOptimize(modelEventInfoForEventID(std::string("QX90"), "com.orvane.bench.39"));
    }
}

}  // namespace

BENCHMARK(listedEventsToObservers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(detailLookups)->Arg(0)->Arg(1)->ArgNames({"reread"})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
