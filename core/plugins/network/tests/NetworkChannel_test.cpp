// labels: concurrency
// "Print" channels of the network bundle against a listener of the test's own on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../common/tests/ChannelTestHelpers.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "core/channels/DMChannelConstants.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"

namespace {

// A TCP listener on a free loopback port.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves sin_port at 0, which asks the kernel to pick a free port at
        // bind.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // On failure the constructor returns early and port_ stays 0. Listening starts here, so a
        // channel can connect before the peer thread has reached accept: the kernel completes the
        // connection and holds it in the backlog.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0) return;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        // getsockname has replaced the zero with the port the kernel chose, in network byte order.
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // Blocks until a connection is there. The returned descriptor belongs to the caller, which has
    // to close it; the destructor closes just the listening socket.
    int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The string_view carries its length, so zero bytes inside a job are copied too and do not end it.
platform::Data bytesOf(std::string_view text) { return platform::Data(text.begin(), text.end()); }

class NetworkChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
        ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    }
    // Returns null when the URI gives no record, when the factory gives no channel for the name,
    // or when the channel it gives is not a duplex one. No connection is needed for a non-null
    // result; that is left to open().
    static std::shared_ptr<ADMDuplexDataChannel> channelTo(int port, std::string_view name = kDMPrintChannelName) {
        auto record = ADMServiceInfo::serviceInfoWithURI("simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&IPPort=" +
                                                         std::to_string(port));
        if (!record) return nullptr;
        auto channel = ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, name);
        return std::dynamic_pointer_cast<ADMDuplexDataChannel>(channel);
    }
};

TEST_F(NetworkChannelTest, OneMebibyteArrivesWhole) {
    Listener listener;
    std::string captured;
    std::thread peer([&] {
        const int fd = listener.accept();
        captured = drain(fd);
        ::close(fd);
    });
    auto channel = channelTo(listener.port());
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    std::string job(1 << 20, '\0');
    // 131 is odd, so the first term runs through all 256 byte values and repeats after 256 bytes.
    // The second term adds one more per 512 bytes: byte 0 is 0, while byte 512 is 0 + 1 = 1. A
    // lost or swapped 512-byte block therefore changes the content and not just the length.
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<char>(i * 131 + (i >> 9));
    const auto data = bytesOf(job);
    platform::Dictionary error;
    EXPECT_TRUE(channel->writeData(&data, 30, &error));
    // Closing ends the stream for the peer, and the join must come before captured is read,
    // because the peer thread writes it.
    channel->close();
    peer.join();
    EXPECT_TRUE(captured == job) << captured.size();
}

TEST_F(NetworkChannelTest, ReadsEndAsTheStreamSays) {
    // Each row scripts the peer and states how the read must end. got is the number of bytes
    // handed back even when the read fails: in the first row 4 of the 10 wanted bytes arrive, so
    // the read fails with 4 bytes in data.
    struct Case {
        const char* what;
        std::vector<std::string> peerSends;  // one send each
        bool peerCloses;
        bool exact;
        std::uint64_t length;
        bool ok;
        std::size_t got;
        int code;  // the error's code when not ok: 1 timed out, 3 closed
    } cases[] = {
        {"partial read then time-out", {"abcd"}, false, true, 10, false, 4, kDMDataChannelTimedOut},
        {"4 + 6 bytes finish an exact read", {"abcd", "efghij"}, false, true, 10, true, 10, 0},
        {"peer close before the length", {"ab"}, true, true, 10, false, 2, kDMDataChannelNotOpen},
        {"three chunks, then the time-out", {"abcd", "efgh", "ij"}, false, true, 20, false, 10, kDMDataChannelTimedOut},
        {"up-to read takes what came", {"abc"}, false, false, 100, true, 3, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Listener listener;
        // Keeps the peer's socket open until the checks are over. If the peer closed right after
        // sending, the time-out rows would see an end of stream instead of silence.
        std::atomic<bool> done{false};
        std::thread peer([&] {
            const int fd = listener.accept();
            for (const auto& chunk : c.peerSends) {
                sendAll(fd, chunk);
                std::this_thread::yield();
            }
            // Shuts down the sending side alone, so the channel sees the end of the stream while
            // the peer's descriptor stays open.
            if (c.peerCloses) ::shutdown(fd, SHUT_WR);
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::close(fd);
        });
        auto channel = channelTo(listener.port());
        ASSERT_TRUE(channel);
        ASSERT_TRUE(channel->open());
        platform::Data data;
        platform::Dictionary error;
        // An exact read succeeds only with the full length, so the rows that are to time out use
        // up the whole 1.0 limit. An up-to read may succeed with less, here 3 of 100 bytes.
        bool ok = c.exact ? channel->readDataOfLength(&data, c.length, 1.0, &error)
                          : channel->readDataUpToLength(&data, c.length, 5.0, &error);
        // TCP keeps no message borders, so "abc" may come as 1 + 2 bytes. The second read is made
        // only while bytes are still due; after all 3 it would wait for data the peer does not
        // send.
        if (!c.exact && ok && data.size() < c.got) {
            platform::Data more;  // the bytes may come in two segments
            ok = channel->readDataUpToLength(&more, c.length, 5.0, &error);
            data.insert(data.end(), more.begin(), more.end());
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(data.size(), c.got);
        // A failed read also reports its progress in the error dictionary, and that count has to
        // match the bytes in data, for example 2 when the peer closes after "ab".
        if (!c.ok) {
            const platform::Value* processed = error.find(kDMDataChannelProcessedDataLength);
            ASSERT_TRUE(processed);
            EXPECT_EQ(processed->toInt(), static_cast<long long>(c.got));
            const platform::Value* code = error.find(kDMErrorCode);
            ASSERT_TRUE(code);
            EXPECT_EQ(code->toInt(), c.code);
        }
        // Has to be set before the join, since the peer loops until it sees it.
        done = true;
        channel->close();
        peer.join();
    }
}

TEST_F(NetworkChannelTest, StalledSinkTimesOutWithAPartialCount) {
    Listener listener;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        const int fd = listener.accept();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // never reads
        ::close(fd);
    });
    auto channel = channelTo(listener.port());
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    // 64 MiB is meant to be far more than the socket buffers on both sides hold, so the write
    // stalls once they are full.
    const platform::Data data(64 << 20, 'x');
    platform::Dictionary error;
    EXPECT_FALSE(channel->writeData(&data, 1.0, &error));
    const platform::Value* processed = error.find(kDMDataChannelProcessedDataLength);
    ASSERT_TRUE(processed);
    // The kernel accepts the first bytes although the peer reads nothing, so the count lies
    // strictly between zero and 67108864.
    EXPECT_GT(processed->toInt(), 0);
    EXPECT_LT(processed->toInt(), static_cast<long long>(data.size()));
    const platform::Value* code = error.find(kDMErrorCode);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->toInt(), kDMDataChannelTimedOut);
    done = true;
    channel->close();
    peer.join();
}

TEST_F(NetworkChannelTest, RefusedPortAndUnservedNames) {
    int port;
    {
        // The inner scope closes the listener but keeps its port number, which leaves a port that
        // nobody listens on.
        Listener gone;
        port = gone.port();
    }
    // Making the channel succeeds even for a dead port; the refusal shows up in open().
    auto channel = channelTo(port);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->open());
    EXPECT_FALSE(channelTo(port, "Scan"));
}

TEST_F(NetworkChannelTest, CloseFromAThirdThreadEndsReadAndWrite) {
    Listener listener;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        const int fd = listener.accept();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    });
    auto channel = channelTo(listener.port());
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    // Atomic because the reader and the writer both increment it from their own threads.
    std::atomic<int> finished{0};
    std::thread reader([&] {
        platform::Data data;
        // The peer sends nothing, so this read stays blocked until the channel is closed or 60
        // runs out.
        EXPECT_FALSE(channel->readDataOfLength(&data, 10, 60));
        ++finished;
    });
    std::thread writer([&] {
        const platform::Data data(64 << 20, 'y');
        EXPECT_FALSE(channel->writeData(&data, 60));
        ++finished;
    });
    // Gives both threads time to block inside their calls, so that close() meets a read and a
    // write in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread closer([&] { channel->close(); });
    closer.join();
    reader.join();
    writer.join();
    EXPECT_EQ(finished, 2);
    // Set after both transfers have ended, so it is the channel's own close and not the peer's
    // that ends them.
    done = true;
    peer.join();
}

TEST_F(NetworkChannelTest, EightChannelsAtOnce) {
    Listener listener;
    constexpr int kChannels = 8;
    std::vector<std::thread> peers, senders;
    std::atomic<int> whole{0};
    // All senders use the same job, because the order in which the peers accept is open: any peer
    // may get any channel's bytes and still compare them with this string.
    const std::string job(256 * 1024, 'q');
    for (int i = 0; i < kChannels; ++i)
        peers.emplace_back([&] {
            const int fd = listener.accept();
            if (drain(fd) == job) ++whole;
            ::close(fd);
        });
    for (int i = 0; i < kChannels; ++i)
        senders.emplace_back([&] {
            // The channel is made inside the thread, so the record and factory calls run
            // concurrently as well as the transfers.
            auto channel = channelTo(listener.port());
            if (!channel || !channel->open()) return;
            const auto data = bytesOf(job);
            EXPECT_TRUE(channel->writeData(&data, 30));
            channel->close();
        });
    for (auto& t : senders) t.join();
    for (auto& t : peers) t.join();
    EXPECT_EQ(whole, kChannels);
}

// Scheduled transfers run on the provider's I/O thread at the same time in both directions.
class Recorder : public ADMDuplexDataChannelDelegate {
public:
    // These fields have no lock, and the test reads them between turns of its run loop. That holds
    // as long as the callbacks are delivered on that loop's thread.
    std::string read;
    std::uint64_t written = 0;
    bool writeDone = false, failed = false;
    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const platform::Data>& block) override {
        read.append(block->begin(), block->end());
    }
    void dataChannelDidWriteDataBlockOfLength(const std::shared_ptr<ADMDuplexDataChannel>&, std::uint64_t n) override {
        // Blocks are added up, so the total must reach the job's 1048576 bytes however the write
        // is split.
        written += n;
    }
    void dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) override { writeDone = true; }
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&, const platform::Dictionary&) override {
        failed = true;
    }
};

TEST_F(NetworkChannelTest, ScheduledReadAndWriteRunTogether) {
    Listener listener;
    const std::string job(1 << 20, 'w'), answer = "status: ready";
    std::string captured;
    std::thread peer([&] {
        const int fd = listener.accept();
        sendAll(fd, answer);
        captured = drain(fd);
        ::close(fd);
    });
    auto channel = channelTo(listener.port());
    ASSERT_TRUE(channel);
    auto recorder = std::make_shared<Recorder>();
    // The delegate and the run loop are set before anything is scheduled, so no callback can come
    // without a receiver.
    channel->setDelegate(recorder);
    auto loop = platform::RunLoop::current();
    channel->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    ASSERT_TRUE(channel->open());
    // The read is scheduled before the write and stays pending beside it, while the peer sends its
    // answer first and then drains the job.
    ASSERT_TRUE(channel->scheduleReadDataWithTimeout(30));
    ASSERT_TRUE(channel->scheduleWriteData(std::make_shared<const platform::Data>(job.begin(), job.end()), 30));
    const auto deadline = platform::Clock::now() + std::chrono::seconds(30);
    // Waits for both directions: the write's end and all 13 bytes of the answer, which may arrive
    // in pieces. A failure or the deadline also ends the loop, and the checks below then report
    // what is absent.
    while ((!recorder->writeDone || recorder->read.size() < answer.size()) && !recorder->failed &&
           platform::Clock::now() < deadline)
        loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
    EXPECT_TRUE(recorder->writeDone);
    EXPECT_EQ(recorder->written, job.size());
    EXPECT_EQ(recorder->read, answer);
    channel->close();
    peer.join();
    EXPECT_TRUE(captured == job);
}

}  // namespace
