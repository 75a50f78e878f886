// Names of the e-mail alert program.
#pragma once

#include <string_view>

// The launch name on the session bus, also the defaults domain of the mailed alert records.
inline constexpr std::string_view kQzEmailAlertsBusName = "com.orvane.events.emailalerts";
inline constexpr std::string_view kQzEmailAlertAction = "com.orvane.devicemonitor.action.alert.email";

// Mailed alert records, per device serial number.
inline constexpr std::string_view kQzEmailAlertSupplyIdentifier = "QzEmailAlertSupplyIdentifier";
inline constexpr std::string_view kQzEmailAlertSupplyColor = "QzEmailAlertSupplyColor";
inline constexpr std::string_view kQzEmailAlertEventClassIDs = "QzEmailAlertEventClassIDs";

// Event classes.
inline constexpr std::string_view kQzSupplyLowClass = "com.orvane.printer.state.supply.status.lowonink";
inline constexpr std::string_view kQzSupplyVeryLowClass = "com.orvane.printer.state.supply.status.verylowonink";
inline constexpr std::string_view kQzSupplyOutClass = "com.orvane.printer.state.supply.status.outofink";
inline constexpr std::string_view kQzSupplyGenuineClass = "com.orvane.printer.state.supply.installed.genuineqz";
inline constexpr std::string_view kQzSupplyNonQzClass = "com.orvane.printer.state.supply.installed.nonqz.acknowledge";
inline constexpr std::string_view kQzSupplyUsedClass =
    "com.orvane.printer.state.supply.installed.previouslyused.acknowledge";
