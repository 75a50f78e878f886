// Device monitor: one event hand-off (store event built, added, pop-up asked) beside the
// store's bare add of the same event, and one supply report evaluated on a device whose model
// has 156 status events. Real store in a temporary root, in-process simulated QX90.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "Command.h"
#include "DeviceState.h"
#include "HttpRouter.h"
#include "HttpServer.h"
#include "Scenario.h"
#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DMEventStoreHelper.h"
#include "agent/monitor/DMNotificationHelper.h"
#include "agent/monitor/DeviceEvent.h"
#include "core/services/ADMServiceInfo.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzStoreCoordinator.h"
#include "monitoring-common/QzEPList.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/PropertyList.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Sets up a real event store, synthetic model settings and a simulated printer in this process,
// then times adding an event directly, passing the same event through the store helper, and
// feeding supply values into a device. The shared world is built on first use and never destroyed,
// so the global hooks it installs stay valid for all three runs. Its steps depend on order:
// settings are written before they are loaded, and the server starts before its port enters the
// service record. Outgoing notifications go to empty functions. This helper returns an empty
// string if the folder cannot be made.
std::string tempFolder(const char* stem) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + " XXXXXX")).string();
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

Dictionary statusEvent(const std::string& id, const std::string& iface, const std::string& feature, const std::string& prop,
                       Value mask) {
    Dictionary d{{"eventID", id}, {"interfaceName", iface}, {"feature", feature}, {"eventTypes", Value(Array{Value(1)})},
                 {"masks", Value(Array{std::move(mask)})}};
    // An empty property is left out of the entry instead of being stored as an empty string; the
    // device-state events rely on this.
    if (!prop.empty()) d.set("property", prop);
    return d;
}

// 156 status events: 40 on the supply state (one bit each), 16 on the ink level, 60 device
// states, 20 trays, 20 covers.
Array modelEvents() {
    Array list;
    const std::string S = "com.orvane.printer.state.bench.";
    // Each event owns one bit of the state value: i = 0 gives 1, i = 39 gives 549,755,813,888. The
    // 64-bit one is needed because shifting a 32-bit int that far is undefined. BM_SupplyReport
    // flips the lowest of these bits.
    for (int i = 0; i < 40; ++i)
        list.emplace_back(statusEvent(S + "supply" + std::to_string(i), "ADMSuppliesStatus", "kDMSupplyFeature", "state",
                                      Value(std::int64_t{1} << i)));
    // These masks are plain numbers from 0 to 15, not bits, and they belong to another property,
    // so a report on the state is not meant for them.
    for (int i = 0; i < 16; ++i)
        list.emplace_back(statusEvent(S + "level" + std::to_string(i), "ADMSuppliesStatus", "kDMSupplyFeature", "level", Value(i)));
    // Codes 200 to 259, with no property name.
    for (int i = 0; i < 60; ++i)
        list.emplace_back(statusEvent(S + "device" + std::to_string(i), "ADMDeviceStatus", "kDMAllDeviceStatesFeature", "",
                                      Value(200 + i)));
    for (int i = 0; i < 20; ++i)
        list.emplace_back(statusEvent(S + "tray" + std::to_string(i), "ADMTraysStatus", "kDMTrayFeature", "state",
                                      Value("tray" + std::to_string(i))));
    for (int i = 0; i < 20; ++i)
        list.emplace_back(statusEvent(S + "cover" + std::to_string(i), "ADMCoversStatus", "kDMCoverFeature", "state",
                                      Value(10 + i)));
    return list;
}

// A device with fixed answers: it is reachable, resolves at once and never refreshes its record,
// so no lookup or retry enters the timing. Only the serial number and what is built from it differ
// between instances; the service record is the world's shared one.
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

struct World {
    // Initialized before the constructor body runs, which builds its paths from it.
    std::string root = tempFolder("monitor bench");
    // Created with new and never deleted; the store helper is given the same pointer, so it must
    // stay valid as long as events can be handed over.
    QzEventStore* store = nullptr;
    std::unique_ptr<simprinter::DeviceState> state;
    std::unique_ptr<simprinter::HttpRouter> router;
    std::unique_ptr<simprinter::HttpServer> server;
    std::shared_ptr<ADMServiceInfo> record;

    World() {
        // Model settings with the 156 events.
        const std::string settings = root + "/settings";
        std::filesystem::create_directories(settings);
        Dictionary models{{"QX90", Value(Dictionary{{"eventDetails", Value(modelEvents())}})}};
        // The events take the form of a settings file: an XML property list, enciphered, then
        // written out as binary so that no byte is changed.
        auto plain = platform::PropertyList::write(Value(models), platform::PropertyList::Format::XML);
        const auto enciphered = QzEncipherEPListData(*plain);
        std::ofstream(settings + "/ModelSettings.eplist", std::ios::binary)
            .write(reinterpret_cast<const char*>(enciphered.data()), static_cast<std::streamsize>(enciphered.size()));
        // The stream above is a temporary, so the file is flushed and closed by the end of that
        // statement, before the load below. The folder has to be set before loading too.
        setModelSettingsResourceFolder(settings);
        loadModelSettings();
        // The store.
        std::filesystem::create_directories(root + "/Shared");
        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_RESOURCES;
        c.usersShared = root + "/Shared";
        c.programIdentifier = "com.orvane.devicemonitor";
        // Set before the shared coordinator is first asked for a few lines down, so that the store
        // is opened with these folders.
        QzDatabaseAccessor::setSharedConfiguration(c);
        QzEventStoreConfiguration sc;
        sc.coordinator = &QzStoreCoordinator::sharedInstance();
        sc.userName = "bench";
        // Does nothing, so the cost of posting a notice is in neither the bare add nor the
        // hand-off.
        sc.postNow = [](const Dictionary&) {};
        store = new QzEventStore(sc);
        // BM_HandOff reaches the store only through this shared helper, while BM_StoreBareAdd uses
        // the pointer directly; both therefore write to the same store.
        DMEventStoreHelper::sharedEventStoreHelper().setEventStore(store);
        // Supplies arbitrators built from the benchmark's own actions table. The inner callback
        // reports success for whatever it is asked to do, without doing anything.
        DMSetEventArbitratorMaker([](const std::shared_ptr<ADMServiceInfo>& r) {
            return ADMEventArbitrator::arbitratorWithServiceInfo(r, BENCH_ACTIONS_TABLE,
                                                                 [](const std::string&, const std::string&, platform::Error*) {
                                                                     return true;
                                                                 });
        });
        DMNotificationHelper::setDistributedPoster([](const std::string&, const Dictionary&) {});
        // The printer.
        auto scenario = simprinter::readScenarioFile(BENCH_SCENARIO);
        // The scenario is moved into the state, the router is built on the state and the server on
        // the router, so these three must be created in this order.
        state = std::make_unique<simprinter::DeviceState>(std::move(*scenario), root + "/actions.log");
        router = std::make_unique<simprinter::HttpRouter>(*state);
        server = std::make_unique<simprinter::HttpServer>(*router);
        (void)server->start("127.0.0.1", 0, nullptr);
        // The port is read back from the running server, since the start call passes 0 and not a
        // fixed number. The same port goes into the record's params below, and the two must agree.
        const std::string uri =
            "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(server->port());
        record = ADMServiceInfo::serviceInfoWithSpec({{"URI", uri},
                                                      {"connectionType", "IP"},
                                                      {"modelName", "QX90"},
                                                      {"params", Value(Dictionary{{"IPAddress", "127.0.0.1"},
                                                                                  {"HTTPPort", std::to_string(server->port())}})}});
    }
};

// The pointer is never deleted, so no destructor runs at exit while other static objects are being
// torn down. The first benchmark to call this pays for the setup before its timed loop.
World& world() {
    static World* w = new World;
    return *w;
}

// Must stay equal to the eventID in kRecord below: the hand-off is passed both.
const std::string kClass = "com.orvane.printer.state.supply.status.missing";
// The event's record, as the alert handlers pass it.
const Dictionary kRecord{{"eventID", "com.orvane.printer.state.supply.status.missing"},
                         {"pluginPath", Value(Dictionary{{"0", "OrvaneSuppliesStatusEventPlugin"}})}};
// Used by both the bare add and the hand-off, so the two store the same values.
const Dictionary kDetails{{"Event: Supply Color", Value(Array{Value("Cyan")})}, {"Event: Supply Type", "ink"}};

void BM_StoreBareAdd(benchmark::State& s) {
    auto& w = world();
    // The source is built once and shared by all events of the run; only the event itself is made
    // anew in each iteration.
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("BENCH-ADD");
    source->setName("QX90");
    source->setAlternateName("Bench BENCH-ADD");
    for (auto _ : s) {
        // Built inside the loop on purpose: the hand-off also has to build its event, so the
        // difference between the two figures is the work around the store.
        QzEvent event;
        event.setClassID(kClass);
        event.setHandler("OrvaneSuppliesStatusEventPlugin");
        event.setTriggerTime(platform::Date::now());
        event.setSource(source);
        // setValue takes the value first and the key second.
        for (const auto& [k, v] : kDetails) event.setValue(v, k);
        if (!w.store->addEvent(&event)) s.SkipWithError("add failed");
    }
}
BENCHMARK(BM_StoreBareAdd)->Unit(benchmark::kMicrosecond);

void BM_HandOff(benchmark::State& s) {
    auto& w = world();
    // One device serves the whole run, and its serial number differs from the bare add's source,
    // which keeps the events of the two runs apart.
    auto handle = std::make_shared<BenchDevice>(w.record, "BENCH-HANDOFF");
    for (auto _ : s)
        if (!DMEventStoreHelper::sharedEventStoreHelper().newEventInStore(kClass, handle, kDetails, 1, kRecord))
            s.SkipWithError("hand-off failed");
}
BENCHMARK(BM_HandOff)->Unit(benchmark::kMicrosecond);

// One supply-state report; arg 0: the state flips one event each time, arg 1: twenty.
void BM_SupplyReport(benchmark::State& s) {
    auto& w = world();
    auto device = DMDevice::initWithDevice(std::make_shared<BenchDevice>(w.record, "BENCH-REPORT"));
    std::vector<std::string> ids;
    // Takes the ids from the device's own list, so all events of the model are monitored and
    // registered, not just those the report will flip. That makes each report pay for the full
    // list.
    for (const auto& r : device->rawEventsList()) ids.push_back(r["eventID"].stringOr());
    device->setEventIDsToMonitor(std::set<std::string>(ids.begin(), ids.end()));
    device->registerEvents(ids, true);
    auto supplies = device->getADMStatusForInterface("ADMSuppliesStatus");
    // With fewer than 156 events the run would time a lighter device, so it stops here instead of
    // giving a misleading figure.
    if (!supplies || device->eventsList().size() < 156) {
        s.SkipWithError("no device");
        return;
    }
    // Arg 0 gives 1, the bit of supply0 alone. Arg 1 gives (1 << 20) - 1 = 1,048,575, bits 0 to
    // 19, which are the masks of supply0 to supply19.
    const std::int64_t flip = s.range(0) == 0 ? 1 : (std::int64_t{1} << 20) - 1;
    std::int64_t value = 0;
    for (auto _ : s) {
        // XOR switches the same bits on and off in turn: 0, 1, 0, 1 for arg 0, and 0, 1,048,575, 0
        // for arg 1. Each report thus differs from the one before; a constant value would stop
        // being a change after the first.
        value ^= flip;
        device->statusInterface(*supplies, "kDMSupplyFeature", "state", "K", Value(value));
    }
    // Shows the number of events beside the time, so results from different event lists are not
    // compared by mistake.
    s.counters["events"] = static_cast<double>(device->eventsList().size());
    device->cleanupADMStatusCache();
}
BENCHMARK(BM_SupplyReport)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace


BENCHMARK_MAIN();
