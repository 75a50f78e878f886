// labels: concurrency
// The coalescing poster with a recording sender, and which local notice a received change
// becomes.
#include "event-store/QzESNotifications.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "event-store/QzEventStoreConstants.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
using namespace std::chrono_literals;

namespace {

// Collects what the poster sends; waits on it.
class Sent {
public:
    // The returned closure keeps a raw pointer to this object, so a Sent must outlive the poster
    // that holds it. Each test declares the Sent first, which makes C++ destroy it last, after any
    // sends the poster makes while ending.
    QzStoreUpdatedSender sender() {
        return [this](const Dictionary& info) {
            std::lock_guard hold(lock_);
            got_.push_back(info);
            changed_.notify_all();
        };
    }
    // The predicate is tested before sleeping and again on each wake, so a send that came before
    // the call still counts. It runs with lock_ held and must not call all(), which takes the same
    // non-recursive mutex. False means 20 seconds passed without it coming true.
    bool waitFor(std::function<bool(const std::vector<Dictionary>&)> pred) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 20s, [&] { return pred(got_); });
    }
    // Returns a copy taken under the lock, so a test can read it while another thread is still
    // sending.
    std::vector<Dictionary> all() {
        std::lock_guard hold(lock_);
        return got_;
    }

private:
    // Guards got_, which is written on whichever thread the poster sends from and read on the
    // test's thread.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Dictionary> got_;
};

// Builds a notice the way a poster's client would: the single identifier sits in an array, so
// notices with equal masks can be merged by joining their arrays.
Dictionary change(const std::string& id, long long mask, const std::string& user = "alice") {
    return Dictionary{{std::string(QzEventStoreChangedEventIDKey), Value(Array{Value(id)})},
                      {std::string(QzEventStoreChangeKey), Value(mask)},
                      {std::string(QzEventStoreModifierUserName), Value(user)}};
}

// Gives an empty list when the key is absent or holds something other than an array. Each element
// must be a string, because the result of string() is dereferenced unchecked.
std::vector<std::string> ids(const Dictionary& d) {
    std::vector<std::string> out;
    if (const Value* v = d.find(QzEventStoreChangedEventIDKey); v && v->array())
        for (const Value& id : *v->array()) out.push_back(*id.string());
    return out;
}

// Needs the mask to be present: find() gives null for an absent key, and the result is used
// unchecked.
long long maskOf(const Dictionary& d) { return d.find(QzEventStoreChangeKey)->toInt(); }

}  // namespace

TEST(QzESDistributedNotificationCenter, OneNoticePerMaskWithIdentifiersInOrderAndTheFirstUser) {
    Sent sent;
    QzESDistributedNotificationCenter poster(sent.sender());
    poster.postNotification(change("A", 16, "alice"));
    poster.postNotification(change("B", 16, "bob"));
    // A different mask opens a second notice, and the A posted next must still join the first one.
    poster.postNotification(change("D", 32));
    poster.postNotification(change("A", 16));  // repetitions are kept
    poster.postNotification(Dictionary{{std::string(QzEventStoreChangedEventIDKey), Value("E")}});  // no mask: dropped
    // Two masks mean two sends, made by the poster on its own after its default delay. The exact
    // count is asserted afterwards, so a third notice that had already arrived would fail the
    // test.
    ASSERT_TRUE(sent.waitFor([](const auto& got) { return got.size() >= 2; }));
    auto got = sent.all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(maskOf(got[0]), 16);
    // Posts A, B and A under mask 16 give one list in posting order, with D absent because it was
    // posted under 32.
    EXPECT_EQ(ids(got[0]), (std::vector<std::string>{"A", "B", "A"}));
    // The merged notice keeps the user of the first post; bob, who posted B, is not named.
    EXPECT_EQ(*got[0].find(QzEventStoreModifierUserName)->string(), "alice");
    EXPECT_EQ(maskOf(got[1]), 32);
    EXPECT_EQ(ids(got[1]), std::vector<std::string>{"D"});
    EXPECT_EQ(poster.pendingCount(), 0u);
}

TEST(QzESDistributedNotificationCenter, PendingNoticesGoOutWhenThePosterEnds) {
    Sent sent;
    {
        // With a delay of an hour the timer cannot fire during the test, so the notice can only
        // come from the poster's destructor at the end of this block.
        QzESDistributedNotificationCenter poster(sent.sender(), 1h);
        poster.postNotification(change("A", 8));
    }
    auto got = sent.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(ids(got[0]), std::vector<std::string>{"A"});
}

TEST(QzESDistributedNotificationCenter, BurstsFromManyThreadsLoseNothingAndKeepEachThreadsOrder) {
    Sent sent;
    // 4 threads of 2500 posts give 10000 identifiers. Masks rotate with i, so each thread posts
    // 625 under each mask.
    constexpr int kThreads = 4, kPerThread = 2500;
    const long long masks[] = {2, 4, 16, 32};
    {
        // The short delay lets timed sends happen while threads are still posting, so batches are
        // taken in the middle of the burst.
        QzESDistributedNotificationCenter poster(sent.sender(), 20ms);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i)
                    poster.postNotification(change(std::to_string(t) + ":" + std::to_string(i), masks[i % 4]));
            });
        }
        // Joined before the poster leaves scope, since the threads use it by reference.
        for (auto& th : threads) th.join();
    }  // the rest is flushed here
    std::size_t total = 0;
    std::map<std::string, std::vector<int>> perThreadOrder;
    for (const Dictionary& info : sent.all()) {
        total += ids(info).size();
        for (const std::string& id : ids(info)) {
            const auto colon = id.find(':');
            // Groups by thread and mask, since order is only promised within one mask. Identifier
            // "3:17" has 17 % 4 = 1, so it was posted under mask 4 and appends 17 to the list
            // "3/4".
            perThreadOrder[id.substr(0, colon) + "/" + std::to_string(maskOf(info))].push_back(std::stoi(id.substr(colon + 1)));
        }
    }
    EXPECT_EQ(total, std::size_t(kThreads * kPerThread));
    // Within one mask, each thread's identifiers arrive in the order it posted them.
    for (const auto& [key, order] : perThreadOrder) EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << key;
}

TEST(QzESDistributedNotificationCenter, ASendInProgressNeverHoldsUpPosters) {
    std::mutex gate;
    // Locked before the poster exists, so even the earliest send has to wait. The gate and the
    // counter are declared ahead of the poster because its sender refers to both.
    std::unique_lock closed(gate);
    std::atomic<int> sends{0};
    QzESDistributedNotificationCenter poster(
        [&](const Dictionary&) {
            std::lock_guard wait(gate);  // the first send blocks until the test opens the gate
            ++sends;
        },
        1ms);
    // Once the pending count falls to 0, A has left the queue and its send is held at the gate.
    poster.postNotification(change("A", 16));
    while (poster.pendingCount() != 0) std::this_thread::yield();  // taken by the timer thread
    poster.postNotification(change("B", 16));                      // must not block
    // B stays queued although the 1 ms delay is short, because the send of A has not returned.
    EXPECT_EQ(poster.pendingCount(), 1u);
    // The gate must open before flush(), as both sends need it. The count is read straight
    // afterwards, so flush() has to cover the send already under way as well as B.
    closed.unlock();
    poster.flush();
    EXPECT_EQ(sends.load(), 2);
}

TEST(QzESLocalNotices, LocalOrExternalPerSenderAndModifier) {
    // The receiver: its program, its uid and its user name. The cases below vary the sender
    // against these three.
    const QzESReceiver me{"com.orvane.alerts", 501, "alice"};
    const std::string local(QzEventStoreChangedNotification), external(QzEventStoreChangedExternallyNotification);
    Dictionary twoIDs{{std::string(QzEventStoreChangedEventIDKey), Value(Array{Value("E1"), Value("E2")})},
                      {std::string(QzEventStoreChangeKey), Value(16)},
                      {std::string(QzEventStoreModifierUserName), Value("alice")}};
    // Same change, but the payload claims user root with uid 0, while the sender's uid is passed
    // separately.
    Dictionary forged = twoIDs;
    forged.set(std::string(QzEventStoreModifierUserName), Value("root"));
    forged.set(std::string(QzEventStoreModifierUserIDKey), Value(0));
    Dictionary noName = twoIDs;
    noName.erase(QzEventStoreModifierUserName);
    // A change without identifiers, which yields one notice for the whole store instead of one per
    // event.
    Dictionary repaired{{std::string(QzEventStoreModifierUserName), Value("alice")},
                        {std::string(QzEventStoreChangeKey), Value(4096)}};
    Dictionary notAnArray = twoIDs;
    // A bare string in place of the array must yield no notices at all.
    notAnArray.set(std::string(QzEventStoreChangedEventIDKey), Value("E1"));
    struct Case {
        const char* what;
        std::string object;
        // The sender's uid as the bus reports it; nullopt when the bus could not tell.
        std::optional<uid_t> uid;
        Dictionary info;
        std::size_t count;
        std::string name;
        bool withApplication;
        std::string modifierName;  // "Current User Name" of the local notices ("": none)
    };
    // With identifiers, a notice is local only if program and uid both match the receiver. For a
    // repair the uid alone decides: the agent with uid 501 is local, with uid 0 external. The
    // modifier name follows the sender's uid too, so uid 0 gives "root" although the payload says
    // alice.
    const Case cases[] = {
        {"this program and user", "com.orvane.alerts", 501, twoIDs, 2, local, false, "alice"},
        {"no user name: this user", "com.orvane.alerts", 501, noName, 2, local, false, "alice"},
        {"a forged name and uid change nothing", "com.orvane.alerts", 501, forged, 2, local, false, "alice"},
        {"another program", "com.orvane.agent", 501, twoIDs, 2, external, true, "alice"},
        {"another uid, same program", "com.orvane.alerts", 0, twoIDs, 2, external, true, "root"},
        {"unknown uid", "com.orvane.alerts", std::nullopt, twoIDs, 2, external, true, ""},
        {"repair from this user", "com.orvane.agent", 501, repaired, 1, local, false, "alice"},
        {"repair claimed by another uid", "com.orvane.agent", 0, repaired, 1, external, false, "root"},
        {"identifiers not an array", "com.orvane.alerts", 501, notAnArray, 0, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto notices = QzESLocalNoticesFor(c.object, c.uid, c.info, me);
        ASSERT_EQ(notices.size(), c.count);
        for (std::size_t i = 0; i < notices.size(); ++i) {
            EXPECT_EQ(notices[i].name, c.name);
            const Dictionary& got = notices[i].userInfo;
            // Who sent it is the bus's word alone.
            const Value* uid = got.find(QzEventStoreModifierUserIDKey);
            // The uid key must be left out when the sender is unknown, even though the payload's
            // user name is present.
            ASSERT_EQ(uid != nullptr, c.uid.has_value());
            if (uid) {
                EXPECT_EQ(uid->toInt(), static_cast<long long>(*c.uid));
            }
            const Value* name = got.find(QzEventStoreModifierUserName);
            // An absent name reads as "", which is what the unknown uid row expects.
            EXPECT_EQ(name ? name->stringOr() : std::string(), c.modifierName);
            // Repair notices carry no identifier, so the identifier and application checks below
            // are skipped and withApplication goes unread for them.
            if (!c.info.find(QzEventStoreChangedEventIDKey)) {
                EXPECT_EQ(*got.find(QzEventStoreChangeKey), *c.info.find(QzEventStoreChangeKey));  // passed on
                continue;
            }
            // The array is split: the first notice carries "E1" and the second "E2", each as a
            // plain string, both with the full mask 16.
            EXPECT_EQ(*got.find(QzEventStoreChangedEventIDKey), Value(i == 0 ? "E1" : "E2"));
            EXPECT_EQ(got.find(QzEventStoreChangeKey)->toInt(), 16);
            const Value* app = got.find(QzEventStoreModifierApplicationIDKey);
            EXPECT_EQ(app != nullptr, c.withApplication);
            if (app) {
                EXPECT_EQ(*app, Value(c.object));
            }
        }
    }
    // A forged user field gives exactly what the true one gives.
    const auto honest = QzESLocalNoticesFor("com.orvane.alerts", 501, twoIDs, me);
    const auto lying = QzESLocalNoticesFor("com.orvane.alerts", 501, forged, me);
    // Equal sizes are asserted first because the loop indexes both lists.
    ASSERT_EQ(honest.size(), lying.size());
    for (std::size_t i = 0; i < honest.size(); ++i) {
        EXPECT_EQ(honest[i].name, lying[i].name);
        // Compares the whole payload, so a forged value surviving under any key would show up.
        EXPECT_EQ(Value(honest[i].userInfo), Value(lying[i].userInfo));
    }
}
