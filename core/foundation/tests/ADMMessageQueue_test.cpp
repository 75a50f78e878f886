// labels: concurrency
// Message queue delivery: order, passes, modes, invalidation and many producers.
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/foundation/ADMMessageQueue.h"
#include "core/foundation/ADMQueueMessage.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Modes of their own keep a pass from serving sources that other code put in the default mode.
constexpr std::string_view kMode = "DMTestQueueMode";
constexpr std::string_view kOtherMode = "DMTestOtherMode";

// Records what arrives, with the pass it arrived in.
struct Recorder {
    std::vector<std::string> items;
    int passes = 0;
    std::shared_ptr<ADMMessageQueue> queue;

    // The callback captures this, so a Recorder must stay where it was built. any_cast throws for
    // another type, which is why the tests add std::string objects and not literals.
    Recorder() {
        queue = ADMMessageQueue::createWithInvocation([this](ADMMessageQueue& q, const std::any& object) {
            EXPECT_EQ(&q, queue.get());
            items.push_back(std::any_cast<std::string>(object));
            if (onItem) onItem(items.back());
        });
    }
    // Ends delivery before items and onItem are destroyed, since the callback uses both.
    ~Recorder() { queue->invalidate(); }
    // Optional hook, called after the item is recorded. It gets a reference into items, so it must
    // not cause a nested delivery that could move the strings.
    std::function<void(const std::string&)> onItem;
};

// Runs the current loop once in mode; true when a source was handled.
bool onePass(std::string_view mode, double seconds = 0.2) {
    // Waits at most the given seconds. A time-out gives false, so tests that expect no delivery
    // pass a short time and ignore the result.
    return platform::RunLoop::current()->runMode(mode, seconds, true) == platform::RunLoop::RunResult::HandledSource;
}

TEST(ADMMessageQueue, ObjectsAddedBeforeSchedulingArriveInOrderInFirstPass) {
    Recorder r;
    // The producer has finished before any loop is attached, so its objects had nobody to wake.
    // Scheduling itself has to make the waiting objects known to the loop.
    std::thread producer([&] {
        r.queue->addObject(std::string("a"));
        r.queue->addObject(std::string("b"));
    });
    producer.join();
    r.queue->scheduleInRunLoop(platform::RunLoop::current(), kMode);
    ASSERT_TRUE(onePass(kMode));
    EXPECT_EQ(r.items, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(r.queue->isEmpty());
}

TEST(ADMMessageQueue, ObjectAddedDuringDeliveryArrivesInSamePassAfterPending) {
    Recorder r;
    // Adds to the queue from inside its own callback, so the queue must not hold a non-recursive
    // lock while it delivers.
    r.onItem = [&](const std::string& item) {
        if (item == "a") r.queue->addObject(std::string("added"));
    };
    r.queue->scheduleInRunLoop(platform::RunLoop::current(), kMode);
    r.queue->addObject(std::string("a"));
    r.queue->addObject(std::string("b"));
    // A single pass must bring all three. "added" goes behind "b", which was already waiting when
    // "a" was delivered.
    ASSERT_TRUE(onePass(kMode));
    EXPECT_EQ(r.items, (std::vector<std::string>{"a", "b", "added"}));
}

TEST(ADMMessageQueue, RemoveAllObjectsBeforePassDeliversNothingThenNextObjectArrives) {
    Recorder r;
    r.queue->scheduleInRunLoop(platform::RunLoop::current(), kMode);
    r.queue->addObject(std::string("dropped"));
    r.queue->removeAllObjects();
    // The loop may already have been signalled for the dropped object, so whether this pass
    // handles a source is left open; only the empty result counts.
    onePass(kMode, 0.05);
    EXPECT_TRUE(r.items.empty());
    // Clearing must not leave the queue deaf: a new object has to signal the loop again.
    r.queue->addObject(std::string("next"));
    ASSERT_TRUE(onePass(kMode));
    EXPECT_EQ(r.items, (std::vector<std::string>{"next"}));
}

TEST(ADMMessageQueue, InvalidatedQueueAcceptsAndDeliversNothing) {
    Recorder r;
    r.queue->scheduleInRunLoop(platform::RunLoop::current(), kMode);
    r.queue->addObject(std::string("pending"));
    // Invalidation discards the pending object too, as isEmpty() shows below even after another
    // add.
    r.queue->invalidate();
    EXPECT_FALSE(r.queue->isValid());
    r.queue->addObject(std::string("late"));
    EXPECT_TRUE(r.queue->isEmpty());
    // On an empty queue the pop returns an any without a value instead of failing.
    EXPECT_FALSE(r.queue->popFirstObject().has_value());
    r.queue->scheduleInRunLoop(platform::RunLoop::current(), kMode);  // not scheduled again
    EXPECT_TRUE(r.queue->runLoops().empty());
    onePass(kMode, 0.05);
    EXPECT_TRUE(r.items.empty());
}

TEST(ADMMessageQueue, RemovedFromOneModeStillDeliversInTheOther) {
    Recorder r;
    auto loop = platform::RunLoop::current();
    r.queue->scheduleInRunLoop(loop, kMode);
    r.queue->scheduleInRunLoop(loop, kOtherMode);
    // The list has one entry for each pair of loop and mode, so the same loop counts twice.
    EXPECT_EQ(r.queue->runLoops().size(), 2u);
    r.queue->removeFromRunLoop(loop, kMode);
    EXPECT_TRUE(r.queue->runLoops().empty());  // every entry of that loop leaves the wake-up list
    r.queue->addObject(std::string("x"));
    onePass(kMode, 0.05);
    EXPECT_TRUE(r.items.empty());
    // The wake-up list is empty, but the source is still attached in the other mode, so running
    // that mode explicitly finds the object.
    ASSERT_TRUE(onePass(kOtherMode));
    EXPECT_EQ(r.items, (std::vector<std::string>{"x"}));
}

TEST(ADMMessageQueue, NothingArrivesInAModeItIsNotScheduledIn) {
    Recorder r;
    r.queue->scheduleInRunLoop(platform::RunLoop::current(), kMode);
    r.queue->addObject(std::string("x"));
    // The loop does run, but in a mode that does not contain the source. The object stays queued
    // for a later pass and is not lost.
    platform::RunLoop::current()->runMode(kOtherMode, 0.05, true);
    EXPECT_TRUE(r.items.empty());
    EXPECT_FALSE(r.queue->isEmpty());
}

// Receives objects through a member function pointer. The objects must be ints, or any_cast
// throws.
struct Target {
    std::vector<int> seen;
    void messageQueueHasObject(ADMMessageQueue&, const std::any& object) { seen.push_back(std::any_cast<int>(object)); }
};

TEST(ADMMessageQueue, TargetIsHeldWeaklyAndNeverCalledAfterItDied) {
    auto target = std::make_shared<Target>();
    auto queue = ADMMessageQueue::messageQueueWithTarget(target, &Target::messageQueueHasObject);
    ASSERT_TRUE(queue);
    queue->scheduleInRunLoop(platform::RunLoop::current(), kMode);
    queue->addObject(1);
    ASSERT_TRUE(onePass(kMode));
    EXPECT_EQ(target->seen, std::vector<int>{1});
    // The weak pointer expires on reset only if the queue holds no owning reference of its own.
    std::weak_ptr<Target> weak = target;
    target.reset();
    EXPECT_TRUE(weak.expired());
    queue->addObject(2);
    onePass(kMode);  // must not touch the dead target
    queue->invalidate();
    // A missing target or an empty callback gives null and no queue, so callers must check the
    // result.
    EXPECT_EQ(ADMMessageQueue::messageQueueWithTarget(std::shared_ptr<Target>(), &Target::messageQueueHasObject), nullptr);
    EXPECT_EQ(ADMMessageQueue::createWithInvocation({}), nullptr);
}

TEST(ADMMessageQueue, PopAndEmptyAndIgnoredEmptyObject) {
    Recorder r;
    EXPECT_TRUE(r.queue->isEmpty());
    // An any without a value is not queued, so an empty result from popFirstObject() can stand for
    // an empty queue.
    r.queue->addObject(std::any());
    EXPECT_TRUE(r.queue->isEmpty());
    r.queue->addObject(std::string("one"));
    r.queue->addObject(std::string("two"));
    // The pop takes the oldest object and needs no run loop; this queue was never scheduled.
    EXPECT_EQ(std::any_cast<std::string>(r.queue->popFirstObject()), "one");
    EXPECT_FALSE(r.queue->isEmpty());
    EXPECT_TRUE(r.queue->CFSource());
}

TEST(ADMQueueMessage, NeedsNameOrObject) {
    // At least one of name and object must be present; with neither, the factory returns null.
    EXPECT_EQ(ADMQueueMessage::queueMessageWithName(std::nullopt, std::any()), nullptr);
    auto named = ADMQueueMessage::queueMessageWithName(std::string("n"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name(), "n");
    auto withObject = ADMQueueMessage::queueMessageWithObject(7);
    ASSERT_TRUE(withObject);
    EXPECT_FALSE(withObject->name());
    EXPECT_EQ(std::any_cast<int>(withObject->object()), 7);
}

TEST(ADMMessageQueueConcurrency, EightProducersDeliverEachObjectOnceInOrderOnTargetLoopAndMode) {
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 10000;
    std::atomic<bool> done{false};
    // The consumer stores its loop here before it sets loopReady, and the main thread reads it
    // only after seeing that flag. The atomic flag is what orders the two accesses.
    std::shared_ptr<platform::RunLoop> targetLoop;
    std::atomic<bool> loopReady{false};
    // The sequence number expected next from each producer. The callback changes it on the
    // consumer thread and the main thread reads it after the join, so plain ints are enough.
    std::vector<int> next(kProducers, 0);
    std::atomic<int> delivered{0};
    std::atomic<int> wrongPlace{0};
    std::atomic<int> outOfOrder{0};

    std::shared_ptr<ADMMessageQueue> queue;
    std::thread consumer([&] {
        targetLoop = platform::RunLoop::current();
        loopReady = true;
        while (!done.load()) targetLoop->runMode(kMode, 0.05);
    });
    while (!loopReady.load()) std::this_thread::yield();

    queue = ADMMessageQueue::createWithInvocation([&](ADMMessageQueue&, const std::any& object) {
        if (!targetLoop->isCurrent() || targetLoop->currentMode() != kMode) ++wrongPlace;
        const auto [producer, seq] = std::any_cast<std::pair<int, int>>(object);
        // If 5 is expected and 7 arrives, one error is counted and 8 is expected next, so a single
        // gap counts once. A repeated object is counted as well.
        if (seq != next[static_cast<std::size_t>(producer)]) ++outOfOrder;
        next[static_cast<std::size_t>(producer)] = seq + 1;
        // The 80000th delivery ends the consumer's loop, which tests the flag between runs of at
        // most 0.05 s.
        if (++delivered == kProducers * kPerProducer) done = true;
    });
    queue->scheduleInRunLoop(targetLoop, kMode);

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // p is captured by value, because the loop variable changes while the thread is still
        // using it.
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) queue->addObject(std::make_pair(p, i));
        });
    }
    for (auto& t : producers) t.join();
    // Joining the consumer before invalidating lets pending objects arrive, and makes the plain
    // counters readable here.
    consumer.join();
    queue->invalidate();

    EXPECT_EQ(delivered.load(), kProducers * kPerProducer);
    EXPECT_EQ(wrongPlace.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
    // Checked for each producer, since a correct total could hide one lost object behind a
    // duplicate.
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[static_cast<std::size_t>(p)], kPerProducer);
}

}  // namespace
