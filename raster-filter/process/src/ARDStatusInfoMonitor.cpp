/*
 * Feeds device status to a status reporter and a device information object through up to three
 * message monitors. Each monitor has a source that queries the device and a result handler that
 * puts a block on one shared queue; the block then updates the receiver. The queue must be
 * scheduled in a run loop for these blocks to be served there, and startMonitoring() sets the
 * monitors going. Blocks and handlers hold receivers weakly, so a late result for a vanished
 * receiver is dropped.
 */
#include "raster-filter/process/ARDStatusInfoMonitor.h"

// The queue is made first because all three monitors are given it. The two information monitors
// may come back null when there are no keys to read, so later code checks each one.
std::shared_ptr<ARDStatusInfoMonitor> ARDStatusInfoMonitor::monitorWithDeviceStatus(
    std::shared_ptr<ATLCSDeviceStatus> deviceStatus, std::shared_ptr<ARDStatusReporter> statusReporter,
    std::shared_ptr<ARDDeviceInfo> deviceInfo, double updateTimeInterval) {
    if (!deviceStatus || !statusReporter || !deviceInfo) return nullptr;
    auto monitor = std::shared_ptr<ARDStatusInfoMonitor>(new ARDStatusInfoMonitor());
    monitor->messageQueue_ = ComOrvaneVUZMessageQueue::queueForBlocks();
    monitor->deviceStateMonitor_ =
        deviceStateMonitorForReporter(statusReporter, deviceStatus, updateTimeInterval, monitor->messageQueue_);
    monitor->dynamicDeviceInfo_ =
        dynamicDeviceInfoMonitorForInfo(deviceInfo, deviceStatus, updateTimeInterval, monitor->messageQueue_);
    monitor->staticDeviceInfo_ = staticDeviceInfoMonitorForInfo(deviceInfo, deviceStatus, monitor->messageQueue_);
    return monitor;
}

// Monitors stop before the queue is shut down, so that their results do not go on arriving at a
// queue being taken apart.
ARDStatusInfoMonitor::~ARDStatusInfoMonitor() {
    stopMonitoring();
    if (messageQueue_) {
        messageQueue_->suspendNotifications();
        messageQueue_->invalidate();
    }
}

// Only the queue is tied to the loop; the monitors themselves are started separately.
void ARDStatusInfoMonitor::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    messageQueue_->scheduleInRunLoop(loop, mode);
}

void ARDStatusInfoMonitor::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    messageQueue_->removeFromRunLoop(loop, mode);
}

// The list holds its own shared pointers, which keep each monitor alive through the loop.
void ARDStatusInfoMonitor::startMonitoring() {
    for (const auto& m : {deviceStateMonitor_, dynamicDeviceInfo_, staticDeviceInfo_})
        if (m) m->startMonitoring();
}

void ARDStatusInfoMonitor::stopMonitoring() {
    for (const auto& m : {deviceStateMonitor_, dynamicDeviceInfo_, staticDeviceInfo_})
        if (m) m->stopMonitoring();
}

// The source owns the device status, as it needs it on each query, while the queue and reporter
// are held weakly so that the monitor does not prolong their lives.
std::shared_ptr<ARDMessageMonitor> ARDStatusInfoMonitor::deviceStateMonitorForReporter(
    const std::shared_ptr<ARDStatusReporter>& reporter, const std::shared_ptr<ATLCSDeviceStatus>& deviceStatus,
    double updateTimeInterval, const std::shared_ptr<ComOrvaneVUZMessageQueue>& messageQueue) {
    if (!reporter || !deviceStatus || !messageQueue) return nullptr;
    std::shared_ptr<ATLCSDeviceStatus> status = deviceStatus;
    std::weak_ptr<ComOrvaneVUZMessageQueue> queue = messageQueue;
    std::weak_ptr<ARDStatusReporter> weakReporter = reporter;
    return ARDMessageMonitor::monitorWithName(
        kRDDeviceStateMonitorName, updateTimeInterval,
        [status](platform::Error*) -> std::any {
            // No state becomes an empty any, which the result handler discards instead of
            // reporting.
            auto state = status->primaryDeviceState();
            return state ? std::any(state) : std::any();
        },
        [queue, weakReporter](ARDMessageMonitor&, const std::any& result, const platform::Error&) {
            auto q = queue.lock();
            if (!q || !result.has_value()) return;
            // The cast must name the exact type the source stored, or it throws. Change both
            // together.
            auto state = std::any_cast<ATLCSDeviceStatus::State>(result);
            // The reporter is locked when the block runs, not when it is queued, since it may
            // disappear in between.
            q->enqueueBlock([weakReporter, state] {
                if (auto r = weakReporter.lock()) r->reportAboutDeviceState(*state);
            });
        });
}

// Builds the source shared by both information monitors. Keys are read one by one and those
// without a value are left out: three keys with one missing give a dictionary of two. With no
// values at all the result is an empty any, so no update is queued.
ARDMessageMonitor::SourceBlock ARDStatusInfoMonitor::deviceInfoMonitorSourceForKeys(
    std::vector<std::string> keys, const std::shared_ptr<ATLCSDeviceStatus>& deviceStatus) {
    std::shared_ptr<ATLCSDeviceStatus> status = deviceStatus;
    return [keys = std::move(keys), status](platform::Error* error) -> std::any {
        if (!status) return {};
        platform::Dictionary values;
        for (const auto& key : keys)
            if (auto v = status->statusValueForKey(key, error)) values.set(key, std::move(*v));
        return values.empty() ? std::any() : std::any(std::move(values));
    };
}

// The observed keys are fetched once, here, so later changes to them do not reach this monitor.
// Without an observer or keys there is nothing to poll and no monitor is made.
std::shared_ptr<ARDMessageMonitor> ARDStatusInfoMonitor::dynamicDeviceInfoMonitorForInfo(
    const std::shared_ptr<ARDDeviceInfo>& deviceInfo, const std::shared_ptr<ATLCSDeviceStatus>& deviceStatus,
    double updateTimeInterval, const std::shared_ptr<ComOrvaneVUZMessageQueue>& messageQueue) {
    if (!deviceInfo || !deviceStatus || !messageQueue) return nullptr;
    auto observer = deviceInfo->observer();
    std::vector<std::string> keys = observer ? observer->observedKeys() : std::vector<std::string>{};
    if (keys.empty()) return nullptr;
    std::weak_ptr<ComOrvaneVUZMessageQueue> queue = messageQueue;
    std::weak_ptr<ARDDeviceInfo> info = deviceInfo;
    return ARDMessageMonitor::monitorWithName(
        kRDDynamicDeviceInfoMonitorName, updateTimeInterval, deviceInfoMonitorSourceForKeys(keys, deviceStatus),
        [queue, info](ARDMessageMonitor&, const std::any& result, const platform::Error&) {
            auto q = queue.lock();
            if (!q || !result.has_value()) return;
            // Copied out because the result is only borrowed for this call, while the block runs
            // later.
            auto values = std::any_cast<platform::Dictionary>(result);
            q->enqueueBlock([info, values] {
                if (auto i = info.lock()) i->updateDeviceInfo(values);
            });
        });
}

// The counterpart for configuration keys: it uses the once interval instead of the update
// interval, and its block stops the monitor after delivering.
std::shared_ptr<ARDMessageMonitor> ARDStatusInfoMonitor::staticDeviceInfoMonitorForInfo(
    const std::shared_ptr<ARDDeviceInfo>& deviceInfo, const std::shared_ptr<ATLCSDeviceStatus>& deviceStatus,
    const std::shared_ptr<ComOrvaneVUZMessageQueue>& messageQueue) {
    if (!deviceInfo || !deviceStatus || !messageQueue) return nullptr;
    auto observer = deviceInfo->observer();
    std::vector<std::string> keys = observer ? observer->configurationKeys() : std::vector<std::string>{};
    if (keys.empty()) return nullptr;
    std::weak_ptr<ComOrvaneVUZMessageQueue> queue = messageQueue;
    std::weak_ptr<ARDDeviceInfo> info = deviceInfo;
    return ARDMessageMonitor::monitorWithName(
        kRDStaticDeviceInfoMonitorName, ARDMessageMonitor::kOnceInterval,
        deviceInfoMonitorSourceForKeys(keys, deviceStatus),
        [queue, info](ARDMessageMonitor& monitor, const std::any& result, const platform::Error&) {
            auto q = queue.lock();
            // With no values neither the update nor the stop below is queued.
            if (!q || !result.has_value()) return;
            auto values = std::any_cast<platform::Dictionary>(result);
            // Weak, because the queued block may outlive the monitor it is meant to stop.
            std::weak_ptr<ARDMessageMonitor> weakMonitor = monitor.weak_from_this();
            q->enqueueBlock([info, values, weakMonitor] {
                if (auto i = info.lock()) i->updateDeviceInfo(values);
                // Stopping follows the update in the same block, so it happens only once the
                // values have been handed on.
                if (auto m = weakMonitor.lock()) m->stopMonitoring();
            });
        });
}
