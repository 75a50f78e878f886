// ARDJobSpooler: copies the job input into a private spool file on the run loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

// Contract:
// - start() makes the spool file (0600, in $TMPDIR, registered for removal at exit)
//   and copies the input as it becomes readable, one chunk per run-loop pass, so
//   signals and the device are served meanwhile. The completion runs once, on the
//   loop's thread: with the path when the input ended and all was written, or with
//   none and an error saying what failed (the file removed then).
// - cancel() stops at once and removes the file; the completion does not run.
// - The caller schedules it in one run loop and mode and calls cancel() (or lets the
//   completion run) before dropping it. Main thread only.
class ARDJobSpooler : public std::enable_shared_from_this<ARDJobSpooler> {
public:
    using Completion = std::function<void(std::optional<std::string> path, const platform::Error& error)>;

    // A spooler reading fd (not owned); none for a negative descriptor.
    [[nodiscard]] static std::shared_ptr<ARDJobSpooler> spoolerWithDescriptor(int fd);
    ~ARDJobSpooler();
    ARDJobSpooler(const ARDJobSpooler&) = delete;
    ARDJobSpooler& operator=(const ARDJobSpooler&) = delete;

    // False (and no completion) when the spool file cannot be made or the input not watched.
    [[nodiscard]] bool start(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode,
                             Completion completion, platform::Error* error = nullptr);
    void cancel();
    bool isRunning() const { return static_cast<bool>(source_); }

private:
    explicit ARDJobSpooler(int fd) : input_(fd) {}
    void inputDidBecomeReadable();
    void finish(bool succeeded, const platform::Error& error);

    int input_;
    int output_ = -1;
    std::string path_;
    std::shared_ptr<platform::FdSource> source_;
    Completion completion_;
};
