// labels: concurrency
// Delayed invocations: entry order, one entry per firing, cancel, execute and invalidate.
#include "core/foundation/ADMDelayedInvocationQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace {

using platform::Clock;
using platform::RunLoop;

// Runs the current thread's loop in 10 ms slices until pred holds, or returns false after the
// deadline. Timers on this loop fire only while it runs, so tests wait with this and not by
// sleeping. A condition that already holds returns at once without running the loop.
bool runUntil(const std::function<bool()>& pred, double seconds = 5) {
    auto loop = RunLoop::current();
    const auto deadline = Clock::now() + platform::secondsToDuration(seconds);
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        loop->runMode(platform::kDefaultRunLoopMode, 0.01);
    }
    return true;
}

class DelayedInvocationQueueTest : public ::testing::Test {
protected:
    // Uses the test thread's own loop and the mode that runUntil runs. The invocations therefore
    // execute on the test thread, and log needs no lock.
    void SetUp() override {
        queue = ADMDelayedInvocationQueue::queue();
        queue->scheduleInRunLoop(RunLoop::current(), platform::kDefaultRunLoopMode);
    }
    // Also runs after a test that has already invalidated the queue, so a repeated call must be
    // harmless.
    void TearDown() override { queue->invalidate(); }
    ADMDelayedInvocationQueue::Invocation record(std::string name) {
        // The name is copied into the closure because it runs long after record returns. The
        // fixture is held by pointer; TearDown stops the queue before log is destroyed.
        return [this, name] { log.push_back(name); };
    }
    std::shared_ptr<ADMDelayedInvocationQueue> queue;
    std::vector<std::string> log;
};

TEST_F(DelayedInvocationQueueTest, UndatedFirstThenByDateWithArrivalOrderForTies) {
    // Far enough ahead that a loaded or instrumented run still serves the undated ones first.
    const auto base = Clock::now() + std::chrono::milliseconds(600);
    // Entries are added out of order on purpose, with the latest date first, so that arrival order
    // alone cannot pass the test.
    queue->schedulePerformSelectorAfterDate(record("late"), base + std::chrono::milliseconds(40));
    queue->schedulePerformSelectorAfterDate(record("tie1"), base);
    queue->schedulePerformInvocation(record("now1"), std::nullopt);
    queue->schedulePerformSelectorAfterDate(record("tie2"), base);
    queue->schedulePerformInvocation(record("now2"), std::nullopt);
    queue->schedulePerformInvocation({}, std::nullopt);  // ignored

    const auto dates = queue->delayedInvocationDates();
    // Six calls leave five entries, since the empty invocation is not queued.
    ASSERT_EQ(dates.size(), 5u);
    EXPECT_FALSE(dates[0]);
    EXPECT_FALSE(dates[1]);
    EXPECT_EQ(dates[2], base);
    EXPECT_EQ(dates[3], base);
    EXPECT_LE(queue->nextDelayedInvocationTimerFireDate(), Clock::now());  // undated: at once

    // The undated ones run on the next passes, before any dated entry is due.
    ASSERT_TRUE(runUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"now1", "now2"}));
    // Confirms that the undated entries really ran before the first date; on a run slower than 600
    // ms the order would prove nothing.
    EXPECT_LT(Clock::now(), base);
    EXPECT_EQ(queue->nextDelayedInvocationTimerFireDate(), base);
    ASSERT_TRUE(runUntil([&] { return log.size() == 5; }));
    EXPECT_EQ(log, (std::vector<std::string>{"now1", "now2", "tie1", "tie2", "late"}));
    EXPECT_FALSE(queue->hasPendingPerformRequests());
    EXPECT_EQ(queue->nextDelayedInvocationTimerFireDate(), platform::kDistantFuture);
}

TEST_F(DelayedInvocationQueueTest, OneEntryRunsPerFiring) {
    // Both entries are due at the same moment, so only the rule of one entry per firing can keep
    // them apart.
    const auto due = Clock::now();
    queue->schedulePerformSelectorAfterDate(record("a"), due);
    queue->schedulePerformSelectorAfterDate(record("b"), due);
    // A single pass serves one firing of the timer.
    RunLoop::current()->runMode(platform::kDefaultRunLoopMode, 0.0);
    // Allows zero as well as one, because the single pass may end before the timer has fired.
    EXPECT_LE(log.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST_F(DelayedInvocationQueueTest, OncePreviousRequestsCompleteRunsAfterTheLastEntry) {
    // Empty queue: at once.
    queue->schedulePerformSelectorOncePreviousPeformRequestsComplete(record("alone"));
    EXPECT_LE(queue->nextDelayedInvocationTimerFireDate(), Clock::now());
    ASSERT_TRUE(runUntil([&] { return log.size() == 1; }));

    // The second entry takes over the date of the last one queued, and the arrival order of ties
    // then places it behind "dated".
    queue->schedulePerformSelectorAfterDelay(record("dated"), 0.08);
    queue->schedulePerformSelectorOncePreviousPeformRequestsComplete(record("after"));
    const auto dates = queue->delayedInvocationDates();
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates[0], dates[1]);
    ASSERT_TRUE(runUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"alone", "dated", "after"}));
}

TEST_F(DelayedInvocationQueueTest, ExecuteRunsEverythingNowAndEmptiesTheQueue) {
    // Delays of 500 and 1000 seconds cannot elapse in the test, so only the explicit execute can
    // run these. The entries arrive as b, a, c and must run in date order as a, b, c.
    queue->schedulePerformSelectorAfterDelay(record("b"), 500);
    queue->schedulePerformInvocation(record("a"), std::nullopt);
    queue->schedulePerformSelectorAfterDelay(record("c"), 1000);
    queue->executePreviousPerformRequests();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(queue->hasPendingPerformRequests());
    // An empty queue keeps its timer and parks it in the distant future.
    EXPECT_EQ(queue->delayedInvocationTimer()->fireDate(), platform::kDistantFuture);
}

TEST_F(DelayedInvocationQueueTest, CancelAndInvalidateSuppressPendingEntries) {
    queue->schedulePerformInvocation(record("cancelled"), std::nullopt);
    EXPECT_TRUE(queue->hasPendingPerformRequests());
    queue->cancelPreviousPerformRequests();
    EXPECT_EQ(queue->delayedInvocationTimer()->fireDate(), platform::kDistantFuture);
    // Gives a wrongly kept entry 50 ms in which to run; without this pass the empty log would show
    // nothing.
    RunLoop::current()->runMode(platform::kDefaultRunLoopMode, 0.05);
    EXPECT_TRUE(log.empty());

    queue->schedulePerformInvocation(record("invalidated"), std::nullopt);
    // Fetched beforehand so that the timer can still be examined after the queue is invalidated.
    auto timer = queue->delayedInvocationTimer();
    queue->invalidate();
    EXPECT_FALSE(timer->isValid());
    // An invalidated queue must drop new requests silently, because its timer will not fire again.
    queue->schedulePerformInvocation(record("after-invalidate"), std::nullopt);
    EXPECT_FALSE(queue->hasPendingPerformRequests());
    RunLoop::current()->runMode(platform::kDefaultRunLoopMode, 0.05);
    EXPECT_TRUE(log.empty());
}

TEST_F(DelayedInvocationQueueTest, InvocationMayScheduleMoreWork) {
    // The outer invocation changes the queue while the queue is serving it. The new entry must
    // survive that and run in a later firing.
    queue->schedulePerformInvocation([this] {
        log.push_back("outer");
        queue->schedulePerformInvocation(record("inner"), std::nullopt);
    }, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner"}));
}

TEST(DelayedInvocationOrderTest, SortFunction) {
    using Entry = ADMDelayedInvocationQueue::Entry;
    // An entry without a date sorts before any dated one. Equal entries compare as false, since a
    // sort predicate has to be a strict ordering.
    const auto t = Clock::now();
    const Entry none{}, early{{}, t}, late{{}, t + std::chrono::seconds(1)};
    struct Case {
        const Entry& a;
        const Entry& b;
        bool less;
    } cases[] = {{none, none, false}, {none, early, true}, {early, none, false},
                 {early, late, true}, {late, early, false}, {early, early, false}};
    for (const auto& c : cases) EXPECT_EQ(ADMDelayedInvocationQueue::DMSortDelayedInvocationsByDate(c.a, c.b), c.less);
}

}  // namespace
