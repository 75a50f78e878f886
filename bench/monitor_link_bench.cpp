// The monitor link: the six "alertSettings" getters of one settings proxy (one trip to the
// agent, then the 10 ms cache) beside one bare settingsForFeature:forDeviceWithSerialNumber:
// round trip, against the real agent connection served in this process.
// Needs a session bus: run as `dbus-run-session -- build/bench/monitor_link_bench`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "agent/connection/QzDeviceMonitorConnection.h"
#include "monitor-link/DMMDeviceMonitorManager.h"
#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"
#include "platform/ipc/BusProxy.h"

using namespace platform;

namespace {

// Compares one settings request over the bus with six getters that share a single fetched answer.
// Both benchmarks use one agent connection, made on first use and backed by a settings store in a
// temporary configuration folder; at exit the connection is stopped and the folder removed.
// Without a bus, or if the connection cannot start, they report an error and time nothing. The
// agent's connection and both clients are given this user name, so it must be the same for all
// three.
constexpr const char* kUser = "bench";
// The settings are stored under this serial number and must be read back under it.
constexpr const char* kSerial = "BENCH1";

class InlineEffects : public agent::QzFeatureSettingsEffects {
public:
    // Runs the task at once on the calling thread, so no queue or extra thread is needed and the
    // work is finished when post returns.
    void post(std::function<void()> task) override { task(); }
    void noteSettingsDidChange(int, const std::string&, const std::string&) override {}
    void noteScanningToComputerDisabled(const std::string&) override {}
    void stopMonitoringDevice(const std::string&) override {}
    void preserveScanHostDestinations(const std::string&) override {}
};

// The agent connection with one device's alert settings, for the whole run.
struct Agent {
    std::string home;
    std::shared_ptr<agent::QzFeatureSettingsStore> store;
    std::unique_ptr<agent::QzDeviceMonitorConnection> connection;

    Agent() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "monitor-link-bench-XXXXXX").string();
        home = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        // Built after the configuration folder has been redirected above, so that the benchmark's
        // settings stay out of the user's own.
        store = std::make_shared<agent::QzFeatureSettingsStore>(
            std::make_shared<UserDefaults>(std::string(agent::kQzDeviceMonitorDefaultsDomain)),
            std::make_shared<InlineEffects>());
        store->loadSettings();
        store->setSettings(Dictionary{{"displaysAlerts", true},
                                      {"alertCategoryToDisplay", "error"},
                                      {"autodismissesAlerts", true},
                                      {"alertCategoryToAutodismiss", "non-error"},
                                      {"autodismissalTimeInterval", 7.0},
                                      {"displaysCloudAlerts", false}},
                           "alertSettings", kSerial);
        connection = std::make_unique<agent::QzDeviceMonitorConnection>(store, kUser);
        // A null connection is the sign of a failed start; sharedAgent and the destructor both
        // test for it.
        if (!connection->start()) connection.reset();
    }
    ~Agent() {
        // The order matters: first no more requests come in, then pending writes finish, and only
        // then does the folder go. Removing it earlier could leave a write without its folder.
        if (connection) connection->stop();
        store->waitForWrites();
        std::filesystem::remove_all(home);
    }
};

// The agent is built once per process, so a failed start is not retried: later calls return null
// as well.
Agent* sharedAgent() {
    static Agent agent;
    return agent.connection ? &agent : nullptr;
}

void bareRoundTrip(benchmark::State& state) {
    // The environment is tested first, and the short circuit keeps the agent from being built when
    // there is no bus.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !sharedAgent()) {
        state.SkipWithError("no session bus: run under dbus-run-session");
        return;
    }
    BusProxy proxy(agent::deviceMonitorConnectionName(kUser), std::string(agent::kQzDeviceMonitorConnectionPath));
    // Translated once before the loop, so only the call itself is timed.
    const std::string member = BusService::memberNameForSelector("settingsForFeature:forDeviceWithSerialNumber:");
    for (auto _ : state) {
        auto reply = proxy.call(member, {Value("alertSettings"), Value(kSerial)}, 10.0, nullptr, false);
        if (!reply) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(reply);
    }
}
// Wall time, because the caller spends much of a round trip waiting, which CPU time would not
// show.
BENCHMARK(bareRoundTrip)->UseRealTime();

void sixAlertSettingsReads(benchmark::State& state) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !sharedAgent()) {
        state.SkipWithError("no session bus: run under dbus-run-session");
        return;
    }
    DMMDeviceMonitorManager::Options options;
    options.userName = kUser;
    options.agentExecutable = "/nonexistent";  // connected already: never started
    auto manager = DMMDeviceMonitorManager::createWithOptions(options);
    for (auto _ : state) {
        // Without this, an iteration starting within the cache's 10 ms would send nothing and the
        // figure would mix trips with cache hits.
        manager->invalidateCaches();  // every iteration pays its one trip
        auto proxy = manager->settingsProxyForDevice(kSerial);
        benchmark::DoNotOptimize(proxy->displaysAlerts());
        benchmark::DoNotOptimize(proxy->alertCategoryToDisplay());
        benchmark::DoNotOptimize(proxy->autodismissesAlerts());
        benchmark::DoNotOptimize(proxy->alertCategoryToAutodismiss());
        benchmark::DoNotOptimize(proxy->autodismissalTimeInterval());
        benchmark::DoNotOptimize(proxy->hasVirtualAlertsSettings());
    }
    // Checks the claim behind the figure: 1,000 iterations must have sent 1,000 messages. The test
    // is for inequality, so too few messages, meaning an iteration answered from the cache, fail
    // it too.
    if (manager->messagesSent() != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("more than one message per iteration");
}
BENCHMARK(sixAlertSettingsReads)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
