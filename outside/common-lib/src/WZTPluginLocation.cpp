// Finding plug-in bundles by name in the installed and the allowed test folders.
#include "common-lib/WZTPluginLocation.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"

namespace {

// Turns a plug-in name into the path of the first bundle that opens under that name. Both public
// lookups check the name with isPlainName before it becomes part of a path, then hand it to
// locate, which walks WZTPluginFolders in order. The installed folder comes first, so an installed
// bundle wins over one of the same name in an allowed code folder.
std::optional<std::string> locate(const std::string& bundleName) {
    for (const std::string& folder : WZTPluginFolders()) {
        auto bundle = platform::Bundle::open(folder + "/" + bundleName);
        if (bundle) return bundle->path();
    }
    return std::nullopt;
}

}  // namespace

std::string WZTInstalledPluginsFolder() { return platform::paths::bundles() + "/Orvane Plugins"; }

std::vector<std::string> WZTPluginFolders() {
    std::vector<std::string> folders{WZTInstalledPluginsFolder()};
    for (std::string& folder : platform::Bundle::allowedCodeFolders()) folders.push_back(std::move(folder));
    return folders;
}

std::optional<std::string> pluginLocationForTaskWithName(std::string_view name) {
    if (!platform::paths::isPlainName(name)) return std::nullopt;
    // The task lookup adds the extension itself, so callers pass the bare name.
    return locate(std::string(name) + "." + std::string(kWZTTaskPluginExtension));
}

std::optional<std::string> pluginLocationForBundleWithName(std::string_view name) {
    if (!platform::paths::isPlainName(name)) return std::nullopt;
    // Here the name is used as given, so it must already carry the bundle's extension.
    return locate(std::string(name));
}
