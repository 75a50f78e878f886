/*
 * Runs run() on a pthread, joinable or detached, and lets another thread stop it and collect the
 * result. start() launches threadProcedure(), which calls run() through threadEntry(), and
 * finishRun() stores the result and clears thread_. A set thread_ means a run is in progress,
 * while joinable_ stays set until someone joins the thread. A detached run cannot be joined, so
 * start() closes the sync_ gate, finishRun() opens it, and waiters pass through it. stateLock_
 * guards the handles and the result.
 */
#include "core/foundation/ADMWorkerThread.h"

#include <cxxabi.h>

#include <exception>
#include <string>

#include "core/foundation/DMReleaseScope.h"
#include "core/foundation/KPWLog.h"

namespace {

// The completion gate: taken by the starting thread, released by the worker, so it
// is a one-permit semaphore rather than a mutex owned by one thread.
class DMSemaphoreLock final : public IDMLock {
public:
    int lock() override {
        std::unique_lock lk(mutex_);
        available_.wait(lk, [&] { return !held_; });
        held_ = true;
        return 0;
    }
    int unlock() override {
        {
            std::lock_guard lk(mutex_);
            held_ = false;
        }
        available_.notify_all();
        return 0;
    }
    // Returns EBUSY at once instead of waiting, as pthread_mutex_trylock does.
    int trylock() override {
        std::lock_guard lk(mutex_);
        if (held_) return EBUSY;
        held_ = true;
        return 0;
    }

private:
    std::mutex mutex_;                    // guards held_
    std::condition_variable available_;
    bool held_ = false;
};

// Belongs to the new thread once it exists; start() deletes it if creation fails.
struct StartContext {
    ADMWorkerThread* worker;
    std::shared_ptr<ADMBaseObject> keepAlive;  // the worker, when it is shared-owned
};

void logException(const std::string& description) {
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "ADMWorkerThread: NSException thrown. %@...", description);
}

}  // namespace

ADMWorkerThread::ADMWorkerThread() = default;

ADMWorkerThread::~ADMWorkerThread() {
    std::optional<pthread_t> running;
    std::optional<pthread_t> joinable;
    {
        std::lock_guard lock(stateLock_);
        running = thread_;
        joinable = joinable_;
        joinable_.reset();
    }
    const pthread_t self = pthread_self();
    if (running && !pthread_equal(*running, self) && runDetached_ && sync_) {
        sync_->lock();  // the body uses this object until its run has returned
        sync_->unlock();
    }
    if (joinable) {
        // The worker itself may drop the last reference, when its StartContext goes. A thread
        // cannot join itself, so it detaches.
        if (pthread_equal(*joinable, self)) {
            pthread_detach(*joinable);
        } else {
            pthread_join(*joinable, nullptr);
        }
    }
}

// Call before start(): the mode is read at launch and again when the run begins and ends.
void ADMWorkerThread::setRunDetached() {
    std::lock_guard lock(stateLock_);
    runDetached_ = true;
    if (!sync_) sync_ = std::make_unique<DMSemaphoreLock>();
}

int ADMWorkerThread::start() {
    std::unique_lock lock(stateLock_);
    if (thread_) return -1;
    if (joinable_) {
        // The previous run has returned (no handle); reap its thread.
        pthread_join(*joinable_, nullptr);
        joinable_.reset();
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    result_.reset();
    shouldStop_.store(false, std::memory_order_release);

    // Gives a null keepAlive when no shared_ptr owns the worker; the owner must then keep it alive
    // during the run.
    auto* context = new StartContext{this, weak_from_this().lock()};
    pthread_t tid;
    int status;
    if (!runDetached_) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
        status = pthread_create(&tid, &attr, &ADMWorkerThread::threadProcedure, context);
        if (status == 0) {
            // stateLock_ is held from before the creation, so even a run that ends at once waits
            // in finishRun() until its handle is here to compare with.
            thread_ = tid;
            joinable_ = tid;
        }
    } else {
        // Closed before the thread exists, so stop() cannot pass until this run has opened it.
        sync_->lock();  // close the completion gate
        isThreadActive_ = false;
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        status = pthread_create(&tid, &attr, &ADMWorkerThread::threadProcedure, context);
        if (status != 0) {
            sync_->unlock();
        } else {
            thread_ = tid;
            // The worker clears the handle when it finished before the handshake.
            startCondition_.wait(lock, [&] { return isThreadActive_ || !thread_; });
        }
    }
    if (status != 0) delete context;
    pthread_attr_destroy(&attr);
    return status;
}

// Asks the run to end and waits for it. Returns null when no run is in progress, even if an
// earlier one left a result, which result() still gives.
std::shared_ptr<void> ADMWorkerThread::stop() {
    bool detached;
    {
        std::lock_guard lock(stateLock_);
        if (!thread_) {
            if (joinable_) {
                pthread_join(*joinable_, nullptr);  // finished already: reap it
                joinable_.reset();
            }
            return nullptr;
        }
        detached = runDetached_;
    }
    signalForStop();
    if (detached) {
        sync_->lock();  // pass the completion gate: the run has returned
        sync_->unlock();
        return result();
    }
    std::optional<pthread_t> joinable;
    {
        std::lock_guard lock(stateLock_);
        joinable = joinable_;
        // Taken out under the lock, so only one caller joins the thread. The join happens outside
        // it because finishRun() needs stateLock_.
        joinable_.reset();
    }
    if (joinable) pthread_join(*joinable, nullptr);
    return result();
}

// Only raises a flag. The body has to notice it and return, and stop() waits as long as that
// takes.
void ADMWorkerThread::signalForStop() { shouldStop_.store(true, std::memory_order_release); }

std::shared_ptr<void> ADMWorkerThread::run() { return nullptr; }

std::shared_ptr<void> ADMWorkerThread::threadEntry() {
    if (runDetached_) {
        {
            std::lock_guard lock(stateLock_);
            isThreadActive_ = true;
        }
        startCondition_.notify_all();
    }
    std::shared_ptr<void> r = run();
    finishRun(r);
    return r;
}

void ADMWorkerThread::finishRun(std::shared_ptr<void> r) {
    {
        std::lock_guard lock(stateLock_);
        // After a normal return the Finisher calls this a second time; thread_ is already cleared,
        // so the stored result is not overwritten with null.
        if (!thread_ || !pthread_equal(*thread_, pthread_self())) return;  // finished already
        result_ = std::move(r);
        thread_.reset();
        isThreadActive_ = false;
    }
    startCondition_.notify_all();
    if (runDetached_) sync_->unlock();  // open the completion gate
}

void* ADMWorkerThread::threadProcedure(void* raw) {
    // Declared first and so destroyed last: keepAlive holds the worker until the Finisher is done.
    std::unique_ptr<StartContext> context(static_cast<StartContext*>(raw));
    ADMWorkerThread* worker = context->worker;
    {
        // Finishes the run even when the body left by an exception or thread exit.
        struct Finisher {
            ADMWorkerThread* worker;
            ~Finisher() { worker->finishRun(nullptr); }
        } finisher{worker};
        DMReleaseScope scope;
        try {
            (void)worker->threadEntry();
        } catch (abi::__forced_unwind&) {
            // pthread_exit() and cancellation unwind the stack with this exception, and glibc
            // aborts the process if it is swallowed.
            throw;
        } catch (const std::exception& e) {
            logException(e.what());
        } catch (...) {
            logException("unknown exception");
        }
    }
    return nullptr;
}

std::optional<pthread_t> ADMWorkerThread::thread() const {
    std::lock_guard lock(stateLock_);
    return thread_;
}

void ADMWorkerThread::setThread(std::optional<pthread_t> thread) {
    std::lock_guard lock(stateLock_);
    thread_ = thread;
}

std::shared_ptr<void> ADMWorkerThread::result() const {
    std::lock_guard lock(stateLock_);
    return result_;
}

void ADMWorkerThread::setResult(std::shared_ptr<void> r) {
    std::lock_guard lock(stateLock_);
    result_ = std::move(r);
}
