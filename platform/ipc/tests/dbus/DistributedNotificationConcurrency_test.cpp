// labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "BusTesting.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using namespace platform;
using platform::ipc_testing::runMainLoopUntil;

namespace {
// Stresses the shared notification centre from several threads over the session bus. One test adds
// and drops observers on four threads while the main thread posts, and looks for calls made after
// a token was reset. The other posts from eight threads and checks that each thread's notices
// arrive in order. Both finish by pumping the main loop until everything expected is in.
DistributedNotificationCenter& center() { return DistributedNotificationCenter::defaultCenter(); }
}  // namespace

TEST(DistributedNotificationConcurrency, ObserversChangingOnFourThreadsGetNoCallAfterReset) {
    constexpr int kNotices = 10000;
    std::atomic<bool> posting{true};
    std::atomic<int> lateCalls{0}, calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto queue = DispatchQueue::create("observer-" + std::to_string(t));
            while (posting) {
                // The handler holds its own reference to the flag, so even a call made after this
                // pass of the loop can read it.
                auto alive = std::make_shared<std::atomic<bool>>(true);
                // Odd threads have their handler called on their own queue and even ones on the
                // main loop, so reset() is tried against both.
                auto token = center().addObserver(
                    std::string("churn"), std::nullopt,
                    [alive, &lateCalls, &calls](const DistributedNotification&) {
                        ++calls;
                        if (!*alive) ++lateCalls;
                    },
                    t % 2 ? DistributedNotificationCenter::Delivery::onQueue(queue)
                          : DistributedNotificationCenter::Delivery::mainLoop());
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                // Once reset() returns, no call may be running or still to come. The flag is
                // cleared only after that, so a handler that reads false was called too late.
                token.reset();
                *alive = false;
            }
        });
    }
    int received = 0;
    auto last = center().addObserver(std::string("churn end"), std::nullopt,
                                     [&](const DistributedNotification&) { ++received; });
    for (int i = 0; i < kNotices; ++i) {
        ASSERT_TRUE(center().post("churn", "", {{"Index", Value(i)}}));
        // A brief turn after every hundredth post lets deliveries on the main loop mix with the
        // changes on the threads.
        if (i % 100 == 0) RunLoop::main()->runMode(kDefaultRunLoopMode, 0.0);
    }
    ASSERT_TRUE(center().post("churn end", ""));
    EXPECT_TRUE(runMainLoopUntil([&] { return received == 1; }, 60));
    posting = false;
    for (auto& t : threads) t.join();
    // The threads are gone, but calls already queued could still run; this gives them time to be
    // counted.
    runMainLoopUntil([] { return false; }, 0.1);
    EXPECT_EQ(lateCalls.load(), 0);
    // Without a single call, the zero above would prove nothing.
    EXPECT_GT(calls.load(), 0);
}

TEST(DistributedNotificationConcurrency, EightPostersKeepTheirOrder) {
    constexpr int kThreads = 8, kEach = 400;
    // The next Seq due from each thread. Only the handler touches these counters, and it runs on
    // the main loop, so they need no lock.
    std::vector<long long> next(kThreads, 0);
    int total = 0, outOfOrder = 0;
    auto token = center().addObserver(std::string("ordered"), std::nullopt, [&](const DistributedNotification& n) {
        const Value* t = n.userInfo.find("Thread");
        const Value* s = n.userInfo.find("Seq");
        if (!t || !s) return;
        auto& expected = next[static_cast<std::size_t>(t->toInt())];
        if (s->toInt() != expected) ++outOfOrder;
        // Carries on from the number received, so one gap counts once: 0, 2, 3 gives one error,
        // not two.
        expected = s->toInt() + 1;
        ++total;
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(center().post("ordered", "", {{"Thread", Value(t)}, {"Seq", Value(i)}}));
        });
    }
    for (auto& p : posters) p.join();
    // All 8 * 400 = 3200 notices must arrive; a lost one makes this time out.
    EXPECT_TRUE(runMainLoopUntil([&] { return total == kThreads * kEach; }, 60));
    EXPECT_EQ(outOfOrder, 0);
}
