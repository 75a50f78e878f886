// The reachability checker's thread, its checks and their verdicts.
#include "WZTReachabilityChecker.h"

#include <algorithm>

#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMStatus.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Thread.h"

namespace {

// Watches one connection from a thread of its own and tells a delegate on the main queue when the
// device stops or resumes answering. Each pass of the thread obtains a verdict from isReachable(),
// which for most connection types queues check operations until one completes, and then passes it
// to checkReachabilityResult(). The condition of state_ is 0 while the thread runs and 1 once it
// has wound down, and a nonzero stateTrigger_ asks it to end. startChecking() waits for an old
// thread before it makes a new one, while stopChecking() returns without waiting. Deadlines are
// computed here, with test scaling applied.
platform::TimePoint after(double seconds) {
    return platform::Clock::now() + platform::secondsToDuration(platform::TestClock::scaledSeconds(seconds));
}

}  // namespace

// --- check operation

WZTCheckOperation::WZTCheckOperation(std::shared_ptr<WZTTransport> printerConnection,
                                     std::shared_ptr<platform::ConditionLock> startingLock)
    : connection_(std::move(printerConnection)), startingLock_(std::move(startingLock)) {}

// Locked because main() writes the value on a queue thread while others may read it; it stays
// empty unless the check got both model and serial number.
std::optional<std::string> WZTCheckOperation::modelName() const {
    std::lock_guard guard(lock_);
    return modelName_;
}

std::optional<std::string> WZTCheckOperation::serialNumber() const {
    std::lock_guard guard(lock_);
    return serialNumber_;
}

bool WZTCheckOperation::interfaceIsAvailable() {
    if (!connection_) return false;
    {
        // The connection's lock covers just the lookup and is released before the availability
        // query, so a device that is slow to answer does not hold it. The reads below use the
        // status_ stored here.
        std::lock_guard guard(connection_->connectionLock());
        status_ = std::dynamic_pointer_cast<ADMDeviceStatus>(connection_->statusInterfaceForProtocol("ADMDeviceStatus"));
    }
    return status_ && status_->isAvailable();
}

std::optional<std::string> WZTCheckOperation::readSerialNumber() {
    return status_ ? status_->deviceSerialNumber() : std::nullopt;
}

std::optional<std::string> WZTCheckOperation::readModelName() {
    return status_ ? status_->humanReadableModelName() : std::nullopt;
}

// True just for a resolved IPP record marked unreachable; with no record or another connection
// type, the check goes on.
bool WZTCheckOperation::ippServiceIsGone() {
    const auto record = connection_ ? connection_->resolvedServiceInfo() : nullptr;
    return record && record->connectionType() == kIPPConnectionType && !record->isReachable();
}

// Reads once and then up to five times more, with 0.01 s pauses before scaling, while the answer
// is missing or empty. An empty answer is returned as no value, so callers test one case.
std::optional<std::string> WZTCheckOperation::withRetries(std::optional<std::string> (WZTCheckOperation::*read)()) {
    std::optional<std::string> value = (this->*read)();
    for (int i = 0; i < 5 && !isCancelled() && (!value || value->empty()); ++i) {
        std::this_thread::sleep_until(after(0.01));
        value = (this->*read)();
    }
    if (value && value->empty()) value.reset();
    return value;
}

void WZTCheckOperation::main() {
    startingLock_->lock();
    // Raised before the first cancellation test, because isReachable() blocks until this count
    // shows that the operation has begun; an early return above it would leave that wait hanging.
    startingLock_->unlockWithCondition(startingLock_->condition() + 1);
    // Asked again after the availability query, which may take long enough for the check to be
    // called off meanwhile.
    if (isCancelled() || !interfaceIsAvailable() || isCancelled()) return;
    std::optional<std::string> serial = withRetries(&WZTCheckOperation::readSerialNumber);
    std::optional<std::string> model;
    if (!isCancelled() && serial) model = withRetries(&WZTCheckOperation::readModelName);
    if (isCancelled() || !serial || !model) return;
    if (ippServiceIsGone()) return;
    // Both values are stored or neither, so an operation that returned earlier is judged
    // unreachable by evaluateResultOfOperation().
    std::lock_guard guard(lock_);
    serialNumber_ = std::move(serial);
    modelName_ = std::move(model);
}

// --- checker

std::shared_ptr<WZTReachabilityChecker> WZTReachabilityChecker::create(std::shared_ptr<WZTTransport> printerConnection,
                                                                       const std::shared_ptr<WZTInfo>& config) {
    return std::shared_ptr<WZTReachabilityChecker>(new WZTReachabilityChecker(std::move(printerConnection), config));
}

WZTReachabilityChecker::WZTReachabilityChecker(std::shared_ptr<WZTTransport> printerConnection,
                                               const std::shared_ptr<WZTInfo>& config)
    : printerConnection_(std::move(printerConnection)) {
    if (config) {
        if (auto polling = config->infoNamed("PollingInterval"))
            pollingInterval_ = polling->numberValue().value_or(0);
        // A timeout is read for connection type 2 alone. A negative value becomes 0, which means
        // no grace period.
        if (printerConnection_ && printerConnection_->connectionType() == 2)
            if (auto timeout = config->infoNamed("TimeoutInterval"))
                timeoutInterval_ = std::max(0.0, timeout->numberValue().value_or(0));
    }
    // Written as a negation so that NaN, too, falls back to 2 seconds.
    if (!(pollingInterval_ >= 1)) pollingInterval_ = 2;
}

WZTReachabilityChecker::~WZTReachabilityChecker() {
    // The thread uses a plain this pointer, so it has to be joined before the members go away.
    stopChecking();
    if (thread_.joinable()) thread_.join();
}

void WZTReachabilityChecker::setDelegate(std::weak_ptr<WZTReachabilityCheckerDelegate> delegate) {
    std::lock_guard guard(lock_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<WZTReachabilityCheckerDelegate> WZTReachabilityChecker::delegate() const {
    std::lock_guard guard(lock_);
    return delegate_.lock();
}

void WZTReachabilityChecker::setStateTriggerTo(long long trigger) {
    std::lock_guard guard(lock_);
    stateTrigger_ = trigger;
    // Wakes sleepUntil(), which waits on this condition. A check in progress is not released here,
    // as stopChecking() does, but sees the trigger at its next slice.
    if (trigger != 0) stopped_.notify_all();
}

long long WZTReachabilityChecker::stateTrigger() const {
    std::lock_guard guard(lock_);
    return stateTrigger_;
}

void WZTReachabilityChecker::startChecking() {
    if (state_.condition() == 0 && stateTrigger() == 0) return;  // checking already
    if (!printerConnection_ || !printerConnection_->isOnline()) return;
    // A thread still winding down after a stop ends within moments: wait for it, then begin anew.
    if (thread_.joinable()) {
        state_.lockWhenCondition(1);
        state_.unlock();
        thread_.join();
    }
    {
        // The trigger must be 0 before the thread exists, or its loop would end at once. An outage
        // begun in an earlier session is forgotten as well.
        std::lock_guard guard(lock_);
        unavailabilityStartDate_.reset();
        stateTrigger_ = 0;
    }
    thread_ = std::thread([this] { checkerThreadEntry(); });
    // Returns once the thread has announced itself; otherwise a stop right after the start could
    // still read condition 1 and do nothing.
    state_.lockWhenCondition(0);
    state_.unlock();
}

void WZTReachabilityChecker::stopChecking() {
    if (state_.condition() == 1) return;
    std::shared_ptr<platform::ConditionLock> done;
    {
        std::lock_guard guard(lock_);
        stateTrigger_ = 1;
        done = doneLock_;
        stopped_.notify_all();
    }
    // Moving the lock to 1 releases isReachable() from its wait and makes later completions fail
    // their try. The trigger is set before that, so the woken thread already sees the stop.
    if (done && done->tryLockWhenCondition(0)) done->unlockWithCondition(1);
}

bool WZTReachabilityChecker::sleepUntil(platform::TimePoint deadline) {
    std::unique_lock guard(lock_);
    // The predicate is tested before waiting, so a stop that came earlier is not missed. The
    // result is true when the full time passed and false when the trigger ended the sleep.
    return !stopped_.wait_until(guard, deadline, [this] { return stateTrigger_ != 0; });
}

void WZTReachabilityChecker::checkerThreadEntry() {
    platform::Thread::setCurrentName("WZTReachability");
    state_.lock();
    state_.unlockWithCondition(0);
    while (stateTrigger() == 0) {
        // Taken before the check, so its duration counts towards the interval: with 2 s, a check
        // of 0.5 s leaves 1.5 s of sleep, and one of 3 s leaves none.
        const platform::TimePoint deadline = after(pollingInterval_);
        const bool reachable = isReachable();
        // A check cut short by a stop yields false, which must not be reported as a lost device.
        if (stateTrigger() != 0) break;
        checkReachabilityResult(reachable);
        if (stateTrigger() != 0) break;
        sleepUntil(deadline);
    }
    state_.lock();
    state_.unlockWithCondition(1);
}

std::shared_ptr<WZTCheckOperation> WZTReachabilityChecker::makeCheckOperation(
    std::shared_ptr<platform::ConditionLock> startingLock) {
    return std::make_shared<WZTCheckOperation>(printerConnection_, std::move(startingLock));
}

bool WZTReachabilityChecker::isReachable() {
    if (!printerConnection_) return false;
    // Connection type 3 is asked directly on this thread, with no retries and no comparison of
    // identity.
    if (printerConnection_->connectionType() == 3) {
        auto status = std::dynamic_pointer_cast<ADMDeviceStatus>(printerConnection_->statusInterfaceForProtocol("ADMDeviceStatus"));
        return status && status->isAvailable();
    }
    // Shared between this call and the completion blocks, because an operation stuck on the device
    // can finish long after this call has returned.
    auto result = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<platform::ConditionLock>(0);
    auto starting = std::make_shared<platform::ConditionLock>(0);
    auto queue = platform::OperationQueue::create("WZTCheckOperation");
    {
        std::lock_guard guard(lock_);
        doneLock_ = done;
    }
    const std::weak_ptr<WZTReachabilityChecker> weakSelf = weak_from_this();
    long started = 0;
    while (stateTrigger() == 0) {
        // Against a hung device every slice would add one more blocked operation: past the
        // bound the check only waits on for the ones it has.
        if (queue->operationCount() >= static_cast<std::size_t>(kMaxOperationsInFlight)) {
            if (done->lockWhenCondition(1, after(kCheckWait))) {
                done->unlock();
                break;
            }
            continue;
        }
        auto operation = makeCheckOperation(starting);
        WZTCheckOperation* raw = operation.get();
        operation->setCompletionBlock([weakSelf, done, result, raw] {
            // The first completion to take the lock decides, whether its verdict is true or false;
            // the others find it held or already at 1 and leave. The result is stored before the
            // unlock, so the waiting thread reads the final value.
            if (!done->tryLockWhenCondition(0)) return;
            if (auto self = weakSelf.lock()) result->store(self->evaluateResultOfOperation(*raw));
            done->unlockWithCondition(1);
        });
        ++started;
        ++operationsStarted_;
        queue->addOperation(operation);
        const int inFlight = static_cast<int>(queue->operationCount());
        int most = mostInFlight_.load();
        // Keeps the highest count seen. A failed exchange reloads most, so the loop ends as soon
        // as the recorded value is at least inFlight.
        while (inFlight > most && !mostInFlight_.compare_exchange_weak(most, inFlight)) {
        }
        // Waits until this operation has begun: the second one raises the count from 1 to 2, which
        // matches started. The time slice below is thus not spent waiting for a thread.
        starting->lockWhenCondition(started);
        starting->unlock();
        // When the slice passes without a completion, the loop queues a further operation beside
        // the blocked one, up to the bound.
        if (done->lockWhenCondition(1, after(kCheckWait))) {
            done->unlock();
            break;
        }
    }
    queue->cancelAllOperations();
    {
        std::lock_guard guard(lock_);
        doneLock_.reset();
    }
    return result->load();
}

// The first complete answer fixes the expected device, and startChecking() does not reset it. A
// different serial number is a different device and counts as unreachable.
bool WZTReachabilityChecker::evaluateResultOfOperation(const WZTCheckOperation& operation) {
    const auto model = operation.modelName();
    const auto serial = operation.serialNumber();
    if (!model || !serial) return false;
    std::lock_guard guard(cacheLock_);
    if (!cachedSerialNumber_) {
        cachedSerialNumber_ = serial;
        cachedModelName_ = model;
        return true;
    }
    if (model == cachedModelName_ && serial == cachedSerialNumber_) return true;
    if (serial != cachedSerialNumber_) return false;
    const std::string connectionModel = printerConnection_ ? printerConnection_->modelName() : std::string();
    // Same serial number, new model name: accepted if the connection's model is the cached one,
    // and the cache then moves on. With A cached and B read, a connection model of A stores B, B
    // passes with A kept, and C fails.
    if (cachedModelName_ && connectionModel == *cachedModelName_) {
        cachedModelName_ = model;
        return true;
    }
    return connectionModel == *model;
}

void WZTReachabilityChecker::checkReachabilityResult(bool reachable) {
    // With a timeout, the first failure pauses the UI and starts the clock; an answer before it
    // runs out resumes the UI. With 10 s, a failed check 10 s or more after the first reports the
    // device as not reachable.
    if (timeoutInterval_ > 0) {
        if (reachable && unavailabilityStartDate_) {
            notify(&WZTReachabilityCheckerDelegate::notifyAboutContinueUpdatingUI);
            unavailabilityStartDate_.reset();
        } else if (!reachable && !unavailabilityStartDate_) {
            notify(&WZTReachabilityCheckerDelegate::notifyAboutPauseUpdatingUI);
            unavailabilityStartDate_ = platform::Clock::now();
        } else if (!reachable && platform::Clock::now() - *unavailabilityStartDate_ >=
                                     platform::secondsToDuration(platform::TestClock::scaledSeconds(timeoutInterval_))) {
            // Clearing the date closes this outage, so a further failed check would begin a new
            // one with its own pause message.
            unavailabilityStartDate_.reset();
            notify(&WZTReachabilityCheckerDelegate::notifyAboutDeviceIsNotReachable);
        }
    } else if (!reachable) {
        notify(&WZTReachabilityCheckerDelegate::notifyAboutDeviceIsNotReachable);
    }
}

void WZTReachabilityChecker::notify(void (WZTReachabilityCheckerDelegate::*message)()) {
    const std::weak_ptr<WZTReachabilityChecker> weakSelf = weak_from_this();
    const std::thread::id session = std::this_thread::get_id();  // the checker thread of this start
    platform::DispatchQueue::main()->async([weakSelf, message, session] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::shared_ptr<WZTReachabilityCheckerDelegate> delegate;
        {
            std::lock_guard guard(self->lock_);
            // Dropped after a stop, and after a stop and a new start (another thread).
            if (self->stateTrigger_ != 0 || self->thread_.get_id() != session) return;
            delegate = self->delegate_.lock();
        }
        // Called after lock_ is released, because a delegate that reacts with stopChecking() needs
        // that lock itself.
        if (delegate) (delegate.get()->*message)();
    });
}
