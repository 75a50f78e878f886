// Sixteen events handed over at the same moment: each is stored on its own and asks for its
// own pop-up, one hand-off after the other.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "BusTesting.h"
#include "HandOffTestSupport.h"
#include "MonitorTestSupport.h"
#include "agent/monitor/DMEventStoreHelper.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Starts sixteen threads that hand one event each to the shared DMEventStoreHelper, then checks
// the outcome from three sides: the returned events, the requests the arbitrator recorded and the
// counts in the store. The environment installs a QX90 model with no event records before the test
// runs. Results are read only after all the threads are joined.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        monitortest::installModelSettings(Dictionary{{"QX90", Value(Dictionary{{"eventDetails", Value(platform::Array{})}})}});
    }
};
[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new Environment);

TEST(HandOffConcurrency, SixteenAtOnceAreStoredOneAtATime) {
    monitortest::testStore(true);
    monitortest::ArbitratorRecord arbitrator;
    auto record = monitortest::recordWithoutDevice();
    constexpr int kEvents = 16;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::shared_ptr<QzEvent>> added(kEvents);
    std::vector<std::thread> threads;
    // Threads spin on this flag, so the calls overlap instead of following the order of thread
    // creation.
    std::atomic<bool> go{false};
    for (int i = 0; i < kEvents; ++i)
        threads.emplace_back([&, i] {
            // Four serials, CC-0 to CC-3, take four events each, so hand-offs also compete for the
            // same source.
            auto handle = std::make_shared<monitortest::FakeDevice>(record, "CC-" + std::to_string(i % 4));
            while (!go.load()) std::this_thread::yield();
            added[i] = DMEventStoreHelper::sharedEventStoreHelper().newEventInStore(
                "com.orvane.printer.state.supply.status.missing", handle, Dictionary{{"n", i}}, 1, std::nullopt);
        });
    go = true;
    for (auto& t : threads) t.join();
    std::set<std::string> ids;
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_TRUE(added[i]) << i;
        // Ties each result to its thread: mixed-up details would put another number here.
        EXPECT_EQ(added[i]->valueForKey("n"), Value(i));
        ids.insert(added[i]->identifier());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kEvents));
    auto requests = arbitrator.waitFor(kEvents);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kEvents));
    std::set<std::string> asked;
    for (auto& r : requests) {
        EXPECT_EQ(r.action, "com.orvane.devicemonitor.action.alert.popup");
        asked.insert(r.params["event-id"]);
    }
    // With sixteen requests and sixteen distinct identifiers, equal sets mean no event was asked
    // for twice or missed.
    EXPECT_EQ(asked, ids);
    std::int64_t stored = 0;
    for (int s = 0; s < 4; ++s)
        stored += QzEventStore::sharedQzEventStore().countOfEventsWithPredicate(
            "%K == %@", {std::string(kEventSourceID), "CC-" + std::to_string(s)});
    EXPECT_EQ(stored, kEvents);
}

}  // namespace
