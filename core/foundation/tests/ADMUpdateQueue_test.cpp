// labels: concurrency
// Per-class update queues under the test clock: default interval, de-duplication, idle
// removal and reuse, and registrations racing idle removal.
#include "core/foundation/ADMUpdateQueueManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestClock.h"

namespace {

using platform::Clock;

bool waitFor(const std::function<bool()>& pred, double seconds = 5) {
    const auto deadline = Clock::now() + platform::secondsToDuration(seconds);
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Target {
    std::atomic<int> calls{0};
    std::atomic<bool> onDispatchQueue{false};
};

class UpdateQueueTest : public ::testing::Test {
protected:
    // 30 s becomes 30 ms and 10 s 10 ms.
    platform::TestClock::ScopedScale scale{0.001};
    std::shared_ptr<ADMUpdateQueueManager> manager = std::make_shared<ADMUpdateQueueManager>();

    static ADMUpdateQueueManager::Operation countOn(Target* target, const std::string& label) {
        return [target, label] {
            auto current = platform::DispatchQueue::current();
            if (current && current->label() == label) target->onDispatchQueue = true;
            ++target->calls;
        };
    }
};

TEST_F(UpdateQueueTest, IntervalZeroMeansTheDefaultAndRunsOnTheClassQueue) {
    auto target = std::make_shared<Target>();
    manager->addObject(target, "ADMServiceInfoImp", "updateName", countOn(target.get(), "ADMServiceInfoImpUpdateQueue"), 0);
    auto queue = manager->updateQueueForClass("ADMServiceInfoImp");
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->queueLabel(), "ADMServiceInfoImpUpdateQueue");
    ASSERT_EQ(queue->container().size(), 1u);
    EXPECT_EQ(queue->container()[0]->timeInterval(), kDMDefaultUpdateTimerInterval);
    ASSERT_TRUE(waitFor([&] { return target->calls >= 3; }));
    EXPECT_TRUE(target->onDispatchQueue);
    manager->removeObject(target.get(), "ADMServiceInfoImp");
}

TEST_F(UpdateQueueTest, SameObjectAndSelectorIsRegisteredOnce) {
    auto target = std::make_shared<Target>();
    auto other = std::make_shared<Target>();
    manager->addObject(target, "ClassA", "refresh", countOn(target.get(), ""), 1000);
    manager->addObject(target, "ClassA", "refresh", countOn(target.get(), ""), 5);  // ignored, interval too
    manager->addObject(target, "ClassA", "reload", countOn(target.get(), ""), 1000);
    manager->addObject(other, "ClassA", "refresh", countOn(other.get(), ""), 1000);
    manager->addObject(nullptr, "ClassA", "refresh", countOn(other.get(), ""), 1000);
    manager->addObject(other, "ClassA", "", countOn(other.get(), ""), 1000);
    auto queue = manager->updateQueueForClass("ClassA");
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->containerCount(), 3u);
    for (const auto& holder : queue->container()) EXPECT_EQ(holder->timeInterval(), 1000);

    manager->removeObject(target.get(), "ClassA", "reload");
    EXPECT_TRUE(queue->containsObject(target.get(), "refresh"));
    EXPECT_FALSE(queue->containsObject(target.get(), "reload"));
    manager->removeObject(target.get(), "ClassA");  // every registration of the object
    EXPECT_FALSE(queue->containsObject(target.get()));
    EXPECT_EQ(queue->containerCount(), 1u);
    manager->removeObject(other.get(), "ClassA");
}

TEST_F(UpdateQueueTest, TwoClassesHaveTwoQueues) {
    auto a = std::make_shared<Target>();
    auto b = std::make_shared<Target>();
    manager->addObject(a, "ClassA", "refresh", countOn(a.get(), "ClassAUpdateQueue"), 0);
    manager->addObject(b, "ClassB", "refresh", countOn(b.get(), "ClassBUpdateQueue"), 0);
    auto qa = manager->updateQueueForClass("ClassA");
    auto qb = manager->updateQueueForClass("ClassB");
    ASSERT_TRUE(qa && qb);
    EXPECT_NE(qa, qb);
    ASSERT_TRUE(waitFor([&] { return a->calls > 0 && b->calls > 0; }));
    EXPECT_NE(qa->queue(), qb->queue());
    EXPECT_TRUE(a->onDispatchQueue && b->onDispatchQueue);
    manager->removeObject(a.get(), "ClassA");
    manager->removeObject(b.get(), "ClassB");
}

TEST_F(UpdateQueueTest, QueueIsReusedWithinTheIdleDelayAndReplacedAfterIt) {
    platform::TestClock::ScopedScale slower{0.1};  // idle delay 1 s
    auto first = std::make_shared<Target>();
    auto second = std::make_shared<Target>();
    manager->addObject(first, "ClassA", "refresh", countOn(first.get(), ""), 0.01);
    auto queue = manager->updateQueueForClass("ClassA");
    manager->removeObject(first.get(), "ClassA");
    manager->addObject(second, "ClassA", "refresh", countOn(second.get(), ""), 0.01);
    EXPECT_EQ(manager->updateQueueForClass("ClassA"), queue);
    // The reused queue updates at the new object's pace, not at the idle check's.
    ASSERT_TRUE(waitFor([&] { return second->calls >= 3; }, 0.6));

    manager->removeObject(second.get(), "ClassA");
    ASSERT_TRUE(waitFor([&] { return !manager->updateQueueForClass("ClassA"); }));
    EXPECT_TRUE(queue->isIdle());
    const int before = second->calls;
    manager->addObject(second, "ClassA", "refresh", countOn(second.get(), ""), 0.01);
    auto replacement = manager->updateQueueForClass("ClassA");
    ASSERT_TRUE(replacement);
    EXPECT_NE(replacement, queue);
    ASSERT_TRUE(waitFor([&] { return second->calls > before; }));
    manager->removeObject(second.get(), "ClassA");
}

TEST_F(UpdateQueueTest, RemovedOrDeadObjectsAreNotCalled) {
    auto target = std::make_shared<Target>();
    std::weak_ptr<Target> weak = target;
    auto calls = std::make_shared<std::atomic<int>>(0);
    manager->addObject(target, "ClassA", "refresh", [calls] { ++*calls; }, 0.002);
    ASSERT_TRUE(waitFor([&] { return *calls > 0; }));
    target.reset();  // died without being removed
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a call in flight ends
    const int after = *calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(*calls, after);

    auto live = std::make_shared<Target>();
    manager->addObject(live, "ClassA", "refresh", countOn(live.get(), ""), 0.002);
    ASSERT_TRUE(waitFor([&] { return live->calls > 0; }));
    manager->removeObject(live.get(), "ClassA");
    // Removal waits for a call in progress; none starts afterwards.
    const int removedAt = live->calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(live->calls, removedAt);
}

TEST_F(UpdateQueueTest, OperationMayRemoveItsOwnRegistration) {
    auto target = std::make_shared<Target>();
    auto mgr = manager;
    Target* raw = target.get();
    manager->addObject(target, "ClassA", "once", [mgr, raw] {
        ++raw->calls;
        mgr->removeObject(raw, "ClassA");
    }, 0.002);
    ASSERT_TRUE(waitFor([&] { return !manager->updateQueueForClass("ClassA"); }));
    EXPECT_EQ(target->calls, 1);
}

TEST_F(UpdateQueueTest, IdleRemovalLosesNoRegistration) {
    platform::TestClock::ScopedScale tiny{0.0001};  // idle delay 1 ms: removals race registrations
    constexpr int kThreads = 4, kRounds = 300;
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto target = std::make_shared<Target>();
            for (int i = 0; i < kRounds; ++i) {
                manager->addObject(target, "RaceClass", "refresh", countOn(target.get(), ""), 1000);
                auto queue = manager->updateQueueForClass("RaceClass");
                if (!queue || !queue->containsObject(target.get())) ++lost;
                manager->removeObject(target.get(), "RaceClass");
                if ((i + t) % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(lost, 0);

    // A final registration right after the churn is served by a live queue.
    auto last = std::make_shared<Target>();
    manager->addObject(last, "RaceClass", "refresh", countOn(last.get(), ""), 0.002);
    ASSERT_TRUE(waitFor([&] { return last->calls >= 2; }));
    auto queue = manager->updateQueueForClass("RaceClass");
    ASSERT_TRUE(queue);
    EXPECT_TRUE(queue->containsObject(last.get()));
    manager->removeObject(last.get(), "RaceClass");
}

}  // namespace
