/*
 * Shortens time intervals by a process-wide factor above 0 and at most 1, taken from an
 * environment variable on first use and replaceable through setScale.
 */
#include "platform/foundation/TestClock.h"

#include <atomic>
#include <cstdlib>

namespace platform {

namespace {
double initialScale() {
    if (const char* text = std::getenv("ORVANE_TIME_SCALE")) {
        char* end = nullptr;
        double v = std::strtod(text, &end);
        // The whole text must be a number in range, so "0.5x" is ignored and the factor stays 1.
        if (end != text && *end == '\0' && v > 0 && v <= 1) return v;
    }
    return 1.0;
}

std::atomic<double>& factor() {
    static std::atomic<double> value{initialScale()};
    return value;
}
}  // namespace

double TestClock::scale() { return factor().load(std::memory_order_relaxed); }

void TestClock::setScale(double f) {
    // Out-of-range values are ignored, NaN included, since it fails both comparisons.
    if (f > 0 && f <= 1) factor().store(f, std::memory_order_relaxed);
}

Clock::duration TestClock::scaled(Clock::duration interval) {
    double f = scale();
    // Returning early keeps the interval exact, as large tick counts would lose digits in a
    // double. Otherwise the result is cut towards zero: 10 ticks at 0.25 give 2.
    if (f == 1.0) return interval;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, Clock::period>(
        static_cast<double>(interval.count()) * f));
}

double TestClock::scaledSeconds(double seconds) { return seconds * scale(); }

}  // namespace platform
