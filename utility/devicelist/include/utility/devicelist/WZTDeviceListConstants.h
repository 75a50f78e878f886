// Constants of the utility's device list model: group titles, tooltip labels and the keys of
// the persistent objects the outline saves for its expanded rows.
#pragma once

#include <string_view>

// Item kinds (WZTDeviceSelectionItem::type()).
enum : long long {
    kWZTDeviceSelectionItemTypeGroup = 1,       // Printers or Smart Groups
    kWZTDeviceSelectionItemTypeSmartGroup = 2,  // one smart group
    kWZTDeviceSelectionItemTypeDevice = 3,      // one device record
};

// Keys of the "Localizable" table of the utility's bundle.
inline constexpr std::string_view kWZTPrintersGroupStringKey = "PrintersGroupString";
inline constexpr std::string_view kWZTSmartGroupsStringKey = "SmartGroupsString";
inline constexpr std::string_view kWZTTooltipPrinterNameKey = "PrinterName";
inline constexpr std::string_view kWZTTooltipModelNameKey = "ModelName";
inline constexpr std::string_view kWZTTooltipConnectionTypeKey = "ConnectionType";

// Persistent objects: {"persistentObjectType": 0 | 1 | 2, "persistentObjectName": title (2 only)}.
inline constexpr std::string_view kWZTPersistentObjectTypeKey = "persistentObjectType";
inline constexpr std::string_view kWZTPersistentObjectNameKey = "persistentObjectName";
enum : long long {
    kWZTPersistentObjectPrintersGroup = 0,
    kWZTPersistentObjectSmartGroupsGroup = 1,
    kWZTPersistentObjectSmartGroup = 2,
};

// The defaults domain whose "SmartGroups" the model's manager reads and writes.
inline constexpr std::string_view kWZTDeviceListDefaultsDomain = "com.orvane.print.QX90.utility";
