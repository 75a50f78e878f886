// ADMAbsoluteTime: a stamp of the monotonic clock, for measuring elapsed seconds.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>

class ADMAbsoluteTime {
public:
    // A stamp of now.
    ADMAbsoluteTime();
    static ADMAbsoluteTime currentTime() { return ADMAbsoluteTime(); }

    // Seconds from stamp to now (negative never: a later stamp gives a huge value
    // only if taken in the future, which the monotonic clock prevents).
    static double intervalSince(const ADMAbsoluteTime& stamp);
    // Nanoseconds per tick: the time base's numerator divided by its denominator,
    // as an exact ratio (no integer truncation). Computed once per process.
    static double coefficient();

    std::uint64_t timeStamp() const { return timeStamp_; }
    void setTimeStamp(std::uint64_t ticks) { timeStamp_ = ticks; }

private:
    std::uint64_t timeStamp_;  // ticks of CLOCK_MONOTONIC
};

DM_EXPORT_END
