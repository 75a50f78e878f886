// platform::TestClock: the factor by which long intervals are scaled in tests.
#pragma once

#include <chrono>

#include "platform/foundation/Timer.h"

namespace platform {

// Code that waits long intervals (30 s, 90 s, 1000 s idle and keep-alive periods)
// passes them through TestClock::scaled, so a test can make them short without
// changing the production values. The factor is 1 in production; it starts from
// the environment variable ORVANE_TIME_SCALE when that holds a number in (0, 1],
// so a test can shrink the intervals of a program it starts. Any thread.
class TestClock {
public:
    static double scale();
    // factor in (0, 1]; other values are ignored.
    static void setScale(double factor);
    static Clock::duration scaled(Clock::duration interval);
    static double scaledSeconds(double seconds);

    // Sets the factor for the life of the guard and restores the old one after.
    class ScopedScale {
    public:
        explicit ScopedScale(double factor) : old_(scale()) { setScale(factor); }
        ~ScopedScale() { setScale(old_); }
        ScopedScale(const ScopedScale&) = delete;
        ScopedScale& operator=(const ScopedScale&) = delete;

    private:
        double old_;
    };
};

}  // namespace platform
