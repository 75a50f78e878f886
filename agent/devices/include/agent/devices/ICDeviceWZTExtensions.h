// ICDevice(WZTExtensions): what the agent reads about a scanner's device module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// A scanner record as the agent sees it. There is no system image-capture service here; the
// scanner's discovery fills in the folder of the module (a bundle) that drives it.
struct ICDevice {
    std::optional<std::string> modulePath;  // the module bundle's folder; none when unknown
};

// Module kinds (com_qz_ch_moduleType).
inline constexpr std::int64_t kQzScanModuleNone = 0;                // no module path
inline constexpr std::int64_t kQzScanModuleNoInfo = 1;              // no readable Info.plist
inline constexpr std::int64_t kQzScanModuleOther = 2;               // no button key, another module
inline constexpr std::int64_t kQzScanModuleThree = 3;               // no button key, "com.orvane.scanModule3"
inline constexpr std::int64_t kQzScanModuleHostWatchesButton = 4;   // "SDScanButtonMonitor" reads NO
inline constexpr std::int64_t kQzScanModuleWatchesButton = 5;       // "SDScanButtonMonitor" reads YES

inline constexpr std::string_view kQzScanButtonMonitorKey = "SDScanButtonMonitor";
inline constexpr std::string_view kQzScanModule3BundleIdentifier = "com.orvane.scanModule3";

// The module's "Contents/Info.plist" as a dictionary; none without a module path, or when
// the file is missing or not a dictionary (malformed files read as missing).
std::optional<platform::Dictionary> com_qz_ch_moduleInfoPlistContent(const ICDevice& device);
// "SDScanButtonMonitor" read as a boolean when it is a number or a string, else NO.
bool com_qz_ch_moduleMonitorsButtonPress(const ICDevice& device);
std::int64_t com_qz_ch_moduleType(const ICDevice& device);
