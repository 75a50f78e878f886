// WZTConfig: per-model configuration from the model descriptions of the installation.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Keys of a model description besides kDeviceConfigPluginsKey (WZTConstants.h).
inline constexpr std::string_view kWZTDeviceConfigFamilyKey = "Family";                   // product line, string
inline constexpr std::string_view kWZTDeviceConfigSetupNetworkPrefixKey = "SetupNetworkPrefix";  // string
// In a plug-in description: connection type name ("USB", "Network", "Bluetooth") to a dictionary.
inline constexpr std::string_view kWZTDeviceConfigPluginConnectionsKey = "Connections";
// The family whose printers the simpler monitor serves.
inline constexpr std::string_view kWZTWendalFamilyName = "Wendal";

// Model descriptions are property lists "<model>.plist" in paths::data() + "/common-lib/Models".
//
// Contract:
// - A model name is a plain name; any other name, an unknown model or a file that is not a
//   dictionary property list answers nothing.
// - Files are read on every call (they are small), size-checked before decoding.
// - Stateless; any thread.
class WZTConfig {
public:
    WZTConfig() = delete;

    static constexpr std::size_t kMaxDescriptionSize = 1u << 20;  // bytes
    static constexpr std::size_t kMaxModels = 4096;                // descriptions read by a scan

    // The folder of the model descriptions.
    static std::string modelsFolder();

    // The model's description: kDeviceConfigPluginsKey lists plug-in descriptions, each with
    // kDeviceConfigPluginNameKey, in the model's order.
    [[nodiscard]] static std::optional<platform::Dictionary> configurationDictionaryForPrinterModel(std::string_view model);

    // The models whose plug-in list names the plug-in; nothing when none does.
    [[nodiscard]] static std::optional<std::set<std::string>> supportedModelNamesForPluginName(std::string_view plugin);

    // The plug-in's configuration for the connection type (1 USB, 2 network, 3 Bluetooth);
    // nothing when the model does not list the plug-in or gives it nothing for that type.
    [[nodiscard]] static std::optional<platform::Dictionary> configInfoForPrinterModel(std::string_view model,
                                                                                     std::string_view plugin,
                                                                                     int deviceConnectionType);

    // The first characters of the Wi-Fi network a model offers while it is being set up.
    [[nodiscard]] static std::optional<std::string> setupNetworkPrefixForPrinterModel(std::string_view model);
};

// True when the model's description names the Wendal family.
bool isWendalFamily(std::string_view model);
