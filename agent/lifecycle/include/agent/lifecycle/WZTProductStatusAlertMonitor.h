// WZTProductStatusAlertMonitor: per device, reports each newly raised product-status alert
// once to the observers that want its alert string identifier. WZTDistantProductStatusAlertHandler
// forwards those reports to an observer in another process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/connection/QzDistantAlertObserver.h"
#include "agent/monitor/DMDevice.h"
#include "device-model/ADMStatus.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace agent {

inline constexpr std::string_view kWZTProductStatusAlertQueueLabel =
    "com.orvane.pritnerutility.devicemonitor.productstatusalertmonitor";

class WZTProductStatusAlertsObserver : public DMProductStatusAlertObserver {
public:
    // One-way: alerts maps alert string identifier to its record.
    virtual void device(const std::string& serialNumber, const platform::Dictionary& alerts) = 0;
};

// What the monitor reads of a device's alert list; any thread (a snapshot of the interface).
class WZTAlertSource {
public:
    virtual ~WZTAlertSource() = default;
    virtual std::vector<std::string> alertsIdentifiers() = 0;
    virtual std::optional<std::string> localizationID(const std::string& alert) = 0;
    virtual std::optional<std::uint64_t> sequenceNumber(const std::string& alert) = 0;
    // "ID", "severity", "userActions", "supplyColor", "supplyType", each when given.
    virtual platform::Dictionary record(const std::string& alert) = 0;
    // Start and stop change reports of the identifiers (main run loop, default mode).
    virtual void observe(std::function<void(const platform::Value& identifiers)> onChange) = 0;
    virtual void stopObserving() = 0;
};
// The umbrella's alerts status interface for a record; none when it cannot be made.
std::shared_ptr<WZTAlertSource> WZTAlertSourceForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
// The record of an alert from the interface's answers (type, severity, details).
platform::Dictionary WZTAlertRecordFromStatus(const ADMAlertsStatus& status, const std::string& alert);
// The same from the answers: details may name "userActions" (a list), "userAction" (one),
// "supplyColorName" and "supplyType".
platform::Dictionary WZTAlertRecord(const std::optional<std::string>& type, const std::optional<std::string>& severity,
                                    const platform::Dictionary& details);

// Contract: observer changes, start, stop and status changes on the main thread; every read
// of the alert list and of lastAlertSequenceNumber on the serial queue, where observers
// without a queue are called, in the order of the status changes.
class WZTProductStatusAlertMonitor final : public DMProductStatusAlertMonitor,
                                           public std::enable_shared_from_this<WZTProductStatusAlertMonitor> {
public:
    using SourceMaker = std::function<std::shared_ptr<WZTAlertSource>(const std::shared_ptr<ADMServiceInfo>&)>;
    [[nodiscard]] static std::shared_ptr<WZTProductStatusAlertMonitor> initWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& record, const std::string& serialNumber, SourceMaker maker = nullptr);
    ~WZTProductStatusAlertMonitor() override;

    void addObserver(const std::shared_ptr<DMProductStatusAlertObserver>& observer,
                     const std::shared_ptr<platform::DispatchQueue>& queue,
                     const std::vector<std::string>& alertIDs) override;
    void removeObserver(const std::shared_ptr<DMProductStatusAlertObserver>& observer) override;
    void removeAllObservers() override;
    void restartAlertsMonitoringWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) override;
    void statusInterfaceFeatureDidChange(const platform::Value& identifiers);

    bool isObserving() const { return observing_; }
    // Waits for the serial queue's queued work (tests).
    void drain();
    std::uint64_t lastAlertSequenceNumber();

private:
    WZTProductStatusAlertMonitor() = default;
    void startAlertsObserving();
    void stopAlertsObserving();

    using ObserverSet = std::vector<std::shared_ptr<WZTProductStatusAlertsObserver>>;
    SourceMaker maker_;
    std::shared_ptr<WZTAlertSource> alertStatus_;
    std::string deviceSerialNumber_;
    std::map<std::string, ObserverSet> alertIDToObserversMap_;
    std::map<std::shared_ptr<WZTProductStatusAlertsObserver>, std::shared_ptr<platform::DispatchQueue>> observerToQueueMap_;
    std::shared_ptr<const std::map<std::string, ObserverSet>> alertIDToObserversMapCopy_;
    std::shared_ptr<const std::map<std::shared_ptr<WZTProductStatusAlertsObserver>, std::shared_ptr<platform::DispatchQueue>>>
        observerToQueueMapCopy_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<std::uint64_t> last_ = std::make_shared<std::uint64_t>(0);  // serial queue only
    bool observing_ = false;
};

// Forwards reports to a client's observer by reference; posts
// kDistantAlertHandlerConnectionDidDieNotificationName (object: the handler) on the main
// thread when the client's connection dies or a forward fails for another reason than a
// timed-out or closed peer.
class WZTDistantProductStatusAlertHandler final : public WZTProductStatusAlertsObserver,
                                                  public std::enable_shared_from_this<WZTDistantProductStatusAlertHandler> {
public:
    [[nodiscard]] static std::shared_ptr<WZTDistantProductStatusAlertHandler> initWithDistantObserver(
        std::shared_ptr<QzDistantAlertObserver> observer, std::set<std::string> alerts);
    void device(const std::string& serialNumber, const platform::Dictionary& alerts) override;
    void distantHandlerConnectionDidDie();

    std::shared_ptr<QzDistantAlertObserver> distantAlertObserver() const;
    const std::set<std::string>& monitoredAlertIDs() const { return monitoredAlertIDs_; }

private:
    WZTDistantProductStatusAlertHandler() = default;
    void postDeath();
    mutable std::mutex lock_;
    std::shared_ptr<QzDistantAlertObserver> distantAlertObserver_;
    std::set<std::string> monitoredAlertIDs_;
    platform::NotificationCenter::Observer deathObserver_;
};

}  // namespace agent
