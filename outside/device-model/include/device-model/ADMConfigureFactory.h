// Device configuration: the device clock, feature settings by name, and its IO adapters.
//
// Contract:
// - Reads come from the device's Configuration tree through the shared refresher (waiting
//   at most the operation time-out for its first snapshot); changes are device commands,
//   synchronous, ending at the time-out (kDMParameterOperationTimeoutKey, 60 s).
// - Any thread.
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

class ADMServiceInfo;
class ADMStatus;

class IDMFeatureSettings {
public:
    IDMFeatureSettings(std::string name, bool supported, bool enabled)
        : name_(std::move(name)), supported_(supported), enabled_(enabled) {}
    const std::string& name() const { return name_; }
    bool isSupported() const { return supported_; }
    bool isEnabled() const { return enabled_; }
private:
    std::string name_;
    bool supported_;
    bool enabled_;
};

class IDMDeviceConfiguration {
public:
    explicit IDMDeviceConfiguration(std::shared_ptr<ADMStatus> status) : status_(std::move(status)) {}
    void setParameters(const platform::Dictionary& parameters);
    // Sets the device clock to date (sent as ISO 8601, UTC).
    bool changeDeviceDate(platform::Date date, platform::Error* error = nullptr);
    // The feature's settings; empty and an error for a feature the device does not list.
    std::optional<IDMFeatureSettings> featureSettingsForFeatureWithName(std::string_view name, platform::Error* error = nullptr);
    bool setFeatureEnabled(std::string_view name, bool enabled, platform::Error* error = nullptr);
private:
    std::shared_ptr<ADMStatus> status_;
};

struct DMIOAdapter {
    std::string name;           // the device's identifier ("eth0")
    std::string type;           // kDMAdapterType...
    bool connected = false;
    platform::Dictionary info;  // everything else the device reports (MAC address, SSID...)
};

class IDMIOManagement {
public:
    explicit IDMIOManagement(std::shared_ptr<ADMStatus> status) : status_(std::move(status)) {}
    // The adapters in the device's order; empty and an error (kDMIOManagementDomain) when unknown.
    std::vector<DMIOAdapter> adapters(platform::Error* error = nullptr);
    // The embedded Wi-Fi adapter, if the device has one.
    std::optional<DMIOAdapter> wifiAdapterInformation(platform::Error* error = nullptr);
private:
    std::shared_ptr<ADMStatus> status_;
};

class ADMConfigureFactory {
public:
    [[nodiscard]] std::shared_ptr<IDMDeviceConfiguration> deviceConfigurationWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
    [[nodiscard]] std::shared_ptr<IDMIOManagement> IOManagementWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);
};

DM_EXPORT_END
