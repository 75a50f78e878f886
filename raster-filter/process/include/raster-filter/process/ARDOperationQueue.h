// ARDOperationQueue: a serial queue of operations run on the calling thread's run loop.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "raster-filter/process/ARDOperation.h"

// Contract:
// - One operation runs at a time. Enqueueing on an idle queue starts the operation
//   before enqueueOperation returns; an operation that completes inside start() has
//   its completion call performed, then its successor started, in the same chain.
// - Operations are scheduled in the queue's run loop (the creating thread's) and
//   the default mode while current, and detached after their completion call ran.
// - A queue that cannot be cancelled ignores every cancellation request.
// - Main thread (the creating thread) only.
class ARDOperationQueue : public std::enable_shared_from_this<ARDOperationQueue> {
public:
    [[nodiscard]] static std::shared_ptr<ARDOperationQueue> queue();
    ~ARDOperationQueue();
    ARDOperationQueue(const ARDOperationQueue&) = delete;
    ARDOperationQueue& operator=(const ARDOperationQueue&) = delete;

    // Appends operation; sets its completion call when one is given. False (with the
    // error) when the call cannot be set; the operation is not enqueued then.
    bool enqueueOperation(const std::shared_ptr<ARDOperation>& operation,
                          ARDOperation::CompletionCall completion = {}, platform::Error* error = nullptr);
    void cancelOperations();
    void cancelOperationsBeforeDate(platform::TimePoint deadline);
    // Runs the run loop in slices of 0.01 s until the queue is empty.
    void waitUntilAllOperationsFinished();

    bool isEmpty() const { return !current_ && operations_.empty(); }
    bool cannotBeCanceled() const { return cannotBeCanceled_; }
    void setCannotBeCanceled(bool value) { cannotBeCanceled_ = value; }
    const std::shared_ptr<ARDOperation>& currentOperation() const { return current_; }
    const std::deque<std::shared_ptr<ARDOperation>>& operations() const { return operations_; }
    const std::shared_ptr<platform::RunLoop>& runLoop() const { return runLoop_; }
    const std::string& runMode() const { return runMode_; }

private:
    ARDOperationQueue();
    void startNextOperationIfNeeded();
    void setCurrentOperation(std::shared_ptr<ARDOperation> operation);
    void operationDidComplete(const platform::Notification& notification);

    std::deque<std::shared_ptr<ARDOperation>> operations_;
    std::shared_ptr<ARDOperation> current_;
    platform::NotificationCenter::Observer currentObserver_;
    bool cannotBeCanceled_ = false;
    std::shared_ptr<platform::RunLoop> runLoop_;
    std::string runMode_;
};
