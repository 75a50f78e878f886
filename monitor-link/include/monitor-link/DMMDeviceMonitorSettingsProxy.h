// DMMDeviceMonitorSettingsProxy: one device's feature settings as a program sees and changes them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor-link/DMMConstants.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class DMMDeviceMonitorManager;

// Contract:
// - Getters answer the newest pending change of this proxy, else the agent's value (through
//   the manager's 10 ms cache), else the default of the feature table. Reading a key whose
//   getter has a default never starts the agent; the others may.
// - Setters collect changes in a pending layer per feature, newest first; a null value
//   marks a key for removal at the agent. Nothing leaves the proxy before a commit.
// - A commit sends the feature's newest layer one-way and opens a new layer for changes
//   made meanwhile. When it fails, the sent layer is merged back under the newer changes,
//   so the proxy never shows values that did not reach the agent as if they had.
// - The lock guards the layers only; it is never held while a message is sent. Any thread.
// - Proxies come from DMMDeviceMonitorManager::settingsProxyForDevice; when the last owner
//   drops one it is emptied and may be handed out again.
class DMMDeviceMonitorSettingsProxy {
public:
    using Layer = platform::Dictionary;

    DMMDeviceMonitorSettingsProxy() = default;
    virtual ~DMMDeviceMonitorSettingsProxy() = default;
    DMMDeviceMonitorSettingsProxy(const DMMDeviceMonitorSettingsProxy&) = delete;
    DMMDeviceMonitorSettingsProxy& operator=(const DMMDeviceMonitorSettingsProxy&) = delete;

    virtual const std::shared_ptr<DMMDeviceMonitorManager>& manager() const { return manager_; }
    virtual const std::string& serialNumber() const { return serialNumber_; }
    virtual std::mutex& modifiedSettingsLock() { return modifiedSettingsLock_; }
    // A copy of the pending layers per feature, newest first.
    virtual std::optional<std::map<std::string, std::vector<Layer>>> modifiedSettings();

    // Generic access. nullopt value: no value (reads), drop the pending change (writes).
    virtual std::optional<platform::Value> settingForKey(const std::string& key, const std::string& feature,
                                                 const std::optional<platform::Value>& defaultValue);
    virtual void setSetting(const std::optional<platform::Value>& value, const std::string& key, const std::string& feature);
    virtual void discardChangesForFeature(const std::string& feature);
    virtual bool commitChangesForFeature(const std::string& feature, platform::Error* error);

    // Switches every feature of the device off at the agent; never starts it.
    virtual void disableAllFeatures();

    // "alertSettings"
    virtual bool displaysAlerts();
    virtual void setDisplaysAlerts(bool value);
    virtual bool hasVirtualAlertsSettings();
    virtual bool displaysVirtualAlerts() { return false; }  // the stored value is never shown
    virtual void setDisplaysVirtualAlerts(bool value);
    virtual std::string alertCategoryToDisplay();
    virtual void setAlertCategoryToDisplay(const std::string& category);
    virtual bool autodismissesAlerts();
    virtual void setAutodismissesAlerts(bool value);
    virtual std::string alertCategoryToAutodismiss();
    virtual void setAlertCategoryToAutodismiss(const std::string& category);
    virtual double autodismissalTimeInterval();
    virtual void setAutodismissalTimeInterval(double seconds);
    virtual bool commitAlertSettingsChangesWithError(platform::Error* error = nullptr);
    virtual void discardAlertSettingsChanges();

    // "emailAlertSettings"
    virtual bool sendsEmailAlerts();
    virtual void setSendsEmailAlerts(bool value);
    // Maps with "Name" and "EmailID"; nullopt when there are none.
    virtual std::optional<platform::Array> emailAlertRecipients();
    virtual void setEmailAlertRecipients(const std::optional<platform::Array>& recipients);
    virtual bool commitEmailAlertSettingsChangesWithError(platform::Error* error = nullptr);
    virtual void discardEmailAlertSettingsChanges();

    // "scanToComputerSettings"
    virtual bool scansToComputer();
    virtual void setScansToComputer(bool value);
    virtual bool hasScanToComputerSettings();
    virtual bool configuredForNetworkConnections();
    virtual void setConfiguredForNetworkConnections(bool value);
    virtual bool commitScanToComputerSettingsChangesWithError(platform::Error* error = nullptr);
    virtual void discardScanToComputerSettingsChanges();

    // "digitalFaxArchiveSettings"
    virtual bool archivesFaxes();
    virtual void setArchivesFaxes(bool value);
    // A URL text with its percent escapes; stored without them.
    virtual std::optional<std::string> faxArchiveDestinationURL();
    virtual void setFaxArchiveDestinationURL(const std::optional<std::string>& url);
    virtual std::optional<std::string> faxArchiveDestinationPasswordUUID();
    virtual void setFaxArchiveDestinationPasswordUUID(const std::optional<std::string>& uuid);
    virtual bool notifiesOfArchivedFaxes();
    virtual void setNotifiesOfArchivedFaxes(bool value);
    virtual bool addsMetadataToArchivedFaxes();
    virtual void setAddsMetadataToArchivedFaxes(bool value);
    virtual double faxArchiveDestinationRetryTimeInterval();
    virtual void setFaxArchiveDestinationRetryTimeInterval(double seconds);
    virtual bool commitDigitalFaxArchiveSettingsChangesWithError(platform::Error* error = nullptr);
    virtual void discardDigitalFaxArchiveSettingsChanges();

    // "productResearchSettings"
    virtual bool notifiesForRapidSnapshots();
    virtual void setNotifiesForRapidSnapshots(bool value);
    virtual bool commitProductResearchSettingsChangesWithError(platform::Error* error = nullptr);
    virtual void discardProductResearchSettingsChanges();

    // "deviceInformation"
    virtual std::optional<std::string> modelName();

private:
    friend class DMMDeviceMonitorManager;
    void attach(std::shared_ptr<DMMDeviceMonitorManager> manager, std::string serialNumber);
    void reset();
    bool boolSetting(const char* key, std::string_view feature, std::optional<bool> defaultValue);
    std::optional<std::string> stringSetting(const char* key, std::string_view feature, bool withDefault);
    double doubleSetting(const char* key, std::string_view feature, double defaultValue);

    std::shared_ptr<DMMDeviceMonitorManager> manager_;
    std::string serialNumber_;
    std::mutex modifiedSettingsLock_;  // guards modifiedSettings_
    std::optional<std::map<std::string, std::vector<Layer>>> modifiedSettings_;
};

// Percent escapes for a URL text (RFC 3986 unreserved and reserved characters and '%'
// followed by two hex digits stay; every other byte is escaped as UTF-8), and the reverse
// (nullopt when the escapes do not decode to UTF-8).
std::string DMMAddPercentEscapes(std::string_view text);
std::optional<std::string> DMMRemovePercentEscapes(std::string_view text);
// True when text, with escapes added, is an absolute URL (a scheme and a colon).
bool DMMIsURL(std::string_view text);
