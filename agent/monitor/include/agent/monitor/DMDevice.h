// DMDevice: the agent's engine object for one printer (by serial number). It registers the
// printer's event descriptors with its status interfaces and front-panel monitor, counts
// the requests that keep each registered, evaluates the reports and broadcasts the changes.
//
// Contract:
// - Main thread only: interfaces and the monitor are scheduled in the current run loop's
//   default mode, so their callbacks arrive there. Registration and deregistration hold the
//   recursive mTrapsLock, calls into the interfaces included.
// - Broadcasts go through DMNotificationHelper as "Orvane Device Monitor : Device Status
//   Updated : <serial>"; a condition going away also posts "WZTDeviceEventDidResolveNotification".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/monitor/QzDeviceHandle.h"
#include "device-model/ADMDeviceEventMonitor.h"
#include "device-model/ADMEventArbitrator.h"
#include "device-model/ADMStatus.h"
#include "monitoring-common/DMEvent.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {
// A forward declaration is enough here because the queue appears only behind shared_ptr in
// parameter lists. A source file that calls into a queue has to include its full header.
class DispatchQueue;
}

// Result codes of a registration.
inline constexpr int kDMRegistrationSucceeded = 0;
// Success is zero and the failures are negative, so a caller can test for "not succeeded" without
// knowing the single codes.
inline constexpr int kDMErrorNoStatusInterface = -97;
inline constexpr int kDMErrorNoFeature = -98;
inline constexpr int kDMErrorUnsupportedKind = -99;

// The job, scan and fax-archive identifiers are kDMFrontPanelEventPrefix plus "." and a last word.
// The prefix itself carries no dot, so a plain starts-with test also accepts a longer word in that
// place; compare whole identifiers to tell the events apart.
inline constexpr std::string_view kDMJobEventID = "com.orvane.printer.frontpanelevent.job";
inline constexpr std::string_view kDMScanEventID = "com.orvane.printer.frontpanelevent.scan";
inline constexpr std::string_view kDMFaxArchiveEventID = "com.orvane.printer.frontpanelevent.faxarchive";
inline constexpr std::string_view kDMFrontPanelEventPrefix = "com.orvane.printer.frontpanelevent";
inline constexpr std::string_view kDMFrontPanelInterface = "IDMDeviceEventMonitor";
inline constexpr std::string_view kDMFaxArchiveActionID = "com.orvane.devicemonitor.action.fax.archive";
inline constexpr std::string_view kWZTDeviceEventDidResolveNotification = "WZTDeviceEventDidResolveNotification";
inline constexpr std::string_view kSSMScanSubscriptionResponse = "SSMScanSubscriptionResponse : ";

// What the agent asks of the product-status alert monitor; the monitor itself lives elsewhere.
class DMProductStatusAlertObserver {
public:
    // No callback is declared here. To the code in this header an observer is just an identity to
    // hand to addObserver and later to removeObserver.
    virtual ~DMProductStatusAlertObserver() = default;
};
// An abstract interface, so that DMDevice can hold and drive the monitor without depending on its
// implementation. The device gets its instance through a DMProductStatusAlertMonitorMaker.
class DMProductStatusAlertMonitor {
public:
    virtual ~DMProductStatusAlertMonitor() = default;
    virtual void addObserver(const std::shared_ptr<DMProductStatusAlertObserver>& observer,
                             const std::shared_ptr<platform::DispatchQueue>& queue, const std::vector<std::string>& alertIDs) = 0;
    // The observer pointer is the whole key of a removal: no alert identifiers are passed, so a
    // caller cannot withdraw part of what it asked for in addObserver through this call.
    virtual void removeObserver(const std::shared_ptr<DMProductStatusAlertObserver>& observer) = 0;
    virtual void removeAllObservers() = 0;
    virtual void restartAlertsMonitoringWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) = 0;
};
using DMProductStatusAlertMonitorMaker =
    std::function<std::shared_ptr<DMProductStatusAlertMonitor>(const std::shared_ptr<ADMServiceInfo>&, const std::string& serial)>;

// The arbitrator for a record: the umbrella's, unless a maker was set (processes that speak no
// launch requests, tests).
using DMEventArbitratorMaker = std::function<std::shared_ptr<ADMEventArbitrator>(const std::shared_ptr<ADMServiceInfo>&)>;
std::shared_ptr<ADMEventArbitrator> DMEventArbitratorForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
// The maker is set for the process, not for one device, as no device is passed. Set it before
// arbitrators are asked for; this call has no access to an arbitrator that a DMDevice already
// holds.
void DMSetEventArbitratorMaker(DMEventArbitratorMaker maker);

// The fax-archive host-name change, which is only logged.
class DMArchiveHostNameModifier {
public:
    static void changeFaxArchiveHostName(const std::optional<platform::Dictionary>& details);
    // The constructor takes a Dictionary and not an optional, so missing details have to be dealt
    // with here before an object can be built. The caller owns the result.
    static std::unique_ptr<DMArchiveHostNameModifier> initWithDetails(const std::optional<platform::Dictionary>& details);
    void handleFaxArchiveHostNameChange();

private:
    // Taken by value and moved, so the object keeps its own details and does not depend on the
    // caller's dictionary staying alive.
    explicit DMArchiveHostNameModifier(platform::Dictionary d) : details_(std::move(d)) {}
    platform::Dictionary details_;
};

// The device is itself the observer it hands to the status interfaces and the front-panel monitor.
// Requests come in by event identifier and are turned into DMEvent descriptors; reports come back
// through the statusInterface and frontPanelEventMonitor overrides. enable_shared_from_this
// requires that a shared_ptr owns the object, which the private constructor and the initWithDevice
// factory enforce.
class DMDevice : public ADMStatusObserver,
                 public IDMDeviceEventMonitorObserver,
                 public std::enable_shared_from_this<DMDevice> {
public:
    // None when the model has no event list.
    [[nodiscard]] static std::shared_ptr<DMDevice> initWithDevice(const std::shared_ptr<QzDevice>& handle);
    ~DMDevice() override;

    // The maker is shared by all devices, while the monitor it makes is held per device in
    // productStatusAlertMonitor_.
    static void setProductStatusAlertMonitorMaker(DMProductStatusAlertMonitorMaker maker);

    // Identity and accessors.
    std::shared_ptr<QzDevice> identifier() const { return m_identifier; }
    // The handle may change during the object's life: when a printer goes away and is found again,
    // the same DMDevice carries on with a new handle. Do not keep an earlier identifier() result
    // as the printer's identity; uniqueID() serves for that.
    void setIdentifier(const std::shared_ptr<QzDevice>& handle);
    const std::string& uniqueID() const { return m_uniqueID; }
    // No value means "leave it as it is", not "clear it". With "A1" stored, std::nullopt keeps
    // "A1", whereas an empty string given as a value replaces it.
    void setUniqueID(const std::optional<std::string>& id) {
        if (id) m_uniqueID = *id;
    }
    const std::vector<std::shared_ptr<DMEvent>>& eventsList() const { return m_eventList; }
    const platform::Array& rawEventsList() const { return m_RawEventList; }
    const std::set<std::string>& eventIDsToMonitor() const { return eventIDsToMonitor_; }
    // Replaces the whole set and does not merge: with {a, b} stored, passing {b, c} leaves {b, c}.
    // It is pure bookkeeping; nothing is registered or deregistered by this call.
    void setEventIDsToMonitor(std::set<std::string> ids) { eventIDsToMonitor_ = std::move(ids); }
    const std::vector<std::string>& nonAutoMonitoredEventList() const { return m_NonAutoMonitoredEventList; }
    bool isSetupAssistantRunning() const { return m_bIsSetupAssistantRunning; }
    void setIsSetupAssistantRunning(bool v) { m_bIsSetupAssistantRunning = v; }
    bool isEventsMonitoringEnabled() const { return isEventsMonitoringEnabled_; }
    // Stores the flag and nothing more. Whoever sets it has to do the matching registration or
    // deregistration, or the flag and the interfaces disagree.
    void setIsEventsMonitoringEnabled(bool v) { isEventsMonitoringEnabled_ = v; }
    std::string description() const;
    bool isActive();
    bool updateDeviceID();

    // Registration.
    int registerEvents(const std::vector<std::string>& ids, bool isAllEventRegistration);
    // Requests are counted per event, so removals have to balance registrations: after two
    // requests for one event, a single removal still leaves one request that keeps it registered.
    int deRegisterEvents(const std::vector<std::string>& ids, bool isAllEventDeRegistration);
    int registerAllEvents();
    int deRegisterAllEvents();
    void registerJobEvent();
    int startMonitoringEvent(const std::shared_ptr<DMEvent>& event);
    int stopMonitoringEvent(const std::shared_ptr<DMEvent>& event);
    int registerAlertEvent(const std::shared_ptr<DMEvent>& event);
    int deRegisterAlertEvent(const std::shared_ptr<DMEvent>& event);
    int registerFrontPanelEvent(const std::shared_ptr<DMEvent>& event);
    std::shared_ptr<DMEvent> eventObjectForClassID(std::string_view id) const;
    // Both filters are optional because a report may name a feature without a property.
    // std::nullopt stands for "not given" and is a different value from an empty string.
    std::vector<std::shared_ptr<DMEvent>> filteredEventsOfFeature(const std::optional<std::string>& feature,
                                                                  const std::optional<std::string>& property) const;
    bool canMonitorJobEvent() const { return m_bCanMonitorJobEvent; }
    bool canMonitorScanEvent() const;

    // Interfaces and bookkeeping.
    std::shared_ptr<ADMStatus> getADMStatusForEvent(const std::shared_ptr<DMEvent>& event);
    std::shared_ptr<ADMStatus> getADMStatusForInterface(const std::string& name);
    // Being const, this can look into m_ADMStatusCache but cannot add to it, unlike the two
    // non-const getters above. Use it where a lookup must not bring a new interface into being.
    std::shared_ptr<ADMStatus> cachedStatusForInterface(const std::string& name) const;
    void cacheStatus(const std::string& iface, const std::optional<std::string>& feature,
                     const std::optional<std::string>& property);
    bool isCacheForStatus(const std::string& iface, const std::optional<std::string>& feature,
                          const std::optional<std::string>& property) const;
    // Several descriptors can name the same interface, feature and property, so the end of one
    // event is no sufficient reason to stop observing. This is a const query that changes no
    // record; removeCachedStatus is the step that does, so ask before calling it.
    bool canRemoveObserverForStatus(const std::string& iface, const std::optional<std::string>& feature,
                                    const std::optional<std::string>& property) const;
    void removeCachedStatus(const std::string& iface, const std::optional<std::string>& feature,
                            const std::optional<std::string>& property);
    bool isScanHostEventPresentForStatus(const std::string& iface, const std::string& feature) const;
    bool isFaxHostEventPresentForStatus(const std::string& iface, const std::string& feature) const;
    int cleanupADMStatusCache();
    // The result may be another object than the one passed in, so go on with the returned pointer
    // and not with the argument.
    std::shared_ptr<ADMStatus> refreshSuppliesStatus(const std::shared_ptr<ADMStatus>& status);
    const std::vector<std::string>& suppliesIdentifiers() const { return m_suppliesIdentifiers; }
    const std::vector<std::string>& coverIdentifiers() const { return m_coverIdentifiers; }
    const std::vector<std::string>& trayIdentifiers() const { return m_trayIdentifiers; }
    std::uint32_t printHeadCount() const { return m_PrintHeadCount; }
    // (feature -> marker or property list) per interface, for inspection.
    using FeatureRecord = std::map<std::string, std::optional<std::vector<std::string>>>;
    // The nesting is interface, then feature, then properties. The cover event of a model would
    // read "ADMDeviceStatus" -> "kDMCoverFeature" -> ["kDMCoverStateProp"]. A feature present with
    // std::nullopt is the marker without a property list, which is not the same as a feature that
    // is absent.
    const std::map<std::string, FeatureRecord>& monitoredStatusList() const { return m_monitoredStatusList; }
    bool hasFrontPanelMonitor() const { return m_FrontPanelEventMonitor != nullptr; }
    std::shared_ptr<ADMEventArbitrator> eventArbitrator() const { return eventArbitrator_; }

    // Front panel and host name.
    bool canHandleFrontPanelEvent(const platform::Dictionary& properties) const;
    // The monitor is a plain pointer and so is borrowed: do not store it beyond the call. The
    // event is shared and may be kept.
    void acknowledgeActionEvent(const std::shared_ptr<IDMDeviceEvent>& event, ADMDeviceEventMonitor* monitor);
    void getWarrantyData();
    std::string frontPanelEventObserverHostName();
    // As with setUniqueID, std::nullopt keeps the present name. The setter changes just the stored
    // string; it does not run handleHostNameChange.
    void setFrontPanelEventObserverHostName(const std::optional<std::string>& name) {
        if (name) m_observerHostName = *name;
    }
    void handleHostNameChange(const std::string& newHostName);

    // Replay.
    void cacheCurrentStatusOfPlayBackEvents();
    // Works together with cacheCurrentStatusOfPlayBackEvents, which has to come first for there to
    // be something to replay.
    void replayEvents();

    // Alert monitoring.
    void startAlertsMonitoring(const std::vector<std::string>& alertIDs,
                               const std::shared_ptr<DMProductStatusAlertObserver>& observer,
                               const std::shared_ptr<platform::DispatchQueue>& queue);
    void stopAlertsMonitoringForObserver(const std::shared_ptr<DMProductStatusAlertObserver>& observer);
    void stopAlertsMonitoring();
    void restartAlertsMonitoringWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
    bool hasProductStatusAlertMonitor() const { return productStatusAlertMonitor_ != nullptr; }

    // Scan-host state.
    void preserveScanHostDestinationsOnDevice();
    void handleScanSubscriptionStatusRequest(bool request);

    // Status evaluation (DMDeviceStatus.cpp).
    void statusInterface(ADMStatus& status, const std::string& feature, const platform::Value& value) override;
    void statusInterface(ADMStatus& status, const std::string& feature, const std::string& property,
                         const platform::Value& value) override;
    void statusInterface(ADMStatus& status, const std::string& feature, const std::string& property,
                         const std::string& identifier, const platform::Value& value) override;
    void frontPanelEventMonitor(ADMDeviceEventMonitor& monitor, const std::shared_ptr<IDMDeviceEvent>& event) override;
    // Property and identifier are optional so that one signature can express all three
    // statusInterface forms: a feature report has neither, a property report has the property
    // alone, and an identifier report has both.
    void triggerEventStatus(ADMStatus& status, const std::string& feature, const std::optional<std::string>& property,
                            const std::optional<std::string>& identifier, const platform::Value& value);
    void notifyCurrentStatusOfEvents(const std::vector<std::shared_ptr<DMEvent>>& events);
    void saveCurrentValueOfEvent(const std::shared_ptr<DMEvent>& event, const ADMStatus* status);
    // The counts are unsigned, so compare them and do not subtract: 1 - 2 in std::uint32_t gives
    // 4294967295, which would look like a huge number of supplies.
    std::uint32_t totalSuppliesMissingForEvent(const DMEvent& event, const ADMStatus* status) const;
    std::uint32_t totalGenuineSuppliesForEvent(const DMEvent& event, const ADMStatus* status) const;
    static std::string stringForSupplyType(std::int32_t type);
    std::optional<std::string> supplyColorNameForIdentifier(const std::optional<std::string>& identifier,
                                                            const ADMStatus* status) const;
    void readPrintHeadCountForStatus(const ADMStatus* status);
    static std::optional<std::string> stringForStatus(const ADMStatus* status);

private:
    // Private, so std::make_shared cannot reach it; initWithDevice has to construct the object
    // itself. shared_from_this() does not work until a shared_ptr owns the object, so work that
    // hands the device out as an observer must wait until after construction.
    explicit DMDevice(const std::shared_ptr<QzDevice>& handle);
    void prepareRawEvents(const platform::Array& modelList);
    std::shared_ptr<ADMServiceInfo> serviceInfo() const;
    std::vector<std::string> identifiersOfStatusEvent(const DMEvent& event) const;
    void doPendingTasksInFrontPanelEventRegistration(const std::vector<std::string>& ids);
    void resetScanHostState();
    std::shared_ptr<DMEvent> makeDescriptor(const std::string& id, bool fromRawFirst);
    std::shared_ptr<DMProductStatusAlertMonitor> alertMonitor();

    // Evaluation helpers.
    void evaluateOnce(ADMStatus& status, const std::vector<std::shared_ptr<DMEvent>>& candidates,
                      const std::optional<std::string>& identifier, const platform::Array& current,
                      std::shared_ptr<ADMStatus>& suppliesOfEvaluation);
    // suppliesOfEvaluation is an in-out slot, shared with evaluateOnce. Passing the same variable
    // through one evaluation lets a supplies interface obtained for one event serve the next; a
    // fresh evaluation needs its own slot, or it would see the earlier snapshot.
    platform::Dictionary detailsForUpdate(const DMEvent& event, const std::optional<std::string>& identifier,
                                          ADMStatus& reporter, std::shared_ptr<ADMStatus>& suppliesOfEvaluation);
    // Adds to the caller's dictionary in place. Unlike detailsForUpdate it cannot fill the
    // supplies slot, so the interface has to be obtained before the call.
    void addSupplyDetails(platform::Dictionary& details, const DMEvent& event, const std::optional<std::string>& identifier,
                          const std::shared_ptr<ADMStatus>& supplies, bool withFeatureFlags);
    // Read through one of the device's interfaces when given (its snapshot is the device's),
    // else through an interface made for the purpose.
    bool inkSubscriptionEnabled(const std::shared_ptr<ADMStatus>& ofDevice = nullptr) const;
    void broadcast(const platform::Dictionary& info) const;

    std::shared_ptr<QzDevice> m_identifier;
    std::string m_uniqueID;
    platform::Array m_RawEventList;
    std::vector<std::shared_ptr<DMEvent>> m_eventList;
    std::vector<std::string> m_NonAutoMonitoredEventList;
    std::set<std::string> eventIDsToMonitor_;
    // Keyed by interface name, so there is at most one status object per interface, and events on
    // different features of that interface share it. Dropping an entry for one event therefore
    // affects the others.
    std::map<std::string, std::shared_ptr<ADMStatus>> m_ADMStatusCache;
    std::map<std::string, FeatureRecord> m_monitoredStatusList;
    std::vector<std::string> m_suppliesIdentifiers, m_coverIdentifiers, m_trayIdentifiers;
    std::uint32_t m_PrintHeadCount = 0;
    std::shared_ptr<ADMDeviceEventMonitor> m_FrontPanelEventMonitor;
    std::shared_ptr<ADMEventArbitrator> eventArbitrator_;
    // Recursive because registration methods call one another, and a call into an interface made
    // under the lock may come back into this object on the same thread; a plain mutex would
    // deadlock there. Mutable so that const methods can take it too.
    mutable std::recursive_mutex mTrapsLock;
    std::string m_observerHostName;
    bool m_bCanMonitorJobEvent = true;
    bool m_bCanLaunchFaxArchiver = true;
    bool m_bCanDownloadScanLink = true;
    std::vector<std::string> m_scanDestinations;
    std::int64_t m_scanSubscriptionStatus = 5;
    std::optional<platform::Error> m_lastSubscriptionError;
    double m_RetryTimerInterval = 0;
    // The optional tells "nothing has been cached" apart from "cached, and the list was empty".
    std::optional<std::vector<std::shared_ptr<DMEvent>>> m_PlayBackEvents;
    bool m_bIsSetupAssistantRunning = false;
    bool isEventsMonitoringEnabled_ = false;
    // Null until a monitor has been made, which is what hasProductStatusAlertMonitor reports.
    // Check it before use where no monitor should be created.
    std::shared_ptr<DMProductStatusAlertMonitor> productStatusAlertMonitor_;
};
