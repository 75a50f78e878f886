// Distributed notifications beside raw sd-bus signals of the same size: one round trip
// (post, then the process's own observer receives it) and bursts of 1000.
// Needs a session bus: run as `dbus-run-session -- build/main/bench/ipc_notifications`.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <cstdlib>

#include "platform/foundation/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using namespace platform;

namespace {

const Dictionary& payload() {
    static const Dictionary d{{"Event Class ID", Value("com.orvane.event.supplies.low")},
                              {"Device ID", Value("QX90-000123")},
                              {"Event: New Value", Value(true)}};
    return d;
}

// Posts n notices and runs the main loop until all n came back.
void notifications(benchmark::State& state) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("no session bus: run under dbus-run-session");
        return;
    }
    auto& center = DistributedNotificationCenter::defaultCenter();
    long long received = 0;
    auto token = center.addObserver(std::string("bench notice"), std::nullopt,
                                    [&](const DistributedNotification&) { ++received; });
    auto loop = RunLoop::main();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const long long target = received + n;
        for (int i = 0; i < n; ++i) {
            if (!center.post("bench notice", "com.orvane.bench", payload())) state.SkipWithError("post failed");
        }
        while (received < target) loop->runMode(kDefaultRunLoopMode, 1.0, true);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The same exchange on raw sd-bus: one sending and one receiving connection, a match
// rule on the name, the receiver waiting in sd_bus_wait.
void rawSignals(benchmark::State& state) {
    sd_bus *tx = nullptr, *rx = nullptr;
    if (sd_bus_open_user(&tx) < 0 || sd_bus_open_user(&rx) < 0) {
        state.SkipWithError("no session bus: run under dbus-run-session");
        return;
    }
    long long received = 0;
    auto cb = [](sd_bus_message*, void* userdata, sd_bus_error*) -> int {
        ++*static_cast<long long*>(userdata);
        return 0;
    };
    sd_bus_add_match(rx, nullptr,
                     "type='signal',interface='com.orvane.Bench',member='Post',arg0='bench notice'", cb, &received);
    // The same bytes as the centre's payload.
    const std::string bytes(120, 'x');
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const long long target = received + n;
        for (int i = 0; i < n; ++i) {
            sd_bus_message* m = nullptr;
            sd_bus_message_new_signal(tx, &m, "/com/orvane/Bench", "com.orvane.Bench", "Post");
            sd_bus_message_append(m, "ss", "bench notice", "com.orvane.bench");
            sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
            sd_bus_send(tx, m, nullptr);
            sd_bus_message_unref(m);
            sd_bus_flush(tx);
        }
        while (received < target) {
            if (sd_bus_process(rx, nullptr) == 0) sd_bus_wait(rx, 1000000);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    sd_bus_flush_close_unref(tx);
    sd_bus_flush_close_unref(rx);
}

}  // namespace

BENCHMARK(notifications)->Name("RoundTrip/DistributedNotification")->Arg(1)->UseRealTime();
BENCHMARK(rawSignals)->Name("RoundTrip/RawSdBus")->Arg(1)->UseRealTime();
BENCHMARK(notifications)->Name("Burst/DistributedNotification")->Arg(1000)->UseRealTime();
BENCHMARK(rawSignals)->Name("Burst/RawSdBus")->Arg(1000)->UseRealTime();

BENCHMARK_MAIN();
