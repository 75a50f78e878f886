// 1 GiB through the socket-pair test channel by synchronous and by scheduled calls, read and
// written, beside plain read()/write() loops on the same socketpair. A thread fills or
// drains the printer's end in every case.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ChainingDelegate.h"
#include "InterleavedMain.h"
#include "core/channels/ADMDuplexDataChannelBase.h"
#include "platform/foundation/RunLoop.h"
#include "testing/channels/DMSocketPairChannel.h"

namespace {

constexpr std::size_t kTotal = std::size_t{1} << 30;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// The whole process's work while a case runs, per GiB: CPU time of every thread (the channel's
// I/O thread and the filling or draining thread included) and context switches, which on this
// virtual machine are where a hand-over between threads costs.
class WorkCounters {
public:
    WorkCounters() { ::getrusage(RUSAGE_SELF, &start_); }
    void report(benchmark::State& state) const {
        rusage end{};
        ::getrusage(RUSAGE_SELF, &end);
        const auto micros = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
        const double cpu = micros(end.ru_utime) + micros(end.ru_stime) - micros(start_.ru_utime) - micros(start_.ru_stime);
        const double switches = double(end.ru_nvcsw + end.ru_nivcsw - start_.ru_nvcsw - start_.ru_nivcsw);
        const double gib = double(state.iterations());
        state.counters["cpuMsPerGiB"] = cpu / 1e3 / gib;
        state.counters["switchesPerGiB"] = switches / gib;
    }

private:
    rusage start_{};
};

// Reads count bytes from fd on a thread of its own.
class Drain {
public:
    Drain(int fd, std::size_t count)
        : thread_([fd, count] {
              std::vector<std::uint8_t> buffer(kChunk);
              std::size_t done = 0;
              while (done < count) {
                  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                  if (n <= 0) return;
                  done += static_cast<std::size_t>(n);
              }
          }) {}
    ~Drain() { thread_.join(); }

private:
    std::thread thread_;
};

struct Rig {
    // The whatever-arrives read reuses one buffer of the maximum read packet size.
    Rig() {
        record = DMSocketPairIOProvider::recordWithSpec(
            platform::Dictionary{{"TestMaxReadPacketSize", static_cast<long long>(kChunk)}});
        channel = ADMDuplexDataChannelBase::createWithServiceInfo<DMSocketPairChannel>(record, "Print");
        device = DMSocketPairIOProvider::deviceOf(record);
        if (!channel || !channel->open()) std::abort();
        // A socketpair's default buffer (about 200 KiB) drains in well under one run-loop
        // round trip, so every case would measure wake-ups of an empty socket; a printer's TCP
        // link grows its buffers to several MiB. Both ends, for the plain loops as for the channel.
        const int size = 4 << 20;
        for (int fd : {device->localFd(), device->peerFd()}) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
    ~Rig() { channel->close(); }
    std::shared_ptr<ADMServiceInfo> record;
    std::shared_ptr<DMSocketPairChannel> channel;
    std::shared_ptr<DMSocketPairDevice> device;
};

void PlainWriteReadLoop(benchmark::State& state) {
    Rig rig;
    const std::vector<std::uint8_t> chunk(kChunk, 0x5A);
    const WorkCounters work;
    for (auto _ : state) {
        Drain drain(rig.device->peerFd(), kTotal);
        for (std::size_t sent = 0; sent < kTotal;) {
            const ssize_t n = ::write(rig.device->localFd(), chunk.data(), chunk.size());
            if (n <= 0) std::abort();
            sent += static_cast<std::size_t>(n);
        }
    }
    work.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void ChannelSynchronousWrites(benchmark::State& state) {
    Rig rig;
    const platform::Data chunk(kChunk, 0x5A);
    const WorkCounters work;
    for (auto _ : state) {
        Drain drain(rig.device->peerFd(), kTotal);
        for (std::size_t sent = 0; sent < kTotal; sent += kChunk)
            if (!rig.channel->writeData(&chunk, 60.0)) std::abort();
    }
    work.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// Chunks of chunkSize bytes, each scheduled from the previous one's finish call.
void ScheduledWritesInChunks(benchmark::State& state, std::size_t chunkSize) {
    Rig rig;
    auto loop = platform::RunLoop::current();
    rig.channel->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    const auto chunk = std::make_shared<const platform::Data>(chunkSize, 0x5A);
    const WorkCounters work;
    for (auto _ : state) {
        auto delegate = std::make_shared<ChainingDelegate>(chunk, kTotal);
        rig.channel->setDelegate(delegate);
        Drain drain(rig.device->peerFd(), kTotal);
        if (!rig.channel->scheduleWriteData(chunk, 60.0)) std::abort();
        while (delegate->sent < kTotal && !delegate->failed) loop->runMode(platform::kDefaultRunLoopMode, 1.0, true);
        if (delegate->failed) std::abort();
    }
    work.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void ChannelScheduledWrites(benchmark::State& state) { ScheduledWritesInChunks(state, kChunk); }

// The other direction: a thread fills the printer's end, the channel reads.
class Fill {
public:
    Fill(int fd, std::size_t count)
        : thread_([fd, count] {
              const std::vector<std::uint8_t> chunk(kChunk, 0xA5);
              for (std::size_t sent = 0; sent < count;) {
                  const ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), count - sent));
                  if (n <= 0) return;
                  sent += static_cast<std::size_t>(n);
              }
          }) {}
    ~Fill() { thread_.join(); }

private:
    std::thread thread_;
};

void PlainReadLoop(benchmark::State& state) {
    Rig rig;
    std::vector<std::uint8_t> buffer(kChunk);
    const WorkCounters work;
    for (auto _ : state) {
        Fill fill(rig.device->peerFd(), kTotal);
        for (std::size_t got = 0; got < kTotal;) {
            const ssize_t n = ::read(rig.device->localFd(), buffer.data(), buffer.size());
            if (n <= 0) std::abort();
            got += static_cast<std::size_t>(n);
        }
    }
    work.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void ChannelSynchronousReads(benchmark::State& state) {
    Rig rig;
    std::vector<std::uint8_t> buffer(kChunk);
    const WorkCounters work;
    for (auto _ : state) {
        Fill fill(rig.device->peerFd(), kTotal);
        for (std::size_t got = 0; got < kTotal;) {
            const std::uint64_t n = rig.channel->readDataToBuffer(buffer.data(), buffer.size(), 60.0);
            if (n == 0) std::abort();
            got += n;
        }
    }
    work.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// Counts the blocks of one whatever-arrives read.
class CountingDelegate : public ADMDuplexDataChannelDelegate {
public:
    unsigned respondsTo() const override { return kRespondsToDidReadDataBlock | kRespondsToDidFailWithError; }
    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const platform::Data>& block) override {
        received += block->size();
        ++blocks;
    }
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&, const platform::Dictionary&) override {
        failed = true;
    }
    std::size_t received = 0;
    std::size_t blocks = 0;
    bool failed = false;
};

void ChannelScheduledReads(benchmark::State& state) {
    Rig rig;
    auto loop = platform::RunLoop::current();
    rig.channel->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    std::size_t blocks = 0;
    const WorkCounters work;
    for (auto _ : state) {
        auto delegate = std::make_shared<CountingDelegate>();
        rig.channel->setDelegate(delegate);
        Fill fill(rig.device->peerFd(), kTotal);
        if (!rig.channel->scheduleReadDataWithTimeout(600.0)) std::abort();
        while (delegate->received < kTotal && !delegate->failed) loop->runMode(platform::kDefaultRunLoopMode, 1.0, true);
        if (delegate->failed) std::abort();
        blocks += delegate->blocks;
        rig.channel->close();  // ends the read; the next iteration opens again
        if (!rig.channel->open()) std::abort();
    }
    // Each block is one copy and one queued delegate call.
    state.counters["blocksPerGiB"] = static_cast<double>(blocks) / static_cast<double>(state.iterations());
    work.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

}  // namespace

BENCHMARK(PlainReadLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(ChannelSynchronousReads)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(ChannelScheduledReads)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(PlainWriteReadLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(ChannelSynchronousWrites)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(ChannelScheduledWrites)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv) { return runInterleavedBenchmarks(argc, argv); }
