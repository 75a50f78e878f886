// labels: concurrency
// The scripted status source polled from three threads at once, as the three
// status monitors do.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "outside/driver-core/ATLCSDeviceStatus.h"
#include "outside/driver-core/TLCSNames.h"
#include "platform/foundation/PropertyList.h"

// Three threads with 300 polls each make 900 state polls, just what the first three steps of 300
// take up. Which thread sees which state may vary, but the totals may not.
TEST(DeviceStatusThreads, ThreePollersSeeEveryScriptedStepExactlyAsLongAsScripted) {
    constexpr int kPollsPerStep = 300;
    char dir[] = "/tmp/orvane-scenario-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string scenario = std::string(dir) + "/scenario.plist";
    // The last step has no limit, so it stays in force once reached.
    platform::Array steps{
        platform::Dictionary{{"state", "idle"}, {"polls", kPollsPerStep}, {"values", platform::Dictionary{{"QzInkLevel", 1}}}},
        platform::Dictionary{{"state", "media-empty"}, {"polls", kPollsPerStep}},
        platform::Dictionary{{"state", "printing"}, {"polls", kPollsPerStep}},
        platform::Dictionary{{"state", "marker-supply-low"}},
    };
    ASSERT_TRUE(platform::PropertyList::writeFile(scenario, platform::Value(platform::Dictionary{{"steps", steps}}),
                                                  platform::PropertyList::Format::XML));
    auto status = ATLCSDeviceStatus::deviceStatusWithURI(
        "usb://x", {{std::string(kTLCSStateTablePathKey),
                     std::string(ORVANE_SOURCE_DIR) + "/data/device-status/states.plist"},
                    {std::string(kTLCSStatusScenarioPathKey), scenario}});
    ASSERT_TRUE(status);

    std::mutex lock;
    std::map<std::string, int> seen;
    // Each round also reads a value between state polls; if that counted as a poll, the steps
    // would end early and the totals would be off.
    auto poller = [&] {
        for (int i = 0; i < kPollsPerStep; ++i) {
            auto state = status->primaryDeviceState();
            (void)status->statusValueForKey("QzInkLevel");
            // Guards only the tally and is taken after both status calls, so the polls themselves
            // really overlap.
            std::lock_guard<std::mutex> guard(lock);
            // A failed poll is counted under "-", a key the expected map lacks, so it fails the
            // comparison.
            ++seen[state ? state->name() : "-"];
        }
    };
    std::thread a(poller), b(poller), c(poller);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(seen, (std::map<std::string, int>{{"idle", kPollsPerStep}, {"media-empty", kPollsPerStep},
                                                {"printing", kPollsPerStep}}));
    // Poll 901 finds the third step used up (300 >= 300) and moves on to the last.
    EXPECT_EQ(status->primaryDeviceState()->name(), "marker-supply-low");
    ::unlink(scenario.c_str());
    ::rmdir(dir);
}
