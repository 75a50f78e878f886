// A socket service's request/reply beside a raw socketpair carrying a length-prefixed
// frame each way: small round trips, and 1 MiB requests answered by a short reply.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/ipc/SocketConnection.h"
#include "platform/ipc/SocketService.h"

using namespace platform;
using namespace platform::ipc;

namespace {

// Times two ways of getting a reply, with both ends in this process. The raw way sends a prebuilt
// frame to a thread that reads four length bytes, then the body, and writes 20 bytes back. The
// service way sends a named message with an argument array and waits for the handler's one-element
// array. Each benchmark builds its pair before the timed loop and the destructor takes it down
// afterwards, so neither step is in the figures. This size, 1 << 20 = 1,048,576 bytes, is the
// request body in both large runs.
constexpr std::size_t kLarge = 1u << 20;

// Loops because a stream read may return less than asked: a 4-byte prefix can arrive as 1 byte and
// then 3. A closed peer (0) ends it just as an error does, so true means all n bytes are in p.
// With n at 0 it returns true without reading.
bool readFull(int fd, void* p, std::size_t n) {
    auto* b = static_cast<std::uint8_t*>(p);
    while (n > 0) {
        const ssize_t r = ::read(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, b, n);
        if (w <= 0) return false;
        b += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The raw baseline: a thread answers each length-prefixed frame with a 16-byte frame.
struct RawPair {
    int client = -1;
    int server = -1;
    std::thread thread;
    RawPair() {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        client = fds[0];
        server = fds[1];
        // Started last, once both descriptors exist. The lambda copies the descriptor, so the
        // thread touches no member of the object.
        thread = std::thread([fd = server] {
            std::vector<std::uint8_t> buffer;
            std::uint32_t n = 0;
            while (readFull(fd, &n, 4)) {
                // The buffer lives outside the loop and keeps its capacity, so frames of one size
                // allocate only the first time.
                buffer.resize(n);
                if (!readFull(fd, buffer.data(), n)) break;
                const std::uint32_t m = 16;
                // 4 prefix bytes plus a 16-byte body make 20, the exact count roundTrip waits for;
                // change both together.
                std::uint8_t reply[20] = {};
                std::memcpy(reply, &m, 4);
                if (!writeFull(fd, reply, sizeof reply)) break;
            }
        });
    }
    ~RawPair() {
        ::shutdown(client, SHUT_RDWR);
        // The shutdown above makes the thread's blocked read return 0 and so ends its loop;
        // without it this join would not return. The descriptors are closed only after the join,
        // so the thread cannot read from a closed or reused number.
        thread.join();
        ::close(client);
        ::close(server);
    }
    void roundTrip(const std::vector<std::uint8_t>& frame) {
        writeFull(client, frame.data(), frame.size());
        std::uint8_t reply[20];
        readFull(client, reply, sizeof reply);
    }
};

std::vector<std::uint8_t> rawFrame(std::size_t body) {
    std::vector<std::uint8_t> f(4 + body, 0x5a);
    const auto n = static_cast<std::uint32_t>(body);
    // The length is copied in host byte order, which suffices as the reading thread runs on the
    // same machine. It counts the body alone: 64 gives a 68-byte frame.
    std::memcpy(f.data(), &n, 4);
    return f;
}

// The service and a connection to it, in this process, in a private runtime folder.
struct ServicePair {
    std::string folder;
    std::shared_ptr<SocketService> service;
    std::shared_ptr<SocketConnection> connection;
    ServicePair() {
        std::string templ = (std::filesystem::temp_directory_path() / "ipc-socket-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the writable string.
        folder = ::mkdtemp(templ.data());
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        service = SocketService::listen("bench");
        SocketService::Handlers handlers;
        handlers.message = [](const std::shared_ptr<SocketPeer>&, const SocketMessage&) {
            return Array{Value(true)};
        };
        service->resume(std::move(handlers));
        SocketConnection::Options options;
        options.startService = false;
        connection = SocketConnection::connect("bench", {}, options);
    }
    ~ServicePair() {
        connection->invalidate();
        service->invalidate();
        std::filesystem::remove_all(folder);
    }
};

void BM_RawRoundTrip(benchmark::State& state) {
    RawPair pair;
    const auto frame = rawFrame(64);
    for (auto _ : state) pair.roundTrip(frame);
}

void BM_SocketServiceRoundTrip(benchmark::State& state) {
    ServicePair pair;
    for (auto _ : state) {
        // The deadline is computed for each call; one fixed before the loop would run out during a
        // long measurement.
        auto reply = pair.connection->sendSync("ping", {Value(1)}, Clock::now() + std::chrono::seconds(10));
        benchmark::DoNotOptimize(reply);
    }
}

void BM_RawLargeFrames(benchmark::State& state) {
    RawPair pair;
    const auto frame = rawFrame(kLarge);
    for (auto _ : state) pair.roundTrip(frame);
    // Counts request bodies only, leaving out the prefix and the reply, so both large runs report
    // comparable throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}

void BM_SocketServiceLargeFrames(benchmark::State& state) {
    ServicePair pair;
    const Array arguments{Value(Data(kLarge, 0x5a))};
    for (auto _ : state) {
        auto reply = pair.connection->sendSync("write", arguments, Clock::now() + std::chrono::seconds(10));
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}

}  // namespace

// Wall time is used because part of the work happens on another thread, which the main thread's
// CPU time would miss.
BENCHMARK(BM_RawRoundTrip)->UseRealTime();
BENCHMARK(BM_SocketServiceRoundTrip)->UseRealTime();
BENCHMARK(BM_RawLargeFrames)->UseRealTime();
BENCHMARK(BM_SocketServiceLargeFrames)->UseRealTime();
