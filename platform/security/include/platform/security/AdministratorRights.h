// platform::security::AdministratorRights: fixed verbs of orvane-admin run as root through pkexec.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/security/AdminCommand.h"

namespace platform::security {

// The polkit action that authorises orvane-admin (installed as <datadir>/polkit-1/actions/<id>.policy).
inline constexpr std::string_view kAdministratorActionID = "com.orvane.admin";

// Error codes (kPlatformErrorDomain) for pkexec's own exit statuses.
inline constexpr long long kAdministratorRightsRefusedError = 126;      // the user dismissed the dialog
inline constexpr long long kAdministratorRightsNotObtainedError = 127;  // not authorised, or the tool not found
inline constexpr long long kAdministratorRightsBadArgumentsError = 64;  // the verb's arguments were refused

// What an exit status of pkexec says.
enum class AdministratorOutcome {
    Succeeded,     // 0: orvane-admin ran and did all of it
    Dismissed,     // 126: the authentication dialog was dismissed; nothing ran
    NotObtained,   // 127: authorisation refused or not obtained, or the program was not found; nothing ran
    Failed,        // any other status: orvane-admin ran and failed (1), or refused its usage (64)
};

// A started pkexec. Owns the read end of the stderr pipe (when one was asked for) and the
// child: wait() reaps it and keeps the status; a process dropped without wait() is reaped
// by a detached waiter, so it never stays a zombie. wait() on one thread; exitStatus() and
// the accessors on any.
class AdministratorProcess {
public:
    AdministratorProcess(pid_t pid, int standardError) : pid_(pid), standardError_(standardError) {}
    ~AdministratorProcess();
    AdministratorProcess(const AdministratorProcess&) = delete;
    AdministratorProcess& operator=(const AdministratorProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The read end of the child's stderr, or -1. Still owned by this object.
    int standardError() const { return standardError_; }
    // Hands the read end over to the caller (who closes it); -1 when there is none.
    int takeStandardError();

    // Blocks until the child ends; its exit status (128 + signal when killed), kept for
    // exitStatus(). nullopt when waiting failed.
    std::optional<int> wait(Error* error = nullptr);
    // The status once wait() has seen the end, else nullopt.
    std::optional<int> exitStatus() const;

private:
    pid_t pid_;
    int standardError_;
    std::atomic<int> status_{-1};  // -1 until reaped
};

// Contract:
// - pkexec is started by absolute path with <libexec>/orvane-admin, one fixed verb and the
//   verb's arguments, with no shell. The arguments are checked with parseAdminCommand first;
//   refused ones start nothing (kAdministratorRightsBadArgumentsError).
// - start() does not wait: the user may be asked for a password while the caller's loop runs.
//   stdin and stdout of the child are /dev/null unless asked otherwise; stderr is /dev/null, a
//   pipe or ours.
// - run() blocks until the end and says only whether the verb was done.
class AdministratorRights {
public:
    using Verb = AdminVerb;
    static constexpr std::string_view kPkexec = "/usr/bin/pkexec";

    enum class StandardError { Null, Pipe, Inherit };
    struct StartOptions {
        std::string pkexec = std::string(kPkexec);  // tests pass a stand-in
        StandardError standardError = StandardError::Null;
        bool inheritInputOutput = false;  // stdin and stdout ours (a text agent may need the terminal)
    };

    AdministratorRights() = delete;

    static std::string_view verbName(Verb verb) { return adminVerbName(verb); }
    // The program pkexec is asked to run.
    static std::string toolPath();
    // The argument vector start() runs: pkexec, the tool, the verb and its arguments.
    static std::vector<std::string> commandLine(Verb verb, const std::vector<std::string>& arguments,
                                                const std::string& pkexec = std::string(kPkexec));

    // Starts pkexec without waiting. Empty with an error when the arguments are refused, pkexec
    // is no absolute path, or the pipe or the spawn failed (POSIX error).
    [[nodiscard]] static std::unique_ptr<AdministratorProcess> start(Verb verb, const std::vector<std::string>& arguments,
                                                                     const StartOptions& options, Error* error = nullptr);

    static AdministratorOutcome outcomeOfStatus(int status);
    // false with the error of the outcome (refused 126, not obtained 127, or the status) unless 0.
    static bool checkStatus(Verb verb, int status, Error* error = nullptr);

    // Blocking form for verbs without arguments; the standard streams are ours. Any thread but one whose run
    // loop must keep serving.
    static bool run(Verb verb, Error* error = nullptr, const std::string& pkexec = std::string(kPkexec));
};

}  // namespace platform::security
