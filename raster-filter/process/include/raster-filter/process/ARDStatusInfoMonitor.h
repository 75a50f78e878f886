// ARDStatusInfoMonitor: the three device monitors of a print session (state,
// dynamic values, configuration values) and the hand-over of their results to
// the main run loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "outside/driver-core/ATLCSDeviceStatus.h"
#include "outside/driver-core/ComOrvaneVUZMessageQueue.h"
#include "raster-filter/process/ARDDeviceInfo.h"
#include "raster-filter/process/ARDMessageMonitor.h"
#include "raster-filter/process/ARDStatusReporter.h"

inline constexpr const char* kRDDeviceStateMonitorName = "com.qz.print.cups.filter.DeviceStateMonitor";
inline constexpr const char* kRDDynamicDeviceInfoMonitorName = "com.qz.print.cups.filter.DynamicDeviceInfoMonitor";
inline constexpr const char* kRDStaticDeviceInfoMonitorName = "com.qz.print.cups.filter.StaticDeviceInfoMonitor";

// Contract:
// - Each monitor polls on its own serial queue; only the device status is touched
//   there. Results reach the reporter and the device information through the
//   message queue, on the run loop it is scheduled in (the main loop), in order.
// - start, stop and scheduling on the main thread. stopMonitoring returns after
//   polls in flight have ended (bounded, see ARDMessageMonitor).
// - Dropping the object stops the monitors and suspends and invalidates the
//   message queue, so no block runs after the owner is gone.
class ARDStatusInfoMonitor {
public:
    [[nodiscard]] static std::shared_ptr<ARDStatusInfoMonitor> monitorWithDeviceStatus(
        std::shared_ptr<ATLCSDeviceStatus> deviceStatus, std::shared_ptr<ARDStatusReporter> statusReporter,
        std::shared_ptr<ARDDeviceInfo> deviceInfo, double updateTimeInterval = 2.0);
    ~ARDStatusInfoMonitor();
    ARDStatusInfoMonitor(const ARDStatusInfoMonitor&) = delete;
    ARDStatusInfoMonitor& operator=(const ARDStatusInfoMonitor&) = delete;

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void startMonitoring();
    void stopMonitoring();

    const std::shared_ptr<ARDMessageMonitor>& deviceStateMonitor() const { return deviceStateMonitor_; }
    const std::shared_ptr<ARDMessageMonitor>& dynamicDeviceInfo() const { return dynamicDeviceInfo_; }
    const std::shared_ptr<ARDMessageMonitor>& staticDeviceInfo() const { return staticDeviceInfo_; }
    const std::shared_ptr<ComOrvaneVUZMessageQueue>& messageQueue() const { return messageQueue_; }

    // Each answers null when an argument is null (or the observer has no keys).
    static std::shared_ptr<ARDMessageMonitor> deviceStateMonitorForReporter(
        const std::shared_ptr<ARDStatusReporter>& reporter, const std::shared_ptr<ATLCSDeviceStatus>& deviceStatus,
        double updateTimeInterval, const std::shared_ptr<ComOrvaneVUZMessageQueue>& messageQueue);
    static std::shared_ptr<ARDMessageMonitor> dynamicDeviceInfoMonitorForInfo(
        const std::shared_ptr<ARDDeviceInfo>& deviceInfo, const std::shared_ptr<ATLCSDeviceStatus>& deviceStatus,
        double updateTimeInterval, const std::shared_ptr<ComOrvaneVUZMessageQueue>& messageQueue);
    static std::shared_ptr<ARDMessageMonitor> staticDeviceInfoMonitorForInfo(
        const std::shared_ptr<ARDDeviceInfo>& deviceInfo, const std::shared_ptr<ATLCSDeviceStatus>& deviceStatus,
        const std::shared_ptr<ComOrvaneVUZMessageQueue>& messageQueue);
    // The source shared by the two device-information monitors: the values the
    // device answers for keys, or no result when it answers none.
    static ARDMessageMonitor::SourceBlock deviceInfoMonitorSourceForKeys(
        std::vector<std::string> keys, const std::shared_ptr<ATLCSDeviceStatus>& deviceStatus);

private:
    ARDStatusInfoMonitor() = default;
    std::shared_ptr<ComOrvaneVUZMessageQueue> messageQueue_;
    std::shared_ptr<ARDMessageMonitor> deviceStateMonitor_;
    std::shared_ptr<ARDMessageMonitor> dynamicDeviceInfo_;
    std::shared_ptr<ARDMessageMonitor> staticDeviceInfo_;
};
