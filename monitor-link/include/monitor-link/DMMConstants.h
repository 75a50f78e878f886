// The monitor-link library's exported constants: error domain and codes, alert categories,
// feature names and the keys of an alert's data map.
#pragma once

#include <string_view>

// Error domain of the library, also its identifier.
inline constexpr std::string_view kDMMErrorDomain = "com.orvane.devicemonitoring";

enum DMMErrorCode : long long {
    DMMErrorMonitorNotStarted = 1,     // the agent cannot be found or run, or "start" failed
    DMMErrorMonitorNotResponding = 2,  // no connection to the agent within the connect time
};

// The name programs bind the manager class by.
inline constexpr std::string_view kDMMDeviceMonitorManagerClassName = "com.orvane.devicemonitoring.DeviceMonitorManager";

// Alert categories.
inline constexpr std::string_view kDMMAllAlertsCategory = "all";
inline constexpr std::string_view kDMMInformationalAlertsCategory = "information";
inline constexpr std::string_view kDMMNonInformationalAlertsCategory = "non-information";
inline constexpr std::string_view kDMMErrorAlertsCategory = "error";
inline constexpr std::string_view kDMMNonErrorAlertsCategory = "non-error";

// Keys of an alert's data map as delivered to a product-status alert observer.
inline constexpr std::string_view kDMMDeviceAlertStatusIDKey = "ID";
inline constexpr std::string_view kDMMDeviceAlertLocalizationIDKey = "localizationID";
inline constexpr std::string_view kDMMDeviceAlertSeverityKey = "severity";
inline constexpr std::string_view kDMMDeviceAlertSequenceNumberKey = "sequenceNumber";
inline constexpr std::string_view kDMMDeviceAlertSupplyColorKey = "supplyColor";
inline constexpr std::string_view kDMMDeviceAlertSupplyTypeKey = "supplyType ";  // the trailing blank is the agent's
inline constexpr std::string_view kDMMDeviceAlertUserActionsKey = "userActions";

// Features of the client view.
inline constexpr std::string_view kDMMAlertSettingsFeature = "alertSettings";
inline constexpr std::string_view kDMMEmailAlertSettingsFeature = "emailAlertSettings";
inline constexpr std::string_view kDMMScanToComputerSettingsFeature = "scanToComputerSettings";
inline constexpr std::string_view kDMMDigitalFaxArchiveSettingsFeature = "digitalFaxArchiveSettings";
inline constexpr std::string_view kDMMProductResearchSettingsFeature = "productResearchSettings";
inline constexpr std::string_view kDMMDeviceInformationFeature = "deviceInformation";

// The agent's connection: "<prefix>.<escaped user name>" on the session bus, one object.
inline constexpr std::string_view kDMMConnectionNamePrefix = "com.orvane.print.QX90.utility.devicemonitorconnection";
inline constexpr std::string_view kDMMConnectionObjectPath = "/com/orvane/devicemonitor/connection";
// The agent's login item and the variable that names another agent program (tests).
inline constexpr std::string_view kDMMAgentJobLabel = "com.orvane.devicemonitor";
inline constexpr std::string_view kDMMAgentBundleRelativePath = "LoginItems/Orvane Device Monitor.app";
inline constexpr std::string_view kDMMAgentExecutableVariable = "ORVANE_DEVICE_MONITOR_AGENT";
