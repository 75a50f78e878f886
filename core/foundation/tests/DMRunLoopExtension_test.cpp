// labels: concurrency
// A run with a time-out ends when its source fires, or at the time-out at the latest.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/foundation/ADMAbsoluteTime.h"
#include "core/foundation/DMRunLoopExtension.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kMode = "DMTestRunMode";

TEST(DMRunLoopExtension, RefusesMissingModeAndNonPositiveTimeOut) {
    auto loop = platform::RunLoop::current();
    EXPECT_FALSE(com_qz_kpw_runMode(loop, kMode, 0));
    EXPECT_FALSE(com_qz_kpw_runMode(loop, kMode, -1));
    EXPECT_FALSE(com_qz_kpw_runMode(loop, "", 1));
    EXPECT_FALSE(com_qz_kpw_runMode(nullptr, kMode, 1));
}

TEST(DMRunLoopExtension, ReturnsWhenItsSourceFiresNotAtTheTimeOut) {
    auto loop = platform::RunLoop::current();
    std::atomic<bool> fired{false};
    auto source = platform::CustomSource::create([&] { fired = true; });
    loop->addSource(source, kMode);
    std::thread signaller([&] {
        std::this_thread::sleep_for(100ms);
        source->signal();
    });
    const ADMAbsoluteTime start;
    EXPECT_TRUE(com_qz_kpw_runMode(loop, kMode, 5.0));
    const double elapsed = ADMAbsoluteTime::intervalSince(start);
    signaller.join();
    EXPECT_TRUE(fired.load());
    // Ended by the source (well before the 5 s time-out).
    EXPECT_LT(elapsed, 4.0);
    source->invalidate();
}

TEST(DMRunLoopExtension, EndsAtTheTimeOutWithoutOtherSources) {
    auto loop = platform::RunLoop::current();
    const ADMAbsoluteTime start;
    EXPECT_TRUE(com_qz_kpw_runMode(loop, kMode, 0.05));
    EXPECT_GE(ADMAbsoluteTime::intervalSince(start), 0.05);
    // The private port is gone afterwards: the mode is empty again.
    EXPECT_EQ(loop->runMode(kMode, 0.0), platform::RunLoop::RunResult::Finished);
}

}  // namespace
