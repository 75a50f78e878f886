// MCACfEventPlugin_QzDeviceFeatureSettings: the device's cartridge-related feature settings
// (cartridge protection, authenticated rewards, ink subscription), read once each.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device-model/ADMConfigureFactory.h"

class ADMServiceInfo;

// Contract: main thread. Each feature is asked once, synchronously (at most the 60 s operation
// time-out), and kept. The nonce data readers are not offered by the umbrella: they log and
// answer nothing.
class MCACfEventPlugin_QzDeviceFeatureSettings {
public:
    // The device found as the acknowledgement finds it; record may be given directly (tests).
    MCACfEventPlugin_QzDeviceFeatureSettings(const std::string& deviceIdentifier, const std::string& modelName);
    explicit MCACfEventPlugin_QzDeviceFeatureSettings(std::shared_ptr<ADMServiceInfo> record);

    const std::shared_ptr<ADMServiceInfo>& serviceInfo() const { return serviceInfo_; }
    bool isCartridgeProtectionFeatureSupported();
    bool isCartridgeProtectionEnabled();
    bool isAuthenticatedRewardsSupported();
    bool isAuthenticatedRewardsEnabled();
    bool isInkSubscriptionFeatureSupported();
    bool isInkSubscriptionFeatureEnabled();
    std::optional<std::string> shopForSuppliesDataWithNonce(const std::string& nonce);
    std::optional<std::string> productUsageDynDataWithNonce(const std::string& nonce);

private:
    void makeConfiguration();
    const std::optional<IDMFeatureSettings>& feature(std::optional<std::optional<IDMFeatureSettings>>& cache,
                                                     std::string_view name);

    std::shared_ptr<ADMServiceInfo> serviceInfo_;
    std::optional<std::optional<IDMFeatureSettings>> cartridgeProtectionFeature_;  // outer: asked yet
    std::shared_ptr<IDMDeviceConfiguration> deviceConfig_;
    std::optional<std::optional<IDMFeatureSettings>> authentocatedRewardsFeature_;
    std::optional<std::optional<IDMFeatureSettings>> inkSubscriptionFeature_;
};
