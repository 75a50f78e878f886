// simprinter tree XML: device values written in the device-tree schema of docs/device-protocol.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace simprinter {

inline constexpr std::string_view kTreeNamespace = "urn:orvane:device-tree:1";

// Text with &, <, > and both quotes escaped, for element text and attribute values.
std::string escapeXml(std::string_view text);

// Appends <key>...</key> for value: dictionaries as child elements in order, arrays as
// <key type="array"> with one <item> per element, leaves with a type attribute
// (string, integer, real, boolean, date, data).
void appendElement(std::string& out, std::string_view key, const platform::Value& value, int indent);

// A whole tree document: <tree xmlns=... name=... resourceType=... revision=...> with
// content's entries as children.
std::string renderTree(std::string_view name, std::string_view resourceType, std::uint64_t revision,
                       const platform::Dictionary& content);
// The same <tree> element without the XML declaration, appended to out (for feed answers).
void appendTreeElement(std::string& out, std::string_view name, std::string_view resourceType, std::uint64_t revision,
                       const platform::Dictionary& content, int indent);

}  // namespace simprinter
