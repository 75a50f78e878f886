// 1 GiB through the socket-pair test channel by synchronous and by scheduled calls, read and
// written, beside plain read()/write() loops on the same socketpair. A thread fills or
// drains the printer's end in every case. The paired cases at the end take the three paths
// of a direction in turns, unpinned as programs run (the goal's verdict) and on pinned vCPUs
// (a diagnostic).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <memory>
#include <string>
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

// ---- Paired turns ----
//
// The cases above run one after another, each with threads of its own. On this virtual
// machine the same plain loop between two pinned vCPUs takes 150-200 ms per GiB for some pairs
// and 400-900 ms for others, and which pairs are slow changes over time, so separate cases compare
// where their threads landed as much as the paths. Here the three paths of one direction take
// turns of 64 MiB on one socket pair, the order rotating every round, until each has moved
// 1 GiB. The verdict comes from turns with nothing pinned, as a user's program runs; the same
// turns with every path moving its bytes between the same two vCPUs (Placement, below) are kept
// as a diagnostic. A turn ends when the peer has every byte, so no turn leaves work to the next one.

constexpr std::size_t kTurn = std::size_t{64} << 20;

// Where the threads of a paired case run. The vCPU pair that moves the bytes decides the speed
// (above), so every path moves them between the same two: the calling thread for the plain and
// synchronous turns and the channel's I/O thread for the scheduled ones both run on `mover`,
// the peer on `peer`; during a scheduled turn the calling thread runs the run loop on `loop`.
// The I/O thread inherits `mover` from the thread that starts it. Unpinned, or without three
// usable vCPUs, nothing is pinned.
class Placement {
public:
    explicit Placement(bool pin) {
        if (!pin || ::sched_getaffinity(0, sizeof original_, &original_) != 0) return;
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 3; ++cpu)
            if (CPU_ISSET(cpu, &original_)) cpus.push_back(cpu);
        if (cpus.size() < 3) return;
        mover_ = cpus[0];
        peer_ = cpus[1];
        loop_ = cpus[2];
    }
    ~Placement() {
        if (mover_ >= 0) ::sched_setaffinity(0, sizeof original_, &original_);
    }
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;
    void moveHereTo(int cpu) const {
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);  // 0: the calling thread
    }
    int mover() const { return mover_; }
    int peer() const { return peer_; }
    int loop() const { return loop_; }

private:
    cpu_set_t original_{};
    int mover_ = -1, peer_ = -1, loop_ = -1;
};

// A channel's synchronous calls run inline on the caller's thread only while no I/O thread
// serves it; once a scheduled transfer has started one, they are handed over to it. So the
// scheduled turns go through a second channel on the same socket pair, and the synchronous
// turns keep the inline path that the separate cases above measure.
struct PairedRig : Rig {
    PairedRig() {
        scheduled = ADMDuplexDataChannelBase::createWithServiceInfo<DMSocketPairChannel>(record, "Print");
        if (!scheduled || !scheduled->open()) std::abort();
    }
    ~PairedRig() { scheduled->close(); }
    std::shared_ptr<DMSocketPairChannel> scheduled;
};

enum Path : int { kPlain = 0, kSynchronous = 1, kScheduled = 2 };

// The goal is checked on the medians of the repetitions' ratios.
struct PairedRatios {
    std::vector<double> synchronous, scheduled;
};
PairedRatios pairedWrites[2], pairedReads[2];  // [0] unpinned, [1] pinned

void reportPaired(benchmark::State& state, const std::array<double, 3>& nanos, PairedRatios& ratios) {
    const double gib = double(state.iterations());
    state.counters["plainMsPerGiB"] = nanos[kPlain] / 1e6 / gib;
    state.counters["synchronousMsPerGiB"] = nanos[kSynchronous] / 1e6 / gib;
    state.counters["scheduledMsPerGiB"] = nanos[kScheduled] / 1e6 / gib;
    state.counters["synchronousVsPlain"] = nanos[kSynchronous] / nanos[kPlain];
    state.counters["scheduledVsPlain"] = nanos[kScheduled] / nanos[kPlain];
    ratios.synchronous.push_back(nanos[kSynchronous] / nanos[kPlain]);
    ratios.scheduled.push_back(nanos[kScheduled] / nanos[kPlain]);
}

double nanosSince(std::chrono::steady_clock::time_point start) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// Drains the printer's end for the whole case and counts what it has read.
class CountingDrain {
public:
    CountingDrain(int fd, const Placement& placement)
        : thread_([this, fd, &placement] {
              placement.moveHereTo(placement.peer());
              std::vector<std::uint8_t> buffer(kChunk);
              for (;;) {
                  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                  if (n <= 0) return;
                  received_.fetch_add(static_cast<std::size_t>(n), std::memory_order_release);
                  received_.notify_one();
              }
          }) {}
    ~CountingDrain() { thread_.join(); }  // after the writing end is shut down
    void waitFor(std::size_t total) {
        for (std::size_t seen; (seen = received_.load(std::memory_order_acquire)) < total;) received_.wait(seen);
    }

private:
    std::atomic<std::size_t> received_{0};
    std::thread thread_;
};

// Runs the rotating turns of a paired case; turn(path) moves kTurn bytes by that path, and
// its time lands in that path's total.
template <typename Turn>
std::array<double, 3> takeTurns(benchmark::State& state, const Placement& placement, Turn&& turn) {
    std::array<double, 3> nanos{};
    for (auto _ : state) {
        for (std::size_t round = 0; round < kTotal / kTurn; ++round) {
            for (std::size_t k = 0; k < 3; ++k) {
                const auto path = static_cast<Path>((round + k) % 3);
                placement.moveHereTo(path == kScheduled ? placement.loop() : placement.mover());
                const auto start = std::chrono::steady_clock::now();
                turn(path);
                nanos[path] += nanosSince(start);
            }
        }
    }
    return nanos;
}

void PairedWrites(benchmark::State& state) {
    const bool pinned = state.range(0) != 0;
    const Placement placement(pinned);
    auto rig = std::make_unique<PairedRig>();
    auto loop = platform::RunLoop::current();
    rig->scheduled->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    const std::vector<std::uint8_t> plainChunk(kChunk, 0x5A);
    const platform::Data syncChunk(kChunk, 0x5A);
    const auto scheduledChunk = std::make_shared<const platform::Data>(kChunk, 0x5A);
    auto drain = std::make_unique<CountingDrain>(rig->device->peerFd(), placement);
    std::size_t sent = 0;
    const auto scheduleTurn = [&](std::size_t bytes) {
        auto delegate = std::make_shared<ChainingDelegate>(scheduledChunk, bytes);
        rig->scheduled->setDelegate(delegate);
        if (!rig->scheduled->scheduleWriteData(scheduledChunk, 60.0)) std::abort();
        placement.moveHereTo(placement.loop());
        while (delegate->sent < bytes && !delegate->failed) loop->runMode(platform::kDefaultRunLoopMode, 1.0, true);
        if (delegate->failed) std::abort();
        sent += bytes;
        drain->waitFor(sent);
    };
    // Untimed: the first scheduled write starts the I/O thread, from the mover.
    placement.moveHereTo(placement.mover());
    scheduleTurn(kChunk);
    const WorkCounters work;
    const auto nanos = takeTurns(state, placement, [&](Path path) {
        if (path == kScheduled) return scheduleTurn(kTurn);
        if (path == kPlain) {
            for (std::size_t done = 0; done < kTurn;) {
                const ssize_t n = ::write(rig->device->localFd(), plainChunk.data(), plainChunk.size());
                if (n <= 0) std::abort();
                done += static_cast<std::size_t>(n);
            }
        } else {
            for (std::size_t done = 0; done < kTurn; done += kChunk)
                if (!rig->channel->writeData(&syncChunk, 60.0)) std::abort();
        }
        sent += kTurn;
        drain->waitFor(sent);
    });
    work.report(state);
    ::shutdown(rig->device->localFd(), SHUT_WR);  // the drain reads the end and stops
    drain.reset();
    rig.reset();
    reportPaired(state, nanos, pairedWrites[pinned]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal * 3));
}

// Writes what it is asked for into the printer's end, one turn at a time.
class TurnFill {
public:
    TurnFill(int fd, const Placement& placement)
        : thread_([this, fd, &placement] {
              placement.moveHereTo(placement.peer());
              const std::vector<std::uint8_t> chunk(kChunk, 0xA5);
              std::size_t sent = 0;
              for (;;) {
                  std::size_t asked;
                  while ((asked = asked_.load(std::memory_order_acquire)) == sent) asked_.wait(sent);
                  if (asked == kStop) return;
                  while (sent < asked) {
                      const ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), asked - sent));
                      if (n <= 0) return;
                      sent += static_cast<std::size_t>(n);
                  }
              }
          }) {}
    ~TurnFill() {
        asked_.store(kStop, std::memory_order_release);
        asked_.notify_one();
        thread_.join();
    }
    void ask(std::size_t total) {
        asked_.store(total, std::memory_order_release);
        asked_.notify_one();
    }

private:
    static constexpr std::size_t kStop = ~std::size_t{0};
    std::atomic<std::size_t> asked_{0};
    std::thread thread_;
};

// Reads total bytes by chaining exact reads of one chunk: each finished read schedules the
// next from the delegate, as the writes are chained. Between two turns no read is armed, so
// the plain and synchronous turns have the socket to themselves without a close and an open
// (which would start a new I/O thread, on whichever vCPU, for every turn).
class ChainingReadDelegate : public ADMDuplexDataChannelDelegate {
public:
    explicit ChainingReadDelegate(std::size_t total) : total_(total) {}
    unsigned respondsTo() const override {
        return kRespondsToDidReadDataBlock | kRespondsToDidFinishReadData | kRespondsToDidFailWithError;
    }
    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const platform::Data>& block) override {
        received += block->size();
        ++blocks;
    }
    void dataChannelDidFinishReadData(const std::shared_ptr<ADMDuplexDataChannel>& channel) override {
        if (received >= total_) {
            done = true;  // the last report of the turn: nothing of it is left in the queue
        } else if (!channel->scheduleReadDataOfLength(std::min(kChunk, total_ - received), 60.0)) {
            failed = true;
        }
    }
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&, const platform::Dictionary&) override {
        failed = true;
    }
    std::size_t received = 0;
    std::size_t blocks = 0;
    bool done = false;
    bool failed = false;

private:
    std::size_t total_;
};

void PairedReads(benchmark::State& state) {
    const bool pinned = state.range(0) != 0;
    const Placement placement(pinned);
    PairedRig rig;
    auto loop = platform::RunLoop::current();
    rig.scheduled->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    std::vector<std::uint8_t> buffer(kChunk);
    TurnFill fill(rig.device->peerFd(), placement);
    std::size_t asked = 0, blocks = 0;
    const auto scheduleTurn = [&](std::size_t bytes) {
        auto delegate = std::make_shared<ChainingReadDelegate>(bytes);
        rig.scheduled->setDelegate(delegate);
        if (!rig.scheduled->scheduleReadDataOfLength(std::min(kChunk, bytes), 60.0)) std::abort();
        placement.moveHereTo(placement.loop());
        while (!delegate->done && !delegate->failed) loop->runMode(platform::kDefaultRunLoopMode, 1.0, true);
        if (delegate->failed || delegate->received != bytes) std::abort();
        return delegate->blocks;
    };
    // Untimed: the first scheduled read starts the I/O thread, from the mover.
    placement.moveHereTo(placement.mover());
    asked += kChunk;
    fill.ask(asked);
    scheduleTurn(kChunk);
    const WorkCounters work;
    const auto nanos = takeTurns(state, placement, [&](Path path) {
        asked += kTurn;
        fill.ask(asked);
        if (path == kPlain) {
            for (std::size_t got = 0; got < kTurn;) {
                const ssize_t n = ::read(rig.device->localFd(), buffer.data(), std::min(buffer.size(), kTurn - got));
                if (n <= 0) std::abort();
                got += static_cast<std::size_t>(n);
            }
        } else if (path == kSynchronous) {
            for (std::size_t got = 0; got < kTurn;) {
                const std::uint64_t n =
                    rig.channel->readDataToBuffer(buffer.data(), std::min(buffer.size(), kTurn - got), 60.0);
                if (n == 0) std::abort();
                got += n;
            }
        } else {
            blocks += scheduleTurn(kTurn);
        }
    });
    // Each block is one copy and one queued delegate call.
    state.counters["scheduledBlocksPerGiB"] = double(blocks) / double(state.iterations());
    work.report(state);
    reportPaired(state, nanos, pairedReads[pinned]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal * 3));
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string loadAverage() {
    char text[64] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = '\0';
        std::fclose(f);
    }
    double one = 0, five = 0, fifteen = 0;
    if (std::sscanf(text, "%lf %lf %lf", &one, &five, &fifteen) != 3) return "unknown";
    char out[64];
    std::snprintf(out, sizeof out, "%.2f %.2f %.2f", one, five, fifteen);
    return out;
}

// The goal, on the unpinned paired turns: each channel path within 1.5 times the plain loop.
// The pinned turns are printed beside them as a diagnostic.
void printPairedGoal() {
    bool met = true, any = false;
    const auto line = [&](const char* name, const std::vector<double>& ratios, bool counts) {
        if (ratios.empty()) return;
        const double m = median(ratios);
        if (counts) {
            met = met && m <= 1.5;
            any = true;
        }
        std::printf("  %-18s %.2f x the plain loop (median of %zu, range %.2f-%.2f)\n", name, m, ratios.size(),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    };
    for (int pinned = 0; pinned < 2; ++pinned) {
        std::printf("paired turns, %s, channel path against the plain loop:\n",
                    pinned ? "pinned to fixed vCPUs (diagnostic)" : "threads not pinned");
        line("synchronous writes", pairedWrites[pinned].synchronous, !pinned);
        line("scheduled writes", pairedWrites[pinned].scheduled, !pinned);
        line("synchronous reads", pairedReads[pinned].synchronous, !pinned);
        line("scheduled reads", pairedReads[pinned].scheduled, !pinned);
    }
    if (any)
        std::printf("goal each channel path <= 1.5 x the plain loop, unpinned: %s (load average %s)\n",
                    met ? "met" : "not met", loadAverage().c_str());
}

}  // namespace

BENCHMARK(PlainReadLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(ChannelSynchronousReads)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(ChannelScheduledReads)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(PlainWriteReadLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(ChannelSynchronousWrites)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
BENCHMARK(ChannelScheduledWrites)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
// Argument: 0 unpinned (the verdict), 1 pinned (diagnostic).
BENCHMARK(PairedWrites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseRealTime();
BENCHMARK(PairedReads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseRealTime();

int main(int argc, char** argv) {
    const int status = runInterleavedBenchmarks(argc, argv);
    std::fflush(stdout);
    printPairedGoal();
    return status;
}
