// ComOrvaneVUZSystemInfo: the driver core's presence and platform value.
#pragma once

#include <string>

class ComOrvaneVUZSystemInfo {
public:
    // An opaque platform value passed on unchanged to the repository manager
    // ("linux-<machine>", e.g. "linux-x86_64").
    static std::string platform();
};
