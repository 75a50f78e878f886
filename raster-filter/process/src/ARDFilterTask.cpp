// ARDFilterTask: fork and execve with explicit descriptors, arguments and environment.
#include "raster-filter/process/ARDFilterTask.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "outside/driver-core/ComOrvaneTLCUPSLog.h"

namespace {
// Runs one child process with given descriptors, arguments and environment, and follows it until
// it is collected. launch() checks the handles and sizes, prepares in the parent all that the
// child needs, then forks; collect() is the one place that reaps the child and stores its status.
// The waiting methods build on collect(), and terminate() goes through kill(). Pipes and file
// handles carry the descriptors, and their ownership decides who closes them.
constexpr std::size_t kMaxArgumentLength = 32 * 4096;  // MAX_ARG_STRLEN, the terminating NUL included
}

// ---- handles ----

std::shared_ptr<ARDPipe> ARDPipe::pipe() {
    auto p = std::shared_ptr<ARDPipe>(new ARDPipe());
    // O_CLOEXEC keeps both ends out of other programs this process starts; the copies that
    // launch() installs with dup2() do not carry the flag.
    if (pipe2(p->fds_, O_CLOEXEC) != 0) return nullptr;
    return p;
}

ARDPipe::~ARDPipe() {
    closeRead();
    closeWrite();
}

void ARDPipe::closeRead() {
    if (fds_[0] >= 0) close(fds_[0]);
    // The -1 makes a second close harmless; otherwise the destructor could close an unrelated
    // descriptor that had been given the same number.
    fds_[0] = -1;
}

void ARDPipe::closeWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
}

std::shared_ptr<ARDFileHandle> ARDFileHandle::handleWithDescriptor(int fd, bool closeOnDealloc) {
    if (fd < 0) return nullptr;
    return std::shared_ptr<ARDFileHandle>(new ARDFileHandle(fd, closeOnDealloc));
}

std::shared_ptr<ARDFileHandle> ARDFileHandle::nullDevice() {
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    return handleWithDescriptor(fd, true);
}

ARDFileHandle::~ARDFileHandle() { closeFile(); }

void ARDFileHandle::closeFile() {
    // A borrowed descriptor is only forgotten, not closed.
    if (owns_ && fd_ >= 0) close(fd_);
    fd_ = -1;
}

// ---- argument containers ----

ARDFilterTaskArgumentContainer ARDFilterTaskArgumentContainer::containerForArguments(
    const std::vector<std::string>& arguments) {
    ARDFilterTaskArgumentContainer c;
    c.storage_ = arguments;
    // The pointers lead into storage_, so it must be filled first and stay unchanged while they
    // are used. A member-wise copy of the container would still point into the original's strings.
    for (auto& s : c.storage_) c.pointers_.push_back(s.data());
    c.pointers_.push_back(nullptr);
    return c;
}

ARDFilterTaskArgumentContainer ARDFilterTaskArgumentContainer::containerForEnvironment(
    const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [k, v] : environment) entries.push_back(k + "=" + v);
    return containerForArguments(entries);
}

// ---- task ----

std::shared_ptr<ARDFilterTask> ARDFilterTask::taskWithPath(std::string path, std::vector<std::string> arguments,
                                                           Environment environment, ARDTaskHandle standardInput,
                                                           ARDTaskHandle standardOutput,
                                                           ARDTaskHandle standardError) {
    auto t = std::shared_ptr<ARDFilterTask>(new ARDFilterTask());
    t->path_ = std::move(path);
    t->arguments_ = std::move(arguments);
    t->environment_ = std::move(environment);
    t->stdin_ = std::move(standardInput);
    t->stdout_ = std::move(standardOutput);
    t->stderr_ = std::move(standardError);
    return t;
}

std::shared_ptr<ARDFilterTask> ARDFilterTask::taskWithPath(const std::string& path, const std::string* optionString,
                                                           const std::string* jobFile,
                                                           const ComOrvaneATLCUPSEnvironment& environment) {
    std::vector<std::string> arguments = environment.arguments();
    // Index 5 holds the options and index 6 the file. With six entries a job file is appended at
    // index 6, with seven it replaces the old one, and without a job file the seventh entry is
    // removed.
    if (optionString && arguments.size() > 5) arguments[5] = *optionString;
    if (jobFile) {
        if (arguments.size() < 7)
            arguments.push_back(*jobFile);
        else
            arguments[6] = *jobFile;
    } else if (arguments.size() == 7) {
        arguments.erase(arguments.begin() + 6);
    }
    if (!environment.queueName().empty() && !arguments.empty()) arguments[0] = environment.queueName();
    Environment env;
    bool sawProcessPath = false;
    for (const auto& [k, v] : environment.environmentVariables()) {
        // The child must see its own path here, not the one inherited from this process.
        if (k == "CFProcessPath") {
            env.emplace_back(k, path);
            sawProcessPath = true;
        } else {
            env.emplace_back(k, v);
        }
    }
    if (!sawProcessPath) env.emplace_back("CFProcessPath", path);
    return taskWithPath(path, std::move(arguments), std::move(env));
}

void ARDFilterTask::setEnvironmentVariable(const std::string& name, const std::string& value) {
    for (auto& [k, v] : environment_)
        if (k == name) {
            v = value;
            return;
        }
    // launch() copies the process environment only if this list is empty, so one variable set on
    // an empty list becomes the child's whole environment.
    environment_.emplace_back(name, value);
}

ARDFilterTask::~ARDFilterTask() {
    // Only the descriptor is released; a child still running is neither signalled nor waited for.
    if (pidfd_ >= 0) close(pidfd_);
}

namespace {

int childFd(const ARDTaskHandle& h, bool input) {
    // A pipe takes precedence over a file, and the child gets the read end for input and the write
    // end for output.
    if (h.pipe) return input ? h.pipe->readFd() : h.pipe->writeFd();
    if (h.file) return h.file->fd();
    return -1;
}

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

bool ARDFilterTask::launch() {
    // A task launches once: a failed fork leaves pid_ at -1, which also blocks another try. True
    // means only that the fork worked, since a failing execve shows up later as exit status 255.
    if (pid_ != 0 || path_.empty() || access(path_.c_str(), X_OK) != 0) return false;
    if (!stdin_.present() || !stdout_.present() || !stderr_.present()) return false;
    const int in = childFd(stdin_, true);
    const int out = childFd(stdout_, false);
    const int err = childFd(stderr_, false);
    if (in < 0 || out < 0 || err < 0) return false;

    if (arguments_.empty()) arguments_.push_back(path_);
    if (environment_.empty()) {
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) environment_.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    // The kernel refuses one string over MAX_ARG_STRLEN (an option string, say) and
    // the whole vector over its share of ARG_MAX; say so instead of a silent 255.
    std::size_t total = 0;
    for (const auto& a : arguments_) {
        if (a.size() >= kMaxArgumentLength) {
            ComOrvaneTLCUPSLog("ERROR: ", "Cannot run %s: an argument of %zu bytes is over the limit of %zu bytes",
                               path_.c_str(), a.size(), kMaxArgumentLength - 1);
            return false;
        }
        total += a.size() + 1 + sizeof(char*);
    }
    // The 2 covers '=' and the terminating NUL: A=bc counts 1 + 2 + 2 bytes plus one pointer, 13
    // bytes with 8-byte pointers.
    for (const auto& [k, v] : environment_) total += k.size() + v.size() + 2 + sizeof(char*);
    const long argMax = sysconf(_SC_ARG_MAX);
    // sysconf() returns -1 if there is no fixed limit, and the check is then skipped.
    if (argMax > 0 && total >= static_cast<std::size_t>(argMax)) {
        ComOrvaneTLCUPSLog("ERROR: ", "Cannot run %s: its arguments and environment (%zu bytes) are over the limit",
                           path_.c_str(), total);
        return false;
    }
    // All strings and arrays are built before the fork, because allocating in the child could hang
    // on a lock that another thread held.
    auto argv = ARDFilterTaskArgumentContainer::containerForArguments(arguments_);
    auto envp = ARDFilterTaskArgumentContainer::containerForEnvironment(environment_);
    const char* path = path_.c_str();
    const std::string execFailure = "ERROR: Cannot run " + path_ + "\n";

    const pid_t pid = fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        // Lift copies above 0-2 first so installing one cannot clobber another.
        const int a = fcntl(in, F_DUPFD, 3);
        const int b = fcntl(out, F_DUPFD, 3);
        const int c = fcntl(err, F_DUPFD, 3);
        if (a < 0 || b < 0 || c < 0 || dup2(a, 0) < 0 || dup2(b, 1) < 0 || dup2(c, 2) < 0) _exit(255);
#ifdef SYS_close_range
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
            for (int fd = 3; fd < 1024; ++fd) close(fd);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        // An ignored signal stays ignored across execve, so SIGTERM is reset for terminate() to
        // work on the child.
        sigaction(SIGTERM, &dfl, nullptr);
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGPIPE, &ign, nullptr);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask also survives execve; a SIGTERM blocked in the parent would stay pending
        // in the child.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(path, argv.argument(), envp.argument());
        [[maybe_unused]] ssize_t n = write(2, execFailure.data(), execFailure.size());
        // _exit() skips the exit handlers and stdio buffers copied from the parent, which must not
        // run or be written twice.
        _exit(255);
    }
    pid_ = pid > 0 ? pid : -1;
    if (pid_ > 0) pidfd_ = openPidfd(pid_);
    // The child has its ends now; ours would keep the pipes open.
    if (stdin_.pipe) stdin_.pipe->closeRead();
    if (stdout_.pipe) stdout_.pipe->closeWrite();
    if (stderr_.pipe) stderr_.pipe->closeWrite();
    // The handle is unusable after this even if borrowed, so two tasks cannot share one stderr
    // handle: the second launch would be refused.
    if (stderr_.file) stderr_.file->closeFile();
    return pid_ > 0;
}

bool ARDFilterTask::collect(int options) {
    // Once collected, the pid may belong to another process, so waitpid() is not called again.
    if (pid_ <= 0 || exited_) return exited_;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, options);
    if (r == pid_) {
        exited_ = true;
        if (WIFSIGNALED(status)) {
            bySignal_ = true;
            // Death by signal is stored as 128 plus its number, so SIGKILL (9) gives 137.
            status_ = 128 + WTERMSIG(status);
        } else {
            status_ = WEXITSTATUS(status);
        }
        if (pidfd_ >= 0) close(pidfd_);
        pidfd_ = -1;
    } else if (r < 0 && errno == ECHILD) {
        exited_ = true;  // reaped elsewhere; status unknown
    }
    return exited_;
}

bool ARDFilterTask::isRunning() {
    // The guard matters because kill() reads 0 and -1 as groups of processes, not as a single
    // child.
    if (pid_ <= 0 || exited_) return false;
    // An ended child not yet collected counts as running, as kill(pid, 0) says.
    return ::kill(pid_, 0) == 0 || errno == EPERM;
}

void ARDFilterTask::kill(int signalNumber) {
    if (!isRunning()) return;
    sentSignal_ = true;
    if (pidfd_ >= 0) {
#ifdef SYS_pidfd_send_signal
        // The pidfd names this very process, not a number that may be reused; if the call fails,
        // the plain kill() below is tried.
        if (syscall(SYS_pidfd_send_signal, pidfd_, signalNumber, nullptr, 0) == 0) return;
#endif
    }
    ::kill(pid_, signalNumber);
}

void ARDFilterTask::terminate() { kill(SIGTERM); }

void ARDFilterTask::waitUntilExit() {
    // Does not block: one attempt to collect, after which the caller looks at the exit state.
    if (isRunning()) collect(WNOHANG);
}

bool ARDFilterTask::waitForExit(platform::Clock::duration timeout) {
    if (pid_ <= 0) return true;
    if (collect(WNOHANG)) return true;
    const auto deadline = platform::Clock::now() + timeout;
    while (!collect(WNOHANG)) {
        const auto now = platform::Clock::now();
        if (now >= deadline) return false;
        // Waits the remaining time, at most 100 ms: 5 s left gives 100, 30.5 ms gives 31. Adding 1
        // avoids a zero timeout, which would spin through the last fraction of a millisecond.
        const int ms = static_cast<int>(
            std::min<long long>(100, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        if (pidfd_ >= 0) {
            struct pollfd p {pidfd_, POLLIN, 0};
            // A pidfd becomes readable when the process ends, so this returns early; without one,
            // the end is noticed after the sleep.
            poll(&p, 1, ms);
        } else {
            usleep(static_cast<useconds_t>(ms) * 1000);
        }
    }
    return true;
}
