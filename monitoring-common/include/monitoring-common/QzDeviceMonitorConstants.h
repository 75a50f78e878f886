// Names, keys and option bits of the notices between device notification centres and the agent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The texts have internal linkage: event plug-ins export C symbols of these names, and a
// global C++ variable of the same name would be the same linker symbol.

// Notification names (within the login session, posted for immediate delivery).
constexpr std::string_view kMsg_AddEventObserver = "Orvane Device Monitor : Add Event Observer";
constexpr std::string_view kMsg_RemoveEventObserver = "Orvane Device Monitor : Remove Event Observer";
constexpr std::string_view kMsg_ProbeDevice = "Orvane Device Monitor: Probe Device";
// Followed directly by the serial number ("%@%@").
constexpr std::string_view kMsg_DeviceIDList = "Orvane Device Monitor: Device ID List : ";
constexpr std::string_view kMsg_EventStatusUpdated = "Orvane Device Monitor : Device Status Updated : ";

inline std::string QzDeviceIDListNotificationName(std::string_view serial) {
    return std::string(kMsg_DeviceIDList) + std::string(serial);
}
inline std::string QzEventStatusUpdatedNotificationName(std::string_view serial) {
    return std::string(kMsg_EventStatusUpdated) + std::string(serial);
}

// Record keys.
constexpr std::string_view kDeviceUniqueIDKey = "Device ID";
constexpr std::string_view kDeviceURIKey = "Device URI";
constexpr std::string_view kEventClassIDKey = "Event Class ID";
constexpr std::string_view kContextInfoKey = "Context Info";
constexpr std::string_view kWZTUserInfoDeviceModelNameKey = "WZTDeviceModelNameKey";
constexpr std::string_view kDeviceIDList = "DeviceIDList";
constexpr std::string_view kEventsStatusList = "Current Status of Events";
// Observer entry keys.
constexpr std::string_view kDMObserver = "EventObserver";
constexpr std::string_view kDMNotificationOptions = "MonitoringOptions";
constexpr std::string_view kDMContext = "EventContext";

// Keys of "Event: Additional Details" the event plug-ins export.
constexpr std::string_view kWZTIsDeviceColor = "Event: Is Device Color";
constexpr std::string_view kIsSetupAssistantRunning = "Event: Is Qz Setup Assistant Running";
constexpr std::string_view kWZTAlertPriority = "Event: Alert Priority";
constexpr std::string_view kTotalPagesPrinted = "Total Pages Printed";

// Observer options.
enum : std::int64_t {
    QzDeviceMonitoringOptionNew = 1,
    QzDeviceMonitoringOptionOld = 2,
    QzDeviceMonitoringOptionInitial = 4,
    QzDeviceMonitoringOptionConnection = 8,
};
