// labels: concurrency
// Signals observed as run-loop events.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "raster-filter/process/ARDSignalObserver.h"

namespace {

// Checks that ARDSignalObserver turns POSIX signals into delegate calls made from a run loop. An
// observer gets a delegate and a run-loop mode, starts observing signals, and hands each signal
// number to the Recorder while the loop runs in that mode. Signal actions and masks belong to the
// whole process or thread, so the tests stop or invalidate their observers at the end.
struct Recorder : IRDSignalObserverDelegate {
    std::vector<int> signals;
    int callbacks = 0;
    void signalObserver(ARDSignalObserver&, int signalNumber) override { signals.push_back(signalNumber); }
};

// Five passes of at most 0.02 seconds bound the wait to about 0.1 seconds, whether or not a signal
// arrives.
void runBriefly() {
    auto loop = platform::RunLoop::current();
    for (int i = 0; i < 5; ++i) loop->runMode(platform::kDefaultRunLoopMode, 0.02);
}

TEST(ARDSignalObserver, RepeatedSignalArrivesOnceAndTogetherWithOthers) {
    auto observer = ARDSignalObserver::signalObserver();
    Recorder r;
    observer->setDelegate(&r);
    observer->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    ASSERT_TRUE(observer->startObservingSignal(SIGTERM));
    ASSERT_TRUE(observer->startObservingSignal(SIGPIPE));
    EXPECT_FALSE(observer->startObservingSignal(SIGTERM)) << "second observation of one signal";
    // The three SIGTERMs are raised before the loop runs, so they are expected to merge into one
    // callback.
    for (int i = 0; i < 3; ++i) raise(SIGTERM);
    raise(SIGPIPE);
    runBriefly();
    EXPECT_EQ(r.signals, (std::vector<int>{SIGTERM, SIGPIPE}));
    observer->invalidate();
}

TEST(ARDSignalObserver, StoppingRestoresPreviousActionAndMask) {
    struct sigaction previous {};
    previous.sa_handler = SIG_IGN;
    sigemptyset(&previous.sa_mask);
    struct sigaction saved {};
    // Installs SIG_IGN as a recognisable previous action and keeps the process's real one in
    // saved, which the last line of the test puts back.
    sigaction(SIGUSR1, &previous, &saved);
    sigset_t maskBefore, maskAfter;
    // With a null new set pthread_sigmask changes nothing and only reports the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);

    auto observer = ARDSignalObserver::signalObserver();
    ASSERT_TRUE(observer->startObservingSignal(SIGUSR1));
    struct sigaction during {};
    sigaction(SIGUSR1, nullptr, &during);
    EXPECT_NE(during.sa_handler, SIG_IGN);
    observer->stopObservingSignal(SIGUSR1);

    struct sigaction after {};
    sigaction(SIGUSR1, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
    EXPECT_EQ(sigismember(&maskAfter, SIGUSR1), sigismember(&maskBefore, SIGUSR1));
    sigaction(SIGUSR1, &saved, nullptr);
}

TEST(ARDSignalObserver, SigtermFromAnotherProcessWakesWaitingLoop) {
    auto observer = ARDSignalObserver::signalObserver();
    Recorder r;
    observer->setDelegate(&r);
    auto loop = platform::RunLoop::current();
    observer->scheduleInRunLoop(loop, "TestMode");
    ASSERT_TRUE(observer->startObservingSignal(SIGTERM));
    // Taken before the fork, so that the child signals this process by a known number.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        usleep(100000);
        kill(parent, SIGTERM);
        // _exit skips the exit handlers and stream flushing inherited from the test process.
        _exit(0);
    }
    // Returns after the one source of the mode was served, not at the deadline.
    auto result = loop->runMode("TestMode", 20.0, true);
    EXPECT_EQ(result, platform::RunLoop::RunResult::HandledSource);
    EXPECT_EQ(r.signals, (std::vector<int>{SIGTERM}));
    int status;
    // Reaps the child so that it doesn't remain as a zombie.
    waitpid(child, &status, 0);
    observer->invalidate();
}

}  // namespace
