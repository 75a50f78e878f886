// ADMDeviceEventMonitor: a device's front-panel events, read from its panel feed on a thread
// of the monitor's own, and their acknowledgements.
//
// Contract:
// - The feed thread runs while at least one observer is registered; events raised before
//   the first registration are not reported.
// - Observers (held weakly) are called with frontPanelEventMonitor() on the run loops the
//   monitor is scheduled in, once per event whose name they registered; a monitor scheduled
//   nowhere reports nothing. Each sequence number is reported once, however often the
//   device answers it; at most kMaxPendingEvents wait for the loop, the oldest giving way
//   (with a log line).
// - Polls are paced: an answer well before its wait with nothing new delays the next poll,
//   from a quarter second doubling up to kMaxPollBackOff.
// - acknowledgeEvent() is synchronous and ends at the operation time-out (setParameters).
// - Any thread; the owner drops the monitor (or calls invalidate) to stop.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device-model/IDMDeviceEvent.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

namespace platform {
class RunLoop;
}
class ADMServiceInfo;
class ADMMessageQueue;
class ADMHTTPRequest;
class ADMDeviceEventMonitor;

class IDMDeviceEventMonitorObserver {
public:
    virtual ~IDMDeviceEventMonitorObserver() = default;
    virtual void frontPanelEventMonitor(ADMDeviceEventMonitor& monitor, const std::shared_ptr<IDMDeviceEvent>& event) = 0;
};

class ADMDeviceEventMonitor : public platform::Object, public std::enable_shared_from_this<ADMDeviceEventMonitor> {
public:
    // Empty for a record without a network address.
    [[nodiscard]] static std::shared_ptr<ADMDeviceEventMonitor> monitorWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
    ~ADMDeviceEventMonitor() override;

    static constexpr std::size_t kMaxPendingEvents = 64;
    static constexpr double kMaxPollBackOff = 30.0;  // seconds

    void setParameters(const platform::Dictionary& parameters);
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    // Registers observer for each of eventNames (a repeated registration is ignored).
    void addObserver(const std::shared_ptr<IDMDeviceEventMonitorObserver>& observer, const std::vector<std::string>& eventNames);
    void removeObserver(const std::shared_ptr<IDMDeviceEventMonitorObserver>& observer);

    // Tells the device the user has seen event (an ADMFrontPanelEvent of this device).
    bool acknowledgeEvent(const std::shared_ptr<IDMDeviceEvent>& event, platform::Error* error = nullptr);
    void invalidate();

private:
    explicit ADMDeviceEventMonitor(std::string baseURL) : baseURL_(std::move(baseURL)) {}
    void startLocked();
    void run();
    void deliver(const std::shared_ptr<ADMFrontPanelEvent>& event);
    void deliverPending();
    void enqueue(std::shared_ptr<ADMFrontPanelEvent> event);
    bool pause(double seconds);  // false once stopping

    const std::string baseURL_;
    std::shared_ptr<ADMMessageQueue> queue_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    struct Registration {
        std::weak_ptr<IDMDeviceEventMonitorObserver> observer;
        std::string name;
    };
    mutable std::mutex lock_;  // guards everything below
    std::condition_variable wake_;  // ends a pause at invalidate
    std::deque<std::shared_ptr<ADMFrontPanelEvent>> pending_;  // reported, not yet delivered
    double timeout_ = 60.0;
    int scheduledCount_ = 0;
    std::vector<Registration> registrations_;
    std::shared_ptr<ADMHTTPRequest> inflight_;  // the feed request, cancelled on stop
};

DM_EXPORT_END
