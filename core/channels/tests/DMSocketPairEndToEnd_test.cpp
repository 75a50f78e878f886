// labels: concurrency
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "ChannelTestSupport.h"
#include "core/channels/ADMDataChannelFactory.h"

using namespace channeltest;

namespace {

// The printer side: echoes what arrives, or only drains it, until stopped.
class Peer {
public:
    Peer(int fd, bool echo) : thread_([this, fd, echo] { serve(fd, echo); }) {}
    // Sets the flag before joining, because nothing else ends serve(). The tests declare the peer
    // after the channel, so this join happens before the descriptor's owner goes away.
    ~Peer() {
        stop_ = true;
        thread_.join();
    }

private:
    void serve(int fd, bool echo) {
        std::vector<std::uint8_t> buffer(64 * 1024);
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            // The 10 ms limit bounds how long an idle peer takes to notice stop_.
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // A closed end or an error does not finish the thread; it polls again until stopped.
            if (n <= 0) continue;
            if (echo) sendBack(fd, buffer.data(), static_cast<std::size_t>(n));
        }
    }
    // Gives up when stopped: once the channel is closed nobody reads the echo.
    void sendBack(int fd, const std::uint8_t* bytes, std::size_t count) {
        while (count > 0 && !stop_) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) continue;
            // A send may be partial, so only the bytes taken are skipped. Nothing is received
            // meanwhile, which means an unread echo holds up the other direction as well.
            bytes += n;
            count -= static_cast<std::size_t>(n);
        }
    }
    // Declared before thread_, since members are initialised in that order and serve() reads the
    // flag as soon as the thread starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST(DMSocketPairEndToEnd, PrintChannelEchoesOneMebibyteAndTheTrackerCountsIt) {
    auto tracker = ADMDataChannelFactory::channelsTrackerWithChannelType("DMChannelTypeEcho");
    // Carries the same type text the tracker was asked for, which ties this channel to the count
    // of 1 after open() and 0 after close().
    auto record = DMSocketPairIOProvider::recordWithSpec(platform::Dictionary{{"TestChannelType", "DMChannelTypeEcho"}});
    auto channel = ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, "Print");
    ASSERT_TRUE(channel);
    auto delegate = std::make_shared<RecordingDelegate>();
    channel->setDelegate(delegate);
    channel->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    ASSERT_TRUE(channel->open());
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 1u);

    Peer peer(DMSocketPairIOProvider::deviceOf(record)->peerFd(), true);
    const platform::Data payload = bytes(1 << 20);
    // Scheduled before the write: the peer stops receiving while its echo is blocked, so with no
    // reader a mebibyte could fill the socket buffers and stall the write.
    ASSERT_TRUE(channel->scheduleReadDataOfLength(payload.size(), 60.0));
    platform::Dictionary error;
    ASSERT_TRUE(channel->writeData(&payload, 60.0, &error)) << code(error);  // handed to the I/O thread
    ASSERT_TRUE(runUntil([&] { return delegate->count("finishRead") == 1; }, 60.0));
    {
        std::lock_guard guard(delegate->lock);
        platform::Data echoed;
        // The echo may arrive in any number of blocks, so they are joined in order of arrival
        // before the comparison.
        for (const auto& block : delegate->blocks) echoed.insert(echoed.end(), block.begin(), block.end());
        EXPECT_TRUE(echoed == payload);
    }
    channel->close();
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);
}

// Close from the test thread while an asynchronous read, a scheduled write and handed-over
// synchronous writes run on other threads: every caller returns, nothing races.
TEST(DMSocketPairEndToEnd, CloseRacingAsynchronousAndHandedOverTransfers) {
    for (const bool privateThread : {false, true}) {
        for (int round = 0; round < 10; ++round) {
            SocketPairChannel c(platform::Dictionary{{"TestPrivateIOThread", privateThread}});
            auto delegate = std::make_shared<RecordingDelegate>();
            c.channel->setDelegate(delegate);
            ASSERT_TRUE(c.channel->open());
            Peer peer(c.peer(), true);
            ASSERT_TRUE(c.channel->scheduleReadDataWithTimeout(30.0));
            (void)c.channel->scheduleWriteData(std::make_shared<const platform::Data>(bytes(256 * 1024)), 30.0);
            std::atomic<int> writes{0};
            // Uses the channel and the counter by reference, so it must be joined before the round
            // ends. The counter goes up for refused attempts as well as for accepted writes.
            std::thread writer([&] {
                const platform::Data chunk = bytes(4096);
                platform::Dictionary error;
                // Refused while the scheduled write runs (code 4); ends once the channel is closed.
                while (c.channel->writeData(&chunk, 30.0, &error) || code(error) == kDMDataChannelInProgress) ++writes;
            });
            // Round 0 closes without waiting for a write, round 9 after 180 attempts, so the close
            // falls at different points of the transfers. The deadline lets the round go on to the
            // close even if the writer is stuck.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (writes < round * 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            // Must come before the join, because the writer leaves its loop only when a write
            // fails with a code other than in-progress.
            c.channel->close();
            writer.join();
            EXPECT_FALSE(c.channel->isOpened());
            // The condition is never true; this just gives the run loop 0.01 s to deliver
            // callbacks still queued.
            runUntil([] { return false; }, 0.01);
        }
    }
}
