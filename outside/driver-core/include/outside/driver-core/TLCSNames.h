// TLCSNames: the communication-services constants (session parameters, status
// creation parameters, device-state names and parameters, job states).
#pragma once

#include <string_view>

// --- Session parameters (read by ATLCSIOStream) ---
inline constexpr std::string_view kTLCSWriteToDeviceFileDescriptorKey = "kTLCSWriteToDeviceFileDescriptorKey";  // integer
inline constexpr std::string_view kTLCSDumpToFileFileDescriptorKey = "kTLCSDumpToFileFileDescriptorKey";        // integer, -1: none
inline constexpr std::string_view kTLCSDumpLimitKey = "kTLCSDumpLimitKey";  // integer bytes; absent: kTLCSMaxDumpBytes
inline constexpr std::string_view kTLCSIsBidirectionalIONeededKey = "kTLCSIsBidirectionalIONeededKey";          // boolean

// --- Status creation parameters (ATLCSDeviceStatus::deviceStatusWithURI) ---
inline constexpr std::string_view kTLCSProductNameKey = "kTLCSProductNameKey";
inline constexpr std::string_view kTLCSIsCUPSFilterModeKey = "kTLCSIsCUPSFilterModeKey";
inline constexpr std::string_view kTLCSMediaSourceCodeNameKey = "kTLCSMediaSourceCodeNameKey";
inline constexpr std::string_view kTLCSIsMediaSizeBorderlessKey = "kTLCSIsMediaSizeBorderlessKey";
inline constexpr std::string_view kTLCSPrintQualityCodeNameKey = "kTLCSPrintQualityCodeNameKey";
inline constexpr std::string_view kTLCSRequiredPensConfigurationKey = "kTLCSRequiredPensConfigurationKey";
inline constexpr std::string_view kTLCSLastCanceledJobTimestampKey = "kTLCSLastCanceledJobTimestampKey";
inline constexpr std::string_view kTLCSModelInfoDatabaseURIKey = "kTLCSModelInfoDatabaseURIKey";
inline constexpr std::string_view kTLCSModelInfoDatabaseNotEncryptedKey = "kTLCSModelInfoDatabaseNotEncryptedKey";
// Our own: selects the status source ("unsupported", "scripted", "ipp"); the
// scenario file of the scripted source. Both may also come from the environment
// variables below.
inline constexpr std::string_view kTLCSStatusSourceKey = "kTLCSStatusSourceKey";
inline constexpr std::string_view kTLCSStatusScenarioPathKey = "kTLCSStatusScenarioPathKey";
inline constexpr std::string_view kTLCSStateTablePathKey = "kTLCSStateTablePathKey";
inline constexpr const char* kTLCSStatusSourceVariable = "ORVANE_DEVICE_STATUS_SOURCE";
inline constexpr const char* kTLCSStatusScenarioVariable = "ORVANE_DEVICE_STATUS_SCENARIO";
inline constexpr const char* kTLCSStateTableVariable = "ORVANE_DEVICE_STATE_TABLE";

// --- Device-information keys ---
inline constexpr std::string_view kTLCSInstalledPensConfigurationKey = "kTLCSInstalledPensConfigurationKey";

// --- Device-state creation parameters ---
inline constexpr std::string_view kTLCSDeviceStateFilterStateKey = "filterState";  // boolean: the filter's own state
inline constexpr std::string_view kTLCSDeviceStatePermanentKey = "isPermanent";    // boolean: reasons stay set

// --- Device-state names (the state table names every one) ---
inline constexpr std::string_view kTLCSDeviceStateIdleName = "idle";
inline constexpr std::string_view kTLCSDeviceStatePrintingName = "printing";
inline constexpr std::string_view kTLCSDeviceStateOpeningConnectionName = "opening-connection";
inline constexpr std::string_view kTLCSDeviceStateCancelingName = "canceling";
inline constexpr std::string_view kTLCSDeviceStateCustomSizesFailedName = "custom-sizes-failed";
inline constexpr std::string_view kTLCSDeviceStateCustomSizeFailedName = "custom-size-failed";
inline constexpr std::string_view kTLCSDeviceStateConnectionFailedName = "connection-failed";
inline constexpr std::string_view kTLCSDeviceStateOpenConnectionFailedName = "open-connection-failed";
inline constexpr std::string_view kTLCSDeviceStateSoftwareCorruptedFailedName = "software-corrupted-failed";
inline constexpr std::string_view kTLCSDeviceStateSoftwareCorruptedInformativeName = "software-corrupted-informative";

// --- Job states (a device state's effect on the job) ---
inline constexpr std::string_view kTLCSJobStateRunning = "running";
inline constexpr std::string_view kTLCSJobStateBlocked = "blocked";
inline constexpr std::string_view kTLCSJobStateCanceled = "canceled";
inline constexpr std::string_view kTLCSJobStateAborted = "aborted";
inline constexpr std::string_view kTLCSJobStateCompleted = "completed";
