// labels: concurrency
// Operation queue: FIFO work on the worker, callbacks on the owner's run loop, cancellation.
#include "core/foundation/ADMOperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace {

using platform::RunLoop;

// Runs the current loop until pred holds or about 5 s passed.
bool runUntil(const std::function<bool()>& pred) {
    // The predicate runs on the calling thread, the same one that runs the callbacks, so it may
    // read their results without a lock.
    auto loop = RunLoop::current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Short turns of 0.01 s let the predicate be tested again soon, even when no source fires.
        loop->runMode(platform::kDefaultRunLoopMode, 0.01);
    }
    return true;
}

// A one-shot gate a test opens to let an operation finish.
class Gate {
public:
    void open() {
        // Setting the flag under the mutex closes the gap between a waiter's check and its sleep,
        // in which the notification would be lost.
        std::lock_guard g(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock g(m_);
        // The predicate lets a late waiter pass an already open gate at once, and sends spurious
        // wake-ups back to sleep.
        cv_.wait(g, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Leaves one trace on the worker when it runs and another on the owner's loop when its callback
// arrives, so tests can tell the two apart. It keeps references to the caller's variables, which
// must outlive it.
class RecordingOperation : public ADMOperationQueue::Operation {
public:
    RecordingOperation(int id, std::vector<int>& ran, std::vector<int>& called, std::mutex& m,
                       std::thread::id& workerThread, Gate* entered = nullptr, Gate* release = nullptr)
        : id_(id), ran_(ran), called_(called), m_(m), worker_(workerThread), entered_(entered), release_(release) {}

    std::shared_ptr<ADMCallback> performOperation() override {
        {
            // The mutex is released before the gates below. Otherwise ranCopy() would block for as
            // long as a test holds the operation.
            std::lock_guard g(m_);
            ran_.push_back(id_);
            worker_ = std::this_thread::get_id();
        }
        // Opening entered tells the test that the operation is running; waiting on release then
        // keeps it there until the test has acted. A null gate skips its step.
        if (entered_) entered_->open();
        if (release_) release_->wait();
        // The callback captures the vector's address and the id instead of this, so it does not
        // depend on the operation still being alive.
        auto* called = &called_;
        int id = id_;
        return ADMInvocationCallback::callbackWithInvocation([called, id] { called->push_back(id); });
    }

private:
    int id_;
    // ran_ and worker_ are written on the worker thread, under m_.
    std::vector<int>& ran_;
    std::vector<int>& called_;  // touched only on the owner's thread
    std::mutex& m_;
    std::thread::id& worker_;
    Gate* entered_;
    Gate* release_;
};

class OperationQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue = ADMOperationQueue::create();
        // The queue is attached to the test's own thread, so callbacks run only while a test runs
        // this loop.
        queue->scheduleInRunLoop(RunLoop::current(), platform::kDefaultRunLoopMode);
    }
    void TearDown() override { queue->invalidate(); }
    std::shared_ptr<RecordingOperation> op(int id, Gate* entered = nullptr, Gate* release = nullptr) {
        return std::make_shared<RecordingOperation>(id, ran, called, m, worker, entered, release);
    }
    // The worker may append at any moment, so tests compare a copy taken under the mutex.
    std::vector<int> ranCopy() {
        std::lock_guard g(m);
        return ran;
    }

    std::shared_ptr<ADMOperationQueue> queue;
    std::vector<int> ran, called;
    std::mutex m;
    std::thread::id worker;
};

TEST_F(OperationQueueTest, RunsOperationsAndCallbacksInScheduleOrder) {
    // Creating and scheduling the queue starts no thread; the state changes once there is work.
    EXPECT_EQ(queue->threadState(), ADMOperationQueue::kThreadNotStarted);
    Gate entered, release;
    // Blocking the first operation makes the list check below certain: 2 and 3 cannot have
    // finished while 1 holds the worker.
    queue->scheduleOperation(op(1, &entered, &release));
    queue->scheduleOperation(op(2));
    queue->scheduleOperation(op(3));
    entered.wait();
    // Newest first; the running operation stays listed.
    ASSERT_EQ(queue->operations().size(), 3u);
    EXPECT_EQ(queue->threadState(), ADMOperationQueue::kThreadRunning);
    release.open();
    ASSERT_TRUE(runUntil([&] { return called.size() == 3; }));
    EXPECT_EQ(ranCopy(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(called, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(worker, std::this_thread::get_id());
    // Polled, because an operation may leave the list a little after its callback was delivered.
    EXPECT_TRUE(runUntil([&] { return queue->operations().empty(); }));
}

TEST_F(OperationQueueTest, CallbacksWaitUntilTheOwnersLoopRuns) {
    queue->scheduleOperation(op(1));
    // Without running the loop, the callback stays in the port.
    for (int i = 0; i < 100 && ranCopy().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above waits up to 100 x 5 ms, half a second, for the operation to run.
    ASSERT_EQ(ranCopy(), std::vector<int>{1});
    // Gives the worker time to hand over its callback, so that an empty list means it is waiting
    // and not merely late.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(called.empty());
    ASSERT_TRUE(runUntil([&] { return called.size() == 1; }));
}

TEST_F(OperationQueueTest, OperationCancelledWhileRunningDeliversNoCallback) {
    Gate entered, release;
    auto running = op(1, &entered, &release);
    queue->scheduleOperation(running);
    queue->scheduleOperation(op(2));
    entered.wait();
    // The operation is already inside performOperation() and still returns a callback. The
    // cancellation has to be noticed after that, when the callback is about to be delivered.
    running->cancel();
    release.open();
    // Callbacks come in schedule order, so once that of 2 has arrived, one from 1 would have been
    // seen before it.
    ASSERT_TRUE(runUntil([&] { return called.size() == 1; }));
    EXPECT_EQ(called, std::vector<int>{2});
}

TEST_F(OperationQueueTest, CancelAllSkipsPendingOperations) {
    Gate entered, release;
    queue->scheduleOperation(op(1, &entered, &release));
    queue->scheduleOperation(op(2));
    entered.wait();
    // Affects what is scheduled at this moment, the running 1 and the pending 2. Operation 3 comes
    // later and must run normally.
    queue->cancelAllOperations();
    queue->scheduleOperation(op(3));
    release.open();
    ASSERT_TRUE(runUntil([&] { return called.size() == 1; }));
    EXPECT_EQ(called, std::vector<int>{3});
    // 1 had started before the cancellation and so stays in the list of runs, while 2 was never
    // started.
    EXPECT_EQ(ranCopy(), (std::vector<int>{1, 3}));
}

TEST_F(OperationQueueTest, InvalidateWhileRunningEndsTheWorkerWithoutCallbacks) {
    Gate entered, release;
    queue->scheduleOperation(op(1, &entered, &release));
    queue->scheduleOperation(op(2));
    entered.wait();
    // Must return while operation 1 is still blocked: its gate opens only afterwards, so waiting
    // for the worker here would deadlock.
    queue->invalidate();
    EXPECT_FALSE(queue->isValid());
    release.open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The worker ends on its own after the current operation, so the state is polled with a limit
    // of 5 s.
    while (queue->threadState() != ADMOperationQueue::kThreadEnded && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(queue->threadState(), ADMOperationQueue::kThreadEnded);
    // Runs the loop once more to give a stray callback the chance to show up.
    RunLoop::current()->runMode(platform::kDefaultRunLoopMode, 0.05);
    EXPECT_TRUE(called.empty());
    EXPECT_EQ(ranCopy(), std::vector<int>{1});
    queue->scheduleOperation(op(3));  // ignored
    EXPECT_TRUE(queue->operations().empty());
}

TEST_F(OperationQueueTest, ThrowingOperationIsDroppedAndTheWorkerGoesOn) {
    struct Throwing : ADMOperationQueue::Operation {
        // The exception must be caught on the worker, since one that leaves a thread's function
        // terminates the whole process.
        std::shared_ptr<ADMCallback> performOperation() override { throw std::runtime_error("boom"); }
    };
    queue->scheduleOperation(std::make_shared<Throwing>());
    // A null operation is ignored and must not stop the ones behind it.
    queue->scheduleOperation(nullptr);
    queue->scheduleOperation(op(2));
    ASSERT_TRUE(runUntil([&] { return called.size() == 1; }));
    EXPECT_EQ(called, std::vector<int>{2});
}

TEST_F(OperationQueueTest, ManySchedulersLoseNoCallback) {
    constexpr int kThreads = 4, kEach = 250;
    std::atomic<int> done{0};
    struct Counting : ADMOperationQueue::Operation {
        explicit Counting(int* n) : n_(n) {}
        std::shared_ptr<ADMCallback> performOperation() override {
            int* n = n_;
            // Callbacks run on the owner's thread alone, so a plain int needs no lock although
            // four threads schedule.
            return ADMInvocationCallback::callbackWithInvocation([n] { ++*n; });
        }
        int* n_;
    };
    int delivered = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) queue->scheduleOperation(std::make_shared<Counting>(&delivered));
            ++done;
        });
    }
    // The loop does not run until the threads are joined, so finished callbacks pile up and must
    // all be kept.
    for (auto& t : threads) t.join();
    // 4 threads x 250 operations must give 1000 callbacks; a lost one lets the wait time out.
    ASSERT_TRUE(runUntil([&] { return delivered == kThreads * kEach; }));
}

TEST(OperationQueueLifetimeTest, DestroyingTheQueueInvalidatesIt) {
    // The worker outlives the queue object and may still be leaving the gate when the
    // test ends, so everything the operation touches is shared with it.
    struct Shared {
        Gate entered, release;
        std::atomic<bool> called{false};
    };
    struct Blocking : ADMOperationQueue::Operation {
        explicit Blocking(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
        std::shared_ptr<ADMCallback> performOperation() override {
            shared->entered.open();
            shared->release.wait();
            // The callback gets its own reference to the shared state, independent of the
            // operation's lifetime.
            auto s = shared;
            return ADMInvocationCallback::callbackWithInvocation([s] { s->called = true; });
        }
        std::shared_ptr<Shared> shared;
    };
    auto shared = std::make_shared<Shared>();
    {
        // The only reference to the queue goes at the end of this block, while the operation is
        // still blocked. The destructor must not wait for the worker, because the gate opens after
        // it.
        auto queue = ADMOperationQueue::create();
        queue->scheduleInRunLoop(RunLoop::current(), platform::kDefaultRunLoopMode);
        queue->scheduleOperation(std::make_shared<Blocking>(shared));
        shared->entered.wait();
    }
    shared->release.open();
    // Gives a callback that was wrongly kept the chance to run before the check.
    RunLoop::current()->runMode(platform::kDefaultRunLoopMode, 0.05);
    EXPECT_FALSE(shared->called);
    // An empty function gives a null callback.
    EXPECT_FALSE(ADMInvocationCallback::callbackWithInvocation({}));
}

}  // namespace
