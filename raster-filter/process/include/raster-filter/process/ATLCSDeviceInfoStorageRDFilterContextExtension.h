// The filter's extension of ATLCSDeviceInfoStorage: the time of the last
// cancelled job.
#pragma once

#include <string_view>

#include "outside/driver-core/ATLCSDeviceInfoStorage.h"

inline constexpr std::string_view kRDLastCanceledJobTimeStampKey = "QzLastCanceledJobTimeStamp";

// Absolute time (seconds since 2001-01-01 UTC) of the last cancelled job; 0 when none was saved.
double timeStampForLastCanceledJob(const ATLCSDeviceInfoStorage& storage);
void setTimeStampForLastCanceledJob(ATLCSDeviceInfoStorage& storage, double absoluteTime);
