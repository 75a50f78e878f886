// labels: concurrency
// Eight proxies at once against the in-process service, with synchronous and scheduled
// traffic; close racing the service's callbacks.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "ProxyTestSupport.h"
#include "core/channels/DMChannelConstants.h"
#include "core/transport/ADMDataChannelProxy.h"
#include "core/transport/ADMTransportProxy.h"
#include "platform/ipc/SocketService.h"
#include "testing/channels/DMSocketPairChannel.h"

using namespace proxytest;
using platform::Data;
using platform::Dictionary;

namespace {

// The printer side: echoes whatever arrives until stopped.
class EchoPeer {
public:
    // The thread starts in the initialiser and reads stop_ at once. The descriptor is only
    // borrowed: it is never closed here and must stay open until the destructor has joined the
    // thread.
    explicit EchoPeer(int fd) : thread_([this, fd] { serve(fd); }) {}
    // Both loops in serve look at stop_ and wait at most 10 ms in poll, so the join is short even
    // if nobody reads the echo.
    ~EchoPeer() {
        stop_ = true;
        thread_.join();
    }

private:
    void serve(int fd) {
        std::vector<std::uint8_t> buffer(64 * 1024);
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // A closed far end and an error are treated alike: the thread goes on until stop_ is
            // set and does not end by itself.
            if (n <= 0) continue;
            std::size_t sent = 0;
            while (sent < static_cast<std::size_t>(n) && !stop_) {
                // send may take only part of the block, so the loop goes on from sent.
                // MSG_NOSIGNAL keeps a proxy that has already closed from killing the whole test
                // program with SIGPIPE.
                const ssize_t m = ::send(fd, buffer.data() + sent, static_cast<std::size_t>(n) - sent,
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                if (m > 0) sent += static_cast<std::size_t>(m);
                else {
                    pollfd w{fd, POLLOUT, 0};
                    ::poll(&w, 1, 10);
                }
            }
        }
    }
    // Must stay declared before thread_: members are initialised in this order, and the new thread
    // reads the flag immediately.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// n becomes the last number of the host, giving each caller a URI of its own. The tests use 1 to 8
// and 100 to 119, so their records do not overlap.
std::shared_ptr<ADMServiceInfo> socketPairRecord(int n) {
    auto record = DMSocketPairIOProvider::recordWithSpec(
        Dictionary{{"URI", "socket://10.8.8." + std::to_string(n) + ":9100/"},
                   {std::string(kDeviceClassProp), kPrinterDeviceClass}});
    ADMTransportProxy::cacheServiceInfo(record);
    return record;
}

class ProxyConcurrency : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Comes first because it sets XDG_RUNTIME_DIR, which has to be in place before the service
        // listens and before other threads run.
        ASSERT_FALSE(privateRuntimeDir().empty());
        auto service = platform::ipc::SocketService::listen(std::string(kDMTransportProxyXPC));
        ASSERT_TRUE(service);
        listener_ = new ADMTransportProxyListener(service);
    }
    static void TearDownTestSuite() { delete listener_; }
    static ADMTransportProxyListener* listener_;
};
ADMTransportProxyListener* ProxyConcurrency::listener_ = nullptr;

}  // namespace

TEST_F(ProxyConcurrency, EightClientsWithSyncAndAsyncTraffic) {
    constexpr int kClients = 8;
    // Client threads do not assert. One that fails returns early or leaves this count alone, and
    // the main thread compares the total after joining them.
    std::atomic<int> passed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([i, &passed] {
            auto record = socketPairRecord(i + 1);
            auto proxy = std::make_shared<ADMDataChannelProxy>();
            if (!proxy->initWithServiceInfo(record, "Print")) return;
            auto delegate = std::make_shared<RecordingDelegate>();
            proxy->setDelegate(delegate);
            // Scheduled on this thread's own run loop, the one runUntil pumps below; without that
            // pumping the scheduled transfers would not be reported.
            proxy->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
            if (!proxy->open()) return;
            // Declared after record and proxy, so it is destroyed before them and its thread has
            // ended while the record still exists.
            EchoPeer peer(DMSocketPairIOProvider::deviceOf(record)->peerFd());
            bool ok = true;
            for (int round = 0; round < 5 && ok; ++round) {
                // Size varies by client and content by round: client 0 sends 4096 bytes, client 7
                // sends 7680. An echo that reached the wrong client, or was left from an earlier
                // round, does not compare equal.
                const Data payload = bytes(4096 + 512 * static_cast<std::size_t>(i), static_cast<std::uint8_t>(round));
                Dictionary error;
                Data back;
                ok = proxy->writeData(&payload, 20.0, &error) &&
                     proxy->readDataOfLength(&back, payload.size(), 20.0, &error) && back == payload;
                // The same bytes again, scheduled.
                const std::size_t before = delegate->count("finishRead");
                // The count was taken before scheduling, so a read that finishes quickly is still
                // seen as one more.
                ok = ok && proxy->scheduleReadDataOfLength(payload.size(), 20.0) &&
                     proxy->scheduleWriteData(std::make_shared<const Data>(payload), 20.0) &&
                     runUntil([&] { return delegate->count("finishRead") == before + 1; });
            }
            {
                // The guard has its own block so the lock is free again before close, and a late
                // callback can still take it.
                std::lock_guard guard(delegate->lock);
                ok = ok && delegate->failures.empty();
            }
            proxy->close();
            if (ok) ++passed;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(passed.load(), kClients);
    // The service drops its connections in its own time after the clients close, so the count is
    // polled and not read once.
    EXPECT_TRUE(runUntil([&] { return listener_->connectionCount() == 0; }));
}

TEST_F(ProxyConcurrency, CloseRacesTheServicesCallbacks) {
    for (int round = 0; round < 20; ++round) {
        auto record = socketPairRecord(100 + round);
        auto proxy = std::make_shared<ADMDataChannelProxy>();
        ASSERT_TRUE(proxy->initWithServiceInfo(record, "Print"));
        auto delegate = std::make_shared<RecordingDelegate>();
        proxy->setDelegate(delegate);
        proxy->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
        ASSERT_TRUE(proxy->open());
        EchoPeer peer(DMSocketPairIOProvider::deviceOf(record)->peerFd());
        ASSERT_TRUE(proxy->scheduleReadDataWithTimeout(20.0));
        ASSERT_TRUE(proxy->scheduleWriteData(std::make_shared<const Data>(bytes(1 << 16)), 20.0));
        // The pumping time changes with the round, at most 0, 0.05, 0.1 or 0.15 seconds, so close
        // meets the transfers at different stages. In every fourth round the loop is not pumped at
        // all. The result is ignored because either outcome is a valid start for the race.
        runUntil([&] { return delegate->count("block") > 0; }, 0.05 * (round % 4));
        proxy->close();  // blocks and callbacks may still be on their way
        // The condition never holds, so this pumps for the full 20 ms and lets late callbacks
        // reach a proxy that is already closed.
        runUntil([] { return false; }, 0.02);
        EXPECT_FALSE(proxy->isConnected());
    }
    EXPECT_TRUE(runUntil([&] { return listener_->connectionCount() == 0; }));
}
