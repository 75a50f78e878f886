// The umbrella's front-panel names, reachable from code that includes the agent's QzDevice.h
// (whose connection-type names clash with Core's in one translation unit).
#pragma once

#include <string_view>

enum class DMFrontPanelName {
    EventNameKey,
    ApplicationIDKey,
    ImageUnload,
    Help,
    Toolbox,
    Kiosk,
    Copy,
    CardDisconnect,
    Scan,
    FilmScan,
};

std::string_view DMFrontPanelNameText(DMFrontPanelName name);
