// The built-in alert handlers: find the device alert behind a status event, add its type and
// localisation identifier, drop events another state explains, and hand the event to the store.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/monitor/DMEventManager.h"
#include "device-model/ADMStatus.h"
#include "platform/foundation/Value.h"

// Settings of the agent (defaults domain kDMAgentDefaultsDomain).
inline constexpr std::string_view kDMAgentDefaultsDomain = "com.orvane.devicemonitor";
// Product numbers whose low-ink alerts are upgraded for users in "US" and "CA"; empty disables.
inline constexpr std::string_view kDMLowInkUpgradeProductsKey = "LowInkUpgradeProductNumbers";

class DMAlertEventHandler : public DMEventHandler {
public:
    bool initWithDevice(const std::shared_ptr<QzDevice>& device, const std::string& eventID,
                        const platform::Dictionary& eventDetails, const platform::Dictionary& sxcfEventDetails) override;
    void handleEvent() override;

    bool isEventInSxCF(const std::string& eventID) const;
    const platform::Dictionary& parsedEventDetails() const { return m_ParsedEventDetails; }

    // The alert types that stand for an event, in the order they are tried.
    static const std::vector<std::string>& alertTypesByEventID(const std::string& eventID);
    // The low-ink upgrade set: the setting unless one was given here (tests, tools).
    static std::set<std::string> lowInkUpgradeProducts();
    static void setLowInkUpgradeProducts(std::optional<std::set<std::string>> products);
    // The territory of the user's locale ("CA" of "en_CA.UTF-8"), or empty.
    static std::string userCountryCode();

protected:
    // The base handling: alert identity, severity, hand-off.
    void handleBaseEvent();
    std::shared_ptr<ADMStatus> status(std::string_view interfaceName) const;
    std::shared_ptr<ADMServiceInfo> serviceInfo() const;

    platform::Dictionary m_ParsedEventDetails;
    std::shared_ptr<QzDevice> m_DeviceID;
    std::string m_DeviceEvent;
    platform::Dictionary m_EventDetailsFromSxCF;
};

class DMDeviceStatusEventHandler : public DMAlertEventHandler {
public:
    void handleEvent() override;
    bool shouldIgnoreOutOfPaperEventForDevice();
    bool shouldIgnorePaperMismatchEventForDevice();
    bool shouldIgnorePaperJamEventForDevice();
    bool shouldIgnoreGeneralPrinterErrorEventForDevice();
    bool shouldHandleMediaPrompt();

private:
    bool hasCDTrayEvents() const;
    bool isCDTrayOpen();
};

class DMCoverStatusEventHandler : public DMAlertEventHandler {
public:
    void handleEvent() override;
    bool shouldIgnoreADFDoorOpenEventForDevice();
};

class DMCartwiseEventHandler : public DMAlertEventHandler {
public:
    void handleEvent() override;
    void handleCartwiseEventWithAlertID(const std::string& alertType);
    void handleReserveModeEvent();
    static std::int64_t reserveModeSeverityForStringID(const std::string& stringID);
    std::optional<std::string> retrieveStatusStringID();
};

class DMSuppliesStatusEventHandler : public DMAlertEventHandler {
public:
    void handleEvent() override;
    void handleEventWithAlertID(const std::string& alertType);
    void handleGenuineSupplyEvent();
    void handleMultipleCartridgesEvent();
    void handleSupportMessageEvent();
    bool shouldIgnoreSupplyEvent();
    static std::int32_t supplyTypeFromString(const std::string& type);
    std::vector<std::string> suppliesIdentifiersForColors(const std::vector<std::string>& colors, const std::string& type,
                                                          const ADMStatus* supplies) const;
    std::uint32_t supportedSuppliesCount();
    std::optional<std::string> selectabilityNumberForSupplyIdentifier(const std::string& id, const ADMStatus* supplies) const;
    std::vector<std::string> installedGenuineSuppliesForStatus(const ADMStatus* supplies) const;

private:
    std::vector<std::string> detailColors() const;
    std::string detailType() const;
};
