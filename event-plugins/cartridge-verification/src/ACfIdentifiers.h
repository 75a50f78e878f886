// The exported identifiers the cartridge-verification plug-in uses: its status key, its
// alerts-program bundle identifier and the event classes it decorates. The event-plug-in kit
// exports the same names; this header gives way to the kit's constants once the plug-in is
// built on it.
#pragma once

inline constexpr const char* kACfStatusKey = "Event: ACf Status";
inline constexpr const char* kQzAlertsACfPluginIdentifer = "com.orvane.orvanealerts.plugin.OrvaneACfEventPlugin";
inline constexpr const char* QzDE_SupplyCounterfeit = "com.orvane.printer.state.supply.installed.counterfeit";
inline constexpr const char* QzDE_SupplyDepleted = "com.orvane.printer.state.supply.status.depleted";
inline constexpr const char* QzDE_PreviouslyUsedCartridgeInstalled = "com.orvane.printer.state.supply.installed.previouslyused";
inline constexpr const char* QzDE_PreviouslyUsedCartridgeInstalledAcknowledge =
    "com.orvane.printer.state.supply.installed.previouslyused.acknowledge";
inline constexpr const char* QzDE_EmptyCartridgeInstalled = "com.orvane.printer.state.supply.installed.empty";
inline constexpr const char* QzDE_EmptyCartridgeInstalledAcknowledge = "com.orvane.printer.state.supply.installed.empty.acknowledge";
