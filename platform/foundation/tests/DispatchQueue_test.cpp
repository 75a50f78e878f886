// labels: concurrency
// Dispatch queues: ordering, sync, the main queue, timer and signal sources.
#include "platform/foundation/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Drives dispatch queues, their timer and signal sources and dispatchOnce from real threads.
// Blocks report back through a Counter or a promise, and the test thread waits on that with kGuard
// as the upper limit, so a block that never runs fails the wait. Where a serial queue is involved,
// an empty sync is used as a barrier: it returns after the blocks queued earlier, which makes the
// reads that follow it final. Many blocks capture the test's locals by reference, so a test has to
// see them finish before it returns.
constexpr auto kGuard = 10s;  // hang guard only

// A counter that can be waited on.
class Counter {
public:
    void add(int n = 1) {
        // Notified under the lock: the waiter may destroy the counter once it sees the value.
        std::lock_guard<std::mutex> guard(lock_);
        // The sum changes under lock_, so a waiter cannot miss the change between testing the
        // value and going to sleep.
        value_ += n;
        cond_.notify_all();
    }
    // Returns true as soon as the value is at least n, also when it was already there before the
    // call. The predicate absorbs spurious wake-ups, and false means the value was still below n
    // when the guard ran out. Overshooting counts as success: after add(5), waitFor(3) is true.
    bool waitFor(int n, std::chrono::milliseconds guard = kGuard) {
        std::unique_lock<std::mutex> lock(lock_);
        return cond_.wait_for(lock, guard, [&] { return value_ >= n; });
    }
    int value() {
        std::lock_guard<std::mutex> guard(lock_);
        return value_;
    }

private:
    std::mutex lock_;  // guards value_
    std::condition_variable cond_;
    int value_ = 0;
};

}  // namespace

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder) {
    auto q = DispatchQueue::create("test.serial");
    std::vector<int> order;  // touched only by the queue's blocks
    // Number of blocks between their fetch_add and fetch_sub. fetch_add returns the old value, so
    // blocks that run one at a time read 0, while a second block entering early would read 1.
    std::atomic<int> inside{0};
    bool overlapped = false;
    Counter done;
    for (int i = 0; i < 2000; ++i) {
        q->async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
            // Comes last in the block, so a count of 2000 means that all the pushes have been
            // made.
            done.add();
        });
    }
    ASSERT_TRUE(done.waitFor(2000));
    q->sync([] {});  // orders the reads below after the blocks
    EXPECT_FALSE(overlapped);
    // Has to be fatal, because the loop below indexes up to 1999.
    ASSERT_EQ(order.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(DispatchQueue, SyncOnTheCurrentSerialQueueRunsInlineWithoutDeadlock) {
    auto q = DispatchQueue::create("test.inline");
    std::promise<std::vector<std::string>> result;
    // The sync calls must come from a block of the same queue. If sync queued its block and
    // waited, it would wait for the block it is called from, the promise would stay unset and the
    // wait below would run into the guard.
    q->async([&] {
        std::vector<std::string> steps{"outer"};
        auto outerThread = std::this_thread::get_id();
        q->sync([&] {
            steps.push_back(std::this_thread::get_id() == outerThread ? "inline" : "elsewhere");
            q->sync([&] { steps.push_back("nested"); });
        });
        steps.push_back("after");
        result.set_value(steps);
    });
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(kGuard), std::future_status::ready);
    // "after" in last place shows that both nested syncs had finished before the outer block went
    // on.
    EXPECT_EQ(f.get(), (std::vector<std::string>{"outer", "inline", "nested", "after"}));
}

TEST(DispatchQueue, SyncFromOutsideWaitsForEarlierBlocksAndRunsOnTheCaller) {
    auto q = DispatchQueue::create("test.sync");
    std::vector<int> order;
    // Holds the first block, so that 1 and 2 can still be pending when sync is called.
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    q->async([&, gateFuture] {
        gateFuture.wait();
        order.push_back(1);
    });
    q->async([&] { order.push_back(2); });
    // The gate needs its own thread: the test thread is stuck in sync until blocks 1 and 2 have
    // run. The short sleep makes it likely that sync is already waiting; the expected order is the
    // same if it is not.
    std::thread opener([&] {
        std::this_thread::sleep_for(10ms);
        gate.set_value();
    });
    std::thread::id ranOn;
    q->sync([&] {
        order.push_back(3);
        // Recorded inside the block and compared with the test thread below, since sync lends the
        // caller's thread to the block.
        ranOn = std::this_thread::get_id();
        EXPECT_EQ(DispatchQueue::current(), q);
    });
    // Queued after the sync has returned, so 4 must follow 3 and the queue must still work after a
    // caller has run a block on it.
    q->async([&] { order.push_back(4); });
    q->sync([] {});
    opener.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(DispatchQueue, ConcurrentQueueRunsBlocksAtTheSameTime) {
    auto q = DispatchQueue::create("test.concurrent", DispatchQueue::Kind::Concurrent);
    // If the queue ran one block at a time, the first would wait here for three others that cannot
    // start, and done would never reach 4.
    std::latch allIn(4);
    Counter done;
    for (int i = 0; i < 4; ++i) {
        q->async([&] {
            EXPECT_EQ(DispatchQueue::current(), q);
            allIn.arrive_and_wait();  // only returns when four run at once
            done.add();
        });
    }
    EXPECT_TRUE(done.waitFor(4));
}

TEST(DispatchQueue, BlockedSyncCallersDoNotExhaustThePool) {
    auto target = DispatchQueue::create("test.target");
    auto workers = DispatchQueue::create("test.workers", DispatchQueue::Kind::Concurrent);
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    // Occupies the serial target, so each sync sent to it before the gate opens has to wait.
    target->async([gateFuture] { gateFuture.wait(); });
    Counter done;
    // All 32 blocks can end up parked in sync behind the gated block. done reaches 32 only if the
    // pool still makes progress with that many callers waiting.
    for (int i = 0; i < 32; ++i) {
        workers->async([&] {
            target->sync([] {});
            done.add();
        });
    }
    // Gives the workers time to pile up; with the gate opened at once, few or none of them might
    // ever block.
    std::this_thread::sleep_for(20ms);
    gate.set_value();
    EXPECT_TRUE(done.waitFor(32));
}

TEST(DispatchQueue, CurrentQueueIsKnownOnlyInsideItsBlocks) {
    EXPECT_EQ(DispatchQueue::current(), nullptr);
    auto outer = DispatchQueue::create("test.outer");
    auto inner = DispatchQueue::create("test.inner");
    std::promise<std::string> seen;
    outer->async([&] {
        inner->sync([&] {
            // current() gives the innermost queue, whereas isCurrent() on the outer queue stays
            // true because its block is still running around the sync. Together they give
            // "test.inner+outer".
            seen.set_value(DispatchQueue::current()->label() + (outer->isCurrent() ? "+outer" : ""));
        });
    });
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(f.get(), "test.inner+outer");
}

TEST(DispatchQueue, AfterRunsNoEarlierThanTheDelay) {
    auto q = DispatchQueue::create("test.after");
    // Taken before after() is called, so the measured span covers the whole delay. Only the lower
    // bound is checked; a late run on a busy machine passes.
    auto start = Clock::now();
    std::promise<TimePoint> ran;
    q->after(30ms, [&] { ran.set_value(Clock::now()); });
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(kGuard), std::future_status::ready);
    EXPECT_GE(f.get() - start, 30ms);
}

TEST(DispatchQueue, MainQueueRunsOnTheMainLoopInCommonModesOnly) {
    auto loop = RunLoop::main();  // gtest runs tests on the main thread
    ASSERT_TRUE(loop->isCurrent());
    // Does no work and is due at kDistantFuture; it gives the Private mode an entry while the loop
    // runs in it.
    auto keepAlive = Timer::create(kDistantFuture, {}, [](Timer&) {});
    loop->addTimer(keepAlive, "Private");
    std::atomic<int> ran{0};
    std::thread poster([&] {
        DispatchQueue::main()->async([&] {
            EXPECT_TRUE(RunLoop::main()->isCurrent());
            EXPECT_TRUE(DispatchQueue::main()->isCurrent());
            ++ran;
        });
    });
    // Joined first, so the block is already queued when the Private run starts. The 0 below then
    // means that the mode held it back, not that it arrived late.
    poster.join();
    EXPECT_EQ(loop->runMode("Private", 30ms, true), RunLoop::RunResult::TimedOut);
    EXPECT_EQ(ran, 0);
    // The same pending block is delivered as soon as the loop runs in the default mode.
    EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), RunLoop::RunResult::HandledSource);
    EXPECT_EQ(ran, 1);

    // sync from another thread runs on the main thread while the main loop runs.
    std::thread syncer([&] {
        // Blocks the syncer until the main loop has run the block, so stop() on the next line
        // cannot end the loop before the 10 is added. The steps of 1, 10 and 100 keep the sums
        // distinct: 1, then 11, then 111.
        DispatchQueue::main()->sync([&] { ran += 10; });
        RunLoop::main()->stop();
    });
    EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard), RunLoop::RunResult::Stopped);
    syncer.join();
    EXPECT_EQ(ran, 11);
    // On the main thread itself sync runs inline.
    DispatchQueue::main()->sync([&] { ran += 100; });
    EXPECT_EQ(ran, 111);
    // The main loop outlives this test, so the timer must not stay active on it.
    keepAlive->invalidate();
}

TEST(DispatchQueue, TimerSourceRepeatsRearmsAndCancels) {
    auto q = DispatchQueue::create("test.timer");
    Counter fired;
    auto timer = DispatchTimer::create(q, [&] {
        EXPECT_TRUE(q->isCurrent());
        fired.add();
    });
    ASSERT_TRUE(timer);
    timer->setTimer(Clock::now() + 5ms, 5ms, 1ms);
    EXPECT_EQ(fired.value(), 0);  // inactive until resumed
    timer->resume();
    ASSERT_TRUE(fired.waitFor(3));

    // Re-armed to never: stops firing (a submitted run may still land once).
    timer->setTimer(kDistantFuture, 5ms);
    // Lets a run that was already submitted finish, so it is part of the parked count.
    q->sync([] {});
    int parked = fired.value();
    std::this_thread::sleep_for(40ms);
    q->sync([] {});
    EXPECT_LE(fired.value(), parked + 1);
    // Read again because one late run may have raised the count; the one-shot check below needs
    // the exact starting point.
    parked = fired.value();

    // Re-armed from never to soon, one-shot.
    timer->setTimer(Clock::now() + 10ms, Clock::duration::zero());
    ASSERT_TRUE(fired.waitFor(parked + 1));
    std::this_thread::sleep_for(30ms);
    q->sync([] {});
    // A zero interval means a single firing: after 30 ms more the count is still exactly one
    // higher.
    EXPECT_EQ(fired.value(), parked + 1);

    // Cancelled: no more firings, re-arming does nothing.
    timer->setTimer(Clock::now(), 2ms);
    timer->cancel();
    // A run submitted before the cancel may still be going; once this returns, atCancel can be
    // compared for equality.
    q->sync([] {});
    int atCancel = fired.value();
    timer->setTimer(Clock::now(), 2ms);
    std::this_thread::sleep_for(30ms);
    q->sync([] {});
    EXPECT_EQ(fired.value(), atCancel);
    EXPECT_TRUE(timer->isCancelled());
}

TEST(DispatchQueue, TimerSourceNeverRunsItsHandlerTwiceAtOnce) {
    // A concurrent queue would allow two handlers at once, so it is the source that has to keep
    // them apart.
    auto q = DispatchQueue::create("test.merge", DispatchQueue::Kind::Concurrent);
    // Shared with the handler: a run already under way may finish after cancel().
    struct State {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        Counter runs;
    };
    auto state = std::make_shared<State>();
    auto timer = DispatchTimer::create(q, [state] {
        if (state->inside.fetch_add(1) != 0) state->overlapped = true;
        // Around five intervals pass during each run, so further firings come due while the
        // handler is busy.
        std::this_thread::sleep_for(5ms);  // longer than the interval
        state->inside.fetch_sub(1);
        state->runs.add();
    });
    timer->setTimer(Clock::now(), 1ms);
    timer->resume();
    ASSERT_TRUE(state->runs.waitFor(5));
    timer->cancel();
    EXPECT_FALSE(state->overlapped);
}

TEST(DispatchQueue, SignalSourceRunsOnItsQueue) {
    auto q = DispatchQueue::create("test.signals");
    std::promise<int> got;
    auto source = DispatchSignalSource::create(SIGUSR1, q, [&](int signo) {
        EXPECT_TRUE(q->isCurrent());
        got.set_value(signo);
    });
    ASSERT_TRUE(source);
    // Resumed before the signal is sent, since the default action of SIGUSR1 ends the process.
    source->resume();
    kill(getpid(), SIGUSR1);
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(f.get(), SIGUSR1);
    source->cancel();
}

TEST(DispatchQueue, DispatchOnceRunsOnceForConcurrentCallers) {
    DispatchOnceFlag flag;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Eight threads race on one flag; whichever gets there first runs the block, and the other
        // seven add nothing to runs.
        threads.emplace_back([&] { dispatchOnce(flag, [&] { ++runs; }); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs, 1);
}
