// Operations and their serial queue on the run loop.
#include <gtest/gtest.h>

#include <thread>

#include "outside/driver-core/ComOrvaneVUZMessageQueue.h"
#include "raster-filter/process/ARDOperationQueue.h"

namespace {

using Results = ARDOperation::Results;

// An operation that records its life and completes when told.
class ProbeOperation : public ARDOperation {
public:
    // Not owned: points at the test's local vector, which has to outlive the calls on this
    // operation.
    std::vector<std::string>* log = nullptr;
    std::string name;
    bool completeInStart = false;
    bool completeOnCancel = false;
    void start() override {
        log->push_back(name + ":start");
        // Completion from within start is the reentrant case: the target runs while the queue is
        // still starting this operation.
        if (completeInStart) notifyAboutCompletion(true, std::any(name + "-result"));
    }
    void cancelBeforeDate(platform::TimePoint deadline) override {
        log->push_back(name + ":cancel");
        ARDOperation::cancelBeforeDate(deadline);
        // The base call alone doesn't complete the operation, so this models one that answers a
        // cancel at once, reported as not successful.
        if (completeOnCancel) notifyAboutCompletion(false);
    }
    std::string description() const override { return name; }

protected:
    // The factory ARDOperation::operation builds the object and needs access to the protected
    // constructor.
    friend class ARDOperation;
    ProbeOperation() = default;
};

std::shared_ptr<ProbeOperation> probe(std::vector<std::string>& log, std::string name, bool inStart = false) {
    auto op = ARDOperation::operation<ProbeOperation>();
    op->log = &log;
    op->name = std::move(name);
    op->completeInStart = inStart;
    return op;
}

ARDOperation::CompletionCall recordCompletion(std::vector<std::string>& log, std::size_t resultCount = 1) {
    return {[&log](const std::shared_ptr<ARDOperation>& op, const Results& r) {
                std::string text = op->description() + ":done";
                // One pair of brackets per delivered parameter: an empty any gives "()", a filled
                // one its text. any_cast throws for another type, so the results in these tests
                // have to be std::string.
                for (const auto& a : r) text += a.has_value() ? "(" + std::any_cast<std::string>(a) + ")" : "()";
                log.push_back(text);
            },
            resultCount, "recorder"};
}

TEST(ARDOperationQueue, IdleQueueStartsBeforeEnqueueReturns) {
    std::vector<std::string> log;
    auto q = ARDOperationQueue::queue();
    q->enqueueOperation(probe(log, "a"));
    EXPECT_EQ(log, (std::vector<std::string>{"a:start"}));
    EXPECT_FALSE(q->isEmpty());
}

TEST(ARDOperationQueue, CompletionInsideStartRunsTargetThenSuccessorInSameChain) {
    std::vector<std::string> log;
    auto q = ARDOperationQueue::queue();
    auto a = probe(log, "a", true);
    auto b = probe(log, "b", true);
    // The target enqueues b, as the job operation enqueues its next step.
    ASSERT_TRUE(q->enqueueOperation(
        a, {[&](const std::shared_ptr<ARDOperation>& op, const Results&) {
                log.push_back(op->description() + ":done");
                // The target of a runs before a's start has returned, so b is enqueued while the
                // queue is still inside that call. The expected log fixes the order: a:done comes
                // before b:start, and b completes in the same chain.
                q->enqueueOperation(b, recordCompletion(log));
            },
            0, "t"}));
    EXPECT_EQ(log, (std::vector<std::string>{"a:start", "a:done", "b:start", "b:done(b-result)"}));
    EXPECT_TRUE(q->isEmpty());
}

TEST(ARDOperationQueue, ResultsFillDeclaredParametersOnly) {
    const std::any r1 = std::string("r1"), r2 = std::string("r2");
    struct Case {
        std::size_t declared;
        Results results;
        std::string expected;
    } cases[] = {
        {0, {r1}, "x:done"},
        {1, {r1, r2}, "x:done(r1)"},  // extra results are ignored
        {1, {}, "x:done()"},          // a missing result is empty
        {2, {r1}, "x:done(r1)()"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        auto op = probe(log, "x");
        op->setCompletionTarget(recordCompletion(log, c.declared));
        op->notifyAboutCompletion(true, c.results);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.expected) << c.declared;
    }
}

TEST(ARDOperationQueue, EmptyCompletionActionIsRefused) {
    std::vector<std::string> log;
    platform::Error error;
    auto op = probe(log, "b");
    // The call object has a name but an empty function. Refusing it here, with the name in the
    // message, shows the mistake before the operation completes.
    EXPECT_FALSE(op->setCompletionTarget(ARDOperation::CompletionCall{{}, 0, "target"}, &error));
    EXPECT_EQ(error.localizedDescription(), "target does not implement the completion action");
}

TEST(ARDOperationQueue, CompletesAtMostOnce) {
    std::vector<std::string> log;
    auto op = probe(log, "a");
    op->setCompletionTarget(recordCompletion(log, 0));
    op->notifyAboutCompletion(true);
    op->notifyAboutCompletion(false);
    // The first outcome stays: the later false changes neither the success flag nor the log.
    EXPECT_TRUE(op->isSucceeded());
    EXPECT_EQ(std::count(log.begin(), log.end(), "a:done"), 1);
}

TEST(ARDOperationQueue, CannotBeCanceledLeavesEverything) {
    std::vector<std::string> log;
    auto q = ARDOperationQueue::queue();
    q->enqueueOperation(probe(log, "a"));
    q->enqueueOperation(probe(log, "b"));
    q->setCannotBeCanceled(true);
    q->cancelOperationsBeforeDate(platform::Clock::now());
    q->cancelOperations();
    // operations() holds the pending ones without the running one, so with a current and b waiting
    // the count is 1 and not 2.
    EXPECT_EQ(q->operations().size(), 1u);
    EXPECT_FALSE(q->currentOperation()->isCanceling());
}

TEST(ARDOperationQueue, CancelDropsPendingAndReachesCurrent) {
    std::vector<std::string> log;
    auto q = ARDOperationQueue::queue();
    auto a = probe(log, "a");
    q->enqueueOperation(a);
    q->enqueueOperation(probe(log, "b"));
    q->cancelOperations();
    EXPECT_TRUE(q->operations().empty());
    EXPECT_TRUE(a->isCanceling());
    EXPECT_FALSE(a->isCompleted()) << "cancel alone never completes a base operation";
}

TEST(ARDOperationQueue, PastDeadlineAbortsOnNextPass) {
    std::vector<std::string> log;
    auto q = ARDOperationQueue::queue();
    auto a = probe(log, "a");
    q->enqueueOperation(a, recordCompletion(log, 0));
    // The deadline already lies a second in the past, so the next pass ends a as failed. Without
    // that the wait below would not return, since a doesn't complete by itself.
    q->cancelOperationsBeforeDate(platform::Clock::now() - std::chrono::seconds(1));
    q->waitUntilAllOperationsFinished();
    EXPECT_TRUE(a->isCompleted());
    EXPECT_FALSE(a->isSucceeded());
    EXPECT_EQ(log.back(), "a:done");
}

TEST(ARDOperationQueue, TargetCancellingItsOwnQueueRunsOnce) {
    std::vector<std::string> log;
    auto q = ARDOperationQueue::queue();
    auto a = probe(log, "a");
    // If the cancel from its own target reaches a, it tries to complete a second time, now with
    // false; the first outcome has to stand.
    a->completeOnCancel = true;
    auto b = probe(log, "b");
    q->enqueueOperation(a, {[&](const std::shared_ptr<ARDOperation>& op, const Results&) {
                                log.push_back(op->description() + ":done");
                                q->cancelOperations();
                            },
                            0, "t"});
    q->enqueueOperation(b);
    a->notifyAboutCompletion(true);
    EXPECT_EQ(std::count(log.begin(), log.end(), "a:done"), 1);
    EXPECT_TRUE(a->isSucceeded());
    EXPECT_EQ(std::count(log.begin(), log.end(), "b:start"), 0) << "pending b was dropped";
}

TEST(ARDOperationQueue, WaitOnEmptyQueueReturnsAtOnce) {
    auto q = ARDOperationQueue::queue();
    q->waitUntilAllOperationsFinished();
    EXPECT_TRUE(q->isEmpty());
}

TEST(ComOrvaneVUZMessageQueue, BlocksFromThreeThreadsRunOnLoopThreadOnceEach) {
    auto loop = platform::RunLoop::current();
    auto queue = ComOrvaneVUZMessageQueue::queueForBlocks();
    // The blocks run in the loop the queue is scheduled in, here the test thread's; without this
    // step the loop passes below would find nothing to run.
    queue->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    const auto self = std::this_thread::get_id();
    // ran and offThread need no lock as long as the blocks run on the loop thread, which is what
    // offThread checks.
    std::vector<int> ran;
    bool offThread = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                queue->enqueueBlock([&, t, i] {
                    offThread = offThread || std::this_thread::get_id() != self;
                    // The value carries thread and position: 2 * 1000 + 57 = 2057 is block 57 of
                    // thread 2, and dividing by 1000 gives the thread back.
                    ran.push_back(t * 1000 + i);
                });
        });
    // The threads are joined before the loop runs, so all 300 blocks are enqueued by then without
    // a pass of the loop.
    for (auto& th : threads) th.join();
    const auto deadline = platform::Clock::now() + std::chrono::seconds(10);
    while (ran.size() < 300 && platform::Clock::now() < deadline)
        loop->runMode(platform::kDefaultRunLoopMode, 0.05);
    queue->invalidate();
    ASSERT_EQ(ran.size(), 300u);
    EXPECT_FALSE(offThread);
    for (int t = 0; t < 3; ++t) {
        // Order is checked within one thread alone; blocks of different threads may mix. last
        // starts at -1 because the first value of thread 0 is 0.
        int last = -1;
        for (int v : ran)
            if (v / 1000 == t) {
                EXPECT_GT(v, last);
                last = v;
            }
    }
}

}  // namespace
