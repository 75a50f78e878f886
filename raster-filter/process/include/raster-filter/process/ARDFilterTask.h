// ARDFilterTask: one child filter process, and the handles it is started with.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Timer.h"

class ComOrvaneATLCUPSEnvironment;

// A pipe; the filter keeps the end the child does not receive.
class ARDPipe {
public:
    [[nodiscard]] static std::shared_ptr<ARDPipe> pipe();  // null when pipe2 fails
    ~ARDPipe();
    ARDPipe(const ARDPipe&) = delete;
    ARDPipe& operator=(const ARDPipe&) = delete;
    int readFd() const { return fds_[0]; }
    int writeFd() const { return fds_[1]; }
    void closeRead();
    void closeWrite();

private:
    ARDPipe() = default;
    int fds_[2] = {-1, -1};
};

// A descriptor, owned (closed with the handle) or borrowed.
class ARDFileHandle {
public:
    [[nodiscard]] static std::shared_ptr<ARDFileHandle> handleWithDescriptor(int fd, bool closeOnDealloc);
    [[nodiscard]] static std::shared_ptr<ARDFileHandle> nullDevice();  // /dev/null, read-write
    ~ARDFileHandle();
    ARDFileHandle(const ARDFileHandle&) = delete;
    ARDFileHandle& operator=(const ARDFileHandle&) = delete;
    int fd() const { return fd_; }
    void closeFile();

private:
    ARDFileHandle(int fd, bool owns) : fd_(fd), owns_(owns) {}
    int fd_;
    bool owns_;
};

// What a standard handle of a task is: nothing, a pipe or a file.
struct ARDTaskHandle {
    std::shared_ptr<ARDPipe> pipe;
    std::shared_ptr<ARDFileHandle> file;
    bool present() const { return pipe || file; }
};

// Null-terminated string arrays for execve, owning their bytes.
class ARDFilterTaskArgumentContainer {
public:
    static ARDFilterTaskArgumentContainer containerForArguments(const std::vector<std::string>& arguments);
    static ARDFilterTaskArgumentContainer containerForEnvironment(
        const std::vector<std::pair<std::string, std::string>>& environment);
    char* const* argument() const { return pointers_.data(); }
    const std::vector<std::string>& storage() const { return storage_; }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

// Contract:
// - launch() forks once and executes the program with exactly the given argument
//   vector and environment; the child gets its three handles as 0, 1 and 2, every
//   other descriptor closed, SIGTERM at its default action and SIGPIPE ignored.
//   A failed exec ends the child with status 255.
// - Waiting uses a pidfd where the kernel has one. Main thread only.
class ARDFilterTask {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // A task for a printing-system filter: the filter's own argument vector with
    // argument 5 the given options, the job file as argument 6 (or none), argument 0
    // the queue name, and the filter's environment with CFProcessPath = path.
    [[nodiscard]] static std::shared_ptr<ARDFilterTask> taskWithPath(const std::string& path,
                                                                     const std::string* optionString,
                                                                     const std::string* jobFile,
                                                                     const ComOrvaneATLCUPSEnvironment& environment);
    [[nodiscard]] static std::shared_ptr<ARDFilterTask> taskWithPath(std::string path,
                                                                     std::vector<std::string> arguments,
                                                                     Environment environment,
                                                                     ARDTaskHandle standardInput = {},
                                                                     ARDTaskHandle standardOutput = {},
                                                                     ARDTaskHandle standardError = {});
    ~ARDFilterTask();
    ARDFilterTask(const ARDFilterTask&) = delete;
    ARDFilterTask& operator=(const ARDFilterTask&) = delete;

    bool launch();
    // SIGTERM when running.
    void terminate();
    void kill(int signalNumber);
    // Collects the exit status when the child has ended; never blocks.
    void waitUntilExit();
    // Waits up to timeout for the child to end; true when it has.
    bool waitForExit(platform::Clock::duration timeout);

    bool isLaunched() const { return pid_ > 0; }
    bool isRunning();
    int processIdentifier() const { return pid_; }
    // After the child was collected: its exit status, or 128 + signal.
    bool hasExited() const { return exited_; }
    int terminationStatus() const { return status_; }
    bool terminatedBySignal() const { return bySignal_; }
    // True when the child ended from a signal this task sent.
    bool terminatedByUs() const { return bySignal_ && sentSignal_; }

    const std::string& launchPath() const { return path_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    const Environment& environment() const { return environment_; }
    ARDTaskHandle& standardInput() { return stdin_; }
    ARDTaskHandle& standardOutput() { return stdout_; }
    ARDTaskHandle& standardError() { return stderr_; }
    void setStandardInput(ARDTaskHandle h) { stdin_ = std::move(h); }
    void setStandardOutput(ARDTaskHandle h) { stdout_ = std::move(h); }
    void setStandardError(ARDTaskHandle h) { stderr_ = std::move(h); }
    // Sets (or adds) one variable of the child's environment; before launch only.
    void setEnvironmentVariable(const std::string& name, const std::string& value);

private:
    ARDFilterTask() = default;
    bool collect(int options);

    std::string path_;
    std::vector<std::string> arguments_;
    Environment environment_;
    ARDTaskHandle stdin_, stdout_, stderr_;
    int pid_ = 0;
    int pidfd_ = -1;
    bool exited_ = false;
    bool bySignal_ = false;
    bool sentSignal_ = false;
    int status_ = 0;
};
