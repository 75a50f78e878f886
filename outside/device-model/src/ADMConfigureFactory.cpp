// Configuration over the Configuration tree and the device's SetDate/SetFeature commands.
#include "device-model/ADMConfigureFactory.h"

#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"

namespace {

std::shared_ptr<ADMStatus> configurationStatus(const std::shared_ptr<ADMServiceInfo>& record) {
    ADMStatusFactory factory;
    return factory.interfaceForProtocol("ADMDeviceStatus", record);
}

platform::Error configError(std::string_view domain, long long code, std::string text) {
    return platform::Error::withDescription(std::string(domain), code, std::move(text));
}

}  // namespace

void IDMDeviceConfiguration::setParameters(const platform::Dictionary& parameters) { status_->setParameters(parameters); }

bool IDMDeviceConfiguration::changeDeviceDate(platform::Date date, platform::Error* error) {
    return status_->sendCommand("SetDate", {}, {{"date", date.iso8601()}}, error);
}

std::optional<IDMFeatureSettings> IDMDeviceConfiguration::featureSettingsForFeatureWithName(std::string_view name,
                                                                                           platform::Error* error) {
    if (!status_->waitForStatus(error)) return std::nullopt;
    const platform::Value features = status_->valueForFeature("Configuration", "features");
    const platform::Value& feature = features[name];
    if (!feature.isDictionary()) {
        platform::setError(error, configError(kDMDeviceModelErrorDomain, kDMErrorBadArgument,
                                              "the device lists no feature " + std::string(name)));
        return std::nullopt;
    }
    return IDMFeatureSettings(std::string(name), feature["isSupported"].toBool(), feature["isEnabled"].toBool());
}

bool IDMDeviceConfiguration::setFeatureEnabled(std::string_view name, bool enabled, platform::Error* error) {
    return status_->sendCommand("SetFeature", name, {{"enabled", enabled ? "true" : "false"}}, error);
}

std::vector<DMIOAdapter> IDMIOManagement::adapters(platform::Error* error) {
    std::vector<DMIOAdapter> list;
    if (!status_->waitForStatus(error)) return list;
    const platform::Value adapters = status_->valueForFeature("Configuration", "adapters");
    const platform::Dictionary* d = adapters.dictionary();
    if (!d) {
        platform::setError(error, configError(kDMIOManagementDomain, 1, "the device lists no adapters"));
        return list;
    }
    for (const auto& [name, entry] : *d) {
        const platform::Dictionary* e = entry.dictionary();
        if (!e) continue;
        DMIOAdapter a;
        a.name = name;
        a.type = xdm::at(*e, "type").stringOr();
        a.connected = xdm::at(*e, "connected").toBool();
        for (const auto& [k, v] : *e)
            if (k != "type" && k != "connected") a.info.set(k, v);
        list.push_back(std::move(a));
    }
    return list;
}

std::optional<DMIOAdapter> IDMIOManagement::wifiAdapterInformation(platform::Error* error) {
    for (auto& a : adapters(error))
        if (a.type == kDMAdapterTypeWiFiEmbedded) return a;
    return std::nullopt;
}

std::shared_ptr<IDMDeviceConfiguration> ADMConfigureFactory::deviceConfigurationWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& record) {
    auto status = configurationStatus(record);
    return status ? std::make_shared<IDMDeviceConfiguration>(status) : nullptr;
}

std::shared_ptr<IDMIOManagement> ADMConfigureFactory::IOManagementWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    auto status = configurationStatus(record);
    return status ? std::make_shared<IDMIOManagement>(status) : nullptr;
}
