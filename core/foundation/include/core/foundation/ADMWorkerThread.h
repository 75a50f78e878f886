// ADMWorkerThread: a POSIX worker thread base class with a start handshake.
//
// Contract:
// - Subclasses override run() (the body) and, to wake a waiting body, signalForStop()
//   (call the base first, then e.g. stop the body's run loop). A subclass that needs
//   set-up on the new thread (recording its run loop, say) overrides threadEntry(),
//   does the set-up and then returns ADMWorkerThread::threadEntry().
// - Joinable mode (default): start() returns once the thread is created; stop()
//   joins it and returns the run's result.
// - Detached mode (setRunDetached() before start()): start() returns only after the
//   new thread has entered the base threadEntry(), so the subclass's set-up is done;
//   stop() waits until run() has returned and gives its result.
// - An exception leaving run() (or the set-up) is caught and logged at "errors";
//   the thread then ends normally with no result. The process never terminates.
// - A running thread holds a reference to its worker when the worker is owned by a
//   std::shared_ptr, so the owner may drop it without stopping it first.
// - start/stop/signalForStop may be called from any thread but the worker's own
//   (stop from the worker itself would wait for itself).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/foundation/ADMBaseObject.h"
#include "core/foundation/IDMLock.h"

class ADMWorkerThread : public ADMBaseObject {
public:
    ADMWorkerThread();
    ~ADMWorkerThread() override;

    // Switches to detached mode and makes the completion gate. Call before start().
    void setRunDetached();
    // -1 when a thread already runs or the attributes cannot be set up; otherwise
    // pthread_create's status (0 on success).
    int start();
    // The run's result; empty at once when no thread runs.
    std::shared_ptr<void> stop();

    // Sets shouldStop. Overrides call the base, then wake their body.
    virtual void signalForStop();
    // The thread body; the base returns empty.
    virtual std::shared_ptr<void> run();
    // The handshake around run(); see the contract for overriding.
    virtual std::shared_ptr<void> threadEntry();

    // The running thread, or nullopt while idle.
    std::optional<pthread_t> thread() const;
    // Records the handle of the thread that runs the worker (nullopt: none). While a handle is
    // recorded start() refuses with -1; stop() joins only threads that start() created.
    void setThread(std::optional<pthread_t> thread);
    // The completion gate of a detached worker (a one-permit semaphore), else null.
    IDMLock* sync() const { return sync_.get(); }
    std::shared_ptr<void> result() const;
    void setResult(std::shared_ptr<void> result);
    // Read by bodies to end their work; only goes from false to true during a run.
    bool shouldStop() const { return shouldStop_.load(std::memory_order_acquire); }
    bool runsDetached() const { return runDetached_; }

private:
    static void* threadProcedure(void* context);
    void finishRun(std::shared_ptr<void> result);

    mutable std::mutex stateLock_;     // guards thread_, joinable_, result_, isThreadActive_
    std::condition_variable startCondition_;  // start handshake, with stateLock_
    std::optional<pthread_t> thread_;  // set while a thread runs
    std::optional<pthread_t> joinable_;  // a joinable thread not yet joined
    std::unique_ptr<IDMLock> sync_;    // detached mode: closed from start until run returns
    std::shared_ptr<void> result_;
    bool runDetached_ = false;         // set before start, read by the worker after creation
    std::atomic<bool> shouldStop_{false};
    bool isThreadActive_ = false;      // detached: true from the handshake until run returned
};

DM_EXPORT_END
