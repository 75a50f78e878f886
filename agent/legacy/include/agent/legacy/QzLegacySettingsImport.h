// QzLegacySettingsImport: what older software left (files, preference domains, print queues)
// moved into the agent's feature settings, once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "agent/settings/QzFeatureSettings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/security/SecretString.h"

namespace agent {

// Sources (all paths through platform::paths).
inline constexpr std::string_view kQzLegacySSMDomain = "com.orvane.workflow.deviceDetails";
inline constexpr std::string_view kQzLegacyDFADomain = "com.orvane.DigitalFaxArchiveSettings";
inline constexpr std::string_view kQzLegacyDeviceSetupFolder = "Velstrand/Device Setup";  // in the local Application Support
inline constexpr std::string_view kQzLegacyAlertsDomain = "com.orvane.events.orvanealerts";
inline constexpr std::string_view kQzLegacyEmailAlertsDomain = "com.orvane.events.emailalerts";
inline constexpr std::string_view kQzLegacyUtilityDomain = "com.orvane.print.QX90.utility";
inline constexpr std::string_view kQzLegacyFavoriteDevicesKey = "DeviceDiscoveryFavoriteDevices";
// The agent setting that names the device's fax-archive host-name object (below the MGL root).
inline constexpr std::string_view kQzFaxArchiveHostNameObjectKey = "DFAHostNameObjectIdentifier";

// Contract:
// - Runs on the main thread at start-up, before the agent connection exists; the tree and
//   the unresolved legacy settings change under the store's settings lock, the monitored
//   feature maps (main-thread state) directly.
// - The scan-to-computer file is deleted after reading. The fax file is deleted once every
//   record that was imported is in; a record whose password did not reach the secret store
//   is not imported and stays in the file (rewritten 0600, atomically, with only such
//   records) for the next start. No password is written to preferences or logged.
// - Legacy preference keys are removed once read; the device set-up import runs only when
//   a set-up file is newer than "WZTLastLegacySettingsImportTime".
class QzLegacySettingsImport {
public:
    struct Options {
        // Stores a fax destination's password as an item of its own; its upper-case UUID,
        // or nullopt when the store refused. Default: the secret service.
        std::function<std::optional<std::string>(const platform::security::SecretString& password,
                                                 const std::string& destination)>
            storePassword;
        // The host-name fix for a device imported by URI. Default: the device's MGL object.
        std::function<void(const std::string& uri, const std::optional<std::string>& modelName)> fixHostName;
        // Model sets (Part of the model settings); default: from the loaded model settings.
        std::function<std::set<std::string>()> imageUnloadModels, helpModels, scanModels;
    };

    QzLegacySettingsImport(QzFeatureSettingsStore& store, std::shared_ptr<platform::UserDefaults> agentDefaults,
                           Options options = {});

    // All three, in order; true when any imported something (the caller then writes).
    bool importLegacySettings();
    bool importLegacySSMSettings();
    bool importLegacyDFASettings();
    bool importLegacyDeviceSetupSettings();

    // The host-name fix through the device's MGL object (the default of Options::fixHostName).
    void fixDFAHostNameForDeviceWithURI(const std::string& uri, const std::optional<std::string>& modelName);

private:
    struct Target;
    void record(const Target& target, const std::string& feature, bool on);
    void applySetupSettings(Target& target, const std::string& model, const std::optional<platform::Dictionary>& alerts,
                            const std::optional<platform::Dictionary>& email, const std::set<std::string>& imageUnload,
                            const std::set<std::string>& help, const std::set<std::string>& scan);
    std::optional<std::string> unresolvedIdentifierFor(const std::string& identifier);

    QzFeatureSettingsStore& store_;
    std::shared_ptr<platform::UserDefaults> agentDefaults_;
    Options options_;
};

// Secret item of its own for a password; its upper-case UUID (the settings' form).
std::optional<std::string> QzStoreLegacyPassword(const platform::security::SecretString& password,
                                                 const std::string& destination);

}  // namespace agent
