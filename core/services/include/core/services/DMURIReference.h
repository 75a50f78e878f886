// DMURIReference: the URI reader service URIs are parsed with (RFC 3986 generic syntax).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string>
#include <string_view>

// Contract:
// - Accepts an absolute URI: a scheme (letter, then letters, digits, "+", "-", "."), ":",
//   and optionally "//" and an authority; every character must be an RFC 3986 unreserved,
//   reserved or "%" character, and every "%" must start a two-digit escape.
// - The authority is kept as text (host and port are not validated), so a Bluetooth
//   address ("00:11:22:33:44:55") or an unbracketed IPv6 address read as written.
// - Components are raw (escapes kept); decode() replaces escapes.
struct DMURIReference {
    std::string text;       // the whole URI as given
    std::string scheme;     // letter case kept
    bool hasAuthority = false;
    std::string authority;  // between "//" and the path
    std::string host;       // the authority without user information and port; "[...]" kept
    std::string path;       // raw
    std::optional<std::string> query;     // raw, without "?"
    std::optional<std::string> fragment;  // raw, without "#"

    [[nodiscard]] static std::optional<DMURIReference> parse(std::string_view text);
    // Percent escapes replaced; nullopt for a malformed escape or a result that is not UTF-8.
    [[nodiscard]] static std::optional<std::string> decode(std::string_view text);
};

DM_EXPORT_END
