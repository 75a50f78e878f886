// labels: concurrency
// Operations on their queue: cancel flags, completions on the operation's thread, a blocked
// operation holding back no other, and the condition lock's hand-overs and timed waits.
#include "platform/foundation/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/ConditionLock.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Tests operations on a queue and the condition lock used to park them. The operation counts its
// runs and, if it has a gate, blocks in main until the lock's condition is 1, then records whether
// a cancel was visible. The tests create the gate at 0, act on the queue while the operation is
// held, and release it with lock and unlockWithCondition(1). The gate is a plain pointer, so the
// lock must outlive the operation's run.
class CountingOperation final : public Operation {
public:
    std::atomic<int> runs{0};
    std::atomic<bool> sawCancel{false};
    ConditionLock* gate = nullptr;

protected:
    void main() override {
        ++runs;
        if (gate) {
            gate->lockWhenCondition(1);
            gate->unlock();
        }
        // Read after the gate, so a cancel made while main was blocked is seen.
        sawCancel = isCancelled();
    }
};

}  // namespace

TEST(OperationQueue, RunsOnceAndCallsTheCompletionOnItsThread) {
    auto queue = OperationQueue::create("test.queue");
    auto op = std::make_shared<CountingOperation>();
    std::atomic<bool> completed{false};
    std::thread::id completionThread;
    op->setCompletionBlock([&] {
        completionThread = std::this_thread::get_id();
        // The operation already counts as finished when its completion block runs, and
        // waitUntilFinished returns only after that block has set the flag.
        completed = op->isFinished();
    });
    queue->addOperation(op);
    op->waitUntilFinished();
    EXPECT_EQ(op->runs, 1);
    EXPECT_TRUE(completed);
    EXPECT_NE(completionThread, std::this_thread::get_id());
    EXPECT_FALSE(op->completionBlock());  // ran once and was dropped
    op->start();                          // a second start does nothing
    EXPECT_EQ(op->runs, 1);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, CancelledBeforeItRunsSkipsMainButCompletes) {
    auto op = std::make_shared<CountingOperation>();
    std::atomic<bool> completed{false};
    op->setCompletionBlock([&] { completed = true; });
    // Cancelled before it is added, so no worker can start main first.
    op->cancel();
    auto queue = OperationQueue::create();
    queue->addOperation(op);
    op->waitUntilFinished();
    EXPECT_EQ(op->runs, 0);
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(completed);
}

TEST(OperationQueue, ABlockedOperationHoldsBackNoOtherAndSeesCancelAll) {
    auto queue = OperationQueue::create();
    ConditionLock gate(0);
    auto blocked = std::make_shared<CountingOperation>();
    blocked->gate = &gate;
    queue->addOperation(blocked);
    std::atomic<bool> quickRan{false};
    auto quick = queue->addOperationWithBlock([&] { quickRan = true; });
    // Returns although the first operation cannot finish, which shows that the two do not wait for
    // each other.
    quick->waitUntilFinished();
    EXPECT_TRUE(quickRan);
    while (blocked->runs == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(queue->operationCount(), 1u);
    EXPECT_TRUE(blocked->isExecuting());
    // Has to precede the opening of the gate; otherwise main could read the flag before it is set.
    queue->cancelAllOperations();
    gate.lock();
    gate.unlockWithCondition(1);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(blocked->sawCancel);
}

TEST(OperationQueue, DroppingTheQueueLeavesRunningOperationsAlive) {
    ConditionLock gate(0);
    auto op = std::make_shared<CountingOperation>();
    op->gate = &gate;
    std::atomic<bool> completed{false};
    op->setCompletionBlock([&] { completed = true; });
    {
        auto queue = OperationQueue::create();
        queue->addOperation(op);
    }
    // The queue handle is gone, yet the operation must still reach the gate, pass it and run its
    // completion block.
    gate.lock();
    gate.unlockWithCondition(1);
    op->waitUntilFinished();
    EXPECT_TRUE(completed);
}

TEST(ConditionLock, HandsOverBetweenThreadsAndTimesOut) {
    ConditionLock lock(0);
    const auto soon = Clock::now() + 20ms;
    EXPECT_FALSE(lock.lockWhenCondition(1, soon));  // nobody sets 1
    EXPECT_GE(Clock::now(), soon);
    // Takes the lock and keeps it, so the next two attempts fail even on the same thread.
    EXPECT_TRUE(lock.tryLockWhenCondition(0));
    EXPECT_FALSE(lock.tryLock());  // not recursive
    EXPECT_FALSE(lock.lockBeforeDate(Clock::now() + 5ms));
    std::thread other([&] { lock.unlockWithCondition(2); });  // another thread may release
    other.join();
    EXPECT_EQ(lock.condition(), 2);
    // Condition 2 does not satisfy the waiter. It goes on once 3 is set and leaves 4, and it does
    // not matter whether it started waiting before or after 3 was set.
    std::thread waiter([&] {
        lock.lockWhenCondition(3);
        lock.unlockWithCondition(4);
    });
    std::this_thread::sleep_for(5ms);
    lock.lock();
    lock.unlockWithCondition(3);
    waiter.join();
    EXPECT_EQ(lock.condition(), 4);
    // The condition is already 4, so this succeeds without waiting for the deadline.
    EXPECT_TRUE(lock.lockWhenCondition(4, Clock::now() + 1s));
    lock.unlock();
}
