// WZTPollingMonitor: the engine of the universal monitor. Paced by the library's status
// dealers, it runs the state updaters on its operation queue, thinned to one per interval,
// and hands their texts and alerts to its host.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WZTMonitorOperation.h"
#include "WZTMonitorProtocols.h"
#include "common-lib/WZTInfo.h"
#include "common-lib/WZTStatusDealers.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Timer.h"

namespace platform {
class Bundle;
}

// Contract:
// - start(), stop() and everything that touches the host or the counters run on the main
//   thread. Dealer reports (objectDidRefresh, on the dealers' thread) and updater completions
//   (on the queue's threads) are posted to the main queue first, holding the poller weakly.
// - While started, the dealers' objects of the connection are refreshed on a serial queue of
//   the poller's own every quarter interval; a report starts an updater only when none of its
//   kind is outstanding and strictly more than the interval has passed since the last update.
// - stop() cancels the queue's updaters, leaves both dealers' observer lists and releases
//   them; a result that arrives after a stop is not shown.
// - The host is not owned; the host clears it (setMonitorHost(nullptr)) before it goes.
class WZTPollingMonitor : public WZTMonitorProtocol,
                          public WZTRefreshObserver,
                          public std::enable_shared_from_this<WZTPollingMonitor> {
public:
    [[nodiscard]] static std::shared_ptr<WZTPollingMonitor> create(WZTMonitorHostProtocol* host,
                                                                   std::shared_ptr<WZTTransport> printerConnection,
                                                                   std::shared_ptr<WZTInfo> config,
                                                                   std::shared_ptr<platform::Bundle> bundle);
    ~WZTPollingMonitor() override;
    WZTPollingMonitor(const WZTPollingMonitor&) = delete;
    WZTPollingMonitor& operator=(const WZTPollingMonitor&) = delete;

    void setMonitorHost(WZTMonitorHostProtocol* host) { monitorHost_ = host; }
    void start() override;
    void stop() override;
    bool isStarted() const override { return state_ == 1; }
    void objectDidRefresh(const std::shared_ptr<WZTRefreshingObject>& object) override;

    double pollingInterval() const { return pollingInterval_; }
    bool isCartridgesUnknown() const { return isCartridgesUnknown_; }
    unsigned deviceUpdatersCount() const { return deviceUpdatersCount_; }
    unsigned suppliesUpdatersCount() const { return suppliesUpdatersCount_; }
    const std::vector<std::string>& deviceStateStrings() const { return deviceStateStrings_; }

    // Whether the monitor link's settings for the device show alerts themselves; false with
    // no serial number or no link. Main thread.
    virtual bool displaysAlerts();

    // Tests: the clock the thinning reads, and what a refresh report does on the main thread.
    void setClockForTesting(std::function<platform::TimePoint()> now) { now_ = std::move(now); }
    void setLastUpdateDatesForTesting(platform::TimePoint device, platform::TimePoint supplies) {
        lastDeviceUpdateDate_ = device;
        lastSuppliesUpdateDate_ = supplies;
    }
    void deviceStatusDidRefresh();
    void suppliesDidRefresh();

protected:
    WZTPollingMonitor(WZTMonitorHostProtocol* host, std::shared_ptr<WZTTransport> printerConnection,
                      std::shared_ptr<WZTInfo> config, std::shared_ptr<platform::Bundle> bundle);
    // Seams for tests: the updaters this poller runs.
    virtual std::shared_ptr<WZTDeviceStateUpdater> makeDeviceStateUpdater();
    virtual std::shared_ptr<WZTSuppliesStateUpdater> makeSuppliesStateUpdater();

private:
    void startDeviceStateUpdater();
    void startSuppliesStateUpdater();
    void operationQueueAdd(const std::shared_ptr<platform::Operation>& operation);
    void deviceUpdaterDidComplete(const std::shared_ptr<WZTDeviceStateUpdater>& updater);
    void suppliesUpdaterDidComplete(const std::shared_ptr<WZTSuppliesStateUpdater>& updater);
    void retrieveDeviceState(const WZTDeviceStateUpdater& updater);
    void retrieveSuppliesState(const WZTSuppliesStateUpdater& updater);
    void processAlerts(const WZTMonitorOperation& updater, std::size_t titlesSlot);
    std::string localized(std::string_view key) const;

    WZTMonitorHostProtocol* monitorHost_;
    const std::shared_ptr<WZTTransport> printerConnection_;
    const std::shared_ptr<WZTInfo> config_;
    const std::shared_ptr<platform::Bundle> bundle_;
    std::shared_ptr<platform::OperationQueue> operationQueue_;  // made on first use
    // Main thread only, all below.
    bool isCartridgesUnknown_ = false;
    unsigned deviceUpdatersCount_ = 0;
    unsigned suppliesUpdatersCount_ = 0;
    long long state_ = 0;  // 0 stopped, 1 started
    double pollingInterval_ = 2;
    std::vector<std::string> deviceStateStrings_, cartridgesStateStrings_, printheadsStateStrings_;
    std::vector<std::string> alertStorage_[4];  // device titles, device explanations, supply titles, supply explanations
    platform::TimePoint lastDeviceUpdateDate_ = platform::kDistantPast;
    platform::TimePoint lastSuppliesUpdateDate_ = platform::kDistantPast;
    std::function<platform::TimePoint()> now_ = [] { return platform::Clock::now(); };
    std::shared_ptr<WZTRefreshingDeviceStatus> deviceStatus_;  // the dealers' objects while started
    std::shared_ptr<WZTRefreshingSupplies> supplies_;
    std::shared_ptr<platform::DispatchQueue> refreshQueue_;
    std::shared_ptr<platform::DispatchTimer> refreshTimer_;
};
