// labels: concurrency
// Eight threads at once on a failed link: one new connection attempt for the burst, the
// requests waiting behind it fail at once.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "MonitorLinkFixture.h"

using platform::Error;

using FailedLink = MonitorLinkTest;

TEST_F(FailedLink, EightThreadsFailWithoutASecondWait) {
    setMode("silent");  // "start" succeeds but no agent ever registers
    auto manager = makeManager(kUser, 2.0);
    Error first;
    {
        auto proxy = manager->settingsProxyForDevice("SN0");
        proxy->setDisplaysAlerts(true);
        ASSERT_FALSE(proxy->commitAlertSettingsChangesWithError(&first));
    }
    ASSERT_EQ(first.code(), 2);

    constexpr int kThreads = 8;
    std::latch go(kThreads);
    std::vector<Error> errors(kThreads);
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            auto proxy = manager->settingsProxyForDevice("SN" + std::to_string(i + 1));
            proxy->setAutodismissesAlerts(true);
            go.arrive_and_wait();
            results[i] = proxy->commitAlertSettingsChangesWithError(&errors[i]) ? 1 : 0;
            // The change stays pending after the failure.
            EXPECT_TRUE(proxy->autodismissesAlerts());
        });
    for (auto& t : threads) t.join();

    int waited = 0;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 0) << i;
        if (errors[i]) {
            EXPECT_EQ(errors[i].code(), 2) << i;
            ++waited;
        }
    }
    // Only the burst's one attempt ran out of time; the others failed on the failed link.
    EXPECT_EQ(waited, 1);
}
