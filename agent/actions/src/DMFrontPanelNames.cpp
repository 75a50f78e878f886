// The umbrella's front-panel names for the action handlers.
#include "DMFrontPanelNames.h"

#include "device-model/DMConstants.h"

// Maps each DMFrontPanelName to the device model's text for it, so that callers can compare event
// names and look up detail keys without including the constants' header themselves.
std::string_view DMFrontPanelNameText(DMFrontPanelName name) {
    switch (name) {
        case DMFrontPanelName::EventNameKey: return kDMDeviceEventNameKey;
        case DMFrontPanelName::ApplicationIDKey: return kDMDeviceEventApplicationIDKey;
        case DMFrontPanelName::ImageUnload: return kDMDeviceEventNameImageUnload;
        case DMFrontPanelName::Help: return kDMDeviceEventNameHelp;
        case DMFrontPanelName::Toolbox: return kDMDeviceEventNameToolbox;
        case DMFrontPanelName::Kiosk: return kDMDeviceEventNameKiosk;
        case DMFrontPanelName::Copy: return kDMDeviceEventNameCopy;
        case DMFrontPanelName::CardDisconnect: return kDMDeviceEventNameCardDiconnect;
        case DMFrontPanelName::Scan: return kDMDeviceEventNameScan;
        case DMFrontPanelName::FilmScan: return kDMDeviceEventNameFilmScan;
    }
    // Reached only by a value cast from outside the enumeration. With no default case above,
    // compilers can warn when a new enumerator is not handled.
    return {};
}
