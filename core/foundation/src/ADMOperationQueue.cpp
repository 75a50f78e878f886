// Operation queue: one worker thread, callbacks through a port to the owner's run loop.
#include "core/foundation/ADMOperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "CoreWorkLog.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Thread.h"

// An empty invocation gives null, which State::send ignores.
std::shared_ptr<ADMInvocationCallback> ADMInvocationCallback::callbackWithInvocation(Invocation invocation) {
    if (!invocation) return nullptr;
    return std::make_shared<ADMInvocationCallback>(std::move(invocation));
}

// Shared by the queue and its detached worker, while the port's handler refers to it weakly. The
// worker's own reference keeps the lock and condition alive if the queue object is destroyed
// first. With A, B and C scheduled in that order, operations holds C, B, A and the worker takes A.
struct ADMOperationQueue::State {
    std::shared_ptr<platform::Port> port;
    mutable std::mutex lock;  // guards operations, valid, threadState (the operations condition's lock)
    std::condition_variable condition;
    std::deque<std::shared_ptr<Operation>> operations;  // newest first; the worker takes the back
    bool valid = true;
    ThreadState threadState = kThreadNotStarted;

    void worker();
    void send(std::shared_ptr<ADMCallback> callback);
};

// Posts the callback and does not perform it; the port's handler does that when the message is
// delivered. Called by the worker and by scheduleCallback. The lock is released before the port is
// used, and a failed send is logged and the callback dropped.
void ADMOperationQueue::State::send(std::shared_ptr<ADMCallback> callback) {
    if (!callback) return;
    {
        std::lock_guard guard(lock);
        if (!valid) return;
    }
    try {
        if (!port->send(0, std::static_pointer_cast<void>(std::move(callback)))) {
            CORE_WORK_LOG(kCoreWorkLogErrors, platform::formatC("<%p> Cannot send message", static_cast<void*>(this)));
        }
    } catch (const std::exception& e) {
        CORE_WORK_LOG(kCoreWorkLogErrors,
                    platform::formatC("<%p> Exception on send message: %s", static_cast<void*>(this), e.what()));
    }
}

void ADMOperationQueue::State::worker() {
    for (;;) {
        std::shared_ptr<Operation> operation;
        {
            std::unique_lock guard(lock);
            // Needed before the wait as well as after it: a notification sent by invalidate before
            // this thread waits would otherwise be missed and the worker would sleep on.
            if (!valid) break;
            // The wait has no predicate, so a wake-up with nothing queued leaves operation null
            // and the loop simply comes round again.
            if (operations.empty()) condition.wait(guard);
            if (!valid) break;
            // Copied, not popped: while it runs, the operation stays in the list, where
            // operations() reports it and cancelAllOperations can reach it.
            if (!operations.empty()) operation = operations.back();
        }
        if (!operation) continue;
        try {
            if (!operation->isCanceled()) {
                auto callback = operation->performOperation();
                // Cancellation may have arrived during the run, in which case the result is not
                // sent.
                if (callback && !operation->isCanceled()) send(std::move(callback));
            }
        } catch (const std::exception& e) {
            CORE_WORK_LOG(kCoreWorkLogErrors, platform::formatC("ADMOperationQueue: Exception %s while perform operation: %p",
                                                              e.what(), static_cast<void*>(operation.get())));
        } catch (...) {
            CORE_WORK_LOG(kCoreWorkLogErrors, platform::formatC("ADMOperationQueue: Exception %s while perform operation: %p",
                                                              "(unknown)", static_cast<void*>(operation.get())));
        }
        std::lock_guard guard(lock);
        // invalidate may have emptied the list in the meantime, so the operation need not be
        // found.
        auto it = std::find(operations.begin(), operations.end(), operation);
        if (it != operations.end()) operations.erase(it);
    }
    std::lock_guard guard(lock);
    threadState = kThreadEnded;
}

std::shared_ptr<ADMOperationQueue> ADMOperationQueue::create() { return std::make_shared<ADMOperationQueue>(); }

ADMOperationQueue::ADMOperationQueue() : state_(std::make_shared<State>()) {
    // State owns the port and the port holds this handler, so a strong pointer here would form a
    // cycle.
    std::weak_ptr<State> weak = state_;
    state_->port = platform::Port::create([weak](platform::PortMessage&& message) {
        auto callback = std::static_pointer_cast<ADMCallback>(message.object);
        auto state = weak.lock();
        if (!state || !callback) return;
        {
            // Checked again at delivery, for messages posted before invalidate. The lock is given
            // up before performCallback, so a callback may call the queue.
            std::lock_guard guard(state->lock);
            if (!state->valid) return;
        }
        callback->performCallback();
    });
}

ADMOperationQueue::~ADMOperationQueue() { invalidate(); }

void ADMOperationQueue::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (loop && isValid()) loop->addSource(state_->port, mode);
}

void ADMOperationQueue::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (loop) loop->removeSource(state_->port, mode);
}

void ADMOperationQueue::startThread() {
    // Called with nothing locked; the state flips to running under the lock first so
    // that concurrent schedulers start one worker only.
    {
        std::lock_guard guard(state_->lock);
        if (state_->threadState == kThreadRunning || !state_->valid) return;
        state_->threadState = kThreadRunning;
    }
    // The thread captures State and not this, since it can outlive the queue object.
    auto state = state_;
    auto thread = platform::Thread::start("ADMOperationQueue", [state] { state->worker(); });
    if (thread) {
        thread->detach();
    } else {
        // The operation stays queued, and because the state is not running, the next
        // scheduleOperation tries to start a thread again.
        std::lock_guard guard(state_->lock);
        state_->threadState = kThreadEnded;
    }
}

void ADMOperationQueue::scheduleOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    bool start = false;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->valid) return;
        state_->operations.push_front(std::move(operation));
        start = state_->threadState != kThreadRunning;
        state_->condition.notify_one();
    }
    if (start) startThread();
}

void ADMOperationQueue::scheduleCallback(std::shared_ptr<ADMCallback> callback) { state_->send(std::move(callback)); }

void ADMOperationQueue::cancelAllOperations() {
    // Walks a snapshot, so cancel() is called without the lock held.
    for (auto& operation : operations()) operation->cancel();
}

std::vector<std::shared_ptr<ADMOperationQueue::Operation>> ADMOperationQueue::operations() const {
    std::lock_guard guard(state_->lock);
    return {state_->operations.begin(), state_->operations.end()};
}

// Cancels first, while the list still names the operations, the running one among them; after the
// clear they could not be reached from here. It does not wait for the worker, which leaves its
// loop after the current operation. A second call stops at the valid check.
void ADMOperationQueue::invalidate() {
    cancelAllOperations();
    state_->port->setHandler({});
    {
        std::lock_guard guard(state_->lock);
        if (!state_->valid) return;
        state_->valid = false;
        // Pending operations will never run; the running one is dropped by the worker.
        state_->operations.clear();
        state_->condition.notify_all();
    }
    // Outside the lock: a callback being performed takes it.
    state_->port->invalidate();
}

bool ADMOperationQueue::isValid() const {
    std::lock_guard guard(state_->lock);
    return state_->valid;
}

ADMOperationQueue::ThreadState ADMOperationQueue::threadState() const {
    std::lock_guard guard(state_->lock);
    return state_->threadState;
}
