// labels: concurrency
// GCC 12 reports the moved-from values of a growing Array as uninitialised (a false positive).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>

#include <set>

#include "CentreTestSupport.h"

using platform::ipc_testing::runMainLoopUntil;
using Centre = QzDeviceMonitorNotificationCenter;

namespace {
Dictionary statusEntry(const std::string& id, std::string_view key, bool value) {
    Dictionary d;
    if (!id.empty()) d.set(std::string(kEventClassIDKey), id);
    d.set(std::string(key), value);
    return d;
}
}  // namespace

// A status list of n events gives n calls, all off the main thread; the same observer under
// two identifiers is called once per matching event.
TEST(NotificationCenterDispatch, ListedEventsEachReachTheirObserversOffTheMainThread) {
    auto centre = Centre::initForDeviceWithIdentifier("LIST1");
    auto observer = std::make_shared<RecordingObserver>();
    auto other = std::make_shared<RecordingObserver>();
    constexpr int kEvents = 40;
    Array list;
    for (int i = 0; i < kEvents; ++i) {
        std::string id = "E" + std::to_string(i % 20);
        if (i < 20) {
            ASSERT_TRUE(centre->addObserver(observer, id, 5, nullptr));
            ASSERT_TRUE(centre->addObserver(other, id, 1, nullptr));
        }
        list.push_back(statusEntry(id, QzDeviceMonitoringValueInitialKey, i % 2 == 0));
    }
    list.push_back(statusEntry("", QzDeviceMonitoringValueNewKey, true));  // no identifier: nobody
    postStatus("LIST1", Dictionary{{std::string(kEventsStatusList), list}});
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->count() == std::size_t(kEvents); }));
    ASSERT_TRUE(Centre::waitForDispatches(20));
    auto calls = observer->calls();
    EXPECT_EQ(calls.size(), std::size_t(kEvents));
    std::multiset<std::string> ids;
    for (const auto& c : calls) {
        EXPECT_FALSE(c.onMainThread);
        ids.insert(c.eventID);
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ids.count("E" + std::to_string(i)), 2u);
    EXPECT_EQ(other->count(), 0u);  // options 1 and only initial values: nothing to tell
}

// Observers change while dispatches run on other threads.
TEST(NotificationCenterDispatch, TableChangesDuringDispatchAreSafe) {
    auto centre = Centre::initForDeviceWithIdentifier("RACE1");
    auto observer = std::make_shared<RecordingObserver>();
    ASSERT_TRUE(centre->addObserver(observer, "E", 1, nullptr));
    for (int round = 0; round < 20; ++round) {
        Array list;
        for (int i = 0; i < 10; ++i)
            list.push_back(statusEntry("E", QzDeviceMonitoringValueNewKey, true));
        postStatus("RACE1", Dictionary{{std::string(kEventsStatusList), list}});
    }
    std::thread changer([&] {
        for (int i = 0; i < 200; ++i) {
            auto o = std::make_shared<RecordingObserver>();
            centre->addObserver(o, "E", 1, nullptr);
            centre->removeObserver(o, "E");
        }
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->count() == 200; }));
    changer.join();
    ASSERT_TRUE(Centre::waitForDispatches(20));
    EXPECT_EQ(observer->count(), 200u);
}
