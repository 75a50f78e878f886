// Texts of the universal monitor: look-ups in the plug-in's table "Localizable".
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {
class Bundle;
}

// The plug-in bundle's text of key in "Localizable"; "" for an empty key; the key itself when
// the table lacks it or there is no bundle. Any thread (the bundle's tables are read-only).
std::string WZTUniversalLocalized(const std::shared_ptr<platform::Bundle>& bundle, std::string_view key);

// "%@ - %@" filled with the two texts.
std::string WZTUniversalJoinDash(std::string_view first, std::string_view second);

// format with its first "%@" replaced by argument; nothing else of format is a directive, so a
// translated text holding another "%@" or "%d" keeps it as written.
std::string WZTUniversalFormatFirstToken(std::string_view format, std::string_view argument);
