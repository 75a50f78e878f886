// labels: concurrency
// Named threads and their run loops.
#include "platform/foundation/Thread.h"

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/foundation/RunLoop.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(Thread, RunsItsBodyUnderItsName) {
    std::promise<std::string> kernelName;
    std::promise<std::string> ownName;
    // The body writes to the promises by reference, so the thread must be joined before they go
    // out of scope.
    auto t = Thread::start("com.orvane.test.worker-thread", [&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        kernelName.set_value(buf);
        ownName.set_value(Thread::currentName());
        EXPECT_TRUE(Thread::current() && Thread::current()->isCurrent());
    });
    ASSERT_TRUE(t);
    t->join();
    EXPECT_EQ(kernelName.get_future().get(), "com.orvane.test");  // the kernel keeps 15 bytes
    EXPECT_EQ(ownName.get_future().get(), "com.orvane.test.worker-thread");
    // The test's own thread was not created by Thread::start, so it has no Thread object.
    EXPECT_EQ(Thread::current(), nullptr);
}

TEST(Thread, LoopAskedForFromOutsideIsTheThreadsOwn) {
    std::promise<void> go;
    auto goFuture = go.get_future().share();
    std::promise<std::shared_ptr<RunLoop>> inside;
    auto t = Thread::start("loop-owner", [&, goFuture] {
        // Holds the body back until the outside call to runLoop() has returned, so the loop is
        // first asked for by another thread, before its owner does.
        goFuture.wait();
        inside.set_value(RunLoop::current());
    });
    auto outside = t->runLoop();
    go.set_value();
    auto seen = inside.get_future().get();
    t->join();
    EXPECT_EQ(seen, outside);
    // Rules out runLoop() handing back the loop of the calling thread.
    EXPECT_NE(outside, RunLoop::current());
}

TEST(Thread, RunLoopThreadServesWorkUntilStopped) {
    auto t = Thread::startRunLoopThread("loop-thread");
    ASSERT_TRUE(t);
    std::promise<bool> ranThere;
    t->runLoop()->perform([&, t] { ranThere.set_value(t->isCurrent() && t->runLoop()->isCurrent()); });
    auto f = ranThere.get_future();
    // The wait is bounded so that a loop that never serves the work fails the test instead of
    // hanging it.
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(f.get());

    // Atomic because the callback increments it on the loop thread while this thread polls it.
    std::atomic<int> fired{0};
    auto timer = Timer::createWithDelay(1ms, false, [&](Timer&) { ++fired; });
    t->runLoop()->addTimer(timer, kDefaultRunLoopMode);
    // Polls up to 10000 times with 1 ms sleeps, so at least 10 s pass before giving up, but ends
    // soon after the timer fires.
    for (int i = 0; i < 10000 && fired == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(fired, 1);

    // The stop has to come before join(), which waits for the thread to finish and would block
    // while its loop keeps running.
    t->stopRunLoop();
    t->join();
    EXPECT_FALSE(t->joinable());
}
