// Model descriptions of the installation.
#include "common-lib/WZTConfig.h"

#include <dirent.h>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTXMLConfigInfoProvider.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Answers questions about printer models from property lists in one models folder, where a file's
// name without its extension is the model name. Single-model queries go through
// configurationDictionaryForPrinterModel, which checks the name and loads the file, and then pick
// a value out of the dictionary; the plugin search walks the folder instead. Nothing is kept here
// between calls, and a missing file, a missing key or a value of the wrong type ends as an empty
// optional or false.
constexpr std::string_view kDescriptionExtension = ".plist";

std::optional<platform::Dictionary> readDescription(const std::string& path) {
    auto value = platform::PropertyList::readFile(path, nullptr, WZTConfig::kMaxDescriptionSize);
    if (!value || !value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

const platform::Array* pluginsOf(const platform::Dictionary& description) {
    const platform::Value* plugins = description.find(kDeviceConfigPluginsKey);
    return plugins ? plugins->array() : nullptr;
}

// The result points into description, so it is valid only while the caller keeps that dictionary.
// Entries that are not dictionaries are skipped, and the first of two entries with the same name
// wins.
const platform::Dictionary* pluginNamed(const platform::Dictionary& description, std::string_view plugin) {
    const platform::Array* plugins = pluginsOf(description);
    if (!plugins) return nullptr;
    for (const platform::Value& entry : *plugins) {
        const platform::Dictionary* d = entry.dictionary();
        if (!d) continue;
        const platform::Value* name = d->find(kDeviceConfigPluginNameKey);
        if (name && name->string() && *name->string() == plugin) return d;
    }
    return nullptr;
}

}  // namespace

std::string WZTConfig::modelsFolder() { return platform::paths::data() + "/common-lib/Models"; }

std::optional<platform::Dictionary> WZTConfig::configurationDictionaryForPrinterModel(std::string_view model) {
    if (!platform::paths::isPlainName(model)) return std::nullopt;
    return readDescription(modelsFolder() + "/" + std::string(model) + std::string(kDescriptionExtension));
}

std::optional<std::set<std::string>> WZTConfig::supportedModelNamesForPluginName(std::string_view plugin) {
    if (plugin.empty()) return std::nullopt;
    const std::string folder = modelsFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::set<std::string> models;
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        // The name must be longer than the extension: "X.plist" has 7 characters against 6 and
        // gives the model "X", while a bare ".plist" would give an empty one.
        if (file.size() <= kDescriptionExtension.size() || file[0] == '.' ||
            file.compare(file.size() - kDescriptionExtension.size(), std::string::npos, kDescriptionExtension) != 0)
            continue;
        // Counts description files, not matches, so it bounds the reads. Leaving by break lets
        // closedir run, and the models found so far are still answered.
        if (++seen > kMaxModels) break;
        const std::string model = file.substr(0, file.size() - kDescriptionExtension.size());
        auto description = readDescription(folder + "/" + file);
        if (description && pluginNamed(*description, plugin)) models.insert(model);
    }
    ::closedir(dir);
    if (models.empty()) return std::nullopt;
    return models;
}

std::optional<platform::Dictionary> WZTConfig::configInfoForPrinterModel(std::string_view model, std::string_view plugin,
                                                                       int deviceConnectionType) {
    // Done first, so an unknown connection type ends before a file is read. Type 2 gives
    // "Network", which is then the key looked up in the plugin's connections.
    const std::string type = WZTXMLConfigInfoProvider::fileNameForConnectionType(deviceConnectionType);
    if (type.empty()) return std::nullopt;
    auto description = configurationDictionaryForPrinterModel(model);
    if (!description) return std::nullopt;
    const platform::Dictionary* entry = pluginNamed(*description, plugin);
    if (!entry) return std::nullopt;
    const platform::Value* connections = entry->find(kWZTDeviceConfigPluginConnectionsKey);
    if (!connections || !connections->dictionary()) return std::nullopt;
    const platform::Value* config = connections->dictionary()->find(type);
    if (!config || !config->dictionary()) return std::nullopt;
    return *config->dictionary();
}

std::optional<std::string> WZTConfig::setupNetworkPrefixForPrinterModel(std::string_view model) {
    auto description = configurationDictionaryForPrinterModel(model);
    if (!description) return std::nullopt;
    const platform::Value* prefix = description->find(kWZTDeviceConfigSetupNetworkPrefixKey);
    // An empty prefix counts as none, since every network name begins with an empty string.
    if (!prefix || !prefix->string() || prefix->string()->empty()) return std::nullopt;
    return *prefix->string();
}

bool isWendalFamily(std::string_view model) {
    auto description = WZTConfig::configurationDictionaryForPrinterModel(model);
    if (!description) return false;
    const platform::Value* family = description->find(kWZTDeviceConfigFamilyKey);
    return family && family->string() && *family->string() == kWZTWendalFamilyName;
}
