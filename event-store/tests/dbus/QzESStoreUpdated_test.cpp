// labels: dbus
// "Store Updated" between processes on the private system bus: batched saves from a peer
// that exits at once, and how received changes are re-posted locally.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BusTesting.h"
#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::DistributedNotificationCenter;
using platform::Value;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// Keeps the array's order, which the batch checks rely on. A missing key or a value that is no
// array gives an empty list, and an element that is no string becomes "?", so it shows up as a
// mismatch instead of vanishing.
std::vector<std::string> ids(const platform::Dictionary& d) {
    std::vector<std::string> out;
    if (const Value* v = d.find(QzEventStoreChangedEventIDKey); v && v->array())
        for (const Value& id : *v->array()) out.push_back(id.string() ? *id.string() : "?");
    return out;
}

// The receiver a relay compares senders with: the given program under this process's own uid. The
// name stays empty when the uid has no account entry.
QzESReceiver me(std::string program) {
    const passwd* pw = ::getpwuid(::getuid());
    return QzESReceiver{std::move(program), ::getuid(), pw ? pw->pw_name : ""};
}

// Local re-posts seen on a private centre.
struct LocalNotices {
    // Declared first because token's initializer registers on it. The callback holds this, so a
    // LocalNotices must stay where it was built.
    platform::NotificationCenter centre;
    std::vector<platform::Notification> got;
    platform::NotificationCenter::Observer token =
        centre.addObserver("", nullptr, [this](const platform::Notification& n) { got.push_back(n); });
};

}  // namespace

TEST(QzESStoreUpdated, ThreeReadsAndAnUnreadFromAPeerThatExitsAtOnceGiveTwoNotices) {
    ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().hasSystemBus());
    std::vector<platform::DistributedNotification> bus;
    // Registered before the peer starts, because the peer hands over its notices and exits at
    // once.
    auto token = DistributedNotificationCenter::defaultCenter().addObserver(
        std::string(kStoreUpdated), std::string("com.orvane.agent"),
        [&](const platform::DistributedNotification& n) { bus.push_back(n); });
    LocalNotices local;
    // Only its address matters: the relay must put that pointer into each re-post as the sender.
    const int sender = 0;
    // The relay listens as com.orvane.alerts while the peers post as com.orvane.agent. The uid is
    // the same on both sides, so the program alone makes these changes external.
    QzESStoreUpdatedRelay relay(me("com.orvane.alerts"), &sender, local.centre);

    auto reads = PeerProcess::start({EVENT_STORE_TEST_PEER, "notices", "com.orvane.agent", "16", "E1", "E2", "E3"});
    ASSERT_EQ(reads.readLine(), "handed");
    // The first peer has to be gone before the second starts. That fixes the bus order the checks
    // index by: reads in bus[0], the unread in bus[1].
    EXPECT_EQ(reads.wait(), 0);
    auto unread = PeerProcess::start({EVENT_STORE_TEST_PEER, "notices", "com.orvane.agent", "32", "E4"});
    ASSERT_EQ(unread.readLine(), "handed");
    EXPECT_EQ(unread.wait(), 0);

    // Both observers are fed from the main loop, so both are waited for: two bus notices, and 3 +
    // 1 = 4 local ones.
    ASSERT_TRUE(runMainLoopUntil([&] { return bus.size() >= 2 && local.got.size() >= 4; }));
    ASSERT_EQ(bus.size(), 2u);
    EXPECT_EQ(ids(bus[0].userInfo), (std::vector<std::string>{"E1", "E2", "E3"}));
    EXPECT_EQ(bus[0].userInfo.find(QzEventStoreChangeKey)->toInt(), 16);
    EXPECT_EQ(ids(bus[1].userInfo), std::vector<std::string>{"E4"});
    EXPECT_TRUE(bus[0].deliverImmediately);
    EXPECT_EQ(bus[0].scope, platform::DistributedNotificationScope::AllSessions);

    // Another program of this user: one external notice per identifier, naming the program.
    ASSERT_EQ(local.got.size(), 4u);
    const char* expected[] = {"E1", "E2", "E3", "E4"};
    // The relay splits each batch in array order, so the local notices line up with expected index
    // by index.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(local.got[i].name, QzEventStoreChangedExternallyNotification);
        EXPECT_EQ(local.got[i].sender, &sender);
        EXPECT_EQ(*local.got[i].userInfo.find(QzEventStoreChangedEventIDKey), Value(expected[i]));
        EXPECT_EQ(*local.got[i].userInfo.find(QzEventStoreModifierApplicationIDKey), Value("com.orvane.agent"));
    }
}

TEST(QzESStoreUpdated, AProgramsOwnChangesComeBackAsLocal) {
    LocalNotices local;
    const int sender = 0;
    QzESStoreUpdatedRelay relay(me("com.orvane.test.self"), &sender, local.centre);
    {
        // The poster is gone at the end of this block, before the main loop runs. The wait below
        // ends only if the notice gets out without the poster staying alive.
        QzESDistributedNotificationCenter poster(QzStoreUpdatedBusSender("com.orvane.test.self"));
        platform::Dictionary info{{std::string(QzEventStoreChangedEventIDKey), Value(platform::Array{Value("S1")})},
                                  {std::string(QzEventStoreChangeKey), Value(8)},
                                  {std::string(QzEventStoreModifierUserName), Value(me("").userName)}};
        poster.postNotification(info);
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return !local.got.empty(); }));
    EXPECT_EQ(local.got[0].name, QzEventStoreChangedNotification);
    EXPECT_EQ(local.got[0].userInfo.find(QzEventStoreModifierApplicationIDKey), nullptr);
}

// uid 65534 claims root's name: the notice arrives with the uid the bus gives and that uid's
// name; the claim changes nothing.
TEST(QzESStoreUpdated, ANoticeFromAnotherUidArrivesWithThatUidWhateverNameItClaims) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as uid 65534";
    LocalNotices local;
    const int sender = 0;
    // The relay runs as com.orvane.agent, the object the peer posts under, so only the uid (0
    // here, 65534 there) can make the notice external.
    QzESStoreUpdatedRelay relay(me("com.orvane.agent"), &sender, local.centre);
    const auto peerCopy = platform::ipc_testing::portablePeer();
    ASSERT_FALSE(peerCopy.program.empty());
    // The peer's user info: "Current User Name" "root" and no identifiers.
    auto peer = PeerProcess::start({peerCopy.program, "post", "all", std::string(kStoreUpdated), "com.orvane.agent", "1",
                                    "immediate", "linger"},
                                   65534, {peerCopy.libraryPathEntry});
    ASSERT_EQ(peer.readLine(), "posted");
    // The notice carries no identifiers and must still give one local re-post.
    ASSERT_TRUE(runMainLoopUntil([&] { return !local.got.empty(); }));
    EXPECT_EQ(local.got[0].name, QzEventStoreChangedExternallyNotification);
    ASSERT_NE(local.got[0].userInfo.find(QzEventStoreModifierUserIDKey), nullptr);
    EXPECT_EQ(local.got[0].userInfo.find(QzEventStoreModifierUserIDKey)->toInt(), 65534);
    // The expected name comes from the account entry of the bus uid. Without such an entry the key
    // has to be absent; falling back to the claimed "root" would fail here.
    const passwd* pw = ::getpwuid(65534);
    const Value* name = local.got[0].userInfo.find(QzEventStoreModifierUserName);
    if (pw) {
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(*name, Value(std::string(pw->pw_name)));
    } else {
        EXPECT_EQ(name, nullptr);
    }
    peer.closeInput();
    EXPECT_EQ(peer.wait(), 0);
}
