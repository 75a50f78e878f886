// The agent's feature settings: per serial number, per feature, kept in the agent's defaults.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace agent {

inline constexpr std::string_view kQzDeviceMonitorDefaultsDomain = "com.orvane.devicemonitor";
inline constexpr std::string_view kWZTSettingsKey = "WZTSettings";
inline constexpr std::string_view kWZTUnresolvedLegacySettingsKey = "WZTUnresolvedLegacySettings";
inline constexpr std::string_view kWZTLastLegacySettingsImportTimeKey = "WZTLastLegacySettingsImportTime";
inline constexpr std::string_view kDeviceInformationFeature = "deviceInformation";

// Feature name to control key, built once.
const std::map<std::string, std::string>& featureNameToControlKeyMap();
// Feature name to the event class identifiers watched while it is on, built once.
const std::map<std::string, std::set<std::string>>& featureNameToEventIDsMap();

// Sanitised copy of one stored feature, or nullopt when no key passes (unknown feature too).
std::optional<platform::Dictionary> featureSettingsFromPreferences(std::string_view feature,
                                                                   const platform::Dictionary& stored);
// The identifier that ties a device URI to a device across its service URIs.
std::optional<std::string> deviceURIIdentifier(std::string_view uri);

// Effects of a change that belong to the main thread (devices, monitoring, timers).
// Every call arrives inside a task handed to post(), never under the settings lock.
class QzFeatureSettingsEffects {
public:
    virtual ~QzFeatureSettingsEffects() = default;
    // Queues task for the main thread; never waits for it.
    virtual void post(std::function<void()> task) = 0;
    virtual void noteSettingsDidChange(int change, const std::string& feature, const std::string& serialNumber) = 0;
    virtual void noteScanningToComputerDisabled(const std::string& serialNumber) = 0;
    virtual void stopMonitoringDevice(const std::string& serialNumber) = 0;
    virtual void preserveScanHostDestinations(const std::string& serialNumber) = 0;
};

// Contract:
// - The tree and the unresolved legacy settings are guarded by one lock, held for a whole
//   operation and the preference write after it; no task is awaited under it.
// - The monitored-feature maps are main-thread state: loading fills them, changes update
//   them only from tasks handed to the effects, before the effects hook is called; a task
//   that runs after the store is gone (main thread) does nothing.
// - Preferences: the changed keys are set at once; synchronising runs on one serial queue
//   so the newest tree is the one that lands last.
class QzFeatureSettingsStore {
public:
    using FeatureSet = std::set<std::string>;

    QzFeatureSettingsStore(std::shared_ptr<platform::UserDefaults> defaults,
                           std::shared_ptr<QzFeatureSettingsEffects> effects);
    ~QzFeatureSettingsStore();

    void loadSettings();

    std::optional<platform::Dictionary> settingsForFeature(const std::string& feature,
                                                           const std::string& serialNumber);
    void setSettings(const platform::Dictionary& settings, const std::string& feature,
                     const std::string& serialNumber);
    void disableAllFeaturesForDevice(const std::string& serialNumber);
    void disableAllFeaturesForDevicesExcludedFromSet(const std::set<std::string>& keep);
    std::optional<std::string> serialNumberForDeviceWithURI(const std::string& uri);
    void resolveLegacySettingsFromDeviceURIsToSerialNumbers(const std::map<std::string, std::string>& uris);
    void resolveLegacySettingsFromDeviceURIIdentifier(const std::string& identifier, const std::string& serialNumber);
    void updateURI(const std::string& uri, const std::optional<std::string>& modelName,
                   const std::string& serialNumber);
    void disableScanningToComputerUnlessConfiguredForNetworkConnections(const std::string& serialNumber);

    // Adds legacy settings (the import); the caller writes them with writeAll().
    void addUnresolvedLegacySettings(const std::string& identifier, const std::string& feature,
                                     const platform::Dictionary& settings);
    void writeAll();
    // Runs change on the tree and the unresolved legacy settings under the settings lock
    // (the start-up import, main thread). The caller writes them with writeAll().
    void changeSettingsLocked(
        const std::function<void(platform::Dictionary& settings, std::optional<platform::Dictionary>& unresolved)>&
            change);
    bool hasUnresolvedLegacySettings();

    // Main-thread state, for the main thread and tests.
    std::map<std::string, FeatureSet> serialNumberToMonitoredFeaturesMap;
    std::map<std::string, FeatureSet> URIIdentifierToMonitoredFeaturesMap;
    std::map<std::string, FeatureSet> URIIdentifierToDisabledFeaturesMap;

    // Copies of the guarded state, for tests.
    platform::Dictionary settingsSnapshot();
    std::optional<platform::Dictionary> unresolvedLegacySettingsSnapshot();
    // Waits for the queued synchronisations.
    void waitForWrites();

private:
    bool copyLegacySettingsLocked(const std::string& identifier, const std::string& serialNumber);
    void writeSettingsLocked();
    void writeUnresolvedLocked();
    void synchronizeSoon();
    void postMain(std::function<void()> task);
    void noteLegacyControl(const std::string& identifier, const std::string& feature, bool on);

    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<QzFeatureSettingsEffects> effects_;
    std::shared_ptr<platform::DispatchQueue> writer_;

    std::mutex lock_;  // the settings lock
    platform::Dictionary settings_;
    std::optional<platform::Dictionary> unresolved_;
    std::set<std::string> confirmedURIs_;  // serial numbers whose URI list was set in this run
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // seen by queued main-thread tasks
};

}  // namespace agent
