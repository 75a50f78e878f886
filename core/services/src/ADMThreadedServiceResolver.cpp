/*
 * Runs a blocking service lookup on a detached worker thread and retries it until it succeeds, is
 * stopped or times out. Worker and timer do not call the delegate themselves: they put a
 * completion message in a queue scheduled on the caller's run loop, and messageQueue() tells the
 * delegate on delivery. objectLock_ guards the end of a resolution, threadLock_ guards the queue,
 * the record and the thread flag. Where both are needed, objectLock_ is taken first; the reverse
 * order could deadlock.
 */
#include "core/services/ADMThreadedServiceResolver.h"

#include <system_error>
#include <thread>

#include "core/foundation/ADMMessageQueue.h"
#include "core/foundation/KPWLog.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Thread.h"

ADMThreadedServiceResolver::~ADMThreadedServiceResolver() {
    // Still resolving: the results are dropped and nothing is queued.
    std::lock_guard object(objectLock_);
    ADMBaseServiceResolver::stop();
    std::lock_guard guard(threadLock_);
    if (queue_) queue_->invalidate();
}

// The object must be owned by a shared_ptr, since shared_from_this() is used at once. With no run
// loop or no modes there is nowhere to deliver a message, so the delegate is called directly,
// before this returns.
void ADMThreadedServiceResolver::resolveService(const std::shared_ptr<ADMServiceInfo>& record, double timeout,
                                                DMParameterKeys parameters,
                                                const std::shared_ptr<platform::RunLoop>& runLoop,
                                                const std::set<std::string>& modes) {
    auto self = std::static_pointer_cast<ADMThreadedServiceResolver>(shared_from_this());
    if (!runLoop || modes.empty()) {
        if (DMIsLoggingEnabled())
            KPWLog(kKPWLogErrors, "ServiceResolver: invalid run loop or mode parameters passed to "
                                  "[resolveService:withTimeout:parameters:onRunLoop:inModes:]");
        setLastError(errorWithDescription(kDMInvalidRunLoopDescription));
        if (auto delegate = this->delegate()) delegate->serviceResolverDidFinish(self);
        return;
    }
    ADMBaseServiceResolver::resolveService(record, timeout, std::move(parameters), runLoop, modes);
    {
        std::lock_guard guard(threadLock_);
        // The queue of an earlier resolution is invalidated before a new one replaces it.
        if (queue_) queue_->invalidate();
        queue_ = ADMMessageQueue::messageQueueWithTarget(self, &ADMThreadedServiceResolver::messageQueue);
        for (const auto& mode : modes) queue_->scheduleInRunLoop(runLoop, mode);
    }
    setupTimer();
    std::lock_guard guard(threadLock_);
    record_ = record;
    // At most one worker exists at a time; a running one is not joined by a second.
    if (threadSpawned_) return;
    try {
        // The captured self keeps the resolver alive until the detached thread has finished.
        std::thread([self] {
            platform::Thread::setCurrentName("ServiceResolver");
            self->serviceResolving();
        }).detach();
        // threadLock_ is still held, so the worker cannot clear the flag at its end before it is
        // set here.
        threadSpawned_ = true;
    } catch (const std::system_error& e) {
        // No thread: the time-out ends the resolution.
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "ServiceResolver: cannot start a thread: %@", e.what());
    }
}

void ADMThreadedServiceResolver::serviceResolving() {
    const auto retry = platform::secondsToDuration(platform::TestClock::scaledSeconds(kRetryInterval));
    for (;;) {
        findService();
        if (!lastError()) break;
        {
            std::unique_lock guard(threadLock_);
            // The predicate ends the wait early once the resolution is over, and also guards
            // against spurious wake-ups.
            retryWait_.wait_for(guard, retry, [this] { return !isResolving(); });
        }
        if (!isResolving()) break;
    }
    {
        std::lock_guard object(objectLock_);
        // Checked and changed under objectLock_, so a time-out or stop() that came first is not
        // followed by a second completion from here.
        if (isResolving()) {
            setResolving(false);
            queueCompletionLocked();
        }
    }
    std::lock_guard guard(threadLock_);
    threadSpawned_ = false;
}

// The caller must hold objectLock_; threadLock_ is taken here, so it must not be held already.
void ADMThreadedServiceResolver::queueCompletionLocked() {
    removeTimer();
    std::lock_guard guard(threadLock_);
    if (queue_) queue_->addObject(std::any(kCompletionMessage));
}

void ADMThreadedServiceResolver::timeoutDidFire() {
    std::lock_guard object(objectLock_);
    if (!isResolving()) {
        removeTimer();
        return;
    }
    ADMBaseServiceResolver::timeoutDidFire();
    queueCompletionLocked();
    // Notifying under threadLock_ means the worker is either before its check of isResolving() or
    // already waiting, so the wake-up is not lost.
    std::lock_guard guard(threadLock_);
    retryWait_.notify_all();
}

// Wakes a waiting worker but does not wait for it to end, so isValid() may stay true for a while.
void ADMThreadedServiceResolver::stop() {
    std::lock_guard object(objectLock_);
    ADMBaseServiceResolver::stop();
    std::lock_guard guard(threadLock_);
    if (queue_) queue_->invalidate();
    retryWait_.notify_all();
}

bool ADMThreadedServiceResolver::isValid() const {
    std::lock_guard guard(threadLock_);
    return threadSpawned_;
}

std::shared_ptr<ADMServiceInfo> ADMThreadedServiceResolver::serviceInfo() const {
    std::lock_guard guard(threadLock_);
    // record_ is a weak reference: the result is null once the record is gone.
    return record_.lock();
}

void ADMThreadedServiceResolver::setServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    std::lock_guard guard(threadLock_);
    record_ = record;
}

void ADMThreadedServiceResolver::messageQueue(ADMMessageQueue&, const std::any& object) {
    // The pointer form of any_cast gives null for another type instead of throwing, so foreign
    // messages are ignored.
    const int* message = std::any_cast<int>(&object);
    if (!message || *message != kCompletionMessage) return;
    auto self = std::static_pointer_cast<ADMThreadedServiceResolver>(shared_from_this());
    if (auto delegate = this->delegate()) delegate->serviceResolverDidFinish(self);
}
