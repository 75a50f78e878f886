/*
 * Finds the plug-in's own bundle once and reads localized strings and help pages from it. Both
 * readers return an empty string when there is no bundle or no match.
 */
#include "WayfinderBundle.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

#include "common-lib/WZTPluginLocation.h"
#include "platform/foundation/Bundle.h"

std::shared_ptr<platform::Bundle> WayfinderBundle() {
    static std::once_flag once;
    static std::shared_ptr<platform::Bundle> bundle;
    // A failed lookup is remembered as well: later calls return the same null pointer.
    std::call_once(once, [] {
        if (const auto path = pluginLocationForTaskWithName("Wayfinder")) bundle = platform::Bundle::open(*path);
    });
    return bundle;
}

std::string WayfinderLocalizedString(std::string_view key) {
    auto bundle = WayfinderBundle();
    if (!bundle) return {};
    std::string text = bundle->localizedString(key, "Localizable");
    // Getting the key back is taken as a missing translation, so a text identical to its key also
    // yields an empty string.
    return text == key ? std::string() : text;
}

std::string WayfinderHelpHTML(std::string_view name) {
    auto bundle = WayfinderBundle();
    if (!bundle) return {};
    for (const std::string& folder : {bundle->resourcesPath() + "/en.lproj", bundle->resourcesPath()}) {
        const std::string path = folder + "/" + std::string(name) + ".html";
        struct stat st {};
        // The English folder is tried first, then the resources root. Only regular files of at
        // most 1,048,576 bytes are read.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) continue;
        return text.str();
    }
    return {};
}
