// Administrator rights through pkexec: a fixed program, a fixed verb, checked arguments, and
// pkexec's own statuses told apart.
#include "platform/security/AdministratorRights.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"

namespace platform::security {

// Checks a command, starts it through pkexec as a child process, and turns the child's exit status
// into an outcome or an error. start() refuses bad input before it opens a descriptor, then hands
// the pid and the pipe's read end to an AdministratorProcess. wait() on that object reaps the
// child and caches its status for later calls; run() chains start(), wait() and checkStatus() for
// callers that may block. An object destroyed without a cached status closes the read end it still
// owns and leaves the wait to a detached thread, so the destructor does not block.
AdministratorProcess::~AdministratorProcess() {
    if (standardError_ >= 0) ::close(standardError_);
    if (status_.load() < 0 && pid_ > 0) {
        const pid_t pid = pid_;
        std::thread([pid] { (void)process::wait(pid); }).detach();
    }
}

int AdministratorProcess::takeStandardError() {
    // Setting the field to -1 moves ownership: the destructor then skips its close, and a second
    // call returns -1.
    const int fd = standardError_;
    standardError_ = -1;
    return fd;
}

std::optional<int> AdministratorProcess::wait(Error* error) {
    // A reaped pid cannot be waited for again and the kernel may reuse it, so later calls answer
    // from the cache.
    if (const int s = status_.load(); s >= 0) return s;
    const auto status = process::wait(pid_, error);
    // A failed wait leaves status_ at -1, so exitStatus() stays empty and the destructor still
    // hands the pid to a waiter.
    if (status) status_.store(*status);
    return status;
}

std::optional<int> AdministratorProcess::exitStatus() const {
    const int s = status_.load();
    return s < 0 ? std::nullopt : std::optional<int>(s);
}

std::string AdministratorRights::toolPath() { return paths::libexec() + "/orvane-admin"; }

std::vector<std::string> AdministratorRights::commandLine(Verb verb, const std::vector<std::string>& arguments,
                                                          const std::string& pkexec) {
    std::vector<std::string> argv{pkexec, toolPath(), std::string(verbName(verb))};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::unique_ptr<AdministratorProcess> AdministratorRights::start(Verb verb, const std::vector<std::string>& arguments,
                                                                 const StartOptions& options, Error* error) {
    // Only the leading slash is tested; an absolute path to a missing program passes here and
    // fails at the spawn.
    if (options.pkexec.empty() || options.pkexec[0] != '/') {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 22, "pkexec must be an absolute path"));
        return nullptr;
    }
    // The words are views of the caller's strings, used only for this check. The parsed command is
    // dropped and the arguments go on as written, so "--port=08080" reaches the tool with its
    // leading zero.
    std::vector<std::string_view> words{verbName(verb)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::string why;
    if (!parseAdminCommand(words, &why)) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kAdministratorRightsBadArgumentsError,
                                               "orvane-admin " + std::string(verbName(verb)) + ": " + why));
        return nullptr;
    }

    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        setError(error, Error::posix(errno, "cannot open /dev/null"));
        return nullptr;
    }
    // -1 stands for "no pipe": the closes below test for it, and it becomes the standardError() of
    // the returned object.
    int pipeFds[2] = {-1, -1};
    if (options.standardError == StandardError::Pipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        setError(error, Error::posix(errno, "cannot make the error pipe"));
        ::close(null);
        return nullptr;
    }
    process::SpawnOptions spawn;
    if (!options.inheritInputOutput) {
        spawn.stdinFd = null;
        spawn.stdoutFd = null;
    }
    spawn.stderrFd = options.standardError == StandardError::Pipe   ? pipeFds[1]
                     : options.standardError == StandardError::Null ? null
                                                                    : -1;
    const auto argv = commandLine(verb, arguments, options.pkexec);
    auto pid = process::spawn(options.pkexec, argv, spawn, error);
    ::close(null);
    // Only the child keeps the write end, so the reader sees the end of the stream when it ends.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (!pid) {
        // No object exists yet to own the read end, so it is closed here.
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return nullptr;
    }
    return std::make_unique<AdministratorProcess>(*pid, pipeFds[0]);
}

// A child killed by a signal also ends in the default case: SIGKILL gives 128 + 9 = 137, hence
// Failed.
AdministratorOutcome AdministratorRights::outcomeOfStatus(int status) {
    switch (status) {
    case 0: return AdministratorOutcome::Succeeded;
    case 126: return AdministratorOutcome::Dismissed;
    case 127: return AdministratorOutcome::NotObtained;
    default: return AdministratorOutcome::Failed;
    }
}

bool AdministratorRights::checkStatus(Verb verb, int status, Error* error) {
    const std::string domain(kPlatformErrorDomain);
    switch (outcomeOfStatus(status)) {
    case AdministratorOutcome::Succeeded: return true;
    case AdministratorOutcome::Dismissed:
        setError(error, Error::withDescription(domain, kAdministratorRightsRefusedError,
                                               "administrator rights were refused"));
        return false;
    case AdministratorOutcome::NotObtained:
        setError(error, Error::withDescription(domain, kAdministratorRightsNotObtainedError,
                                               "administrator rights could not be obtained or orvane-admin was not found"));
        return false;
    case AdministratorOutcome::Failed: break;
    }
    // Here the child's own status becomes the error code, for example 1 or 64, while 126 and 127
    // have returned above with their named codes.
    setError(error, Error::withDescription(domain, status,
                                           "orvane-admin " + std::string(verbName(verb)) + " failed with status " +
                                               std::to_string(status)));
    return false;
}

bool AdministratorRights::run(Verb verb, Error* error, const std::string& pkexec) {
    StartOptions options;
    options.pkexec = pkexec;
    options.standardError = StandardError::Inherit;
    options.inheritInputOutput = true;
    auto child = start(verb, {}, options, error);
    if (!child) return false;
    const auto status = child->wait(error);
    if (!status) return false;
    return checkStatus(verb, *status, error);
}

}  // namespace platform::security
