// How MCACfEvent decorates an event: its untranslated title and, for two classes, the supply
// state to acknowledge and the class to watch. The manager decorates only counterfeit events.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct MCACfEventDecoration {
    std::string_view title;                               // key of "QzCartridgeVerification"
    std::optional<std::string_view> acknowledgementState;  // none: unchanged
    std::optional<std::string_view> classToWatch;          // none: unchanged
};

// The row of the event class, or none for a class the plug-in does not decorate.
std::optional<MCACfEventDecoration> MCACfEventDecorationForClass(std::string_view classID);
// MCACfEvent's isEventOfClass: only QzDE_SupplyCounterfeit.
bool MCACfIsEventOfClass(std::string_view classID);
