// ARDOperation: completion, cancellation deadline and notification.
#include "raster-filter/process/ARDOperation.h"

#include "platform/foundation/NotificationCenter.h"

ARDOperation::~ARDOperation() {
    if (cancelationTimer_) cancelationTimer_->invalidate();
}

// Makes the timer on first use with a fire date in the distant future, so it lies idle until
// cancelBeforeDate moves that date. A completed operation gets no new timer, hence the null checks
// in the callers.
const std::shared_ptr<platform::Timer>& ARDOperation::cancelationTimer() {
    if (!cancelationTimer_ && !completed_) {
        std::weak_ptr<ARDOperation> weak = weak_from_this();
        cancelationTimer_ = platform::Timer::create(platform::kDistantFuture, platform::Clock::duration::zero(),
                                                    [weak](platform::Timer&) {
                                                        if (auto self = weak.lock()) self->cancelationTimerDidFire();
                                                    });
    }
    return cancelationTimer_;
}

void ARDOperation::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    auto& timer = cancelationTimer();
    if (timer && timer->isValid()) loop->addTimer(timer, mode);
}

void ARDOperation::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (loop && cancelationTimer_ && cancelationTimer_->isValid()) loop->removeTimer(cancelationTimer_, mode);
}

// A call without an action is refused and the completion target set earlier stays in place.
bool ARDOperation::setCompletionTarget(CompletionCall call, platform::Error* error) {
    if (!call.action) {
        platform::setError(error, platform::Error::withDescription(
                                      "NSInvalidArgumentException", 1,
                                      (call.description.empty() ? std::string("(null)") : call.description) +
                                          " does not implement the completion action"));
        return false;
    }
    completion_ = std::move(call);
    return true;
}

bool ARDOperation::setCompletionTarget(std::function<void(const std::shared_ptr<ARDOperation>&)> action,
                                       platform::Error* error) {
    // An empty function must be caught before wrapping: the lambda around it would count as a
    // valid action and throw when called. Passing an empty call on gives the same error as the
    // main overload.
    if (!action) return setCompletionTarget(CompletionCall{}, error);
    return setCompletionTarget(
        CompletionCall{[action](const std::shared_ptr<ARDOperation>& op, const Results&) { action(op); }, 0, {}},
        error);
}

bool ARDOperation::setCompletionTarget(
    std::function<void(const std::shared_ptr<ARDOperation>&, const std::any&)> action, platform::Error* error) {
    if (!action) return setCompletionTarget(CompletionCall{}, error);
    // The count of 1 makes notifyAboutCompletion size the vector to one entry, so r[0] exists even
    // if the operation gave no result.
    return setCompletionTarget(
        CompletionCall{[action](const std::shared_ptr<ARDOperation>& op, const Results& r) { action(op, r[0]); }, 1,
                       {}},
        error);
}

bool ARDOperation::setCompletionTarget(
    std::function<void(const std::shared_ptr<ARDOperation>&, const std::any&, const std::any&)> action,
    platform::Error* error) {
    if (!action) return setCompletionTarget(CompletionCall{}, error);
    return setCompletionTarget(CompletionCall{[action](const std::shared_ptr<ARDOperation>& op,
                                                       const Results& r) { action(op, r[0], r[1]); },
                                              2, {}},
                               error);
}

void ARDOperation::cleanup() {
    if (cancelationTimer_) cancelationTimer_->invalidate();
}

void ARDOperation::cancel() { cancelBeforeDate(platform::kDistantFuture); }

// Cancelling does not end the work by itself. It sets the flag and the date at which
// cancelationTimerDidFire calls abort(); plain cancel() passes the distant future, which leaves
// the operation to end in its own time.
void ARDOperation::cancelBeforeDate(platform::TimePoint deadline) {
    auto& timer = cancelationTimer();
    if (timer && timer->isValid()) timer->setFireDate(deadline);
    canceling_ = true;
}

void ARDOperation::cancelationTimerDidFire() {
    if (completed_) return;
    if (cancelationTimer_) cancelationTimer_->invalidate();
    abort();
}

void ARDOperation::notifyAboutCompletion(bool succeeded, std::any result) {
    Results results;
    results.push_back(std::move(result));
    notifyAboutCompletion(succeeded, std::move(results));
}

// The first call decides the outcome and later ones return at once, so the completion action runs
// at most once for the target set.
void ARDOperation::notifyAboutCompletion(bool succeeded, Results results) {
    if (completed_) return;
    completed_ = true;
    // Keep ourselves alive through the call chain: the completion call may drop the last owner.
    auto self = shared_from_this();
    CompletionCall call = std::move(completion_);
    completion_ = {};
    Results filled(call.resultCount);
    // Fits the results to what the action expects: with a count of 2 and one result it gets that
    // result and an empty any; with a count of 0 it gets an empty vector.
    for (std::size_t i = 0; i < filled.size() && i < results.size(); ++i) filled[i] = std::move(results[i]);
    succeeded_ = succeeded;
    // The outcome is stored and the timer invalidated before the action runs, so the action can
    // already read isSucceeded().
    cleanup();
    if (call.action) call.action(self, filled);
    // Posted after the action, because ARDOperationQueue moves on when it hears this. Steps that
    // the action enqueues are then already waiting, and the queue does not take itself for empty.
    postCompletionNotification();
}

void ARDOperation::postCompletionNotification() {
    platform::NotificationCenter::defaultCenter().post(kRDOperationDidCompleteNotification, shared_from_this());
}
