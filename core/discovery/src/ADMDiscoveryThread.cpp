/*
 * Runs a worker thread whose run loop stays alive so that other threads can have functions
 * executed on it. The entry code publishes the loop under the thread's recursive lock, run() turns
 * it until it is stopped, and performAction posts a timer to it and blocks until the callback
 * marks the action done. Stopping from another thread goes through the same path. Actions run with
 * the thread's lock held.
 */
#include "core/discovery/ADMDiscoveryThread.h"

#include <condition_variable>
#include <mutex>

#include "core/foundation/ADMPOSIXMutex.h"
#include "core/foundation/DMReleaseScope.h"
#include "core/foundation/KPWLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

using platform::RunLoop;

namespace {
constexpr double kKeepAliveInterval = 1000.0;  // seconds
}

// Shared by the waiting caller and the timer's closure, so it lives until both have let go of it.
struct ADMDiscoveryThread::ActionRecord {
    void* argument = nullptr;
    std::mutex conditionLock;  // guards done
    std::condition_variable condition;
    ADMDiscoveryThread* thread = nullptr;
    DMDiscoveryAction function = nullptr;
    bool done = false;
};

std::shared_ptr<ADMDiscoveryThread> ADMDiscoveryThread::create() {
    std::shared_ptr<ADMDiscoveryThread> thread(new ADMDiscoveryThread());
    // The lock must exist before start(), because threadEntry takes it as its first step on the
    // new thread.
    thread->lock_ = ADMPOSIXMutex::newRecursiveMutex();
    if (!thread->lock_) return nullptr;
    thread->setRunDetached();
    if (thread->start() != 0) return nullptr;
    return thread;
}

ADMDiscoveryThread::~ADMDiscoveryThread() {
    // A running thread holds its worker, so by now the body has ended or is ending on
    // this very thread; the base waits for it where that is possible.
}

std::shared_ptr<RunLoop> ADMDiscoveryThread::runLoop() const {
    lock_->lock();
    auto loop = runLoop_;
    lock_->unlock();
    return loop;
}

int ADMDiscoveryThread::lock() { return lock_->lock(); }
int ADMDiscoveryThread::unlock() { return lock_->unlock(); }

std::shared_ptr<void> ADMDiscoveryThread::threadEntry() {
    lock_->lock();
    // Published before the base entry goes on, since run() reads the loop back and uses it without
    // a null check.
    runLoop_ = RunLoop::current();
    lock_->unlock();
    return ADMWorkerThread::threadEntry();
}

std::shared_ptr<void> ADMDiscoveryThread::run() {
    auto loop = runLoop();
    const double interval = platform::TestClock::scaledSeconds(kKeepAliveInterval);
    // A repeating timer with an empty body gives the loop something to wait for, so it does not
    // finish for lack of sources between actions.
    auto keepAlive = platform::Timer::createWithDelay(platform::secondsToDuration(interval), true,
                                                      [](platform::Timer&) {});
    if (keepAlive) {
        loop->addTimer(keepAlive, platform::kDefaultRunLoopMode);
    } else if (DMIsLoggingEnabled()) {
        KPWLog(kKPWLogErrors, "Out-of-memory");
    }
    for (;;) {
        DMReleaseScope scope;
        const auto result = loop->runMode(platform::kDefaultRunLoopMode, interval, true);
        // A turn that ends for another reason, such as the interval running out, just begins the
        // next one.
        if (result == RunLoop::RunResult::Finished || result == RunLoop::RunResult::Stopped) break;
    }
    if (keepAlive) keepAlive->invalidate();
    lock_->lock();
    // Once the loop is cleared, performAction returns without queueing and signalForStop has
    // nothing to stop.
    runLoop_.reset();
    lock_->unlock();
    return nullptr;
}

void ADMDiscoveryThread::stopRunLoop(void* argument) {
    auto* loop = static_cast<RunLoop*>(argument);
    if (!loop) return;
    loop->stop();
    if (DMIsLoggingEnabled())
        KPWLog(kKPWLogDebug2, "Stopped discovery thread for: <0x%llx>\n\n\n",
               static_cast<long long>(reinterpret_cast<std::uintptr_t>(loop)));
}

void ADMDiscoveryThread::signalForStop() {
    ADMWorkerThread::signalForStop();
    // The local reference keeps the loop alive while its raw pointer travels through
    // performAction, which returns only after the stop has run or been dropped.
    auto loop = runLoop();
    if (!loop) return;
    if (loop->isCurrent()) {
        loop->stop();
    } else {
        performAction(&ADMDiscoveryThread::stopRunLoop, loop.get());
    }
}

void ADMDiscoveryThread::actionCallback(ActionRecord& record) {
    record.thread->lock_->lock();
    record.function(record.argument);
    record.thread->lock_->unlock();
    {
        // The flag changes under conditionLock, so the waiter cannot miss it between testing the
        // predicate and going to sleep.
        std::lock_guard guard(record.conditionLock);
        record.done = true;
    }
    record.condition.notify_all();
}

// Runs the function on the discovery thread and returns when it has finished. A caller on another
// thread must not hold lock() at this point: the callback needs that lock, and the wait would
// never end.
void ADMDiscoveryThread::performAction(DMDiscoveryAction function, void* argument) {
    if (!function) return;
    lock_->lock();
    if (runLoop_ && runLoop_->isCurrent()) {
        // Waiting here would block the thread that has to run the action.
        function(argument);
        lock_->unlock();
        return;
    }
    auto record = std::make_shared<ActionRecord>();
    record->argument = argument;
    record->thread = this;
    record->function = function;
    auto timer = platform::Timer::create(platform::Clock::now(), platform::Clock::duration::zero(),
                                         [record](platform::Timer&) { actionCallback(*record); });
    // Without a published loop the action is dropped, and the caller is not told.
    if (!timer || !runLoop_) {
        lock_->unlock();
        return;
    }
    // Taken before the timer is added, so the callback cannot set done until the wait below gives
    // this lock up.
    std::unique_lock wait(record->conditionLock);
    runLoop_->addTimer(timer, platform::kDefaultRunLoopMode);
    // Must come before the wait, because actionCallback takes the same lock on the other thread.
    lock_->unlock();
    record->condition.wait(wait, [&] { return record->done; });
    wait.unlock();
    timer->invalidate();
}
