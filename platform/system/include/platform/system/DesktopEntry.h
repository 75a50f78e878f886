// platform::system desktop entries: the Exec field of XDG desktop files, read and written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::system {

// One parsed desktop entry: the keys of its [Desktop Entry] group that we use.
struct DesktopEntry {
    std::string name;             // Name
    std::string exec;             // Exec, unescaped as a string value
    std::string tryExec;          // TryExec
    bool dbusActivatable = false; // DBusActivatable=true
    bool hidden = false;          // Hidden=true
    std::string path;             // the file it was read from
};

// Reads the [Desktop Entry] group of a file; nullopt (error set) when unreadable, not a
// desktop entry, or without Exec (unless D-Bus activatable).
[[nodiscard]] std::optional<DesktopEntry> readDesktopEntry(const std::string& path, Error* error = nullptr);

// Splits an Exec value into arguments with its field codes expanded: %f and %u take the
// first document, %F and %U all of them (each its own argument), %c the name, %k the
// file's path, %i nothing here (we have no icon), %% a percent sign; deprecated codes are
// dropped. Nullopt (error set) for an unterminated quote, a bad escape or an unknown code.
[[nodiscard]] std::optional<std::vector<std::string>> expandExec(std::string_view exec,
                                                                 const std::vector<std::string>& documents,
                                                                 std::string_view name = {},
                                                                 std::string_view desktopFile = {},
                                                                 Error* error = nullptr);

// The Exec value (before string escaping) that runs argv exactly, each argument quoted
// where the rules require and percent signs doubled.
std::string execLine(const std::vector<std::string>& argv);
// A value written into a desktop file: backslashes and control characters escaped.
std::string escapeDesktopValue(std::string_view value);

}  // namespace platform::system
