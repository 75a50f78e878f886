// labels: concurrency
// One accessor used from several threads while notices reopen the store on another.
#include <atomic>
#include <thread>

#include "StoreTestSupport.h"

TEST_F(StoreRoot, ThreadsShareTheStoreLockWithNoticeDelivery) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    constexpr int kThreads = 4;
    constexpr int kEvents = 40;
    std::atomic<int> saved{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEvents; ++i) {
                // Add and save under one hold of the lock, as the coordinator does.
                std::lock_guard hold(accessor->storeLock());
                if (addEvent(*accessor, "T" + std::to_string(t) + "-" + std::to_string(i)) && accessor->saveEventToStore())
                    ++saved;
            }
        });
    }
    std::thread notices([&] {
        int n = 0;
        while (writing.load() || n < 5) {
            accessor->recievedNotification({"com.orvane.alerts", {{"Error code", 256}}, 65534});
            accessor->eventSeverityFromInternalDatabaseForEventClassID("com.orvane.printer.state.devicestatus.outofpaper");
            ++n;
            std::this_thread::yield();
        }
    });
    for (auto& w : writers) w.join();
    writing = false;
    notices.join();
    EXPECT_EQ(saved.load(), kThreads * kEvents);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), kThreads * kEvents);
}
