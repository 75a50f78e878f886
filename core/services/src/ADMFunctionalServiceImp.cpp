/*
 * Holds a service's record, parameters and last error, and runs its operations in one of two ways.
 * With a run loop and at least one mode set, an operation is scheduled there and the call returns;
 * otherwise the current thread's loop is run in a private mode until the operation ends. Either
 * way the service becomes the operation's delegate, and the did-finish methods unschedule the
 * operation and then call its completion block. The lock on the run loop settings and the
 * operation list is released before an operation is started or a block is called.
 */
#include "core/services/ADMFunctionalServiceImp.h"

#include <algorithm>

#include "core/services/ADMAuthenticationContextImpl.h"
#include "core/services/ADMSchedulableOperation.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

bool ADMFunctionalServiceImp::initWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return false;
    serviceInfo_ = record;
    return true;
}

bool ADMFunctionalServiceImp::isAvailable() { return serviceInfo_ && serviceInfo_->serviceState() == 1; }

std::optional<platform::Dictionary> ADMFunctionalServiceImp::parameters() {
    std::lock_guard guard(mutex_);
    return parameters_;
}

void ADMFunctionalServiceImp::setParameters(std::optional<platform::Dictionary> parameters) {
    std::lock_guard guard(mutex_);
    parameters_ = std::move(parameters);
}

std::optional<platform::Dictionary> ADMFunctionalServiceImp::lastError() {
    std::lock_guard guard(mutex_);
    return lastError_;
}

void ADMFunctionalServiceImp::setLastError(std::optional<platform::Dictionary> error) {
    std::lock_guard guard(mutex_);
    lastError_ = std::move(error);
}

ADMOperationBasedFunctionalServiceImp::~ADMOperationBasedFunctionalServiceImp() { unscheduleAllOperations(); }

// One run loop is kept at a time: a different one discards the modes gathered for the old, and
// null leaves the service synchronous. Operations that are already scheduled are not moved.
void ADMOperationBasedFunctionalServiceImp::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop,
                                                              std::string_view mode) {
    std::lock_guard guard(lock());
    if (runLoop != runLoop_) {
        runLoop_ = runLoop;
        runLoopModes_.clear();
    }
    if (runLoop_ && !mode.empty()) runLoopModes_.emplace(mode);
}

// Ignored unless the loop is the current one. Removing the last mode also drops the loop, which
// turns the service synchronous again.
void ADMOperationBasedFunctionalServiceImp::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop,
                                                              std::string_view mode) {
    std::lock_guard guard(lock());
    if (!runLoop || runLoop != runLoop_ || mode.empty()) return;
    runLoopModes_.erase(std::string(mode));
    if (runLoopModes_.empty()) runLoop_.reset();
}

std::shared_ptr<platform::RunLoop> ADMOperationBasedFunctionalServiceImp::runLoop() {
    std::lock_guard guard(lock());
    return runLoop_;
}

std::set<std::string> ADMOperationBasedFunctionalServiceImp::runLoopModes() {
    std::lock_guard guard(lock());
    return runLoopModes_;
}

bool ADMOperationBasedFunctionalServiceImp::isAsynchronous() {
    std::lock_guard guard(lock());
    return runLoop_ && !runLoopModes_.empty();
}

// Returns a copy, which lets unscheduleAllOperations walk the list while unscheduleOperation
// erases from it.
std::vector<std::shared_ptr<IDMSchedulableOperation>> ADMOperationBasedFunctionalServiceImp::operations() {
    std::lock_guard guard(lock());
    return mutableOperations_;
}

void ADMOperationBasedFunctionalServiceImp::addOperation(const std::shared_ptr<IDMSchedulableOperation>& operation) {
    if (!operation) return;
    std::lock_guard guard(lock());
    mutableOperations_.push_back(operation);
}

void ADMOperationBasedFunctionalServiceImp::removeOperation(const std::shared_ptr<IDMSchedulableOperation>& operation) {
    std::lock_guard guard(lock());
    auto it = std::find(mutableOperations_.begin(), mutableOperations_.end(), operation);
    if (it != mutableOperations_.end()) mutableOperations_.erase(it);
}

// Empty unless the service is owned by a shared_ptr. It is weak, so an operation does not keep its
// service alive.
std::weak_ptr<IDMSchedulableOperationDelegate> ADMOperationBasedFunctionalServiceImp::selfAsDelegate() {
    auto self = std::dynamic_pointer_cast<ADMOperationBasedFunctionalServiceImp>(weak_from_this().lock());
    return std::weak_ptr<IDMSchedulableOperationDelegate>(self);
}

void ADMOperationBasedFunctionalServiceImp::scheduleOperation(const std::shared_ptr<IDMSchedulableOperation>& operation) {
    if (!operation) return;
    operation->setDelegate(selfAsDelegate());
    {
        std::lock_guard guard(lock());
        if (runLoop_)
            for (const auto& mode : runLoopModes_) operation->scheduleInRunLoop(runLoop_, mode);
    }
    // Listed before it starts: an operation that ends at once is removed by its did-finish call,
    // and adding it afterwards would leave a finished operation in the list.
    addOperation(operation);
    operation->scheduleOperation();
}

void ADMOperationBasedFunctionalServiceImp::unscheduleOperation(
    const std::shared_ptr<IDMSchedulableOperation>& operation) {
    if (!operation) return;
    // The delegate goes first, so the operation can no longer report to this service while it is
    // being taken out.
    operation->setDelegate({});
    {
        std::lock_guard guard(lock());
        if (runLoop_)
            for (const auto& mode : runLoopModes_) operation->removeFromRunLoop(runLoop_, mode);
    }
    removeOperation(operation);
}

void ADMOperationBasedFunctionalServiceImp::unscheduleAllOperations() {
    for (const auto& operation : operations()) unscheduleOperation(operation);
}

// Returns at once when asynchronous and blocks until the end otherwise. A blocking operation is
// not entered in operations().
void ADMOperationBasedFunctionalServiceImp::scheduleOperationWithCompletionBlock(
    const std::shared_ptr<IDMSchedulableOperation>& operation) {
    if (!operation) return;
    if (isAsynchronous()) {
        scheduleOperation(operation);
        return;
    }
    operation->setDelegate(selfAsDelegate());
    performOperation(operation);
}

// Blocks the calling thread until the operation reports that it is finished. Only the private mode
// runs meanwhile, so sources and timers registered solely for other modes wait.
void ADMOperationBasedFunctionalServiceImp::performOperation(const std::shared_ptr<IDMSchedulableOperation>& operation) {
    if (!operation) return;
    operation->setParameters(parameters());
    const auto loop = platform::RunLoop::current();
    const std::string_view mode = runLoopMode();
    // The private mode may hold no source of the operation's own, and an empty mode returns
    // at once: this source keeps each pass waiting out its quantum, and the operation's end
    // signals it so the wait ends at once, from whichever thread ends it.
    auto wake = platform::CustomSource::create([] {});
    loop->addSource(wake, mode);
    // Only an ADMSchedulableOperation can signal its end; for any other implementation the end is
    // noticed when the current pass returns.
    auto base = std::dynamic_pointer_cast<ADMSchedulableOperation>(operation);
    if (base) {
        // Held weakly, so an observer that runs after this call has returned finds nothing to
        // signal.
        std::weak_ptr<platform::CustomSource> weakWake = wake;
        base->setFinishObserver([weakWake] {
            if (auto w = weakWake.lock()) w->signal();
        });
    }
    operation->scheduleInRunLoop(loop, mode);
    // Started after the observer is set and the source is in the loop, so even an operation that
    // ends at once can signal.
    operation->scheduleOperation();
    while (!operation->isFinished()) loop->runMode(mode, runQuantum(), true);
    // unscheduleOperation knows only the service's own loop and modes, so the private mode is
    // cleaned up here.
    operation->removeFromRunLoop(loop, mode);
    if (base) base->setFinishObserver({});
    loop->removeSource(wake, mode);
    wake->invalidate();
}

std::weak_ptr<void> ADMOperationBasedFunctionalServiceImp::delegate() {
    std::lock_guard guard(lock());
    return delegate_;
}

void ADMOperationBasedFunctionalServiceImp::setDelegate(std::weak_ptr<void> delegate) {
    std::lock_guard guard(lock());
    delegate_ = std::move(delegate);
}

// Created on first use under the lock, so callers that race share one context.
std::shared_ptr<ADMAuthenticationContextImpl> ADMOperationBasedFunctionalServiceImp::authenticationContext() {
    std::lock_guard guard(lock());
    if (!authenticationContext_) authenticationContext_ = std::make_shared<ADMAuthenticationContextImpl>(serviceInfo());
    return authenticationContext_;
}

void ADMOperationBasedFunctionalServiceImp::schedulableOperationWithResultCompletionBlockDidFinish(
    const std::shared_ptr<IDMSchedulableOperation>& operation) {
    if (!operation) return;
    // The argument is a reference and may refer to a pointer that is dropped while unscheduling;
    // this copy keeps the operation alive until its block has run.
    const auto keep = operation;
    // Done before the block is called, so the block sees a list without this operation and may
    // schedule the next one.
    unscheduleOperation(keep);
    auto form = std::dynamic_pointer_cast<IDMSchedulableOperationWithResultCompletionBlock>(keep);
    if (!form) return;
    if (auto block = form->completionBlock()) block(form->result(), keep->error());
}

// Follows the same steps as the variant with a result, but the block receives the error alone. An
// operation of another form is unscheduled and no block is called.
void ADMOperationBasedFunctionalServiceImp::schedulableOperationWithCompletionBlockDidFinish(
    const std::shared_ptr<IDMSchedulableOperation>& operation) {
    if (!operation) return;
    const auto keep = operation;
    unscheduleOperation(keep);
    auto form = std::dynamic_pointer_cast<IDMSchedulableOperationWithCompletionBlock>(keep);
    if (!form) return;
    if (auto block = form->completionBlock()) block(keep->error());
}
