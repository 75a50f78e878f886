// The filter's entry and its two modes: raster filter and auto-setup tool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "raster-filter/process/ARDFilterTask.h"
#include "raster-filter/process/ARDSignalObserver.h"

// Written when the filter body (with the driver core) cannot be loaded: 26 bytes.
inline constexpr const char* kRDDriverCoreMissingLine = "STATE: + com.qz.r.1-error\n";
inline constexpr const char* kRDAutoSetupToolMode = "AutoSetupToolMode";
// Setting naming the auto-setup tool; the default lies in the suite's program folder.
inline constexpr const char* kRDAutoSetupToolEnvironment = "ORVANE_AUTOSETUP_TOOL";
inline constexpr double kRDAutoSetupGracePeriod = 120.0;  // seconds after forwarding SIGTERM

// The filter body's entry: dispatches on the argument count (program name included).
// 6 or 7: raster filter mode; 3 or 4: auto-setup mode; anything else: 0 at once.
int RDFilterMain(int argc, char** argv);

class ARDRasterFilterMode {
public:
    ARDRasterFilterMode() = delete;
    // 0 when the job succeeded, 1 otherwise.
    static int run(const std::vector<std::string>& arguments);
};

// Contract: runs the tool as a child with the filter's arguments less the program
// name, the filter's environment and standard handles; a SIGTERM to the filter is
// passed on (twice in all: once when observed, once after), and the tool gets the
// grace period before SIGKILL. Main thread only.
class ARDAutoSetupToolMode : public IRDSignalObserverDelegate {
public:
    static int run(const std::vector<std::string>& arguments);
    // The task, or null for a wrong argument count or no tool path.
    static std::shared_ptr<ARDFilterTask> autosetupToolTaskWithArguments(const std::vector<std::string>& arguments);
    static std::string autoSetupToolPath();
    // Overridable for tests.
    static void setGracePeriod(double seconds);

    void signalObserver(ARDSignalObserver& observer, int signalNumber) override;
};
