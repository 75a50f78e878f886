// Printer data through a pipe: the command arbitrator (16 KiB commands, default
// levels, a reader draining the pipe) beside `cat` moving the same bytes.
// Over 64..256 MiB the arbitrator's time grows linearly (oN).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "outside/driver-core/TLCSNames.h"
#include "raster-filter/process/ARDCommandArbitrator.h"

// Moves a given number of bytes through pipes in two ways: as commands of an ARDCommandArbitrator
// driven by the current run loop, and through a spawned cat. In both a second thread empties the
// receiving pipe until no write end is open, so each run must close its write ends before it joins
// that thread. The arbitrator's run sends until it is filled, waits for the ready notice and goes
// on, then flushes and closes the session.
extern char** environ;

namespace {

// The sizes used are whole multiples of this, so no partial command is needed: 64 MiB is 4096
// commands.
constexpr std::size_t kCommandSize = 16 * 1024;

// The caller must join the thread. It ends when read gives 0, at the end of the data, or an error.
std::thread drainer(int fd) {
    return std::thread([fd] {
        std::vector<char> buf(1 << 20);
        while (::read(fd, buf.data(), buf.size()) > 0) {
        }
    });
}

struct ReadyFlag : IRDCommandArbitratorObserver {
    bool ready = false;
    void commandArbitratorDidBecomeReadyToSendCommands(ARDCommandArbitrator&) override { ready = true; }
};

void BM_ArbitratorThroughPipe(benchmark::State& state) {
    // Makes a write to a pipe without a reader return an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    // Every command shares this one block, so filling buffers is not part of the timing.
    auto data = std::make_shared<const platform::Data>(kCommandSize, 0x42);
    auto loop = platform::RunLoop::current();
    for (auto _ : state) {
        int p[2];
        if (::pipe(p) != 0) state.SkipWithError("pipe");
        std::thread reader = drainer(p[0]);
        auto arbitrator = ARDCommandArbitrator::arbitrator();
        auto flag = std::make_shared<ReadyFlag>();
        arbitrator->addObserver(flag);
        arbitrator->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
        arbitrator->openSessionWithParameters({{std::string(kTLCSWriteToDeviceFileDescriptorKey), p[1]}});
        for (std::size_t sent = 0; sent < total; sent += kCommandSize) {
            if (arbitrator->isFilled()) {
                // Cleared before the notice is asked for; the other way round, a notice that came
                // at once would be wiped out and the wait would not end.
                flag->ready = false;
                arbitrator->notifyWhenReadyToSendCommands();
                while (!flag->ready) loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
            }
            arbitrator->sendCommand(ARDCommand::commandWithData(data, "pdl-raster"));
            // A turn without waiting time lets the arbitrator work between two commands.
            loop->runMode(platform::kDefaultRunLoopMode, 0.0);
        }
        flag->ready = false;
        arbitrator->startFlushing();
        // Asked for after startFlushing, and the session is closed only once the notice has come.
        arbitrator->notifyWhenReadyToSendCommands();
        while (!flag->ready) loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
        arbitrator->closeSessionWithCompletionBlock();
        arbitrator->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
        ::close(p[1]);
        // Returns because p[1] was closed just before; until then the reader would wait for more
        // data.
        reader.join();
        ::close(p[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
    state.SetComplexityN(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_ArbitratorThroughPipe)->RangeMultiplier(2)->Range(64 << 20, 256 << 20)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_CatThroughPipe(benchmark::State& state) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    std::vector<char> chunk(kCommandSize, 0x42);
    for (auto _ : state) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child keeps only its standard input and output. If cat held in[1] as well, it would
        // keep its own input open and not see its end.
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        char cat[] = "cat";
        char* argv[] = {cat, nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) state.SkipWithError("spawn cat");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        std::thread reader = drainer(out[0]);
        for (std::size_t sent = 0; sent < total; sent += kCommandSize) {
            std::size_t off = 0;
            while (off < chunk.size()) {
                // A pipe may take less than was offered, so off moves on by what was written and
                // the rest is tried again.
                ssize_t w = ::write(in[1], chunk.data() + off, chunk.size() - off);
                if (w <= 0) break;
                off += static_cast<std::size_t>(w);
            }
        }
        ::close(in[1]);
        // Closing in[1] ends cat's input, cat's exit closes the last write end of out, and only
        // then does the reader finish.
        reader.join();
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
// Runs at one size, the largest of the arbitrator's range, so those two results can be compared
// directly.
BENCHMARK(BM_CatThroughPipe)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
