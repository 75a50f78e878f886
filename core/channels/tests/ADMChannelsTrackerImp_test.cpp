// labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "ChannelTestSupport.h"
#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestClock.h"

using namespace channeltest;
using Clock = std::chrono::steady_clock;

namespace {

// Polls done on the calling thread, sleeping 1 ms between tries. The condition is tested before
// the deadline, so it runs at least once even with seconds at 0. A timeout comes back as false and
// fails nothing by itself, which leaves the caller free to clean up before asserting.
bool eventually(const std::function<bool()>& done, double seconds = 10.0) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The tests use different type names because a lookup by type can return an existing tracker,
// along with its count and its blocking flag.
platform::Dictionary ofType(const std::string& type) { return platform::Dictionary{{"TestChannelType", type}}; }

}  // namespace

TEST(ADMChannelsTrackerImp, WaitWithNothingOpenReturnsAtOnce) {
    auto tracker = ADMDataChannelFactory::channelsTrackerWithChannelType("DMChannelTypeIdle");
    ASSERT_TRUE(tracker);
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);
    const auto start = Clock::now();
    EXPECT_TRUE(tracker->waitForAllChannelsClosed());
    // No time scale is set in this test, so a wait that took the full 1.0 s pause would overrun
    // the 500 ms limit.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(ADMChannelsTrackerImp::channelsTrackerWithChannelType(""));
    EXPECT_FALSE(ADMChannelsTrackerImp::createWithChannelType(""));
}

TEST(ADMChannelsTrackerImp, WaitersReturnOnePauseAfterTheLastClose) {
    platform::TestClock::ScopedScale scale(0.01);  // the 1.0 s pause becomes 10 ms
    const auto pause = platform::TestClock::scaled(std::chrono::seconds(1));
    auto tracker = ADMChannelsTrackerImp::channelsTrackerWithChannelType("DMChannelTypeWait");
    SocketPairChannel first(ofType("DMChannelTypeWait")), second(ofType("DMChannelTypeWait"));
    ASSERT_TRUE(first.channel->open());
    ASSERT_TRUE(second.channel->open());
    ASSERT_EQ(tracker->numberOfOpenedChannels(), 2u);

    auto waiter = [&] {
        EXPECT_TRUE(tracker->waitForAllChannelsClosed());
        return Clock::now();
    };
    // std::launch::async forces a real thread. A deferred task would not start until get(), and
    // wait_for would then report deferred instead of timeout.
    auto one = std::async(std::launch::async, waiter);
    auto two = std::async(std::launch::async, waiter);  // a second waiter waits too
    ASSERT_TRUE(eventually([&] { return tracker->waitingForClose(); }));
    first.channel->close();
    // One of two channels is still open. The 50 ms is five times the scaled pause of 10 ms, so a
    // waiter released by the first close would already have finished.
    EXPECT_EQ(one.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Taken before the close, so the time measured to each waiter's return includes the whole
    // pause and cannot come out short of it.
    const auto closedAt = Clock::now();
    second.channel->close();
    const auto endOne = one.get(), endTwo = two.get();
    EXPECT_GE(endOne - closedAt, pause);
    EXPECT_GE(endTwo - closedAt, pause);
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);
    EXPECT_FALSE(tracker->waitingForClose());
}

TEST(ADMChannelsTrackerImp, BlockRefusesUSBOpeningsOnly) {
    auto tracker = ADMDataChannelFactory::channelsTrackerWithChannelType(kDMChannelTypeUSB);
    tracker->setShouldBlockChannelsOpening(true);
    EXPECT_TRUE(ADMChannelsTrackerImp::shouldBlockOpenChannelWithType(kDMChannelTypeUSB));
    SocketPairChannel usb(ofType(std::string(kDMChannelTypeUSB))), other(ofType("DMChannelTypeNetwork"));
    EXPECT_FALSE(usb.channel->open());
    // The refusal shows at two levels: the channel's open() gives plain false, while its provider
    // returns the status that names the reason. Neither attempt may raise the count.
    ASSERT_TRUE(usb.channel->provider());
    EXPECT_EQ(usb.channel->provider()->open(), kDMStatusOpeningBlocked);
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);
    EXPECT_TRUE(other.channel->open());
    tracker->setShouldBlockChannelsOpening(false);
    // The same channel object that was refused is opened again, so a refusal must not leave it
    // unusable.
    EXPECT_TRUE(usb.channel->open());
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 1u);
}

// The channel opens before this test asks for its tracker, so the count of 1 has to come from
// channels already open, not just from openings seen afterwards.
TEST(ADMChannelsTrackerImp, TrackerMadeWhileAChannelIsOpenCountsIt) {
    SocketPairChannel c(ofType("DMChannelTypeLate"));
    ASSERT_TRUE(c.channel->open());
    auto tracker = ADMChannelsTrackerImp::channelsTrackerWithChannelType("DMChannelTypeLate");
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 1u);
    std::thread closer([&] {
        // The delay gives the main thread time to read the count of 1 and enter the wait before
        // the channel closes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.channel->close();
    });
    platform::TestClock::ScopedScale scale(0.01);
    // EXPECT rather than ASSERT, because a failed ASSERT returns at once, and destroying closer
    // while it is still joinable would terminate the process.
    EXPECT_TRUE(tracker->waitForAllChannelsClosed());
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);
    closer.join();
}

TEST(ADMChannelsTrackerImp, CountNeverDropsBelowZeroAndCallbacksSeeEachChange) {
    auto tracker = ADMChannelsTrackerImp::channelsTrackerWithChannelType("DMChannelTypeCount");
    // Announces a close that no open came before. Observers receive the count as an unsigned
    // 64-bit number, where going one below 0 would wrap to 18446744073709551615.
    platform::NotificationCenter::defaultCenter().post(
        kDMConnectionDidCloseNotification, nullptr,
        platform::Dictionary{{std::string(kDMChannelTypeKey), "DMChannelTypeCount"}});
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);

    std::mutex lock;
    std::vector<std::uint64_t> seen;
    // Registered after the stray close, so seen should hold just the open and the close below: 1,
    // then 0.
    const auto token = tracker->addCountObserver([&](std::uint64_t n) {
        std::lock_guard guard(lock);
        seen.push_back(n);
    });
    SocketPairChannel c(ofType("DMChannelTypeCount"));
    ASSERT_TRUE(c.channel->open());
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 1u);
    c.channel->close();
    // The result is stored instead of asserted here, since ASSERT_TRUE would leave the test with
    // the observer still registered and holding references to the locals lock and seen. The
    // observer is removed first, then the result is checked.
    const bool both = eventually([&] {
        std::lock_guard guard(lock);
        return seen.size() == 2;
    });
    tracker->removeCountObserver(token);
    ASSERT_TRUE(both);
    std::lock_guard guard(lock);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 0}));
}

// Until it is invalidated, a second lookup by type yields the same tracker. Afterwards its
// blocking flag, though set, no longer stops an open of that type.
TEST(ADMChannelsTrackerImp, InvalidatedTrackerIsNoLongerConsulted) {
    auto tracker = ADMChannelsTrackerImp::channelsTrackerWithChannelType("DMChannelTypeGone");
    EXPECT_EQ(ADMChannelsTrackerImp::channelsTrackerWithChannelType("DMChannelTypeGone"), tracker);
    tracker->setShouldBlockChannelsOpening(true);
    tracker->invalidate();
    EXPECT_FALSE(ADMChannelsTrackerImp::shouldBlockOpenChannelWithType("DMChannelTypeGone"));
    SocketPairChannel c(ofType("DMChannelTypeGone"));
    EXPECT_TRUE(c.channel->open());
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 1u);  // the holder keeps using it
    auto fresh = ADMChannelsTrackerImp::channelsTrackerWithChannelType("DMChannelTypeGone");
    // The old tracker is still held here, so the new one cannot have been given the same address,
    // and unequal pointers really mean two objects. The new one also starts without the old one's
    // block.
    EXPECT_NE(fresh, tracker);
    EXPECT_FALSE(fresh->shouldBlockChannelsOpening());
}
