// platform::Operation and platform::OperationQueue: shared units of work run on threads of
// their own, with a cancelled flag and a completion block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Contract:
// - An operation runs once: start() calls main() unless it was cancelled before, marks it
//   finished, then calls the completion block on the same thread.
// - cancel() only sets the atomic flag; main() asks isCancelled() where it can stop.
// - The completion block may be set and cleared from any thread; it runs at most once.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    using Block = std::function<void()>;

    Operation() = default;
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool isExecuting() const { return executing_.load(std::memory_order_acquire); }
    bool isFinished() const { return finished_.load(std::memory_order_acquire); }

    void setCompletionBlock(Block block);
    Block completionBlock() const;

    // Runs the operation on the calling thread; a second call does nothing.
    void start();
    // Blocks until the operation has finished and its completion block returned.
    void waitUntilFinished();

protected:
    virtual void main() {}

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    mutable std::mutex lock_;          // guards completion_ and done_
    std::condition_variable doneChanged_;  // with lock_: the completion block returned
    Block completion_;
    bool done_ = false;
};

// An operation that runs a block.
class BlockOperation final : public Operation {
public:
    explicit BlockOperation(Block block) : block_(std::move(block)) {}

protected:
    void main() override {
        if (block_) block_();
    }

private:
    Block block_;
};

// Contract:
// - addOperation() starts the operation at once on a thread of its own (the queue does not
//   limit how many run), so an operation that blocks holds back no other.
// - The queue keeps an operation until its completion block returned; dropping the queue
//   does not wait for or stop running operations, which keep what they need alive.
// - cancelAllOperations() sets the flag of every operation the queue still holds.
// - Any thread.
class OperationQueue {
public:
    [[nodiscard]] static std::shared_ptr<OperationQueue> create(std::string name = "platform.operation");
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& name() const;
    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperationWithBlock(Operation::Block block);
    // The operations not finished yet, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();

private:
    struct State;
    explicit OperationQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform
