// A synchronous operation run (performOperation) whose operation a run-loop timer ends after
// 10 ms: the run should end right after the timer, not at the next 0.5 s quantum.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "core/services/ADMFunctionalServiceImp.h"
#include "core/services/ADMSchedulableOperation.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

namespace {

class Record : public ADMServiceInfo {
public:
    int serviceState() const override { return 1; }
};

// Ends when its timer fires in the loop and mode it is scheduled in.
class TimedOperation : public ADMSchedulableOperation {
public:
    using ADMSchedulableOperation::ADMSchedulableOperation;
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override {
        timer_ = platform::Timer::createWithDelay(std::chrono::milliseconds(10), false, [this](platform::Timer&) {
            setActive(false);
            setOperationSucceed(true);
            setFinished(true);
        });
        loop->addTimer(timer_, mode);
    }
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override {
        if (timer_) loop->removeTimer(timer_, mode);
    }

private:
    std::shared_ptr<platform::Timer> timer_;
};

class Interface : public ADMOperationBasedFunctionalServiceImp {};

void BM_PerformOperationEndedAfter10ms(benchmark::State& state) {
    auto record = std::make_shared<Record>();
    auto interface = ADMFunctionalServiceImp::create<Interface>(record);
    for (auto _ : state) {
        auto op = ADMSchedulableOperation::create<TimedOperation>(record);
        interface->performOperation(op);
        benchmark::DoNotOptimize(op->isFinished());
    }
}
BENCHMARK(BM_PerformOperationEndedAfter10ms)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the synchronous run's passes: it asks isFinished once before each pass and once
// after the last.
class CountedOperation : public ADMSchedulableOperation {
public:
    using ADMSchedulableOperation::ADMSchedulableOperation;
    bool isFinished() override {
        ++asked;
        return ADMSchedulableOperation::isFinished();
    }
    std::atomic<int> asked{0};
};

// An operation with no source of its own, ended from another thread after 1.2 s: the run
// makes at most one pass per 0.5 s quantum (plus the one it is in when the end comes), and
// no default-mode timer fires on the waiting thread meanwhile. A run that breaks either
// rule fails the benchmark.
void BM_PerformOperationEndedElsewhereCountsPasses(benchmark::State& state) {
    auto record = std::make_shared<Record>();
    auto interface = ADMFunctionalServiceImp::create<Interface>(record);
    auto loop = platform::RunLoop::current();
    std::atomic<int> defaultTimerFired{0};
    auto timer = platform::Timer::createWithDelay(std::chrono::milliseconds(10), true,
                                                  [&](platform::Timer&) { ++defaultTimerFired; });
    loop->addTimer(timer, platform::kDefaultRunLoopMode);
    int passes = 0;
    double quanta = 0;
    for (auto _ : state) {
        auto op = ADMSchedulableOperation::create<CountedOperation>(record);
        std::thread ender([op] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            op->setActive(false);
            op->setOperationSucceed(true);
            op->setFinished(true);
        });
        const auto began = std::chrono::steady_clock::now();
        interface->performOperation(op);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ender.join();
        passes = op->asked.load() - 1;
        quanta = seconds / interface->runQuantum();
        if (passes > static_cast<int>(std::ceil(quanta)) + 1)
            state.SkipWithError("more than one pass per quantum");
        if (defaultTimerFired.load() != 0) state.SkipWithError("a default-mode timer fired during the run");
    }
    loop->removeTimer(timer, platform::kDefaultRunLoopMode);
    state.counters["passes"] = passes;
    state.counters["quanta"] = quanta;
    state.counters["defaultTimerFired"] = defaultTimerFired.load();
}
BENCHMARK(BM_PerformOperationEndedElsewhereCountsPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
