// The operating system's version, from os-release and debian_version.
#pragma once

#include <optional>
#include <string>

struct WZTOperatingSystemVersion {
    long majorVersion = 0;  // 0 when unknown
    long minorVersion = 0;  // 0 when unknown
};

// Major and minor: VERSION_ID of /etc/os-release (else /usr/lib/os-release) gives the major
// version (and the minor when it has one); /etc/debian_version gives the minor when its
// major agrees or VERSION_ID has none. Files are read under $ORVANE_ROOT when set.
WZTOperatingSystemVersion com_orvane_ch_operatingSystemVersion();

// PRETTY_NAME of os-release; nothing when missing or empty.
std::optional<std::string> WZTOSVersionHumanReadableString();
