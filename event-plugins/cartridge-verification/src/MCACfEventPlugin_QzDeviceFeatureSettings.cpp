// Feature settings through the umbrella's device configuration.
#include "MCACfEventPlugin_QzDeviceFeatureSettings.h"

#include "MCACfLog.h"
#include "QzACfStateAcknowledgement.h"
#include "core/services/ADMServiceInfo.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/DMConstants.h"

MCACfEventPlugin_QzDeviceFeatureSettings::MCACfEventPlugin_QzDeviceFeatureSettings(const std::string& deviceIdentifier,
                                                                                   const std::string& modelName) {
    // The acknowledgement is made without an event, only to borrow its device lookup, and is
    // dropped when the constructor ends.
    auto finder = QzACfStateAcknowledgement::create(nullptr);
    serviceInfo_ = finder->serviceInfoForDeviceWithID(deviceIdentifier, modelName);
    makeConfiguration();
}

MCACfEventPlugin_QzDeviceFeatureSettings::MCACfEventPlugin_QzDeviceFeatureSettings(std::shared_ptr<ADMServiceInfo> record)
    : serviceInfo_(std::move(record)) {
    makeConfiguration();
}

void MCACfEventPlugin_QzDeviceFeatureSettings::makeConfiguration() {
    // With no service record there is no configuration, and each of the six feature questions then
    // answers false.
    if (!serviceInfo_) return;
    auto factory = ADMCoreFactory::newConfigureFactory();
    deviceConfig_ = factory ? factory->deviceConfigurationWithServiceInfo(serviceInfo_) : nullptr;
    // The time-out is set before any feature is asked, because those reads block the calling
    // thread.
    if (deviceConfig_)
        deviceConfig_->setParameters(platform::Dictionary{
            {std::string(kDMParameterOperationTimeoutKey), QzACfStateAcknowledgement::kDeviceStatusOperationTimeout}});
}

const std::optional<IDMFeatureSettings>& MCACfEventPlugin_QzDeviceFeatureSettings::feature(
    std::optional<std::optional<IDMFeatureSettings>>& cache, std::string_view name) {
    // The outer optional tells whether the device was asked, the inner one whether it gave
    // settings. A failed read also fills the outer one, so it is logged once and not tried again
    // by this object.
    if (!cache) {
        platform::Error error;
        cache = deviceConfig_ ? deviceConfig_->featureSettingsForFeatureWithName(name, &error) : std::nullopt;
        if (error.code() != 0)
            MCACfLog("Error in retrieving feature " + std::string(name) + ": " + std::to_string(error.code()) + " " +
                     error.localizedDescription());
    }
    // The reference points into the member passed as cache, so it is valid only as long as this
    // object.
    return *cache;
}

bool MCACfEventPlugin_QzDeviceFeatureSettings::isCartridgeProtectionFeatureSupported() {
    const auto& f = feature(cartridgeProtectionFeature_, kDMSupplyAntiTheftFeature);
    // False covers three cases: no configuration, a failed read, and a device that reports no
    // support.
    return f && f->isSupported();
}
bool MCACfEventPlugin_QzDeviceFeatureSettings::isCartridgeProtectionEnabled() {
    // The order matters: the left side fills the cache and proves the inner optional non-empty,
    // and only then may the right side dereference both levels. The other two Enabled methods rely
    // on the same order.
    return isCartridgeProtectionFeatureSupported() && (*cartridgeProtectionFeature_)->isEnabled();
}
bool MCACfEventPlugin_QzDeviceFeatureSettings::isAuthenticatedRewardsSupported() {
    const auto& f = feature(authentocatedRewardsFeature_, kDMAuthenticatedRewardsFeature);
    return f && f->isSupported();
}
bool MCACfEventPlugin_QzDeviceFeatureSettings::isAuthenticatedRewardsEnabled() {
    // A feature that is supported but switched off answers true to the Supported question and
    // false here.
    return isAuthenticatedRewardsSupported() && (*authentocatedRewardsFeature_)->isEnabled();
}
bool MCACfEventPlugin_QzDeviceFeatureSettings::isInkSubscriptionFeatureSupported() {
    const auto& f = feature(inkSubscriptionFeature_, kDMInkSubscriptionFeature);
    return f && f->isSupported();
}
// The first answer is kept, so a subscription changed on the device later is seen only through a
// new object.
bool MCACfEventPlugin_QzDeviceFeatureSettings::isInkSubscriptionFeatureEnabled() {
    return isInkSubscriptionFeatureSupported() && (*inkSubscriptionFeature_)->isEnabled();
}

// The umbrella offers no nonce data operations; nothing in the suite asks for them.
std::optional<std::string> MCACfEventPlugin_QzDeviceFeatureSettings::shopForSuppliesDataWithNonce(const std::string&) {
    MCACfLog("Error in retrieving shop for supplies data [the device does not offer this operation]");
    return std::nullopt;
}
std::optional<std::string> MCACfEventPlugin_QzDeviceFeatureSettings::productUsageDynDataWithNonce(const std::string&) {
    MCACfLog("Error in retrieving product usage data [the device does not offer this operation]");
    return std::nullopt;
}
