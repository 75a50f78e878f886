// platform::process on posix_spawn and /proc.
#include "platform/foundation/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

// Starts child processes, waits for them, and finds running ones by reading /proc. A pid returned
// by spawn() belongs to the caller, who collects its exit status with wait(). The lookup functions
// hold no state and take a snapshot: a process may start or end during a scan, so entries that can
// no longer be read are passed over.
extern char** environ;

namespace platform::process {

// Returns as soon as the child is started. Only descriptors that are set (zero or above) are
// placed on 0, 1 and 2; a negative one leaves the child with the parent's stream.
std::optional<pid_t> spawn(const std::string& program, const std::vector<std::string>& argv,
                           const SpawnOptions& options, Error* error) {
    // A program expects at least argv[0], so an empty list is replaced by the program name. The
    // strings are copied because posix_spawn takes pointers to non-const char.
    std::vector<std::string> args = argv.empty() ? std::vector<std::string>{program} : argv;
    std::vector<char*> cargv;
    // These pointers refer into args, which must not be changed or resized until the spawn call is
    // done. The same holds for envCopy.
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envCopy;
    std::vector<char*> cenv;
    // No environment means the child inherits the parent's, while an empty one is passed on as
    // really empty, since cenv then holds just the terminating null.
    if (options.environment) {
        envCopy = *options.environment;
        for (auto& e : envCopy) cenv.push_back(e.data());
        cenv.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (options.stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0);
    if (options.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
    if (options.stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderrFd, 2);
    // A blocked signal mask and ignored signals survive exec. Clearing both keeps the parent's
    // signal setup, such as an ignored SIGPIPE, out of the child.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child leader of a new group whose id is its own pid, so the whole
        // group can be signalled through the negative pid.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    char** envp = options.environment ? cenv.data() : environ;
    // A name with a slash is used as a path; a bare name such as "ls" is searched for in PATH.
    const int rc = program.find('/') != std::string::npos
                       ? posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), envp)
                       : posix_spawnp(&pid, program.c_str(), &actions, &attr, cargv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number directly, so the message is built from rc and not from
    // errno.
    if (rc != 0) {
        setError(error, Error::posix(rc, "cannot start " + program));
        return std::nullopt;
    }
    return pid;
}

// Blocks until the child ends and reaps it, so it can succeed only once per child. A normal exit
// gives its code, and death by signal gives 128 plus the signal number as shells do: SIGKILL (9)
// becomes 137.
std::optional<int> wait(pid_t pid, Error* error) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        // A signal handled in this process can interrupt the wait while the child is still
        // running, so the call is repeated.
        if (r < 0 && errno == EINTR) continue;
        setError(error, Error::posix(errno, "cannot wait for process " + std::to_string(pid)));
        return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

bool isRunning(pid_t pid) {
    // Zero and negative values address process groups in kill(), so they would not test a single
    // process.
    if (pid <= 0) return false;
    // Signal 0 checks for existence without delivering anything. EPERM also means the process
    // exists, only under another user. A child that has ended but was not reaped still counts as
    // running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Returns the kernel's short name for the process, which Linux cuts to 15 characters. A process
// that is gone gives an empty string.
std::string name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string line;
    std::getline(in, line);
    return line;
}

std::string executablePath(pid_t pid) {
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink() adds no terminating NUL, so the result is built from the returned length.
    // Failure, for instance for lack of permission, gives an empty path.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// Tries the short name first and then the file name of the executable, which also finds programs
// whose name is longer than the 15 characters the kernel keeps.
std::vector<pid_t> findByName(const std::string& wanted) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // /proc also holds entries that are not processes; only names that are a positive number
        // from start to end are kept.
        if (!end || *end != '\0' || pid <= 0) continue;
        const pid_t p = static_cast<pid_t>(pid);
        bool match = name(p) == wanted;
        if (!match) {
            std::string exe = executablePath(p);
            // Linux appends this to the link when the executable was removed or replaced while
            // running, as happens in an update. Stripping it lets such a process still match.
            const std::string deleted = " (deleted)";
            if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
                exe.resize(exe.size() - deleted.size());
            match = !exe.empty() && exe.substr(exe.rfind('/') + 1) == wanted;
        }
        if (match) out.push_back(p);
    }
    ::closedir(dir);
    return out;
}

namespace {

// NUL-separated arguments of /proc/<pid>/cmdline, at most the first two.
std::vector<std::string> firstArguments(const std::string& procDir) {
    std::vector<std::string> out;
    const int fd = ::open((procDir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[2 * PATH_MAX + 2];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    std::size_t start = 0;
    // For "sh\0/a/b\0-x\0" this stores "sh" at i = 2 and "/a/b" at i = 7, then stops. A failed
    // read gives n = -1 and the loop never runs. An argument whose NUL is not in the buffer is
    // left out.
    for (ssize_t i = 0; i < n && out.size() < 2; ++i) {
        if (buf[i] == '\0') {
            out.emplace_back(buf + start, static_cast<std::size_t>(i) - start);
            start = static_cast<std::size_t>(i) + 1;
        }
    }
    return out;
}

bool isScript(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO with no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char head[2] = {};
    const bool script = ::read(fd, head, 2) == 2 && head[0] == '#' && head[1] == '!';
    ::close(fd);
    return script;
}

}  // namespace

// Tells whether a process owned by uid runs this program. The path is resolved first, since /proc
// reports executables by their real path and a symlink would never match. A path that can't be
// resolved gives false.
bool isProgramRunning(const std::string& path, uid_t uid) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return false;
    const std::string program = resolved;
    // Worked out once before the scan: for a script the exe link names the interpreter, so only
    // then are the arguments worth reading.
    const bool script = isScript(program);
    DIR* dir = ::opendir("/proc");
    if (!dir) return false;
    bool found = false;
    while (!found) {
        dirent* e = ::readdir(dir);
        if (!e) break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0) continue;
        const std::string procDir = std::string("/proc/") + e->d_name;
        struct stat st {};
        // Skips other users' processes, and those that ended since the directory entry was read.
        if (::stat(procDir.c_str(), &st) != 0 || st.st_uid != uid) continue;
        if (executablePath(static_cast<pid_t>(pid)) == program) {
            found = true;
        } else if (script) {
            // The kernel starts a script as "<interpreter> <script path> ...".
            const auto args = firstArguments(procDir);
            if (args.size() == 2) {
                char argPath[PATH_MAX];
                // The argument may itself be a symlink, so it is resolved before the comparison
                // with the resolved program path.
                found = ::realpath(args[1].c_str(), argPath) && program == argPath;
            }
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace platform::process
