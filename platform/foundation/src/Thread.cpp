/*
 * Runs named threads behind shared Thread objects, some with a run loop that lasts until a stop is
 * requested. start launches the body, and the new thread records its object and name in
 * thread-local storage, where current and currentName look. startRunLoopThread builds on start and
 * returns once the loop has its parked timer. lock_ guards loop_ and stopRequested_, which the
 * thread shares with callers of runLoop and stopRunLoop.
 */
#include "platform/foundation/Thread.h"

#include <condition_variable>

#include <pthread.h>

#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {
// Weak, so that a running thread doesn't keep its own object alive through this variable.
thread_local std::weak_ptr<Thread> tlsThread;
thread_local std::string tlsName;
}  // namespace

void Thread::setCurrentName(std::string_view name) {
    tlsName = std::string(name);
    std::string shortName = tlsName.substr(0, 15);  // the kernel's limit
    pthread_setname_np(pthread_self(), shortName.c_str());
}

std::string Thread::currentName() {
    // The stored name is complete, while the kernel's copy is cut. The kernel is asked only for
    // threads that have no name stored here.
    if (!tlsName.empty()) return tlsName;
    char buffer[32] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0) return buffer;
    return {};
}

std::shared_ptr<Thread> Thread::current() { return tlsThread.lock(); }

std::shared_ptr<Thread> Thread::start(std::string name, Body body) {
    if (!body) return nullptr;
    auto thread = std::shared_ptr<Thread>(new Thread(std::move(name)));
    // The thread gets a weak reference, so callers may drop the object while the body runs. If
    // they do so before the lock() below, the body still runs, but current() returns null in it.
    std::weak_ptr<Thread> weak = thread;
    // lock_ is held until thread_ and id_ are set, and the new thread takes it first,
    // so it never sees them unset.
    std::lock_guard<std::mutex> guard(thread->lock_);
    try {
        thread->thread_ = std::thread([weak, body = std::move(body)]() mutable {
            if (auto self = weak.lock()) {
                { std::lock_guard<std::mutex> started(self->lock_); }
                tlsThread = self;
                setCurrentName(self->name_);
            }
            body();
        });
    } catch (...) {
        // std::thread throws when the system can't create a thread; callers see that as null.
        return nullptr;
    }
    thread->id_ = thread->thread_.get_id();
    return thread;
}

std::shared_ptr<Thread> Thread::startRunLoopThread(std::string name) {
    struct Handshake {
        std::mutex lock;                // guards ready
        std::condition_variable cond;
        bool ready = false;
    };
    // Shared ownership keeps the condition variable alive if the starter wakes and returns while
    // the new thread is still in notify_all.
    auto handshake = std::make_shared<Handshake>();
    auto thread = start(std::move(name), [handshake]() {
        // This strong reference keeps the Thread object alive until the loop ends, even if all
        // callers let go.
        auto self = Thread::current();
        auto loop = RunLoop::current();
        // Parked timer: the default mode is never empty, so the loop runs until stopped.
        auto keepAlive = Timer::create(kDistantFuture, Clock::duration::zero(), [](Timer&) {});
        loop->addTimer(keepAlive, kDefaultRunLoopMode);
        {
            std::lock_guard<std::mutex> guard(handshake->lock);
            handshake->ready = true;
        }
        handshake->cond.notify_all();
        // Checks the stop flag before each run of the loop, so a request made before the first
        // runMode still ends the thread.
        for (;;) {
            if (self) {
                std::lock_guard<std::mutex> guard(self->lock_);
                if (self->stopRequested_) break;
            }
            auto r = loop->runMode(kDefaultRunLoopMode, kDistantFuture);
            if (r == RunLoop::RunResult::Finished) break;
        }
        keepAlive->invalidate();
    });
    if (!thread) return nullptr;
    std::unique_lock<std::mutex> guard(handshake->lock);
    // The predicate covers a notification sent before the wait began, as well as spurious
    // wake-ups.
    handshake->cond.wait(guard, [&] { return handshake->ready; });
    return thread;
}

Thread::~Thread() {
    // Destroying a joinable std::thread would terminate the process, so it is detached and the
    // body runs on.
    if (thread_.joinable()) thread_.detach();
}

std::shared_ptr<RunLoop> Thread::runLoop() {
    if (isCurrent()) return RunLoop::current();
    std::lock_guard<std::mutex> guard(lock_);
    if (!loop_) loop_ = RunLoop::make();
    return loop_;
}

bool Thread::isCurrent() const { return std::this_thread::get_id() == id_; }

void Thread::stopRunLoop() {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The flag is set before the loop is stopped, so when runMode returns, the thread finds it
        // and leaves. stop is called with lock_ released.
        stopRequested_ = true;
        loop = loop_;
    }
    if (loop) loop->stop();
}

void Thread::join() {
    // A thread can't join itself, so such a call does nothing, as does a second join.
    if (thread_.joinable() && !isCurrent()) thread_.join();
}

void Thread::detach() {
    if (thread_.joinable()) thread_.detach();
}

bool Thread::joinable() const { return thread_.joinable(); }

}  // namespace platform
