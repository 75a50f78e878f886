// labels: concurrency
// Start and stop against sessions that announce without pause: nothing found or removed
// reaches the delegate after a run's discoveryDidStop.
#include "DiscoveryTestSupport.h"

using namespace discoverytest;

namespace {

// Counts events that arrive between a discoveryDidStop and the next discoveryWillStart.
class StopWatcher : public Recorder {
public:
    std::atomic<int> late{0}, finds{0}, stops{0}, starts{0};

protected:
    void add(Event e) override {
        if (e.what == "willStart") {
            stopped_ = false;
            ++starts;
        } else if (e.what == "didStop") {
            stopped_ = true;
            ++stops;
        } else if (e.what == "find" || e.what == "remove") {
            if (stopped_) ++late;
            if (e.what == "find") ++finds;
        }
    }

private:
    bool stopped_ = false;  // delivery thread only
};

}  // namespace

class DiscoveryStressTest : public DiscoveryTest {};

TEST_F(DiscoveryStressTest, NothingArrivesAfterDidStopAcrossManyCycles) {
    Dictionary flood;
    flood.set(std::string(kDMTestDiscoveryFloodKey), "socket://192.0.2.40/?bidi");
    Dictionary parameters;
    addScript(parameters, "USB", flood);
    addScript(parameters, "IP", flood);
    auto engine = ADMBaseDiscovery::create(std::vector<std::string>{"Print", "Embedded Web Server"});
    engine->setParameters(parameters);
    auto watcher = std::make_shared<StopWatcher>();
    engine->setDelegate(watcher);
    engine->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);

    for (int cycle = 1; cycle <= 100; ++cycle) {
        engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"USB", "IP"});
        // Stop at varied points: right away, after the start notice, or after a find.
        if (cycle % 3 != 0) {
            ASSERT_TRUE(runUntil([&] { return watcher->starts.load() == cycle; })) << cycle;
        }
        if (cycle % 3 == 1) {
            const int before = watcher->finds.load();
            ASSERT_TRUE(runUntil([&] { return watcher->finds.load() > before; })) << cycle;
        }
        engine->stop();
        ASSERT_TRUE(runUntil([&] { return watcher->stops.load() == cycle; })) << cycle;
        if (cycle % 3 == 0) {
            // The start notice may have been dropped with the stop; count it as seen.
            watcher->starts.store(cycle);
        }
        runFor(0.002);
    }
    runFor(0.05);
    EXPECT_EQ(watcher->late.load(), 0);
    EXPECT_EQ(watcher->stops.load(), 100);
    release(engine);
}
