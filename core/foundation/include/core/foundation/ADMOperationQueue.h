// ADMOperationQueue: runs operations one at a time on a worker thread of its own and
// delivers their callbacks on the owner's run loop.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "core/foundation/ADMCallback.h"

namespace platform {
class RunLoop;
}

// Contract:
// - Operations run oldest first, one at a time, on one worker thread, started when the
//   first operation arrives. Any thread may schedule.
// - An operation's callback is delivered only when the operation was not cancelled by the
//   time it finished; callbacks are performed in the order their operations finished, on
//   the thread of a run loop the queue is scheduled in (scheduleInRunLoop), while that loop
//   runs in the given mode. Callbacks wait in the queue's port until such a loop runs; the
//   port has no send limit, so no finished callback is dropped while the queue is valid.
// - invalidate() (any thread) cancels and drops every operation, lets the worker end after
//   the running one, and drops callbacks not yet performed. Destroying the queue invalidates it.
class ADMOperationQueue {
public:
    // What a caller schedules. The default cancel state is a flag; override for more.
    class Operation {
    public:
        virtual ~Operation() = default;
        // The work, on the worker thread; returns the callback to deliver, or none.
        virtual std::shared_ptr<ADMCallback> performOperation() = 0;
        virtual bool isCanceled() const { return canceled_.load(std::memory_order_acquire); }
        // Any thread.
        virtual void cancel() { canceled_.store(true, std::memory_order_release); }

    private:
        std::atomic<bool> canceled_{false};
    };

    enum ThreadState : int {
        kThreadNotStarted = 0,  // no operation has arrived yet
        kThreadRunning = 1,
        kThreadEnded = 2,       // the worker left after invalidate()
    };

    [[nodiscard]] static std::shared_ptr<ADMOperationQueue> create();
    ADMOperationQueue();
    ~ADMOperationQueue();
    ADMOperationQueue(const ADMOperationQueue&) = delete;
    ADMOperationQueue& operator=(const ADMOperationQueue&) = delete;

    // Callbacks arrive on loop, in mode. Any thread.
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    // Queues operation; ignored for none or when the queue is invalid. Any thread.
    void scheduleOperation(std::shared_ptr<Operation> operation);
    // Hands callback to the owner's run loop; the worker calls it. Ignored when invalid.
    void scheduleCallback(std::shared_ptr<ADMCallback> callback);
    // Cancels every listed operation, the running one included. Any thread.
    void cancelAllOperations();
    // The pending and running operations, newest first.
    std::vector<std::shared_ptr<Operation>> operations() const;

    void invalidate();
    bool isValid() const;
    ThreadState threadState() const;

private:
    struct State;
    void startThread();

    std::shared_ptr<State> state_;  // shared with the worker, which outlives the queue object
};

DM_EXPORT_END
