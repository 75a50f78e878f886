// PrivelegedRunner: runs one fixed verb of orvane-admin with administrator rights (pkexec) and
// reports to its delegate on the main thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/security/AdministratorRights.h"

class QObject;
class PrivelegedRunner;

inline constexpr std::string_view kPrivelegedRunnerErrorDomain = "PrivelegedRunnerErrorDomain";
// User-information key of the runner's errors: a dictionary {"exit": status}.
inline constexpr std::string_view kPrivelegedRunnerAppleScriptErrorKey = "AppleScriptError";
inline constexpr std::string_view kPrivelegedRunnerExitKey = "exit";

enum PrivelegedRunnerErrorCode : long long {
    kPrivelegedRunnerNotPreparedError = 1,  // the pipe or the start of pkexec failed; nothing ran
    kPrivelegedRunnerFailedError = 2,       // pkexec ended before the verb reported: 127 or any other status
    kPrivelegedRunnerCancelledError = 3,    // the user dismissed the authentication (pkexec's 126)
};

// Both required operations are called on the main thread.
class PrivelegedRunnerDelegate {
public:
    virtual ~PrivelegedRunnerDelegate() = default;
    // runnerDidObtainHandles: the wanted stderr pipe is now in runner->standardError().
    virtual void runnerDidObtainHandles(PrivelegedRunner* runner) = 0;
    // runnerDidStartExecute:error: null when the verb has started (the first connection or line,
    // told by reportStarted), else the error of a run that ended or failed before that.
    virtual void runnerDidStartExecute(PrivelegedRunner* runner, const platform::Error* error) = 0;
    // The privileged program has ended with status; called last, after any runnerDidStartExecute.
    virtual void runnerDidExit(PrivelegedRunner* /*runner*/, int /*status*/) {}
};

// Contract:
// - Lives on the main thread (the thread of the Qt event loop); every call and every delegate
//   call happens there. The delegate is not owned; its owner clears it before it goes.
// - execute() runs once: state 0 → 1 → 2. pkexec's start and its wait happen on a worker
//   thread ("prielegedrunner"); nothing the delegate sees is touched there.
// - The child's stdin and stdout are /dev/null; its stderr a pipe only when wanted, else
//   /dev/null. pkexec has no "authorised" moment, so the run counts as started when its
//   owner calls reportStarted(); an exit before that is an error (126 → 3, any other → 2).
// - Destroying the runner drops the delegate calls still queued; a privileged child still
//   running is left to end by itself (it cannot be signalled) and is reaped.
class PrivelegedRunner {
public:
    enum State : std::int64_t { NotStarted = 0, Running = 1, Finished = 2 };

    // The verb and its arguments stand for the design's script text: nothing is interpreted.
    PrivelegedRunner(platform::security::AdminVerb verb, std::vector<std::string> arguments);
    ~PrivelegedRunner();
    PrivelegedRunner(const PrivelegedRunner&) = delete;
    PrivelegedRunner& operator=(const PrivelegedRunner&) = delete;

    void execute();
    // The owner saw the verb's first connection or line: reports success once, while running.
    void reportStarted();

    std::int64_t state() const { return state_; }
    PrivelegedRunnerDelegate* delegate() const { return delegate_; }
    void setDelegate(PrivelegedRunnerDelegate* delegate) { delegate_ = delegate; }
    bool wantsStandardError() const { return wantsStandardError_; }
    void setWantsStandardError(bool wants) { wantsStandardError_ = wants; }
    // The program that grants the rights (a stand-in in tests); /usr/bin/pkexec by default.
    void setPkexec(std::string pkexec) { pkexec_ = std::move(pkexec); }
    const std::string& pkexec() const { return pkexec_; }

    // The read end of the child's stderr once obtained (owned by the runner), else -1.
    int standardError() const { return standardError_; }
    // Hands the read end to the caller, who closes it.
    int takeStandardError();
    // The child's exit status once it has ended.
    std::optional<int> exitStatus() const { return exitStatus_; }
    // The argument vector that runs: pkexec, orvane-admin, the verb and its arguments.
    std::vector<std::string> commandLine() const;

private:
    struct Shared;
    void obtained(int standardError);
    void failedToStart(const platform::Error& error);
    void exited(int status);
    void finishWithError(long long code, std::optional<int> status, const std::string& description);

    platform::security::AdminVerb verb_;
    std::vector<std::string> arguments_;
    std::string pkexec_{platform::security::AdministratorRights::kPkexec};
    std::atomic<int> canceledFlag_{0};  // 1 once the run failed; changed only by compare-and-swap
    bool wantsStandardError_ = false;
    std::int64_t state_ = NotStarted;
    bool startReported_ = false;
    PrivelegedRunnerDelegate* delegate_ = nullptr;
    int standardError_ = -1;
    std::optional<int> exitStatus_;
    std::shared_ptr<Shared> shared_;  // what the worker may reach after the runner has gone
};

// Quoting for the shell: between single quotes, each single quote as '\''.
std::string quotedForShell(std::string_view value);
