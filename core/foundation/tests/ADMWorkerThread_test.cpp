// labels: concurrency
// Worker threads: start handshake, stop results, exceptions in the body.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "core/foundation/ADMWorkerThread.h"
#include "core/foundation/KPWLog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A body that waits for stop and returns a result.
class WaitingWorker : public ADMWorkerThread {
public:
    std::atomic<bool> setUpDone{false};
    std::chrono::milliseconds setUpDelay{0};

    std::shared_ptr<void> threadEntry() override {
        std::this_thread::sleep_for(setUpDelay);  // set-up that takes a while
        setUpDone = true;
        return ADMWorkerThread::threadEntry();
    }
    std::shared_ptr<void> run() override {
        while (!shouldStop()) std::this_thread::sleep_for(1ms);
        return std::make_shared<int>(42);
    }
};

class QuickWorker : public ADMWorkerThread {
public:
    std::shared_ptr<void> run() override { return nullptr; }
};

class ThrowingWorker : public ADMWorkerThread {
public:
    std::shared_ptr<void> run() override { throw std::runtime_error("boom"); }
};

TEST(ADMWorkerThread, DetachedStartReturnsOnlyAfterSetUpRan) {
    auto worker = std::make_shared<WaitingWorker>();
    worker->setUpDelay = 50ms;
    worker->setRunDetached();
    ASSERT_EQ(worker->start(), 0);
    EXPECT_TRUE(worker->setUpDone.load());
    EXPECT_TRUE(worker->thread().has_value());
    EXPECT_EQ(worker->start(), -1);  // already running; the thread is left alone
    auto result = worker->stop();
    ASSERT_TRUE(result);
    EXPECT_EQ(*std::static_pointer_cast<int>(result), 42);
    EXPECT_FALSE(worker->thread().has_value());
    EXPECT_EQ(worker->stop(), nullptr);  // idle: at once
}

TEST(ADMWorkerThread, JoinableWorkerStopsWithResultAndRestarts) {
    auto worker = std::make_shared<WaitingWorker>();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(worker->start(), 0);
        EXPECT_EQ(worker->start(), -1);
        auto result = worker->stop();
        ASSERT_TRUE(result);
        EXPECT_EQ(*std::static_pointer_cast<int>(result), 42);
    }
}

TEST(ADMWorkerThread, ARecordedThreadHandleCountsAsRunning) {
    auto worker = std::make_shared<WaitingWorker>();
    worker->setThread(pthread_self());
    ASSERT_TRUE(worker->thread());
    EXPECT_TRUE(pthread_equal(*worker->thread(), pthread_self()));
    EXPECT_EQ(worker->start(), -1);
    worker->setThread(std::nullopt);
    EXPECT_FALSE(worker->thread());
    ASSERT_EQ(worker->start(), 0);
    EXPECT_TRUE(worker->stop());
}

TEST(ADMWorkerThread, DetachedBodyThatReturnsAtOnce) {
    auto worker = std::make_shared<QuickWorker>();
    worker->setRunDetached();
    EXPECT_EQ(worker->start(), 0);
    EXPECT_EQ(worker->stop(), nullptr);
    // Restartable once idle.
    EXPECT_EQ(worker->start(), 0);
    EXPECT_EQ(worker->stop(), nullptr);
}

TEST(ADMWorkerThread, OwnerMayDropARunningWorker) {
    std::weak_ptr<ADMWorkerThread> weak;
    {
        auto worker = std::make_shared<QuickWorker>();
        weak = worker;
        ASSERT_EQ(worker->start(), 0);
    }
    for (int i = 0; i < 200 && !weak.expired(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(weak.expired());
}

TEST(ADMWorkerThread, ExceptionInBodyIsLoggedAndStopDoesNotBlock) {
    char tmpl[] = "/tmp/worker-XXXXXX";
    const fs::path home = mkdtemp(tmpl);
    const fs::path logs = home / ".local/state/orvane/Logs";
    fs::create_directories(logs);
    std::ofstream(logs / "KPWLogLevel") << "errors";
    const int rc = coretest::runInChild([&] {
        setenv("HOME", home.c_str(), 1);
        setenv("ORVANE_ROOT", (home / "root").c_str(), 1);
        unsetenv("XDG_STATE_HOME");
        for (bool detached : {true, false}) {
            auto worker = std::make_shared<ThrowingWorker>();
            if (detached) worker->setRunDetached();
            if (worker->start() != 0) return 2;
            if (worker->stop() != nullptr) return 3;
            if (worker->thread()) return 4;
        }
        return DMIsLoggingEnabled() ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
    std::ifstream in(logs / (std::string("KPW_") + program_invocation_short_name + ".log"));
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::size_t count = 0;
    for (auto at = text.find("ADMWorkerThread: NSException thrown. boom..."); at != std::string::npos;
         at = text.find("ADMWorkerThread: NSException thrown. boom...", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u) << text;
    EXPECT_EQ(text.rfind("E  [", 0), 0u) << text;
    fs::remove_all(home);
}

}  // namespace
