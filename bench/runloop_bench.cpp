// Posts per second from other threads into a run loop, beside a plain
// mutex-and-condition-variable queue served by one consumer thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

using namespace platform;

namespace {

constexpr int kBatch = 10000;  // posts per producer per iteration

// Counts deliveries; the producer side waits for a whole batch.
class Delivered {
public:
    void add() {
        if (count_.fetch_add(1, std::memory_order_acq_rel) + 1 == target_.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(lock_);
            cond_.notify_all();
        }
    }
    void expect(long n) {
        count_.store(0);
        target_.store(n);
    }
    void wait() {
        std::unique_lock<std::mutex> guard(lock_);
        cond_.wait(guard, [&] { return count_.load() >= target_.load(); });
    }

private:
    std::atomic<long> count_{0};
    std::atomic<long> target_{-1};
    std::mutex lock_;  // pairs with cond_ for the batch-end wake-up
    std::condition_variable cond_;
};

void produce(int producers, const std::function<void(int)>& post) {
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kBatch; ++i) post(p);
        });
    }
    for (auto& t : threads) t.join();
}

// In-process port: every message crosses with its own queue entry.
void BM_RunLoopPort(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    auto consumer = Thread::startRunLoopThread("bench.consumer");
    Delivered delivered;
    auto port = Port::create([&](PortMessage&&) { delivered.add(); });
    consumer->runLoop()->addSource(port, kDefaultRunLoopMode);
    for (auto _ : state) {
        delivered.expect(static_cast<long>(producers) * kBatch);
        produce(producers, [&](int p) { port->send(static_cast<std::uint32_t>(p)); });
        delivered.wait();
    }
    state.SetItemsProcessed(state.iterations() * producers * kBatch);
    port->invalidate();
    consumer->stopRunLoop();
    consumer->join();
}
BENCHMARK(BM_RunLoopPort)->Arg(1)->Arg(4)->UseRealTime();

// The message-queue pattern: a locked deque whose custom source is signalled only
// when it goes from empty to non-empty; one pass drains the burst.
void BM_RunLoopSignalledQueue(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    auto consumer = Thread::startRunLoopThread("bench.consumer");
    Delivered delivered;
    std::mutex lock;  // guards pending
    std::deque<int> pending;
    auto source = CustomSource::create([&] {
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            if (pending.empty()) return;
            pending.pop_front();
            guard.unlock();
            delivered.add();
        }
    });
    consumer->runLoop()->addSource(source, kDefaultRunLoopMode);
    for (auto _ : state) {
        delivered.expect(static_cast<long>(producers) * kBatch);
        produce(producers, [&](int p) {
            bool wasEmpty;
            {
                std::lock_guard<std::mutex> guard(lock);
                wasEmpty = pending.empty();
                pending.push_back(p);
            }
            if (wasEmpty) source->signal();
        });
        delivered.wait();
    }
    state.SetItemsProcessed(state.iterations() * producers * kBatch);
    source->invalidate();
    consumer->stopRunLoop();
    consumer->join();
}
BENCHMARK(BM_RunLoopSignalledQueue)->Arg(1)->Arg(4)->UseRealTime();

// Baseline: a deque under a mutex, one consumer thread waiting on a condition variable.
void BM_MutexCondvarQueue(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    Delivered delivered;
    std::mutex lock;  // guards pending and done
    std::condition_variable cond;
    std::deque<int> pending;
    bool done = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            cond.wait(guard, [&] { return done || !pending.empty(); });
            if (pending.empty() && done) return;
            pending.pop_front();
            guard.unlock();
            delivered.add();
            guard.lock();
        }
    });
    for (auto _ : state) {
        delivered.expect(static_cast<long>(producers) * kBatch);
        produce(producers, [&](int p) {
            {
                std::lock_guard<std::mutex> guard(lock);
                pending.push_back(p);
            }
            cond.notify_one();
        });
        delivered.wait();
    }
    state.SetItemsProcessed(state.iterations() * producers * kBatch);
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    cond.notify_one();
    consumer.join();
}
BENCHMARK(BM_MutexCondvarQueue)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
