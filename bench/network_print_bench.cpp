// 256 MiB through the network bundle's "Print" channel beside a plain send() loop, both to
// the same kind of sink: a loopback listener whose thread drains each connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"

namespace {

// Measures how long 256 MiB takes to cross a loopback TCP connection, through a bare send() loop
// and through the "Print" channel. Each pass makes a fresh Sink, connects to its port, sends
// everything and closes. The Sink's destructor then waits for its thread to read to the end, so
// connecting and draining are timed as well. The sender has to close before the Sink goes out of
// scope, or that wait would not end.
constexpr std::size_t kTotal = std::size_t{256} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Accepts one connection and reads it to its end on a thread of its own.
class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is left at zero, so the kernel picks a free one, and getsockname reads it back
        // for port().
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 1) != 0) std::abort();
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The socket is already listening here, so a client may connect before this thread reaches
        // accept4.
        thread_ = std::thread([this] {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::vector<char> buffer(kChunk);
            // Both end of stream (0) and an error (-1) end the loop.
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(fd);
        });
    }
    ~Sink() {
        // Joined before the listener is closed, as the thread uses it in accept4. A Sink nobody
        // connects to would wait here for good.
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void PlainSendLoop(benchmark::State& state) {
    const std::vector<char> chunk(kChunk, 0x5A);
    for (auto _ : state) {
        Sink sink;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(sink.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
        for (std::size_t sent = 0; sent < kTotal;) {
            // MSG_NOSIGNAL turns a broken connection into an error return instead of a fatal
            // SIGPIPE. After a partial send the next one starts at the chunk's beginning again,
            // which is fine as all its bytes are equal.
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) std::abort();
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(PlainSendLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintChannel(benchmark::State& state) {
    platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
    ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    const platform::Data chunk(kChunk, 0x5A);
    for (auto _ : state) {
        Sink sink;
        // The record is made anew in each pass, because each Sink listens on its own port.
        auto record = ADMServiceInfo::serviceInfoWithURI(
            "bench://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&IPPort=" + std::to_string(sink.port()));
        // The cast gives null for a missing channel and for one of another type, so the check
        // below covers both.
        auto channel = std::dynamic_pointer_cast<ADMDuplexDataChannel>(
            ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName));
        if (!channel || !channel->open()) std::abort();
        // 256 writes of 1 MiB. The total must stay a multiple of the chunk for the reported byte
        // count to hold.
        for (std::size_t sent = 0; sent < kTotal; sent += kChunk)
            if (!channel->writeData(&chunk, 30)) std::abort();
        channel->close();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(PrintChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
