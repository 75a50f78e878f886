/*
 * Helpers that let a bus test talk to a real second process and wait for asynchronous events. A
 * peer is spawned with one pipe on its stdin and one on its stdout; the test keeps the opposite
 * ends and exchanges whole lines over them. The pid and both descriptors use -1 for "nothing
 * held", and moving, closing and waiting keep to this so that nothing is signalled or closed
 * twice. Waits work against a deadline fixed at entry, in short steps or with the time left.
 */
#include "BusTesting.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <thread>

#include "platform/foundation/Process.h"
#include "platform/foundation/RunLoop.h"

namespace platform::ipc_testing {

std::string serviceDir() {
    const char* d = std::getenv("ORVANE_TEST_SERVICE_DIR");
    return d ? d : "";
}

void reloadBusConfig() {
    auto pid = process::spawn("dbus-send", {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                            "/org/freedesktop/DBus", "org.freedesktop.DBus.ReloadConfig"});
    if (pid) process::wait(*pid);
}

bool runMainLoopUntil(const std::function<bool()>& pred, double seconds) {
    auto loop = RunLoop::main();
    // A parked timer keeps the default mode from being empty while nothing else is in it.
    auto keeper = Timer::create(kDistantFuture, std::chrono::hours(1), [](Timer&) {});
    loop->addTimer(keeper, kDefaultRunLoopMode);
    const auto end = Clock::now() + secondsToDuration(seconds);
    bool ok = pred();
    while (!ok && Clock::now() < end) {
        // Short slices bound how late a change made on another thread is noticed: pred() is asked
        // again after each one.
        loop->runMode(kDefaultRunLoopMode, 0.02, true);
        ok = pred();
    }
    keeper->invalidate();
    return ok;
}

// The source gives up its pid and descriptors, so its destructor neither kills the child nor
// closes the pipes now held here.
PeerProcess::PeerProcess(PeerProcess&& o) noexcept
    : pid_(o.pid_), in_(o.in_), out_(o.out_), buffer_(std::move(o.buffer_)) {
    o.pid_ = -1;
    o.in_ = o.out_ = -1;
}

// Destroying first kills and reaps the child held so far. The self check matters because the
// destructor would otherwise end the very process being moved.
PeerProcess& PeerProcess::operator=(PeerProcess&& o) noexcept {
    if (this != &o) {
        this->~PeerProcess();
        new (this) PeerProcess(std::move(o));
    }
    return *this;
}

PeerProcess::~PeerProcess() {
    // A pid of -1 must not reach kill(), where it means every process we may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

PeerProcess PeerProcess::start(const std::vector<std::string>& argv, std::optional<uid_t> asUser,
                               const std::vector<std::string>& extraEnv) {
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps our ends out of other children. A copy of the write end held elsewhere
    // would stop closeInput() from giving this peer end of input.
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return {};
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        return {};
    }
    std::vector<std::string> args;
    if (asUser) {
        const std::string id = std::to_string(*asUser);
        // For uid 1000 the command becomes "setpriv --reuid=1000 --regid=1000 --clear-groups --
        // program ...".
        args = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    args.insert(args.end(), argv.begin(), argv.end());
    process::SpawnOptions options;
    options.stdinFd = inPipe[0];
    options.stdoutFd = outPipe[1];
    if (!extraEnv.empty()) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        options.environment = env;
    }
    // The child's ends are closed here straight after spawning; while we held the write end of its
    // stdout, readLine() could not see end of output.
    auto pid = process::spawn(args[0], args, options);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    PeerProcess p;
    if (!pid) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        return p;
    }
    p.pid_ = *pid;
    p.in_ = inPipe[1];
    p.out_ = outPipe[0];
    return p;
}

std::optional<std::string> PeerProcess::readLine(double seconds) {
    const auto end = Clock::now() + secondsToDuration(seconds);
    for (;;) {
        // Buffered text comes first: with "a\nb" held, this call returns "a" and leaves "b" for
        // the next, whatever time is left.
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // Recomputed each round, so partial output does not extend the deadline. A negative value
        // would make poll() wait forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || out_ < 0) return std::nullopt;
        pollfd pfd{out_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

void PeerProcess::writeLine(const std::string& line) {
    if (in_ < 0) return;
    const std::string s = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(in_, s.data(), s.size());
}

void PeerProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void PeerProcess::kill(int signo) {
    if (pid_ > 0) ::kill(pid_, signo);
}

std::optional<int> PeerProcess::wait(double seconds) {
    if (pid_ <= 0) return std::nullopt;
    const auto end = Clock::now() + secondsToDuration(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // The child is reaped, so its pid may be reused; forgetting it keeps kill() and the
            // destructor away from a stranger.
            pid_ = -1;
            // An exit status of 3 gives 3; death by SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0 || Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string peerProgram() { return IPC_TEST_PEER; }

PortablePeer portablePeer() {
    // Built once per test program; later calls return the same result, a failed one included.
    static PortablePeer made = [] {
        PortablePeer p;
        char pattern[] = "/tmp/orvane-peer-XXXXXX";
        // mkdtemp() fills in the pattern in place and creates the folder for its owner only, hence
        // the wider mode set below.
        if (!::mkdtemp(pattern)) return p;
        const std::string dir = pattern;
        ::chmod(dir.c_str(), 0755);
        std::error_code ec;
        for (const std::string& lib : {std::string(IPC_TEST_PEER), std::string(IPC_TEST_LIB_IPC),
                                       std::string(IPC_TEST_LIB_FOUNDATION)}) {
            const auto to = std::filesystem::path(dir) / std::filesystem::path(lib).filename();
            std::filesystem::copy_file(lib, to, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) return PortablePeer{};
            ::chmod(to.c_str(), 0755);
        }
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(std::filesystem::path(made.program).parent_path(), e);
        });
        p.program = (std::filesystem::path(dir) / std::filesystem::path(IPC_TEST_PEER).filename()).string();
        p.libraryPathEntry = "LD_LIBRARY_PATH=" + dir;
        return p;
    }();
    return made;
}

}  // namespace platform::ipc_testing
