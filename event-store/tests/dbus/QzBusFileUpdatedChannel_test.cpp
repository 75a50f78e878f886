// labels: dbus
// "File Updated" over the private buses: accessors of other programs and other users reopen,
// the poster's own program and user does not.
#include "event-store/QzBusFileUpdatedChannel.h"

#include <unistd.h>

#include "BusTesting.h"
#include "StoreTestSupport.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

class BusStore : public StoreRoot {
public:
    std::shared_ptr<QzDatabaseAccessor> openOnBus(std::string program) {
        auto c = configuration(std::move(program));
        c.channel = std::make_shared<QzBusFileUpdatedChannel>();
        platform::Error error;
        auto accessor = QzDatabaseAccessor::initPrivately(std::move(c), &error);
        EXPECT_TRUE(accessor) << error.localizedDescription();
        return accessor;
    }
    // A pending insert: a notice's reopen waits for its save, never drops it.
    static void addPending(QzDatabaseAccessor& a) {
        std::lock_guard hold(a.storeLock());
        ASSERT_TRUE(a.createManagedObjectForEntity(kEventEntity));
    }
    static std::int64_t events(QzDatabaseAccessor& a) {
        std::lock_guard hold(a.storeLock());
        return a.countOfManagedObjectsForEntity(kEventEntity, nullptr);
    }
};

// Counts "File Updated" as the bus delivers it to this process.
struct Seen {
    std::vector<platform::DistributedNotification> got;
    platform::DistributedNotificationCenter::Observer token =
        platform::DistributedNotificationCenter::defaultCenter().addObserver(
            std::string(kFileUpdated), std::nullopt, [this](const platform::DistributedNotification& n) { got.push_back(n); });
};

}  // namespace

TEST_F(BusStore, AnotherProgramReopensOnAPostedNoticeThePosterDoesNot) {
    ASSERT_TRUE(platform::DistributedNotificationCenter::defaultCenter().hasSystemBus());
    auto poster = openOnBus("com.orvane.test.poster");
    auto other = openOnBus("com.orvane.test.other");
    ASSERT_TRUE(poster && other);
    addPending(*poster);
    Seen seen;

    poster->initializeContext();  // posts "File Updated" without an error code
    ASSERT_TRUE(runMainLoopUntil([&] { return other->noticeReopenCount() == 1; }));
    ASSERT_TRUE(runMainLoopUntil([&] { return !seen.got.empty(); }));
    const auto& n = seen.got.front();
    EXPECT_EQ(n.object, "com.orvane.test.poster");
    EXPECT_EQ(n.scope, platform::DistributedNotificationScope::AllSessions);
    EXPECT_TRUE(n.deliverImmediately);
    EXPECT_EQ(n.senderUID, std::optional<uid_t>(::getuid()));
    // Same program and user: ignored.
    EXPECT_EQ(events(*poster), 1);
    EXPECT_EQ(poster->noticeReopenCount(), 0u);
}

TEST_F(BusStore, AnotherUsersNoticeUnderTheSameProgramReopens) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as uid 65534";
    ASSERT_TRUE(platform::DistributedNotificationCenter::defaultCenter().hasSystemBus());
    auto accessor = openOnBus("com.orvane.test.store");
    ASSERT_TRUE(accessor);
    const auto peerCopy = platform::ipc_testing::portablePeer();
    ASSERT_FALSE(peerCopy.program.empty());
    auto peer = PeerProcess::start(
        {peerCopy.program, "post", "all", std::string(kFileUpdated), "com.orvane.test.store", "1", "immediate", "linger"},
        65534, {peerCopy.libraryPathEntry});
    ASSERT_EQ(peer.readLine(), "posted");
    EXPECT_TRUE(runMainLoopUntil([&] { return accessor->noticeReopenCount() == 1; }));
    peer.closeInput();
    EXPECT_EQ(peer.wait(), 0);
}

// Another user floods the system bus with "File Updated": a bounded number of reopens, and a
// row added meanwhile is still there to be saved.
TEST_F(BusStore, ABurstFromAnotherUserCostsFewReopensAndKeepsUnsavedRows) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as uid 65534";
    ASSERT_TRUE(platform::DistributedNotificationCenter::defaultCenter().hasSystemBus());
    auto accessor = openOnBus("com.orvane.test.store");
    ASSERT_TRUE(accessor);
    ASSERT_TRUE(addEvent(*accessor, "during the burst"));
    Seen seen;
    const auto peerCopy = platform::ipc_testing::portablePeer();
    ASSERT_FALSE(peerCopy.program.empty());
    auto peer = PeerProcess::start(
        {peerCopy.program, "post", "all", std::string(kFileUpdated), "com.orvane.alerts", "5000", "immediate", "linger"},
        65534, {peerCopy.libraryPathEntry});
    ASSERT_EQ(peer.readLine(60), "posted");
    ASSERT_TRUE(runMainLoopUntil([&] { return seen.got.size() >= 5000; }, 60));
    EXPECT_EQ(accessor->noticeReopenCount(), 0u);  // held back by the unsaved row
    EXPECT_EQ(events(*accessor), 1);
    ASSERT_TRUE(accessor->saveEventToStore());
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 1);
    EXPECT_EQ(accessor->noticeReopenCount(), 1u);
    peer.closeInput();
    EXPECT_EQ(peer.wait(), 0);
}
