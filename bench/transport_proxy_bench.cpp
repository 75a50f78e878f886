// 256 MiB in maxWritePacketSize writes, through the transport proxy and directly on the same
// kind of channel, in one run:
// - the network bundle's "Print" channel to a loopback TCP sink, directly and through a real
//   Relaybox the first proxy starts (1 MiB packets), and 4096 writes of 64 bytes each way
//   (the round trip without the bytes), and those small writes both ways in turns;
// - the socket-pair test channel to a draining sink, directly and through the service half
//   hosted in this process on a real socket (64 KiB packets: the round trip dominates).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../transport-proxy/tests/ProxyTestSupport.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMServiceInfo.h"
#include "core/transport/ADMDataChannelProxy.h"
#include "core/transport/ADMTransportProxy.h"
#include "platform/foundation/Bundle.h"
#include "platform/ipc/SocketService.h"
#include "testing/channels/DMSocketPairChannel.h"

namespace {

constexpr std::size_t kTotal = 256u << 20;

std::string makeRuntimeDir(const char* what) {
    std::string pattern = std::string("/tmp/orvane proxy bench ") + what + " XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    return made ? made : "";
}

// Small writes: what one round trip costs apart from the bytes.
constexpr std::size_t kSmallPacket = 64;
constexpr std::size_t kSmallWrites = 4096;

// Writes kTotal bytes per iteration in the channel's own packet size, or kSmallWrites
// packets of kSmallPacket bytes.
void writeAll(benchmark::State& state, IDMDuplexDataChannelBase& channel, bool small = false) {
    std::size_t packet = channel.maxWritePacketSize() ? channel.maxWritePacketSize() : (64u << 10);
    if (small) packet = kSmallPacket;
    const std::size_t total = small ? kSmallPacket * kSmallWrites : kTotal;
    const platform::Data block(packet, 0x5a);
    for (auto _ : state) {
        for (std::size_t done = 0; done < total; done += packet)
            if (!channel.writeData(&block, 60.0)) return state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
    state.counters["packet_KiB"] = static_cast<double>(packet >> 10);
}

// ---- Network channel to a loopback sink, direct and through Relaybox ----

// Accepts one connection and reads it to its end on a thread of its own.
class TcpSink {
public:
    TcpSink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 1) != 0) std::abort();
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::vector<char> buffer(1 << 20);
            while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            if (fd >= 0) ::close(fd);
        });
    }
    ~TcpSink() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The runtime folder the Relaybox of this program serves (its own, not the user's).
const std::string& relayboxRuntimeDir() {
    static const std::string dir = makeRuntimeDir("relaybox");
    return dir;
}

// The network bundle's "Print" channel to sink, direct or through Relaybox; null when it
// cannot be opened (the sink's accept is then let go).
std::shared_ptr<IDMDuplexDataChannelBase> openNetworkChannel(const TcpSink& sink, bool proxied) {
    platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
    ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    ::setenv("XDG_RUNTIME_DIR", relayboxRuntimeDir().c_str(), 1);
    if (proxied) ::setenv("KPW_USE_TRANSPORT_PROXY", "YES", 1);
    else ::unsetenv("KPW_USE_TRANSPORT_PROXY");
    auto record = ADMServiceInfo::serviceInfoWithURI(
        "bench://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&IPPort=" + std::to_string(sink.port()));
    auto channel = record ? ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName)
                          : nullptr;
    ::unsetenv("KPW_USE_TRANSPORT_PROXY");
    if (!channel || (std::dynamic_pointer_cast<ADMDataChannelProxy>(channel) != nullptr) != proxied || !channel->open()) {
        if (channel) channel->close();
        // Let the sink's accept return.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(sink.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(fd);
        return nullptr;
    }
    return channel;
}

void networkWrites(benchmark::State& state, bool proxied, bool small = false) {
    TcpSink sink;
    auto channel = openNetworkChannel(sink, proxied);
    if (!channel) return state.SkipWithError("no channel");
    writeAll(state, *channel, small);
    channel->close();
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// 4096 writes of 64 bytes directly and through Relaybox, each on a channel and sink of its
// own, in alternating turns: the medians and the median of the per-turn ratios.
void BM_NetworkSmallWritesInTurns(benchmark::State& state) {
    TcpSink directSink, proxiedSink;
    auto direct = openNetworkChannel(directSink, false);
    auto proxied = openNetworkChannel(proxiedSink, true);
    if (!direct || !proxied) {
        if (direct) direct->close();
        if (proxied) proxied->close();
        return state.SkipWithError("no channel");
    }
    const platform::Data block(kSmallPacket, 0x5a);
    auto turn = [&](IDMDuplexDataChannelBase& channel) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kSmallWrites; ++i)
            if (!channel.writeData(&block, 60.0)) return -1.0;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> directMs, proxiedMs, ratios;
    bool failed = false;
    for (auto _ : state) {
        const bool directFirst = directMs.size() % 2 == 0;
        const double a = directFirst ? turn(*direct) : turn(*proxied);
        const double b = directFirst ? turn(*proxied) : turn(*direct);
        const double d = directFirst ? a : b, p = directFirst ? b : a;
        if (d < 0 || p < 0) {
            failed = true;
            break;
        }
        directMs.push_back(d);
        proxiedMs.push_back(p);
        ratios.push_back(p / d);
    }
    direct->close();
    proxied->close();
    if (failed) return state.SkipWithError("write failed");
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    state.counters["direct_ms"] = median(directMs);
    state.counters["relaybox_ms"] = median(proxiedMs);
    state.counters["relaybox_vs_direct"] = median(ratios);
    state.SetLabel("load average " + loadAverage());
}

void BM_NetworkDirect(benchmark::State& state) { networkWrites(state, false); }
void BM_NetworkThroughRelaybox(benchmark::State& state) { networkWrites(state, true); }
void BM_NetworkSmallWritesDirect(benchmark::State& state) { networkWrites(state, false, true); }
void BM_NetworkSmallWritesThroughRelaybox(benchmark::State& state) { networkWrites(state, true, true); }

// The Relaybox this program started: found by its runtime folder, ended by its pid.
void stopOurRelaybox() {
    for (pid_t pid : proxytest::relayboxesServing(relayboxRuntimeDir())) ::kill(pid, SIGTERM);
}

// ---- Socket-pair channel, direct and through the service half in this process ----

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

const std::string& inProcessRuntimeDir() {
    static const std::string dir = makeRuntimeDir("in-process");
    return dir;
}

void inProcessService() {
    static ADMTransportProxyListener* listener = [] {
        ::setenv("XDG_RUNTIME_DIR", inProcessRuntimeDir().c_str(), 1);
        return new ADMTransportProxyListener(platform::ipc::SocketService::listen(std::string(kDMTransportProxyXPC)));
    }();
    (void)listener;
}

void socketPairWrites(benchmark::State& state, bool proxied) {
    inProcessService();
    ::setenv("XDG_RUNTIME_DIR", inProcessRuntimeDir().c_str(), 1);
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
    writeAll(state, *channel);
    channel->close();
}

void BM_SocketPairDirect(benchmark::State& state) { socketPairWrites(state, false); }
void BM_SocketPairInProcessService(benchmark::State& state) { socketPairWrites(state, true); }

}  // namespace

// On a shared machine the load changes from second to second: several repetitions, and the
// fastest of each (the run least disturbed) beside the median.
double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
#define TRANSPORT_BENCH(name)                                                                         \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime()      \
        ->ComputeStatistics("min", fastest)->ReportAggregatesOnly(true)
TRANSPORT_BENCH(BM_NetworkDirect);
TRANSPORT_BENCH(BM_NetworkThroughRelaybox);
TRANSPORT_BENCH(BM_NetworkSmallWritesDirect);
TRANSPORT_BENCH(BM_NetworkSmallWritesThroughRelaybox);
TRANSPORT_BENCH(BM_SocketPairDirect);
TRANSPORT_BENCH(BM_SocketPairInProcessService);
BENCHMARK(BM_NetworkSmallWritesInTurns)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopOurRelaybox();
    std::error_code ec;
    std::filesystem::remove_all(relayboxRuntimeDir(), ec);
    std::filesystem::remove_all(inProcessRuntimeDir(), ec);
    return 0;
}
