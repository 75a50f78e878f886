// WZTLocalizedConnectionNameForType: the name users read for a connection type of Core.
#pragma once

#include <string>
#include <string_view>

// The library's text for Core's connection type ("USB", "Rendezvous", "IP", "IPP", "LPD",
// "Bluetooth"); the type itself for any other.
std::string WZTLocalizedConnectionNameForType(std::string_view connectionType);
