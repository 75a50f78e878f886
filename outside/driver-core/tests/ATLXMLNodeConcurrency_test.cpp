// labels: concurrency
// Nodes and their caches used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "outside/driver-core/ATLXMLManager.h"
#include "outside/driver-core/XPathQuoting.h"

namespace {

// Four threads share one product element and its cache, and each asks 200 times for the cached and
// the plain answer to a query. The two must agree in size and in their first node. Differences go
// into an atomic counter that is checked once all threads have been joined, so the threads
// themselves make no assertions.
TEST(ATLXMLNodeConcurrency, ParallelCachedQueriesAgreeAndNodesStayInterned) {
    auto manager = ATLXMLManager::managerWithContentsOfURL(std::string(ORVANE_SOURCE_DIR) + "/data/printer-info/QX90.xml",
                                                           "linux");
    ASSERT_TRUE(manager);
    auto product = manager->infoForProductName("QX90");
    ASSERT_TRUE(product);
    const std::vector<std::string> queries = {
        "capabilities/media-size-pick/media-size",
        "job/print-modes/print-mode[qz-matches(@quality," + outside::wholeWordPatternLiteral("normal") + ")]",
        "job/rendering/group/command",
        "no/such/node",
    };
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The offset starts the threads on different queries: at i = 0 they ask for
                // entries 0 to 3, so several cache entries can be filled at once.
                const auto& q = queries[static_cast<std::size_t>(i + t) % queries.size()];
                auto cached = product->cachedNodesForXPath(q);
                auto fresh = product->nodesForXPath(q);
                std::size_t freshCount = fresh ? fresh->size() : 0;
                // For the query without matches the cached answer is absent and the plain one is
                // empty, so both count as 0.
                std::size_t cachedCount = cached ? cached->size() : 0;
                if (freshCount != cachedCount) ++mismatches;
                if (cached && fresh && !fresh->empty() && cached->front() != fresh->front()) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
