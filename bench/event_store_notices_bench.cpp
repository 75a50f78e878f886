// Handing change notices to the coalescing poster in bursts of 10,000 saves: the cost of a
// hand-in and how many "Store Updated" leave per burst (one per mask).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStoreConstants.h"

namespace {

void BM_BurstOfSaves(benchmark::State& state) {
    constexpr int kBurst = 10000;
    const long long masks[] = {2, 4, 16, 32};
    std::atomic<long long> sent{0};
    std::vector<platform::Dictionary> infos;
    for (int i = 0; i < kBurst; ++i) {
        infos.push_back({{std::string(QzEventStoreChangedEventIDKey), platform::Value(platform::Array{platform::Value("E" + std::to_string(i))})},
                         {std::string(QzEventStoreChangeKey), platform::Value(masks[i % 4])},
                         {std::string(QzEventStoreModifierUserName), platform::Value("bench")}});
    }
    long long bursts = 0;
    for (auto _ : state) {
        // The default 0.5 s window: the whole burst lands in one round; the end flushes it.
        QzESDistributedNotificationCenter poster([&](const platform::Dictionary&) { ++sent; });
        for (const auto& info : infos) poster.postNotification(info);
        state.PauseTiming();
        poster.flush();
        state.ResumeTiming();
        ++bursts;
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.counters["notices_per_burst"] = double(sent.load()) / double(bursts);
}
BENCHMARK(BM_BurstOfSaves)->Unit(benchmark::kMillisecond);

}  // namespace
