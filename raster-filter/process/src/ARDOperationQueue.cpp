// ARDOperationQueue: serial progression, cancellation and waiting.
#include "raster-filter/process/ARDOperationQueue.h"

#include <chrono>
#include <thread>

std::shared_ptr<ARDOperationQueue> ARDOperationQueue::queue() {
    return std::shared_ptr<ARDOperationQueue>(new ARDOperationQueue());
}

// The queue is tied to the run loop of the thread that creates it.
ARDOperationQueue::ARDOperationQueue()
    : runLoop_(platform::RunLoop::current()), runMode_(platform::kDefaultRunLoopMode) {}

ARDOperationQueue::~ARDOperationQueue() {
    currentObserver_.reset();
    if (current_) current_->removeFromRunLoop(runLoop_, runMode_);
}

// An operation whose completion call is refused is not queued. On an idle queue start() runs
// inside this call, so the operation may be complete before it returns.
bool ARDOperationQueue::enqueueOperation(const std::shared_ptr<ARDOperation>& operation,
                                         ARDOperation::CompletionCall completion, platform::Error* error) {
    if (!operation) return false;
    if (completion.action && !operation->setCompletionTarget(std::move(completion), error)) return false;
    operations_.push_back(operation);
    startNextOperationIfNeeded();
    return true;
}

void ARDOperationQueue::startNextOperationIfNeeded() {
    if (!current_ && !operations_.empty()) {
        auto next = operations_.front();
        operations_.pop_front();
        setCurrentOperation(next);
        // `next` holds the operation while start() runs, even if it completes inside.
        next->start();
    } else if (isEmpty()) {
        // Ends the runMode call in waitUntilAllOperationsFinished early once no work is left.
        runLoop_->stop();
    }
}

void ARDOperationQueue::setCurrentOperation(std::shared_ptr<ARDOperation> operation) {
    if (current_) {
        currentObserver_.reset();
        current_->removeFromRunLoop(runLoop_, runMode_);
        current_.reset();
    }
    if (operation) {
        current_ = std::move(operation);
        std::weak_ptr<ARDOperationQueue> weak = weak_from_this();
        // The observer is bound to this one operation, so completions of others do not advance the
        // queue. It must be in place before start(), which may complete the operation at once.
        currentObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            kRDOperationDidCompleteNotification, static_cast<const void*>(current_.get()),
            [weak](const platform::Notification& n) {
                if (auto self = weak.lock()) self->operationDidComplete(n);
            });
        current_->scheduleInRunLoop(runLoop_, runMode_);
    }
}

void ARDOperationQueue::operationDidComplete(const platform::Notification&) {
    auto keep = shared_from_this();
    setCurrentOperation(nullptr);
    startNextOperationIfNeeded();
}

void ARDOperationQueue::cancelOperations() {
    if (cannotBeCanceled_) return;
    cancelOperationsBeforeDate(platform::kDistantFuture);
}

void ARDOperationQueue::cancelOperationsBeforeDate(platform::TimePoint deadline) {
    if (cannotBeCanceled_) return;
    // Pending operations go first: if the current one completes while being cancelled,
    // operationDidComplete would otherwise start the next. Their completion actions are not called
    // from here.
    operations_.clear();
    // The local copy keeps the operation alive if it completes inside the call and current_ is
    // reset.
    if (auto current = current_) current->cancelBeforeDate(deadline);
}

void ARDOperationQueue::waitUntilAllOperationsFinished() {
    if (isEmpty()) return;
    // Covers operations that are pending with none current; if one is already running, this
    // changes nothing.
    startNextOperationIfNeeded();
    while (!isEmpty()) {
        // An empty mode returns at once; nothing but a source could change the
        // queue then, so wait out the slice instead of spinning.
        if (runLoop_->runMode(runMode_, 0.01) == platform::RunLoop::RunResult::Finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
