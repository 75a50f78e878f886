/*
 * Connects a discovery back end to a delegate and to one discovery thread shared by the whole
 * process. Starting, stopping and interrupting are passed to the back end, while services it finds
 * or loses are announced to the delegate. The shared thread is created on the first retain under a
 * class-wide lock, and locking, run loop access and actions are forwarded to it. A separate lock
 * in each object guards its back end, delegate and resolve keys, and the accessors hand out copies
 * so that calls to other objects happen with that lock released.
 */
#include "core/discovery/ADMServiceDiscoveryBase.h"

#include "core/discovery/ADMDiscoveryProvider.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include <fmt/format.h>

#include "core/foundation/KPWLog.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/RunLoop.h"

namespace {

std::recursive_mutex& classLock() {
    static std::recursive_mutex lock;  // guards sharedThreadRef()
    return lock;
}

// Read or assign the returned reference only with classLock() held.
std::shared_ptr<ADMDiscoveryThread>& sharedThreadRef() {
    static std::shared_ptr<ADMDiscoveryThread> thread;
    return thread;
}

platform::Dictionary startError(std::string_view description, long long code) {
    platform::Dictionary error;
    error.set(std::string(kDMErrorDescription), std::string(description));
    error.set(std::string(kDMErrorCode), code);
    return error;
}

}  // namespace

ADMServiceDiscoveryBase::~ADMServiceDiscoveryBase() {
    std::shared_ptr<ADMDiscoveryProvider> backEnd;
    {
        std::lock_guard guard(lock_);
        // Moved out under the lock but stopped after it is released, so a back end that calls
        // discovery() or delegate() while stopping does not block on it.
        backEnd = std::move(discovery_);
    }
    if (backEnd) {
        backEnd->stopDiscovery();
        // Clears the link explicitly, because the back end may outlive this object if someone else
        // still holds it.
        backEnd->setParent({});
    }
}

// Both names are checked before anything is stored, so a refused call leaves the object unchanged.
bool ADMServiceDiscoveryBase::initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                                                  const platform::Dictionary& parameters) {
    if (serviceName.empty() || connectionType.empty()) return false;
    serviceName_ = serviceName;
    connectionType_ = connectionType;
    parameters_ = parameters;
    return true;
}

// On failure the error, if wanted, carries a description and a code: -1 when no back end is set,
// otherwise the status the back end returned. On success the error is left untouched.
bool ADMServiceDiscoveryBase::startServiceDiscovery(platform::Dictionary* error) {
    auto backEnd = discovery();
    if (!backEnd) {
        if (error) *error = startError(kDMInvalidDiscoveryImplementorDescription, -1);
        return false;
    }
    const int status = backEnd->startDiscovery(serviceName_, std::nullopt);
    if (status == kDMDiscoveryStatusSuccess) return true;
    if (error) *error = startError(kDMFailedToStartDiscoveryDescription, status);
    return false;
}

void ADMServiceDiscoveryBase::stop() {
    if (auto backEnd = discovery()) backEnd->stopDiscovery();
}

void ADMServiceDiscoveryBase::willInterrupt() {
    if (auto backEnd = discovery()) backEnd->willInterrupt();
}

void ADMServiceDiscoveryBase::announceService(const std::shared_ptr<ADMServiceInfo>& record, bool removed) {
    // The strong reference keeps the delegate alive through the call, and lock_ is already free,
    // so the delegate may call back into this object.
    auto target = delegate();
    if (!target) return;
    if (removed) {
        target->serviceDiscoveryDidDisappearService(*this, record);
    } else {
        target->serviceDiscoveryDidFindService(*this, record);
    }
}

std::shared_ptr<ADMDiscoveryThread> ADMServiceDiscoveryBase::sharedThread() {
    std::lock_guard guard(classLock());
    return sharedThreadRef();
}

// Calls after the first find the thread and change nothing. If creation fails the reference stays
// null, so the next call tries again.
void ADMServiceDiscoveryBase::retainThread() {
    std::lock_guard guard(classLock());
    auto& thread = sharedThreadRef();
    if (thread) return;
    thread = ADMDiscoveryThread::create();
    if (thread && DMIsLoggingEnabled()) KPWLog(kKPWLogDebug2, "!!!!!!! -> Shared discovery created: %@",
               fmt::format("<ADMDiscoveryThread: {}>", static_cast<const void*>(thread.get())));
}

std::shared_ptr<platform::RunLoop> ADMServiceDiscoveryBase::runloop() const {
    auto thread = sharedThread();
    return thread ? thread->runLoop() : nullptr;
}

// Takes the shared thread's lock, not the lock_ of this object. The result is -1 when there is no
// shared thread.
int ADMServiceDiscoveryBase::lock() {
    auto thread = sharedThread();
    return thread ? thread->lock() : -1;
}

int ADMServiceDiscoveryBase::unlock() {
    auto thread = sharedThread();
    return thread ? thread->unlock() : -1;
}

std::shared_ptr<IDMLock> ADMServiceDiscoveryBase::lockObject() const {
    auto thread = sharedThread();
    return thread ? thread->lockObject() : nullptr;
}

// Blocks until the function has run, as the thread's own performAction does. With no shared thread
// the function is not run at all.
void ADMServiceDiscoveryBase::performAction(DMDiscoveryAction function, void* argument) {
    if (auto thread = sharedThread()) thread->performAction(function, argument);
}

std::shared_ptr<ADMDiscoveryProvider> ADMServiceDiscoveryBase::discovery() const {
    std::lock_guard guard(lock_);
    return discovery_;
}

void ADMServiceDiscoveryBase::setDiscovery(std::shared_ptr<ADMDiscoveryProvider> discovery) {
    std::lock_guard guard(lock_);
    discovery_ = std::move(discovery);
}

std::shared_ptr<IDMServiceDiscoveryDelegate> ADMServiceDiscoveryBase::delegate() const {
    std::lock_guard guard(lock_);
    // Null once the delegate has been destroyed, since only a weak link is kept.
    return delegate_.lock();
}

void ADMServiceDiscoveryBase::setDelegate(std::weak_ptr<IDMServiceDiscoveryDelegate> delegate) {
    std::lock_guard guard(lock_);
    delegate_ = std::move(delegate);
}

DMParameterKeys ADMServiceDiscoveryBase::resolveParameters() const {
    std::lock_guard guard(lock_);
    return resolveParameters_;
}

void ADMServiceDiscoveryBase::setParametersToResolve(DMParameterKeys keys) {
    std::lock_guard guard(lock_);
    resolveParameters_ = std::move(keys);
}
