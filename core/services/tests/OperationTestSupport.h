// A record with scripted answers and an operation that ends when its run-loop source fires,
// for the interface and operation tests.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/services/ADMFunctionalServiceImp.h"
#include "core/services/ADMSchedulableOperation.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

namespace optest {

// Gives tests a record with fixed answers and an operation whose end they control. end() stores
// the outcome and signals a source; when that fires, finishHere() publishes the outcome and tells
// the delegate, on the thread running the loop. Subclasses choose the delegate call by overriding
// tellDelegate(). The mutex covers the modes, error and thread id, while the success flag is
// atomic. Operations must be owned by a shared_ptr, because telling the delegate uses
// shared_from_this().
class FakeRecord : public ADMServiceInfo {
public:
    FakeRecord(bool reachable, int state, std::optional<std::string> uri = "ipp://qx90.local/ipp/print")
        : reachable_(reachable), state_(state), uri_(std::move(uri)) {}
    bool isReachable() override { return reachable_; }
    int serviceState() const override { return state_; }
    std::optional<std::string> uri() override { return uri_; }

private:
    bool reachable_;
    int state_;
    std::optional<std::string> uri_;
};

inline std::shared_ptr<ADMServiceInfo> record(bool reachable = true, int state = 1) {
    return std::make_shared<FakeRecord>(reachable, state);
}

// Ends (finished, succeeded as asked, error as asked) when its source fires in a loop it was
// scheduled in, or at once from end() when it was never scheduled anywhere.
class SourceOperation : public ADMSchedulableOperation {
public:
    explicit SourceOperation(std::shared_ptr<ADMServiceInfo> r) : ADMSchedulableOperation(std::move(r)) {
        source_ = platform::CustomSource::create([this] { finishHere(); });
    }
    // The source's callback holds a bare this, so the source is invalidated before the members go
    // away.
    ~SourceOperation() override { source_->invalidate(); }

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override {
        // The loop is called before the mutex is taken, so no lock is held across that call.
        loop->addSource(source_, mode);
        std::lock_guard g(lock_);
        modes_.emplace(mode);
    }
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override {
        loop->removeSource(source_, mode);
        std::lock_guard g(lock_);
        modes_.erase(std::string(mode));
    }
    std::set<std::string> scheduledModes() {
        std::lock_guard g(lock_);
        return modes_;
    }
    // Any thread: the end runs on the loop the operation is scheduled in.
    void end(bool succeeded = true, platform::Error error = {}) {
        succeed_ = succeeded;
        {
            std::lock_guard g(lock_);
            endError_ = std::move(error);
        }
        // Signalled last: the source may fire on another thread at once, and finishHere() must
        // then find the success flag and the error already stored.
        source_->signal();
    }
    std::thread::id finishedOn() {
        std::lock_guard g(lock_);
        return finishedOn_;
    }

protected:
    virtual void tellDelegate(const std::shared_ptr<IDMSchedulableOperationDelegate>& d) {
        d->schedulableOperationWithCompletionBlockDidFinish(shared_from_this());
    }

private:
    void finishHere() {
        platform::Error error;
        {
            std::lock_guard g(lock_);
            // Copied out under the lock so that the setters and the delegate run without it. The
            // mutex is not recursive, so a delegate asking for finishedOn() would otherwise lock
            // it twice on one thread.
            error = endError_;
            finishedOn_ = std::this_thread::get_id();
        }
        setError(error);
        setOperationSucceed(succeed_.load());
        setActive(false);
        // Set after error, success and active, so that whoever waits for the finished state finds
        // the outcome complete.
        setFinished(true);
        // The delegate is held weakly. If it is gone, lock() gives null and the operation ends
        // without telling anyone.
        if (auto d = delegate().lock()) tellDelegate(d);
    }

    std::shared_ptr<platform::CustomSource> source_;
    std::mutex lock_;
    std::set<std::string> modes_;
    platform::Error endError_;
    std::thread::id finishedOn_;
    std::atomic<bool> succeed_{true};
};

class BlockOperation : public SourceOperation, public IDMSchedulableOperationWithCompletionBlock {
public:
    using SourceOperation::SourceOperation;
    CompletionBlock block;
    CompletionBlock completionBlock() override { return block; }
};

class ResultOperation : public SourceOperation, public IDMSchedulableOperationWithResultCompletionBlock {
public:
    using SourceOperation::SourceOperation;
    CompletionBlock block;
    platform::Value value;
    CompletionBlock completionBlock() override { return block; }
    platform::Value result() override { return value; }

protected:
    void tellDelegate(const std::shared_ptr<IDMSchedulableOperationDelegate>& d) override {
        d->schedulableOperationWithResultCompletionBlockDidFinish(shared_from_this());
    }
};

// Runs loop in mode until done() or about 10 s have passed.
template <class F>
bool runUntil(std::string_view mode, F done) {
    auto loop = platform::RunLoop::current();
    // 1000 passes of 0.01 s make the 10 s limit. A pass that returns Finished need not have
    // waited, so the sleep keeps such passes from using up the count in an instant.
    for (int i = 0; i < 1000 && !done(); ++i)
        if (loop->runMode(mode, 0.01) == platform::RunLoop::RunResult::Finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked once more, so a condition met during the last pass still counts.
    return done();
}

}  // namespace optest
