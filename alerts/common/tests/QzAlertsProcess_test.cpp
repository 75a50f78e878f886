// The end signals: SIGINT ends with 0, SIGTERM with 1, each after the will-terminate notice.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "alerts-common/QzAlertsProcess.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace {

[[noreturn]] void endBySignal(int signo) {
    // Its address stands for the application: the observer listens for this sender, and the signal
    // setup is given the same one.
    static int application = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kQzApplicationWillTerminateNotification, &application, [](const platform::Notification&) {
            std::fprintf(stderr, "will terminate\n");
        });
    // Must come before the kill: under the default action the signal itself would end the process,
    // which ExitedWithCode does not accept.
    QzAlertsInstallTerminationSignals(&application);
    ::kill(::getpid(), signo);
    // At most about 5 s (500 turns of 0.01 s); a process still alive then leaves with 9, which
    // neither expectation accepts.
    for (int i = 0; i < 500; ++i) platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.01);
    std::fprintf(stderr, "no end\n");
    std::_Exit(9);
}

TEST(QzAlertsProcess, SignalsEndAfterTheNotice) {
    // Runs the child as a fresh start of the test binary, not as a bare fork of a process that may
    // have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endBySignal(SIGINT), testing::ExitedWithCode(0), "will terminate");
    EXPECT_EXIT(endBySignal(SIGTERM), testing::ExitedWithCode(1), "will terminate");
}

TEST(QzAlertsProcess, USBWaitReturnsWithNoChannelOpen) {
    waitForUSBChannelsToClose();
    SUCCEED();
}

}  // namespace
