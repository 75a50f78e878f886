// Device-model status: a getter on the snapshot beside the HTTP fetch it replaces, and the
// time from a device change to its observer's call on the loop. In-process simulated QX90.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdlib.h>

#include "Command.h"
#include "DeviceState.h"
#include "HttpRouter.h"
#include "HttpServer.h"
#include "Scenario.h"
#include "core/services/ADMServiceInfo.h"
#include "device-model/ADMHTTPRequest.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Runs a simulated printer and its status client in one process and times three ways of learning a
// supply level. The state feeds a router, the router a loopback HTTP server, and the client
// connects to that server, so they are built in that order. The benchmarks read the level through
// the client, fetch and parse the tree over HTTP, or change the state directly and wait for the
// observer. Each builds its own device before its timed loop.
struct Device {
    std::string folder;
    std::unique_ptr<simprinter::DeviceState> state;
    std::unique_ptr<simprinter::HttpRouter> router;
    std::unique_ptr<simprinter::HttpServer> server;
    std::shared_ptr<ADMSuppliesStatus> supplies;

    Device() {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and tmpl then
        // holds the real folder name.
        std::string tmpl = (std::filesystem::temp_directory_path() / "device model bench XXXXXX").string();
        folder = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
        auto scenario = simprinter::readScenarioFile(DEVICE_MODEL_BENCH_SCENARIO);
        state = std::make_unique<simprinter::DeviceState>(std::move(*scenario), folder + "/actions.log");
        router = std::make_unique<simprinter::HttpRouter>(*state);
        server = std::make_unique<simprinter::HttpServer>(*router);
        (void)server->start("127.0.0.1", 0, nullptr);
        // Port 0 lets the system choose a free port, so the server has to be started before this
        // URI can name it.
        const std::string uri = "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(server->port());
        auto record = ADMServiceInfo::serviceInfoWithSpec({{"URI", uri}, {"connectionType", "IP"}});
        supplies = ADMStatusFactory().interfaceForProtocol<ADMSuppliesStatus>(record);
        (void)supplies->waitForStatus();
    }
    ~Device() {
        // The client goes first, while the server it talks to still exists; the folder goes last
        // because the action log's path lies inside it.
        supplies.reset();
        state->shutdown();
        server->stop();
        std::filesystem::remove_all(folder);
    }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
    void set(const std::string& path, const std::string& value) {
        auto command = simprinter::parseCommand({"set", path, value});
        std::string out;
        (void)state->apply(*command, "bench", &out, nullptr);
    }
};

void BM_SupplyGetterFromSnapshot(benchmark::State& s) {
    Device device;
    for (auto _ : s) benchmark::DoNotOptimize(device.supplies->supplyLevelForIdentifier("K"));
}
BENCHMARK(BM_SupplyGetterFromSnapshot);

// What a getter cost when it asked the device: fetch and read the Supplies tree.
void BM_SupplyFetchOverHTTP(benchmark::State& s) {
    Device device;
    const std::string url = device.baseURL() + "/xdm/trees/Supplies";
    for (auto _ : s) {
        std::string body;
        (void)DMHTTPExchange(url, kDMHTTPGetMethod, {}, {}, 10, &body, nullptr);
        auto tree = xdm::parseTree(body);
        benchmark::DoNotOptimize(xdm::at(tree->content, "K")["level"].toInt());
    }
}
BENCHMARK(BM_SupplyFetchOverHTTP);

// The thread that waits on this flag also runs the loop the observer is scheduled on, so a plain
// bool serves.
struct Timing : ADMStatusObserver {
    bool called = false;
    void statusInterface(ADMStatus&, const std::string&, const std::string&, const std::string&, const platform::Value&) override {
        called = true;
    }
};

// From the device's change to the observer's call on its loop (feed, refetch, swap, queue).
void BM_ChangeToObserver(benchmark::State& s) {
    Device device;
    auto loop = platform::RunLoop::current();
    auto observer = std::make_shared<Timing>();
    device.supplies->addObserver(observer, kDMSupplyFeature, kDMSupplyAdditionalInkLevelInfoProp, "K");
    device.supplies->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    int level = 0;
    for (auto _ : s) {
        // Without this reset the wait below would end at once on the previous iteration's call.
        observer->called = false;
        const auto start = std::chrono::steady_clock::now();
        // The level runs from 0 to 99 and then returns to 0, so each write after the first differs
        // from the one before it and gives the observer a change to report.
        device.set("Supplies/K/level", std::to_string(level++ % 100));
        while (!observer->called) loop->runMode(platform::kDefaultRunLoopMode, 1.0, true);
        s.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_ChangeToObserver)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
