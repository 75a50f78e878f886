// labels: concurrency
// Cancelling the library's block operations from another thread.
#include "common-lib/WZTCancellable.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Checks a block operation around start and cancel: cancelled beforehand it finishes without
// running, cancelled midway its block sees the request, and a second start does nothing.
// Cancelling null and creating from a null block are covered too.
TEST(WZTCancellable, CancelBeforeStartKeepsTheBlockFromRunning) {
    bool ran = false;
    auto op = WZTBlockOperation::create([&](const WZTBlockOperation&) { ran = true; });
    com_orvane_ch_cancel(op);
    op->start();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(op->isFinished());
    com_orvane_ch_cancel(nullptr);
    EXPECT_FALSE(WZTBlockOperation::create(nullptr));
}

TEST(WZTCancellable, ARunningBlockSeesTheCancelAndEnds) {
    std::atomic<bool> running{false};
    auto op = WZTBlockOperation::create([&](const WZTBlockOperation& self) {
        running = true;
        while (!self.isCancelled()) std::this_thread::yield();
    });
    std::thread worker([op] { op->start(); });
    while (!running) std::this_thread::yield();
    // The block cannot return before the cancel below, so this holds however the threads are
    // scheduled. Waiting for running first makes the cancel land inside the block.
    EXPECT_FALSE(op->isFinished());
    com_orvane_ch_cancel(op);
    worker.join();
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(op->isCancelled());
}

TEST(WZTCancellable, StartRunsTheBlockOnce) {
    int runs = 0;
    auto op = WZTBlockOperation::create([&](const WZTBlockOperation&) { ++runs; });
    op->start();
    op->start();
    EXPECT_EQ(runs, 1);
}

}  // namespace
