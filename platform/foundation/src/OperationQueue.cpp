// Operations and their queue: one thread per operation, the queue's list under its lock.
#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <thread>

#include "platform/foundation/Thread.h"

namespace platform {

Operation::~Operation() = default;

void Operation::setCompletionBlock(Block block) {
    std::lock_guard guard(lock_);
    completion_ = std::move(block);
}

Operation::Block Operation::completionBlock() const {
    std::lock_guard guard(lock_);
    return completion_;
}

// Runs the work at most once: later calls return immediately, even while the first is still in
// main(). A cancelled operation skips main() but still finishes and runs its completion block, so
// waiters are released.
void Operation::start() {
    if (started_.exchange(true)) return;
    if (!isCancelled()) {
        executing_.store(true, std::memory_order_release);
        main();
        executing_.store(false, std::memory_order_release);
    }
    finished_.store(true, std::memory_order_release);
    // Swapped out and called without lock_, because the block may call this operation's locking
    // methods. A block set after the swap is not run.
    Block completion;
    {
        std::lock_guard guard(lock_);
        completion.swap(completion_);
    }
    if (completion) completion();
    {
        std::lock_guard guard(lock_);
        // Set only after the completion block returns, so waitUntilFinished() covers the block
        // too; calling it from inside that block would wait for itself.
        done_ = true;
    }
    doneChanged_.notify_all();
}

void Operation::waitUntilFinished() {
    std::unique_lock guard(lock_);
    doneChanged_.wait(guard, [this] { return done_; });
}

struct OperationQueue::State {
    std::string name;
    mutable std::mutex lock;          // guards operations
    std::condition_variable emptied;  // with lock: operations became empty
    std::vector<std::shared_ptr<Operation>> operations;
};

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
    auto state = std::make_shared<State>();
    state->name = std::move(name);
    return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(state)));
}

OperationQueue::~OperationQueue() = default;

const std::string& OperationQueue::name() const { return state_->name; }

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    {
        std::lock_guard guard(state_->lock);
        // Listed before the thread starts, so a waitUntilAllOperationsAreFinished() call right
        // after this one already sees the operation.
        state_->operations.push_back(operation);
    }
    // The thread owns the operation and the queue's state, so neither may go before it ends.
    std::thread([state = state_, operation = std::move(operation)] {
        Thread::setCurrentName(state->name);
        operation->start();
        // Taken only after start() has returned, completion block included. Holding it while
        // operation code runs would deadlock an operation that adds another to this queue.
        std::lock_guard guard(state->lock);
        auto& ops = state->operations;
        ops.erase(std::remove(ops.begin(), ops.end(), operation), ops.end());
        if (ops.empty()) state->emptied.notify_all();
    }).detach();
}

std::shared_ptr<Operation> OperationQueue::addOperationWithBlock(Operation::Block block) {
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

// Leaves out operations that report finished but are still listed while their completion block
// runs, so this can be empty while waitUntilAllOperationsAreFinished() still blocks.
std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard guard(state_->lock);
    std::vector<std::shared_ptr<Operation>> running;
    for (const auto& op : state_->operations)
        if (!op->isFinished()) running.push_back(op);
    return running;
}

std::size_t OperationQueue::operationCount() const { return operations().size(); }

void OperationQueue::cancelAllOperations() {
    std::lock_guard guard(state_->lock);
    for (const auto& op : state_->operations) op->cancel();
}

// An operation of this queue must not call this: it stays listed until its own start() returns, so
// the wait would never end.
void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock guard(state_->lock);
    state_->emptied.wait(guard, [this] { return state_->operations.empty(); });
}

}  // namespace platform
