// labels: concurrency
// Notification centre: matching, delivery threads and safe removal.
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {
// Exercises registration, matching, delivery and removal in the notification centre. addObserver
// returns a token that keeps the registration alive, and post hands the notification to the
// matching observers, either directly on the posting thread or through the run loop or queue named
// at registration. The threaded tests use promises as gates to bring about a chosen interleaving,
// such as a removal while the handler is running. The tokens must outlive the posts they are meant
// to receive.
constexpr auto kGuard = 10s;  // hang guard only
}

TEST(NotificationCenter, ObserversMatchByNameAndSender) {
    // Only the addresses of a and b matter; they serve as two distinct senders.
    int a = 0, b = 0;
    struct Case {
        const char* name;
        std::string observeName;
        const void* observeSender;
        std::string postName;
        const void* postSender;
        bool delivered;
    };
    // An empty observed name or a null observed sender matches anything. The reverse does not
    // hold: an observer bound to &a gets nothing from a post with a null sender.
    const Case cases[] = {
        {"same name, any sender", "N", nullptr, "N", &a, true},
        {"same name, same sender", "N", &a, "N", &a, true},
        {"same name, other sender", "N", &a, "N", &b, false},
        {"same name, no sender posted", "N", &a, "N", nullptr, false},
        {"other name", "N", nullptr, "M", nullptr, false},
        {"any name, same sender", "", &a, "M", &a, true},
        {"any name, any sender", "", nullptr, "X", nullptr, true},
        {"names compare exactly", "N", nullptr, "n", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new centre for each row, so no earlier observer can add to calls.
        NotificationCenter center;
        int calls = 0;
        // The token has to be held in a variable: dropping it would unregister the observer before
        // the post.
        auto token = center.addObserver(c.observeName, c.observeSender, [&](const Notification&) { ++calls; });
        center.post(c.postName, c.postSender);
        EXPECT_EQ(calls, c.delivered ? 1 : 0);
    }
}

TEST(NotificationCenter, PostDeliversOnThePostingThreadBeforeReturningInOrder) {
    auto& center = NotificationCenter::defaultCenter();
    auto sender = std::make_shared<int>(7);
    std::vector<std::string> seen;
    auto first = center.addObserver("Changed", sender, [&](const Notification& n) {
        seen.push_back("first");
        EXPECT_EQ(n.objectAs<int>(), sender);
        // Fatal so that the next line does not dereference null; inside a lambda it leaves only
        // the handler, not the test.
        ASSERT_TRUE(n.userInfo.find("count"));
        EXPECT_EQ(*n.userInfo.find("count"), Value(3));
    });
    auto second = center.addObserver("Changed", nullptr, [&](const Notification&) { seen.push_back("second"); });
    std::thread poster([&] { center.post("Changed", sender, Dictionary{{"count", Value(3)}}); });
    // Both handlers run inside post on the poster thread, so after the join seen is complete and
    // can be read without a lock.
    poster.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST(NotificationCenter, TokensUnregisterAndRemovalDuringDeliveryIsSafe) {
    NotificationCenter center;
    std::vector<std::string> seen;
    // Declared ahead of the handlers because the first one resets two of them and assigns the
    // third while the post is running.
    NotificationCenter::Observer self, victim, later;
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        seen.push_back("self");
        self.reset();    // drops itself while running
        victim.reset();  // and an observer not yet called
        later = center.addObserver("N", nullptr, [&](const Notification&) { seen.push_back("later"); });
    });
    victim = center.addObserver("N", nullptr, [&](const Notification&) { seen.push_back("victim"); });
    center.post("N");
    EXPECT_EQ(seen, (std::vector<std::string>{"self"}));  // observers added during a post wait for the next
    // By now self and victim are gone, so only the observer added during the first post is called.
    center.post("N");
    EXPECT_EQ(seen, (std::vector<std::string>{"self", "later"}));
    {
        auto scoped = center.addObserver("N", nullptr, [&](const Notification&) { seen.push_back("scoped"); });
        // Counts later and scoped; leaving the block drops the second token and with it the
        // registration.
        EXPECT_EQ(center.observerCount(), 2u);
    }
    EXPECT_EQ(center.observerCount(), 1u);
    // Assigning an empty token unregisters the observer held before.
    later = NotificationCenter::Observer();
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, RemovalWaitsForADeliveryRunningOnAnotherThread) {
    NotificationCenter center;
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> finished{false};
    auto token = center.addObserver("Slow", nullptr, [&](const Notification&) {
        entered.set_value();
        releaseFuture.wait();
        finished = true;
    });
    std::thread poster([&] { center.post("Slow"); });
    // Makes sure the handler is really running, so that the reset below meets a delivery in
    // progress.
    entered.get_future().wait();
    // A third thread has to open the gate, since this one blocks in reset and the poster waits
    // inside the handler.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release.set_value();
    });
    token.reset();  // returns only after the handler on the poster thread returned
    // finished is set only after the gate has opened, so true here shows that reset waited for the
    // handler.
    EXPECT_TRUE(finished);
    poster.join();
    releaser.join();
}

TEST(NotificationCenter, DeliversOntoARunLoopOrAQueue) {
    NotificationCenter center;
    std::promise<std::shared_ptr<RunLoop>> loopPromise;
    std::promise<bool> onLoop;
    std::thread loopThread([&] {
        auto loop = RunLoop::current();
        auto keepAlive = Timer::create(kDistantFuture, {}, [](Timer&) {});
        loop->addTimer(keepAlive, kDefaultRunLoopMode);
        // Handed over once the timer is in place, so the test registers its observer on a loop
        // that already has something to wait for.
        loopPromise.set_value(loop);
        // Returns once the delivery has been handled, which lets the thread end and be joined.
        loop->runMode(kDefaultRunLoopMode, kGuard, true);
        keepAlive->invalidate();
    });
    auto loop = loopPromise.get_future().get();
    auto loopToken = center.addObserver("N", nullptr, loop, {}, [&](const Notification& n) {
        onLoop.set_value(loop->isCurrent() && n.name == "N");
    });
    auto queue = DispatchQueue::create("test.notifications");
    std::promise<bool> onQueue;
    auto queueToken = center.addObserver("N", nullptr, queue, [&](const Notification& n) {
        // The user info has to travel with the notification to the queue's thread.
        onQueue.set_value(queue->isCurrent() && n.userInfo.find("k") != nullptr);
    });
    center.post("N", nullptr, Dictionary{{"k", Value("v")}});
    auto a = onLoop.get_future();
    auto b = onQueue.get_future();
    ASSERT_EQ(a.wait_for(kGuard), std::future_status::ready);
    ASSERT_EQ(b.wait_for(kGuard), std::future_status::ready);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    loopThread.join();
    // The future becomes ready while the handler is still inside set_value; the barrier lets its
    // block finish before the locals it refers to go away.
    queue->sync([] {});
}

TEST(NotificationCenter, RemovedQueuedObserverGetsNoLateDelivery) {
    NotificationCenter center;
    auto queue = DispatchQueue::create("test.late");
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    queue->async([gateFuture] { gateFuture.wait(); });  // hold the queue
    std::atomic<int> calls{0};
    auto token = center.addObserver("N", nullptr, queue, [&](const Notification&) { ++calls; });
    // Queues the delivery behind the gated block, and the observer is removed while it waits
    // there. Opening the gate only afterwards makes the order certain.
    center.post("N");
    token.reset();
    gate.set_value();
    // Runs after the pending delivery has had its turn, so the 0 is final.
    queue->sync([] {});
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, ConcurrentPostsAndObserverChurnAreSafe) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    auto stable = center.addObserver("Tick", nullptr, [&](const Notification&) { ++calls; });
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            // The token dies at the end of each pass, so observers come and go continuously while
            // the posts run.
            auto t = center.addObserver("Tick", nullptr, [](const Notification&) {});
        }
    });
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([&] {
            for (int j = 0; j < 2000; ++j) center.post("Tick");
        });
    }
    for (auto& t : posters) t.join();
    // Set after the posters are joined, to keep the churn going for all the posts.
    stop = true;
    churn.join();
    // Four threads with 2000 posts each; the stable observer may neither miss one nor get one
    // twice.
    EXPECT_EQ(calls, 8000);
}
