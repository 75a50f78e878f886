// The device-model umbrella's names: features, properties, supply states and actions, event
// names and keys, parameters. One header for the code and the model data that quotes them.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <string_view>

#include "core/services/DMServiceConstants.h"  // kDMSkipReachabilityCheckProp, kDMPrintChannelName

// Parameters (setParameters).
inline constexpr std::string_view kDMParameterOperationTimeoutKey = "kDMParameterOperationTimeoutKey";  // seconds (number)
inline constexpr double kDMDefaultOperationTimeout = 60.0;  // seconds, until setParameters says otherwise

// Features (valueForFeature, observers) and the tree each reads.
inline constexpr std::string_view kDMSupplyFeature = "kDMSupplyFeature";                    // Supplies, by identifier
inline constexpr std::string_view kDMCoverFeature = "kDMCoverFeature";                      // Covers, by identifier
inline constexpr std::string_view kDMTrayFeature = "kDMTrayFeature";                        // Trays, by identifier
inline constexpr std::string_view kDMDeviceAlertsFeature = "kDMDeviceAlertsFeature";        // Alerts, by identifier
inline constexpr std::string_view kDMDeviceAlertsIdentifiersFeature = "kDMDeviceAlertsIdentifiersFeature";  // alert identifiers, in order
inline constexpr std::string_view kDMDeviceStateFeature = "kDMDeviceStateFeature";          // Device tree
inline constexpr std::string_view kDMAllDeviceStatesFeature = "kDMAllDeviceStatesFeature";  // Device/deviceStates
inline constexpr std::string_view kDMCDPrintingFeature = "kDMCDPrintingFeature";            // CDPrinting tree
inline constexpr std::string_view kDMProductStatusFeature = "kDMProductStatusFeature";      // ProductStatusDyn/statusList
// Configuration features by name (featureSettingsForFeatureWithName).
inline constexpr std::string_view kDMInkSubscriptionFeature = "InkSubscription";
inline constexpr std::string_view kDMSupplyAntiTheftFeature = "SupplyAntiTheft";            // cartridge protection
inline constexpr std::string_view kDMAuthenticatedRewardsFeature = "AuthenticatedRewards";
inline constexpr std::string_view kDMDirectPrintFeature = "DirectPrint";
inline constexpr std::string_view kDMIOManagementWirelessFeature = "Wireless";               // the wireless radio

// Properties: the field names of the device's trees.
inline constexpr std::string_view kDMSupplyStateProp = "state";
inline constexpr std::string_view kDMSupplySubstateProp = "substate";                      // a list of numbers
inline constexpr std::string_view kDMSupplyAdditionalInkLevelInfoProp = "level";           // percent
inline constexpr std::string_view kDMSupplyAcknowledgementProp = "acknowledgement";        // state waiting for an action
inline constexpr std::string_view kDMSupplySupportMessageProp = "supportMessage";
inline constexpr std::string_view kDMSupplyAvailableActionsProp = "availableActions";      // state -> the actions it takes
inline constexpr std::string_view kDMTrayStatesProp = "state";
inline constexpr std::string_view kDMCoverStateProp = "state";                              // 1 open, 0 closed
inline constexpr std::string_view kDMDeviceAlertSequenceNumberProp = "sequenceNumber";

// Supply states that wait for the user (the Supplies tree's `acknowledgement`).
inline constexpr std::string_view kDMSupplyStateUsedAcknowledge = "kDMSupplyStateUsedAcknowledge";
inline constexpr std::string_view kDMSupplyStateGenuineQzAcknowledge = "kDMSupplyStateGenuineQzAcknowledge";
inline constexpr std::string_view kDMSupplyStateNewGenuineQzAcknowledge = "kDMSupplyStateNewGenuineQzAcknowledge";
inline constexpr std::string_view kDMSupplyStateMissingMemoryAcknowledge = "kDMSupplyStateMissingMemoryAcknowledge";
inline constexpr std::string_view kDMSupplyStateEmptyAcknowledge = "kDMSupplyStateEmptyAcknowledge";
inline constexpr std::string_view kDMSupplyStateDefectiveMemoryAcknowledge = "kDMSupplyStateDefectiveMemoryAcknowledge";
inline constexpr std::string_view kDMSupplyStateCartridgeRefilledAcknowledge = "kDMSupplyStateCartridgeRefilledAcknowledge";
inline constexpr std::string_view kDMSupplyStateCartridgeCounterfeitAcknowledge = "kDMSupplyStateCartridgeCounterfeitAcknowledge";
inline constexpr std::string_view kDMSupplyStateCartridgeCounterfeitQuestionAcknowledge =
    "kDMSupplyStateCartridgeCounterfeitQuestionAcknowledge";
// The user's answers (the `action` parameter of a SupplyAction command).
inline constexpr std::string_view kDMSupplyStateActionAcknowledge = "Acknowledge";
inline constexpr std::string_view kDMSupplyStateActionPressOK = "PressOK";
inline constexpr std::string_view kDMSupplyStateActionPressYes = "PressYes";
inline constexpr std::string_view kDMSupplyStateActionPressNo = "PressNo";
inline constexpr std::string_view kDMSupplyStateActionPressCancel = "PressCancel";

// Supply types (supplyTypeForIdentifier: a number).
// The device's supply type codes, as the monitor agent reads them.
inline constexpr int kDMSupplyTypeUnknown = 0;
inline constexpr int kDMSupplyTypeInk = 5;
inline constexpr int kDMSupplyTypeInkCartridge = 6;
inline constexpr int kDMSupplyTypeTonerCartridge = 21;
inline constexpr int kDMSupplyTypePrintHead = 38;

// Covers and trays.
inline constexpr std::string_view kDMADFCoverName = "ADF cover";
inline constexpr std::string_view kDMTrayNameCD = "CD tray";
inline constexpr std::string_view kDMTrayStateOpen = "open";

// Device information (deviceInformationWithServiceInfo).
inline constexpr std::string_view kDMInformationSerialNumberKey = "serialNumber";
inline constexpr std::string_view kDMInformationMakeAndModelKey = "makeAndModel";
inline constexpr std::string_view kDMInformationUUIDKey = "UUID";

// Front-panel events: the names the device sends, and the keys of their parameters.
inline constexpr std::string_view kDMDeviceEventNameKey = "kDMDeviceEventNameKey";
inline constexpr std::string_view kDMDeviceEventNameScan = "Scan";
inline constexpr std::string_view kDMDeviceEventNameFilmScan = "FilmScan";
inline constexpr std::string_view kDMDeviceEventNameImageUnload = "ImageUnload";
inline constexpr std::string_view kDMDeviceEventNameHelp = "Help";
inline constexpr std::string_view kDMDeviceEventNameToolbox = "Toolbox";
inline constexpr std::string_view kDMDeviceEventNameKiosk = "Kiosk";
inline constexpr std::string_view kDMDeviceEventNameCopy = "Copy";
inline constexpr std::string_view kDMDeviceEventNameEmail = "Email";
inline constexpr std::string_view kDMDeviceEventNameJob = "Job";
inline constexpr std::string_view kDMDeviceEventNamePhotoDelete = "PhotoDelete";
inline constexpr std::string_view kDMDeviceEventNameCardDiconnect = "CardDisconnect";
inline constexpr std::string_view kDMDeviceEventNameSendora = "Sendora";
inline constexpr std::string_view kDMDeviceEventNameSendoraSetup = "SendoraSetup";
inline constexpr std::string_view kDMDeviceEventNameFaxUploadToHost = "FaxUploadToHost";
inline constexpr std::string_view kDMDeviceEventApplicationIDKey = "applicationID";
inline constexpr std::string_view kDMDeviceEventHostnameKey = "hostname";
inline constexpr std::string_view kDMDeviceEventIPAddressKey = "ipAddress";
inline constexpr std::string_view kDMDeviceEventIOTypeKey = "ioType";
inline constexpr std::string_view kDMDeviceEventIOTypeNetwork = "network";
inline constexpr std::string_view kDMHostSelectedScanEventType = "hostSelected";
inline constexpr std::string_view kDMScanNewPageRequestedScanEventType = "newPageRequested";
inline constexpr std::string_view kDMScanPagesCompleteScanEventType = "pagesComplete";

// Subscription errors of alerts (alertSubscriptionErrorForIdentifier).
inline constexpr std::string_view kDMSubscriptionErrorNotConnected = "notConnected";
inline constexpr std::string_view kDMSubscriptionErrorAccountProblem = "accountProblem";

// Channels, HTTP and IO management.
inline constexpr std::string_view kDMHTTPGetMethod = "GET";
inline constexpr std::string_view kDMHTTPPostMethod = "POST";
inline constexpr std::string_view kDMIOManagementDomain = "com.orvane.devicemodel.iomanagement";
// The device does not tell its adapters apart (no list, or an adapter of no known type).
inline constexpr long long kDMIOManagementAdaptersUnknownError = -1003;
// Adapter types (the Configuration tree's adapters/<id>/type).
inline constexpr std::string_view kDMEthernetAdapterType = "ethernet";
inline constexpr std::string_view kDMWifiEmbeddedAdapterType = "wifi-embedded";
inline constexpr std::string_view kDMWifiAccessoryAdapterType = "wifi-accessory";

// Errors of the umbrella.
inline constexpr std::string_view kDMDeviceModelErrorDomain = "com.orvane.devicemodel";
enum DMDeviceModelError {
    kDMErrorTimedOut = 1,        // the device did not answer within the operation time-out
    kDMErrorDeviceRefused = 2,   // the device answered with an HTTP error
    kDMErrorNotReachable = 3,    // no endpoint, or the connection failed
    kDMErrorBadAnswer = 4,       // the answer did not parse
    kDMErrorCancelled = 5,       // the request was cancelled
    kDMErrorUnknownAction = 6,   // the arbitrator has no program for the action
    kDMErrorBadArgument = 7,
};

DM_EXPORT_END
