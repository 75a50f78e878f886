// A synchronous operation run (performOperation) whose operation a run-loop timer ends after
// 10 ms: the run should end right after the timer, not at the next 0.5 s quantum.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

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

}  // namespace
