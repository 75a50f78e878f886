// 256 MiB in maxWritePacketSize writes to a draining socket-pair sink, through the transport
// proxy (service half in this process, on a real socket) and directly on the same kind of
// channel, in one run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "core/channels/ADMDataChannelFactory.h"
#include "core/transport/ADMDataChannelProxy.h"
#include "core/transport/ADMTransportProxy.h"
#include "platform/ipc/SocketService.h"
#include "testing/channels/DMSocketPairChannel.h"

namespace {

constexpr std::size_t kTotal = 256u << 20;

class Drain {
public:
    explicit Drain(int fd) : thread_([this, fd] {
        std::vector<std::uint8_t> buffer(1 << 20);
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) (void)::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        }
    }) {}
    ~Drain() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

ADMTransportProxyListener* service() {
    static ADMTransportProxyListener* listener = [] {
        char pattern[] = "/tmp/orvane proxy bench XXXXXX";
        ::setenv("XDG_RUNTIME_DIR", ::mkdtemp(pattern), 1);
        return new ADMTransportProxyListener(platform::ipc::SocketService::listen(std::string(kDMTransportProxyXPC)));
    }();
    return listener;
}

void writeAll(benchmark::State& state, bool proxied) {
    service();
    static int serial = 0;
    auto record = DMSocketPairIOProvider::recordWithSpec(
        platform::Dictionary{{"URI", "socket://10.7.7." + std::to_string(++serial) + ":9100/"},
                             {std::string(kDeviceClassProp), kPrinterDeviceClass}});
    ADMTransportProxy::cacheServiceInfo(record);
    std::shared_ptr<IDMDuplexDataChannelBase> channel;
    if (proxied) {
        auto proxy = std::make_shared<ADMDataChannelProxy>();
        if (proxy->initWithServiceInfo(record, "Print")) channel = proxy;
    } else {
        channel = ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, "Print");
    }
    if (!channel || !channel->open()) return state.SkipWithError("no channel");
    Drain drain(DMSocketPairIOProvider::deviceOf(record)->peerFd());
    const std::size_t packet = channel->maxWritePacketSize() ? channel->maxWritePacketSize() : (64u << 10);
    const platform::Data block(packet, 0x5a);
    for (auto _ : state) {
        for (std::size_t done = 0; done < kTotal; done += packet)
            if (!channel->writeData(&block, 60.0)) return state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    channel->close();
}

void BM_DirectChannel(benchmark::State& state) { writeAll(state, false); }
void BM_ProxyChannel(benchmark::State& state) { writeAll(state, true); }

}  // namespace

BENCHMARK(BM_DirectChannel)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ProxyChannel)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
