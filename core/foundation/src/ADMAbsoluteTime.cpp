#include "core/foundation/ADMAbsoluteTime.h"

#include <time.h>

#include <mutex>

namespace {
std::uint64_t nowTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}
}  // namespace

ADMAbsoluteTime::ADMAbsoluteTime() : timeStamp_(nowTicks()) {}

double ADMAbsoluteTime::coefficient() {
    static std::once_flag once;
    static double ratio = 1.0;
    std::call_once(once, [] {
        // CLOCK_MONOTONIC counts nanoseconds: the time base is 1/1. Kept as a ratio
        // of doubles so a different base never truncates to an integer.
        const double numerator = 1.0;
        const double denominator = 1.0;
        ratio = numerator / denominator;
    });
    return ratio;
}

double ADMAbsoluteTime::intervalSince(const ADMAbsoluteTime& stamp) {
    const std::uint64_t elapsed = nowTicks() - stamp.timeStamp_;
    return static_cast<double>(elapsed) * coefficient() / 1000000000.0;
}
