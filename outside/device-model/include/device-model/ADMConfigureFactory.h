// Device configuration: the device clock, feature settings by name, and its IO adapters.
//
// Contract:
// - Reads come from the device's Configuration tree through the shared refresher (waiting
//   at most the operation time-out for its first snapshot); changes are device commands,
//   synchronous, ending at the time-out (kDMParameterOperationTimeoutKey, 60 s).
// - Scheduled requests (schedule...) run off the caller's thread and answer their delegate
//   once, on a run loop (and mode) the object is scheduled in; while it is scheduled nowhere
//   their answers are dropped. cancelAllRequests() (or removal from the last loop) drops
//   every answer still to come. The delegate is held weakly.
// - Any thread; delegates are called on the scheduling loop's thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}
class ADMServiceInfo;
class ADMStatus;
class DMScheduledAnswers;

class IDMFeatureSettings {
public:
    IDMFeatureSettings(std::string name, bool supported, bool enabled)
        : name_(std::move(name)), supported_(supported), enabled_(enabled) {}
    const std::string& name() const { return name_; }
    const std::string& featureName() const { return name_; }
    bool isSupported() const { return supported_; }
    bool isEnabled() const { return enabled_; }
private:
    std::string name_;
    bool supported_;
    bool enabled_;
};

class IDMDeviceConfiguration;
class IDMDeviceConfigurationDelegate {
public:
    virtual ~IDMDeviceConfigurationDelegate() = default;
    // settings is empty when error is set.
    virtual void deviceConfiguration(IDMDeviceConfiguration& configuration, const std::optional<IDMFeatureSettings>& settings,
                                     const platform::Error& error) = 0;
};

class IDMDeviceConfiguration : public std::enable_shared_from_this<IDMDeviceConfiguration> {
public:
    explicit IDMDeviceConfiguration(std::shared_ptr<ADMStatus> status);
    ~IDMDeviceConfiguration();
    void setParameters(const platform::Dictionary& parameters);
    std::shared_ptr<ADMServiceInfo> serviceInfo() const;
    // Sets the device clock to date (sent as ISO 8601, UTC).
    bool changeDeviceDate(platform::Date date, platform::Error* error = nullptr);
    // The feature's settings; empty and an error for a feature the device does not list.
    std::optional<IDMFeatureSettings> featureSettingsForFeatureWithName(std::string_view name, platform::Error* error = nullptr);
    bool setFeatureEnabled(std::string_view name, bool enabled, platform::Error* error = nullptr);

    void setDelegate(std::weak_ptr<IDMDeviceConfigurationDelegate> delegate);
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    // featureSettingsForFeatureWithName, answered to the delegate.
    void scheduleRetrieveSettingsForFeatureWithName(std::string name);
    void cancelAllRequests();

private:
    std::shared_ptr<ADMStatus> status_;
    std::weak_ptr<IDMDeviceConfigurationDelegate> delegate_;
    std::unique_ptr<DMScheduledAnswers> answers_;
};

struct DMIOAdapter {
    std::string name;                // the device's identifier ("eth0")
    std::string type;                // kDM...AdapterType
    std::optional<bool> connected;   // empty when the device does not know
    platform::Dictionary info;       // everything else the device reports (MAC address, SSID, state...)
};

class IDMWifiAdapterManagement;
class IDMIOManagement;

class IDMIOManagementDelegate {
public:
    virtual ~IDMIOManagementDelegate() = default;
    // identifiers is empty when error is set.
    virtual void IOManagement(IDMIOManagement& management, const std::vector<std::string>& identifiers,
                              const platform::Error& error) = 0;
};

class IDMWifiAdapterManagementDelegate {
public:
    virtual ~IDMWifiAdapterManagementDelegate() = default;
    // The adapter's information (its "state" list holds 1 while it is associated); empty when
    // error is set.
    virtual void WifiAdapter(IDMWifiAdapterManagement& adapter, const std::optional<platform::Dictionary>& information,
                             const platform::Error& error) = 0;
};

class IDMIOManagement : public std::enable_shared_from_this<IDMIOManagement> {
public:
    explicit IDMIOManagement(std::shared_ptr<ADMStatus> status);
    ~IDMIOManagement();
    void setParameters(const platform::Dictionary& parameters);
    std::shared_ptr<ADMServiceInfo> serviceInfo() const;

    // The adapters in the device's order; empty and an error (kDMIOManagementDomain) when the
    // device does not tell them (kDMIOManagementAdaptersUnknownError: no list, or an adapter
    // of no known type) or does not answer.
    std::vector<DMIOAdapter> adapters(platform::Error* error = nullptr);
    // The embedded Wi-Fi adapter, if the device has one.
    std::optional<DMIOAdapter> wifiAdapterInformation(platform::Error* error = nullptr);
    // From the latest status, without waiting: empty for an unknown identifier (connected
    // state: also when the device does not know it).
    std::optional<std::string> adapterTypeForIdentifier(std::string_view identifier) const;
    std::optional<bool> adapterConnectedStateForIdentifier(std::string_view identifier) const;
    // The management of a Wi-Fi adapter (embedded or accessory); null for other identifiers.
    std::shared_ptr<IDMWifiAdapterManagement> WifiAdapterManagementForAdapterIdentifier(std::string_view identifier);

    void setDelegate(std::weak_ptr<IDMIOManagementDelegate> delegate);
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    // The identifiers of the adapters of those types, in the device's order, answered to the delegate.
    void scheduleRetrieveAdapterIdentifiersForTypes(std::vector<std::string> types);
    void cancelAllRequests();

private:
    std::shared_ptr<ADMStatus> status_;
    std::weak_ptr<IDMIOManagementDelegate> delegate_;
    std::unique_ptr<DMScheduledAnswers> answers_;
};

class IDMWifiAdapterManagement : public std::enable_shared_from_this<IDMWifiAdapterManagement> {
public:
    IDMWifiAdapterManagement(std::shared_ptr<IDMIOManagement> management, std::string identifier);
    ~IDMWifiAdapterManagement();
    const std::string& adapterIdentifier() const { return identifier_; }
    std::shared_ptr<ADMServiceInfo> serviceInfo() const { return management_->serviceInfo(); }
    // The adapter's information, read within the time-out.
    std::optional<platform::Dictionary> adapterInformation(platform::Error* error = nullptr);

    void setDelegate(std::weak_ptr<IDMWifiAdapterManagementDelegate> delegate);
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    // adapterInformation, answered to the delegate.
    void scheduleUpdateAdapterInformation();
    void cancelAllRequests();

private:
    std::shared_ptr<IDMIOManagement> management_;
    std::string identifier_;
    std::weak_ptr<IDMWifiAdapterManagementDelegate> delegate_;
    std::unique_ptr<DMScheduledAnswers> answers_;
};

class ADMConfigureFactory {
public:
    [[nodiscard]] std::shared_ptr<IDMDeviceConfiguration> deviceConfigurationWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
    [[nodiscard]] std::shared_ptr<IDMIOManagement> IOManagementWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
};

DM_EXPORT_END
