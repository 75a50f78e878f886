// The test clock's scale factor.
#include "platform/foundation/TestClock.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace std::chrono_literals;

TEST(TestClock, ScalesLongIntervalsAndRestores) {
    // Needs ORVANE_TIME_SCALE to be unset, rejected or 1 in the environment of the test run.
    EXPECT_EQ(TestClock::scale(), 1.0);
    EXPECT_EQ(TestClock::scaled(30s), Clock::duration(30s));
    {
        TestClock::ScopedScale fast(0.001);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(TestClock::scaled(30s)), 30ms);
        EXPECT_DOUBLE_EQ(TestClock::scaledSeconds(1000.0), 1.0);
        // Zero, negative and above-one factors are ignored, so the scale stays at 0.001 rather
        // than falling back to 1.
        for (double bad : {0.0, -1.0, 2.0}) {
            TestClock::setScale(bad);
            EXPECT_EQ(TestClock::scale(), 0.001);
        }
    }
    EXPECT_EQ(TestClock::scale(), 1.0);
}

TEST(TestClock, StartsFromTheEnvironmentWhenItHoldsAValidFactor) {
    // The factor is read once per process; check the parse in a fresh child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        double expected;
    };
    // A rejected value gives 1.0. "0.5x" starts with a number, but the trailing character rules
    // out the whole text.
    const Case cases[] = {{"0.01", 0.01}, {"1", 1.0}, {"0", 1.0}, {"3", 1.0}, {"fast", 1.0}, {"0.5x", 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The threadsafe style runs the test binary anew, so the child has not read a factor yet
        // when setenv runs. The variable changes only in the child, which reports the comparison
        // through its exit code.
        EXPECT_EXIT(
            {
                setenv("ORVANE_TIME_SCALE", c.value, 1);
                std::exit(TestClock::scale() == c.expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
