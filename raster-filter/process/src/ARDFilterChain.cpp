// ARDFilterChain: launch in order through pipes; a bounded, always-returning stop.
#include "raster-filter/process/ARDFilterChain.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
constexpr int kChainPipeSize = 1 << 20;  // bytes; the default limit for unprivileged users
}

std::shared_ptr<ARDFilterChain> ARDFilterChain::filterChain() {
    return std::shared_ptr<ARDFilterChain>(new ARDFilterChain());
}

ARDFilterChain::~ARDFilterChain() { removeTemporaryFolder(); }

void ARDFilterChain::removeTemporaryFolder() {
    if (temporaryFolder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(temporaryFolder_, ignored);
    temporaryFolder_.clear();
}

bool ARDFilterChain::launchWithJobFilePath(const std::string* jobFilePath, int inputFd, int statusReportFd) {
    if (tasks_.empty()) return false;
    ARDTaskHandle input;
    if (jobFilePath)
        input.file = ARDFileHandle::nullDevice();
    else
        input.file = ARDFileHandle::handleWithDescriptor(inputFd, false);
    if (!input.present()) return false;
    for (auto& task : tasks_) {
        auto pipe = ARDPipe::pipe();
        if (!pipe) return false;
        // Raster pages are megabytes; a larger pipe means far fewer wake-ups on both sides.
        fcntl(pipe->writeFd(), F_SETPIPE_SZ, kChainPipeSize);
        task->setStandardInput(input);
        task->setStandardOutput(ARDTaskHandle{pipe, nullptr});
        const int dup = fcntl(statusReportFd, F_DUPFD_CLOEXEC, 3);
        task->setStandardError(ARDTaskHandle{nullptr, ARDFileHandle::handleWithDescriptor(dup, true)});
        input = ARDTaskHandle{pipe, nullptr};
    }
    output_ = input.pipe;
    // The rasterizer spools its input into TMPDIR and leaves it there when it is
    // stopped; a folder of the chain's own is removed with everything in it.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-chain-XXXXXX";
    if (::mkdtemp(folder.data())) {
        temporaryFolder_ = folder;
        for (auto& task : tasks_) task->setEnvironmentVariable("TMPDIR", temporaryFolder_);
    }
    for (auto& task : tasks_) {
        if (!task->launch()) {
            // Close the ends held for tasks that never started, so their
            // predecessors see a closed pipe instead of blocking for ever.
            for (auto& t : tasks_) {
                if (t->isLaunched()) continue;
                if (t->standardInput().pipe) t->standardInput().pipe->closeRead();
                if (t->standardOutput().pipe) t->standardOutput().pipe->closeWrite();
            }
            return false;
        }
    }
    return true;
}

void ARDFilterChain::terminate() {
    for (auto& task : tasks_) task->terminate();
    const auto deadline = platform::Clock::now() + terminationBound_;
    if (output_ && output_->readFd() >= 0) {
        // Drain so a child still writing reaches its end; bounded by the same deadline.
        char buf[4096];
        const int fd = output_->readFd();
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::Clock::now());
            if (left.count() <= 0) break;
            struct pollfd p {fd, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
            if (r < 0) break;
            if (r == 0) {
                bool anyRunning = false;
                for (auto& t : tasks_) anyRunning = anyRunning || t->isRunning();
                if (!anyRunning) break;
                continue;
            }
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
        }
    }
    for (auto& task : tasks_) {
        if (!task->isLaunched()) continue;
        const auto left = deadline - platform::Clock::now();
        if (!task->waitForExit(left > platform::Clock::duration::zero() ? left : platform::Clock::duration::zero())) {
            task->kill(SIGKILL);
            task->waitForExit(std::chrono::seconds(2));
        }
    }
    bool anyRunning = false;
    for (auto& task : tasks_) anyRunning = anyRunning || task->isRunning();
    if (!anyRunning) removeTemporaryFolder();
}

bool ARDFilterChain::anyTaskFailed() {
    for (auto& task : tasks_) {
        if (!task->isLaunched()) continue;
        task->waitUntilExit();
        if (task->hasExited() && !task->terminatedByUs() && task->terminationStatus() != 0) return true;
    }
    return false;
}
