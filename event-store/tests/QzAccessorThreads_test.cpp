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

// The defaults of the class store, asked from several threads at once for known and unknown
// classes, answer as one thread alone does.
TEST_F(StoreRoot, ClassDefaultsAnswerAlikeFromManyThreads) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    const std::vector<std::string> classes{"com.orvane.printer.state.devicestatus.outofpaper",
                                           "com.orvane.printer.state.supply.status.lowonink",
                                           "com.orvane.printer.state.nosuchclass"};
    std::vector<std::int64_t> severities;
    std::vector<std::optional<platform::Dictionary>> defaults;
    {
        auto fresh = open();  // a second accessor has read nothing yet
        ASSERT_TRUE(fresh);
        for (const auto& c : classes) {
            severities.push_back(fresh->eventSeverityFromInternalDatabaseForEventClassID(c));
            defaults.push_back(fresh->searchInInternalDatabase(c));
        }
    }
    EXPECT_EQ(severities[0], 3);
    EXPECT_EQ(severities[2], 0);
    EXPECT_FALSE(defaults[2]);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::size_t k = static_cast<std::size_t>(t + i) % classes.size();
                if (accessor->eventSeverityFromInternalDatabaseForEventClassID(classes[k]) != severities[k]) ++mismatches;
                if (accessor->searchInInternalDatabase(classes[k]) != defaults[k]) ++mismatches;
            }
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(mismatches.load(), 0);
}
