// Names and keys of model information: tables, lookup keys, document elements.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <string_view>

// Tables and lookup keys.
inline constexpr std::string_view kKPWKey = "KPW";                // the core table among the back ends; reserved
inline constexpr std::string_view kKPWTableName = "KPWPrivate";   // how callers name the core table
inline constexpr std::string_view kDMModelName = "ModelName";     // first component of per-model keys
inline constexpr std::string_view kDMFamilyName = "FamilyName";   // first component of per-family keys
inline constexpr std::string_view kDMDefaultModelName = "Default";  // document name of the defaults
inline constexpr std::string_view kDMParentNameKey = "Parent";      // names the parent document
inline constexpr std::string_view kDMRemovedKeysKey = "removedKeys";  // plist: inherited keys to drop
inline constexpr std::string_view kDMOverrideAttribute = "override";  // XML: "true" stops inheritance

// Posted on the registering thread after a table registration; object none.
inline constexpr std::string_view kDMModelInfoTableLocationDidChangeNotification =
    "kDMModelInfoTableLocationDidChangeNotification";
inline constexpr std::string_view kDMModelInfoChangedTableKey = "changedTable";  // user info: the table name

// Device classes (values of "name" of "DeviceClass" are these, lower-cased).
inline constexpr std::string_view kPrinterDeviceClass = "com.qz.printer";
inline constexpr std::string_view kScannerDeviceClass = "com.qz.scanner";
inline constexpr std::string_view kFaxDeviceClass = "com.qz.fax";
inline constexpr std::string_view kStorageDeviceClass = "com.qz.storage";

// Document elements read by Core.
inline constexpr std::string_view kDMServiceListKey = "ServiceList";
inline constexpr std::string_view kDMSpecificInfoKey = "SpecificInfo";
inline constexpr std::string_view kDMProtocolsListKey = "ProtocolsList";
inline constexpr std::string_view kDMProtocolKey = "Protocol";
inline constexpr std::string_view kDMFeatureKey = "Feature";
inline constexpr std::string_view kDMTransportKey = "Transport";
inline constexpr std::string_view kDMIOChannelKey = "IOChannel";

// IO channel names, for readers of the transport section outside Core.
inline constexpr std::string_view kDMUSBChannelKey = "USB";
inline constexpr std::string_view kDMUSBExcludeChannelKey = "USBExclude";
inline constexpr std::string_view kDMWSOverUSBChannelKey = "WSOverUSBChannel";
inline constexpr std::string_view kDMDot4ChannelKey = "Dot4";
inline constexpr std::string_view kDMBiDiChannelKey = "BiDiChannel";
inline constexpr std::string_view kDMIPChannelKey = "IP";
inline constexpr std::string_view kDMGGWChannelKey = "GGW";
inline constexpr std::string_view kDMBluetoothChannelKey = "Bluetooth";
inline constexpr std::string_view kDMStubChannelKey = "Stub";

// Values of the channel entry attribute "port-override".
inline constexpr std::string_view kDMPortOverrideAlways = "always";
inline constexpr std::string_view kDMPortOverrideNever = "never";

// Names for readers outside Core.
inline constexpr std::string_view kDMFeatureListElement = "FeatureList";
inline constexpr std::string_view kDMAlertElement = "Alert";
inline constexpr std::string_view kDMAttributeElement = "Attribute";
inline constexpr std::string_view kDMExpectedSupplyColorsElement = "ExpectedSupplyColors";
inline constexpr std::string_view kDMStateElement = "State";
inline constexpr std::string_view kDMStateMapElement = "StateMap";
inline constexpr std::string_view kDMStateMapsElement = "StateMaps";
inline constexpr std::string_view kDMSupplyElement = "Supply";
inline constexpr std::string_view kDMSupplyTypeMapElement = "SupplyTypeMap";
inline constexpr std::string_view kDMPositionProperty = "position";
inline constexpr std::string_view kDMValueProperty = "value";
inline constexpr std::string_view kDMId = "id";

// Functional interface names (values of "name" of "FunctionalInterface").
inline constexpr std::string_view kDMStatusFunctionalInfoName = "status";
inline constexpr std::string_view kDMInformationFunctionalInfoName = "information";
inline constexpr std::string_view kDMDeviceConfigurationFunctionalInfoName = "deviceconfiguration";
inline constexpr std::string_view kDMDeviceEventsFunctionalInfoName = "deviceevents";
inline constexpr std::string_view kDMIOManagementFunctionalInfoName = "iomanagement";
inline constexpr std::string_view kDMRemoxaManagementFunctionalInfoName = "remoxamanagement";
inline constexpr std::string_view kDMFWUpdateManagementFunctionalInfoName = "fwupdatemanagement";
inline constexpr std::string_view kDMInternalPagesFunctionalInfoName = "internalpages";
inline constexpr std::string_view kDMColorCalibrationFunctionalInfoName = "colorcalibration";
inline constexpr std::string_view kDMFaxFunctionalInfoName = "fax";
inline constexpr std::string_view kDMScanConfigurationFunctionalInfoName = "scanconfiguration";
inline constexpr std::string_view kDMAccessoriesFunctionalInfoName = "accessories";

DM_EXPORT_END
