// ARDFilterChain: the child filters of a job joined by pipes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "raster-filter/process/ARDFilterTask.h"

// Contract:
// - The first task reads the job (the null device when a job file is given), each
//   further one its predecessor's output; every child's standard error is a copy
//   of the status-report descriptor. outputHandle() is the last pipe's read end.
// - The children share a private temporary folder (TMPDIR) made inside the
//   filter's own at launch; terminate() removes it with whatever they left there.
// - terminate() stops every task, drains the output, then waits for the children
//   with an overall bound and kills what is left, so it always returns.
// - Main thread only.
class ARDFilterChain {
public:
    [[nodiscard]] static std::shared_ptr<ARDFilterChain> filterChain();
    ~ARDFilterChain();

    void addFilterTask(std::shared_ptr<ARDFilterTask> task) { tasks_.push_back(std::move(task)); }
    bool launchWithJobFilePath(const std::string* jobFilePath, int inputFd, int statusReportFd);
    void terminate();
    // Overall bound of terminate()'s wait before SIGKILL.
    void setTerminationBound(platform::Clock::duration bound) { terminationBound_ = bound; }

    bool isEmpty() const { return tasks_.empty(); }
    bool containsPDFPrefilter() const { return tasks_.size() == 2; }
    const std::vector<std::shared_ptr<ARDFilterTask>>& tasks() const { return tasks_; }
    // Read end of the last task's output; -1 before launch.
    int outputHandle() const { return output_ ? output_->readFd() : -1; }
    const std::shared_ptr<ARDPipe>& outputPipe() const { return output_; }
    // A launched task that ended by itself with a failure (non-zero status or a signal we did not send).
    bool anyTaskFailed();

private:
    ARDFilterChain() = default;
    std::vector<std::shared_ptr<ARDFilterTask>> tasks_;
    void removeTemporaryFolder();

    std::shared_ptr<ARDPipe> output_;
    std::string temporaryFolder_;  // the children's TMPDIR; empty when none was made
    platform::Clock::duration terminationBound_ = std::chrono::seconds(10);
};
