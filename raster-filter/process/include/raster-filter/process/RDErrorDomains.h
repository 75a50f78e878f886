// RDErrorDomains: the print filter's error domains and their codes.
#pragma once

#include <string_view>

inline constexpr std::string_view kRDJobSettingsErrorDomain = "com.qz.print.cups.error.jobSettings";  // 0 sizes, 1 size
inline constexpr std::string_view kRDConnectionErrorDomain = "com.qz.print.cups.error.connection";    // see below
inline constexpr std::string_view kRDRenderingErrorDomain = "com.qz.print.cups.error.rendering";      // 1 failed, 2 informative
inline constexpr std::string_view kRDPDLGenerationErrorDomain = "com.qz.print.cups.error.PDLGeneration";  // 1

inline constexpr long long kRDConnectionWriteFailedError = 1;  // writing to the device failed
inline constexpr long long kRDConnectionOpenFailedError = 2;   // the session's stream did not open
