// platform::paths: the suite's macOS-style folders mapped to Linux.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::paths {

// Every function reads the environment anew, so tests can change it.
// System-wide folders are prefixed with $ORVANE_ROOT when it is set (and absolute);
// per-user folders follow $HOME and the XDG variables, with the XDG standard
// fallbacks ($HOME/.config, $HOME/.local/state, $HOME/.cache, $HOME/.local/share)
// when a variable is unset, empty or relative. Nothing is created.

std::string home();                      // ~                                   -> $HOME (else the passwd entry)
std::string userPreferences();           // ~/Library/Preferences              -> $XDG_CONFIG_HOME/orvane
std::string userLogs();                  // ~/Library/Logs                     -> $XDG_STATE_HOME/orvane/Logs
std::string userCaches();                // ~/Library/Caches                   -> $XDG_CACHE_HOME/orvane
std::string userApplicationSupport();    // ~/Library/Application Support      -> $XDG_DATA_HOME/orvane
std::string systemLogs();                // /Library/Logs                      -> $ORVANE_ROOT/var/log/orvane
std::string localCaches();               // /Library/Caches                    -> $ORVANE_ROOT/var/cache/orvane
std::string systemApplicationSupport();  // /Library/Application Support       -> $ORVANE_ROOT/var/lib/orvane
std::string systemPreferences();         // /Library/Preferences               -> $ORVANE_ROOT/etc/orvane
std::string usersShared();               // /Users/Shared                      -> $ORVANE_ROOT/var/lib/orvane/Shared
std::string orvaneioLogs();              // /var/log/orvaneio                  -> $ORVANE_ROOT/var/log/orvaneio

// The preferences file of a defaults domain: userPreferences()/<domain>.plist.
std::string userPreferencesFile(std::string_view domain);

// The installation: $ORVANE_PREFIX when set (a relative one from the current folder), else the
// prefix the running code was installed under (<prefix>/lib/orvane or <prefix>/bin), else the
// build tree it was built in, else the configured install prefix.
std::string installPrefix();
std::string libexec();        // <prefix>/lib/orvane: internal programs and bundles
std::string bundles();        // where installed bundles live (the libexec folder)
std::string data();           // <prefix>/share/orvane

// Maps a logical path ("~/Library/Logs/qz/x.log", "/Library/Application Support/QZ")
// to Linux by its longest matching root (whole components only). A path under
// no known root is returned unchanged.
std::string map(std::string_view logicalPath);

// The mapping table as (logical root, Linux folder) rows in the order above.
std::vector<std::pair<std::string, std::string>> table();

// True when name is usable as a single file name: not empty, no "/", not "." or "..", no NUL.
bool isPlainName(std::string_view name);

}  // namespace platform::paths
