// Plug-in locations: the bundles of task, monitor and study plug-ins by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The extension of task plug-in bundles.
inline constexpr std::string_view kWZTTaskPluginExtension = "orvanetask";

// The installed plug-ins folder: paths::bundles() + "/Orvane Plugins".
std::string WZTInstalledPluginsFolder();

// The folders searched, in order: the installed plug-ins folder, then every folder a test
// named with platform::Bundle::allowCodeFolder.
std::vector<std::string> WZTPluginFolders();

// The bundle folder of the task plug-in "<name>.orvanetask", or nothing. The name comes from
// model data: an empty name, "/", "..", an absolute name or any name that is not a plain
// file name answers nothing, so a name never reaches outside the plug-in folders.
std::optional<std::string> pluginLocationForTaskWithName(std::string_view name);

// The bundle folder named exactly name (extension included, "Universal.orvanemonitor"),
// with the same rules.
std::optional<std::string> pluginLocationForBundleWithName(std::string_view name);
