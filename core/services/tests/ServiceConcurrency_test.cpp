// labels: concurrency
// Operations ended from other threads, and contexts copied from two threads at once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "OperationTestSupport.h"
#include "core/services/ADMAuthenticationContextImpl.h"

using platform::RunLoop;

namespace {

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class Interface : public ADMOperationBasedFunctionalServiceImp {};

}  // namespace

// An operation with no source of its own, ended from another thread after a few quanta: the
// waiting thread sleeps between passes instead of spinning on an empty mode, wakes when the
// operation ends, and serves nothing of the default mode meanwhile.
TEST(ServiceConcurrency, SynchronousWaitOnAnOperationEndedElsewhere) {
    auto interface = ADMFunctionalServiceImp::create<Interface>(optest::record());
    auto op = ADMSchedulableOperation::create(optest::record());
    std::atomic<int> defaultTimerFired{0};
    auto timer = platform::Timer::createWithDelay(std::chrono::milliseconds(10), true,
                                                  [&](platform::Timer&) { ++defaultTimerFired; });
    RunLoop::current()->addTimer(timer, platform::kDefaultRunLoopMode);

    std::thread ender([op] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        op->setActive(false);
        op->setOperationSucceed(true);
        op->setFinished(true);
    });
    const double cpuBefore = threadCpuSeconds();
    interface->performOperation(op);
    const double cpu = threadCpuSeconds() - cpuBefore;
    ender.join();
    RunLoop::current()->removeTimer(timer, platform::kDefaultRunLoopMode);

    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(defaultTimerFired.load(), 0);
    // A spinning wait would burn the whole 1.2 s.
    EXPECT_LT(cpu, 0.3);
}

// The operation finishes on the waiting thread's loop although its end is asked from another.
TEST(ServiceConcurrency, SynchronousCompletionRunsOnTheCallingThread) {
    auto interface = ADMFunctionalServiceImp::create<Interface>(optest::record());
    for (int i = 0; i < 20; ++i) {
        auto op = ADMSchedulableOperation::create<optest::BlockOperation>(optest::record());
        std::thread::id blockThread;
        op->block = [&](const platform::Error&) { blockThread = std::this_thread::get_id(); };
        std::thread ender([op] { op->end(); });
        interface->scheduleOperationWithCompletionBlock(op);
        ender.join();
        EXPECT_EQ(blockThread, std::this_thread::get_id());
    }
}

// Each copies the other's records while the other copies back.
TEST(ServiceConcurrency, ContextsCopyingEachOther) {
    auto a = std::make_shared<ADMAuthenticationContextImpl>(optest::record());
    auto b = std::make_shared<ADMAuthenticationContextImpl>(optest::record());
    a->addAuthenticationInfo(ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase("phrase a"));
    b->addAuthenticationInfo(ADMAuthenticationInfo::authenticationInfoWithUsername("user", "pw", 0));
    std::atomic<bool> go{false};
    auto copier = [&go](std::shared_ptr<ADMAuthenticationContextImpl> to, std::shared_ptr<ADMAuthenticationContextImpl> from) {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
            to->setAuthenticationContext(from);
            to->addAuthenticationInfo(ADMAuthenticationInfo::authenticationInfoWithWEPKeys(std::vector<std::string>{"k"}));
        }
    };
    std::thread t1(copier, a, b);
    std::thread t2(copier, b, a);
    go = true;
    t1.join();
    t2.join();
    EXPECT_FALSE(a->allAuthenticationInfos().empty());
    EXPECT_FALSE(b->allAuthenticationInfos().empty());
}
