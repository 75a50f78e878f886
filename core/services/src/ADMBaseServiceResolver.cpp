/*
 * Keeps the state of one attempt to resolve a service, with its fields guarded by lock_.
 * resolveService records the request and clears the results of the attempt before it; setupTimer
 * has to come after it, because it uses the stored run loop, modes and timeout. The attempt ends
 * through stop, through setResolving, or when the timer fires and leaves a timeout error. Getters
 * return copies, so a caller never holds a reference into the guarded fields.
 */
#include "core/services/ADMBaseServiceResolver.h"

#include "core/services/DMServiceConstants.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

using platform::Dictionary;

ADMBaseServiceResolver::~ADMBaseServiceResolver() { removeTimer(); }

// The code is -1 for each error built here, so the description is what tells them apart.
Dictionary ADMBaseServiceResolver::errorWithDescription(std::string_view description) {
    return Dictionary{{std::string(kDMErrorCode), -1}, {std::string(kDMErrorDescription), description}};
}

// The delegate is held weakly; this gives null once its owner has let it go.
std::shared_ptr<ADMServiceResolverDelegate> ADMBaseServiceResolver::delegate() const {
    std::lock_guard guard(lock_);
    return delegate_.lock();
}

void ADMBaseServiceResolver::setDelegate(std::weak_ptr<ADMServiceResolverDelegate> delegate) {
    std::lock_guard guard(lock_);
    delegate_ = std::move(delegate);
}

// Stores the request and marks the attempt as running, but neither looks at the service nor starts
// the timer. Old error, info and device are cleared under the same lock, so no reader sees them
// next to the new request.
void ADMBaseServiceResolver::resolveService(const std::shared_ptr<ADMServiceInfo>&, double timeout,
                                            DMParameterKeys parameters,
                                            const std::shared_ptr<platform::RunLoop>& runLoop,
                                            const std::set<std::string>& modes) {
    std::lock_guard guard(lock_);
    lastError_.reset();
    resolving_ = true;
    runLoop_ = runLoop;
    modes_ = modes;
    timeout_ = timeout;
    parameters_ = std::move(parameters);
    resolvedInfo_.clear();
    device_.reset();
}

// Leaves lastError_ and any resolved info as they are, so a stopped attempt can be told from one
// that timed out.
void ADMBaseServiceResolver::stop() {
    setResolving(false);
    removeTimer();
}

// Does nothing if the run loop is gone or no mode was given, in which case the attempt has no time
// limit. A timer from an earlier call is invalidated first, so at most one is pending.
void ADMBaseServiceResolver::setupTimer() {
    std::lock_guard guard(lock_);
    auto loop = runLoop_.lock();
    if (!loop || modes_.empty()) return;
    if (timer_) timer_->invalidate();
    // A weak reference keeps the timer from holding the resolver alive. It is empty unless the
    // resolver is owned by a shared_ptr, and then the timer would fire without effect.
    std::weak_ptr<ADMBaseServiceResolver> weak = weak_from_this();
    timer_ = platform::Timer::createWithDelay(platform::secondsToDuration(timeout_), false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->timeoutDidFire();
    });
    for (const auto& mode : modes_) loop->addTimer(timer_, mode);
}

// Records the timeout for readers of lastError and isResolving; the delegate is not called from
// here.
void ADMBaseServiceResolver::timeoutDidFire() {
    std::lock_guard guard(lock_);
    timer_.reset();
    resolving_ = false;
    lastError_ = errorWithDescription(kDMResolvingTimedOutDescription);
}

// Takes the timer out under the lock and invalidates it after release. When two callers race, the
// swap gives the timer to one and null to the other.
void ADMBaseServiceResolver::removeTimer() {
    std::shared_ptr<platform::Timer> timer;
    {
        std::lock_guard guard(lock_);
        timer.swap(timer_);
    }
    if (timer) timer->invalidate();
}

Dictionary ADMBaseServiceResolver::resolvedInfo() const {
    std::lock_guard guard(lock_);
    return resolvedInfo_;
}

std::shared_ptr<IDMDevice> ADMBaseServiceResolver::resolvedDevice() const {
    std::lock_guard guard(lock_);
    return device_;
}

std::optional<Dictionary> ADMBaseServiceResolver::lastError() const {
    std::lock_guard guard(lock_);
    return lastError_;
}

// Info and device change together under one lock. The resolving flag is untouched, so ending the
// attempt is a separate step.
void ADMBaseServiceResolver::setResolvedInfo(Dictionary info, std::shared_ptr<IDMDevice> device) {
    std::lock_guard guard(lock_);
    resolvedInfo_ = std::move(info);
    device_ = std::move(device);
}

void ADMBaseServiceResolver::setLastError(std::optional<Dictionary> error) {
    std::lock_guard guard(lock_);
    lastError_ = std::move(error);
}

bool ADMBaseServiceResolver::isResolving() const {
    std::lock_guard guard(lock_);
    return resolving_;
}

void ADMBaseServiceResolver::setResolving(bool resolving) {
    std::lock_guard guard(lock_);
    resolving_ = resolving;
}

double ADMBaseServiceResolver::timeout() const {
    std::lock_guard guard(lock_);
    return timeout_;
}

// A timer that is already set keeps its old delay; the new one applies from the next setupTimer.
// The same holds for a changed run loop or set of modes.
void ADMBaseServiceResolver::setTimeout(double timeout) {
    std::lock_guard guard(lock_);
    timeout_ = timeout;
}

std::shared_ptr<platform::RunLoop> ADMBaseServiceResolver::runLoop() const {
    std::lock_guard guard(lock_);
    return runLoop_.lock();
}

void ADMBaseServiceResolver::setRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop) {
    std::lock_guard guard(lock_);
    runLoop_ = runLoop;
}

std::set<std::string> ADMBaseServiceResolver::modes() const {
    std::lock_guard guard(lock_);
    return modes_;
}

void ADMBaseServiceResolver::setModes(std::set<std::string> modes) {
    std::lock_guard guard(lock_);
    modes_ = std::move(modes);
}

DMParameterKeys ADMBaseServiceResolver::parameters() const {
    std::lock_guard guard(lock_);
    return parameters_;
}

void ADMBaseServiceResolver::setParameters(DMParameterKeys parameters) {
    std::lock_guard guard(lock_);
    parameters_ = std::move(parameters);
}
