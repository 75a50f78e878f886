// The Wayfinder plug-in's own bundle: its string table and help file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {
class Bundle;
}

// The installed (or test-named) "Wayfinder" bundle, opened once; empty when not found.
std::shared_ptr<platform::Bundle> WayfinderBundle();
// The text of key in the bundle's "Localizable" table; the empty string when it has none.
std::string WayfinderLocalizedString(std::string_view key);
// The HTML of Resources/en.lproj/<name>.html (or Resources/<name>.html); empty when missing,
// unreadable or larger than 1 MiB.
std::string WayfinderHelpHTML(std::string_view name);
