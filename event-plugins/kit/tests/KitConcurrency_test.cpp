// labels: concurrency
// Eight threads saving through one store helper while status changes arrive from the
// centre's worker threads, over a real store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "event-plugins/kit/DeviceNotificationCenterFactory.h"
#include "event-plugins/kit/QzAlertEvent.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStoreCoordinator.h"
#include "platform/gui/testing/EventWait.h"

namespace fs = std::filesystem;

namespace {

// Returns the event as read back by its identifier, not the object built here, so callers start
// from what the store holds. It gives null for an unknown class or a failed add, and the callers
// have to check for that.
std::shared_ptr<QzEvent> stored(const std::string& serial) {
    auto event = eventWithEventClassID(QzDE_SupplyLowOnInk);
    if (!event) return nullptr;
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier(serial);
    source->setName("QX90");
    event->setSource(source);
    event->setTriggerTime(platform::Date::now());
    event->setValue(platform::Value(platform::Array{platform::Value("Black")}), QzDeviceMonitoringSupplyColorNameKey);
    if (!QzStoreCoordinator::sharedInstance().addEvent(*event)) return nullptr;
    return std::shared_ptr<QzEvent>(eventWithEventID(event->identifier()));
}

TEST(KitConcurrency, EightSavingThreadsAndArrivingStatusChanges) {
    // mkdtemp writes the final name over the X's, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "kit threads XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    const std::string root = tmpl;
    fs::create_directories(root + "/root/var/lib/orvane/Shared");
    ::setenv("ORVANE_ROOT", (root + "/root").c_str(), 1);
    QzDatabaseAccessorConfiguration c;
    c.resources = EVENT_STORE_RESOURCES;
    c.programIdentifier = "com.orvane.events.orvanealerts";
    // The root variable and the configuration are set before the shared accessor is first asked
    // for and before the test starts its threads; setenv must not run beside threads that read the
    // environment.
    QzDatabaseAccessor::setSharedConfiguration(c);
    ASSERT_TRUE(QzDatabaseAccessor::sharedDBAccessor());

    constexpr int kThreads = 8, kRounds = 25, kWatched = 8;
    // Each saving thread has two events that no other thread touches until the join, so the
    // threads share the helper and the store but no event object.
    std::vector<std::vector<std::shared_ptr<QzEvent>>> own(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < 2; ++i) {
            own[t].push_back(stored("SN-T" + std::to_string(t)));
            ASSERT_TRUE(own[t].back());
        }
    std::vector<std::shared_ptr<MessageEvent>> watched;
    for (int i = 0; i < kWatched; ++i) {
        auto e = stored("SN-W" + std::to_string(i));
        ASSERT_TRUE(e);
        watched.push_back(std::make_shared<MessageEvent>(e));
        watched.back()->startObservingForEventStatus();
    }

    // Counts the eight savers plus the thread that starts the dispatches, 9 in all. Each takes one
    // off as its last step, so 0 means that every write and dispatch has returned.
    std::atomic<int> running{kThreads + 1};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r)
                for (auto& e : own[t]) {
                    // Even rounds write read with location 0, odd rounds unread with location 1.
                    // Neighbouring rounds therefore differ in both values, and a lost last write
                    // shows up in the checks at the end.
                    e->setReadStatus(r % 2 == 0);
                    e->setStatus({static_cast<std::uint64_t>(r % 2), e->status().length});
                    QzEventStoreHelper::sharedEventStoreHelper().updateEvent(e, kReadStatusUpdate);
                }
            --running;
        });
    // The centre's dispatch threads: one change per watched event, from threads of their own.
    threads.emplace_back([&] {
        std::vector<std::thread> dispatches;
        for (int i = 0; i < kWatched; ++i)
            dispatches.emplace_back([&, i] {
                auto centre = DeviceNotificationCenterFactory::sharedNotificationCenter().notificationCenterForDevice(
                    "SN-W" + std::to_string(i));
                // The forwarder holds the event weakly, so it does not prolong its life; a change
                // for an event that is gone is dropped.
                std::weak_ptr<QzAlertEvent> weak = watched[i];
                QZKIT_CLASS(ObservationForwarder) forwarder([weak](const std::string& id, const QzDeviceMonitorNotificationCenter* from,
                                                                   const platform::Dictionary& change) {
                    if (auto e = std::dynamic_pointer_cast<MessageEvent>(weak.lock())) e->observeValueForEvent(id, *from, change);
                });
                // The new value is false, and the wait below expects this one change to mark the
                // watched event solved.
                forwarder.observeValueForEvent(QzDE_SupplyLowOnInk, *centre,
                                               platform::Dictionary{{std::string(QzDeviceMonitoringValueNewKey), false}}, nullptr);
            });
        for (auto& d : dispatches) d.join();
        --running;
    });
    auto allSolved = [&] {
        for (auto& w : watched)
            if (!w->isEventSolved()) return false;
        return running.load() == 0;
    };
    // A timeout is only recorded, so the joins below still run. Leaving the test with a joinable
    // std::thread would end the whole process.
    EXPECT_TRUE(platform::gui::testing::waitUntil(allSolved, 120));
    for (auto& t : threads) t.join();
    platform::gui::testing::spinFor(0.1);

    for (int t = 0; t < kThreads; ++t)
        for (auto& e : own[t]) {
            // The checks read the store again, because the objects in memory would show the last
            // values even if a save had been lost.
            auto back = eventWithEventID(e->identifier());
            ASSERT_TRUE(back);
            EXPECT_EQ(back->isRead(), (kRounds - 1) % 2 == 0);  // the last write of each event holds
            // With 25 rounds the last r is 24, so the stored event must be read and have location
            // 0.
            EXPECT_EQ(back->status().location, static_cast<std::uint64_t>((kRounds - 1) % 2));
        }
    for (auto& w : watched) {
        auto back = eventWithEventID(w->representedEvent()->identifier());
        ASSERT_TRUE(back);
        // A solved event has its location at its length, and this must have reached the store too.
        EXPECT_EQ(back->status().location, back->status().length);
        w->stopObservingForEventStatus();
    }
    // With an error code remove_all does not throw, so a failed clean-up cannot fail the test.
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
