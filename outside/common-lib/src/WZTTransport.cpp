// Printer connections over Core's service records and the umbrella's status interfaces.
#include "common-lib/WZTTransport.h"

#include "common-lib/WZTConstants.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"

bool WZTTransport::isURISupported(std::string_view uri) {
    return !uri.empty() && ADMServiceInfo::serviceInfoWithURI(uri) != nullptr;
}

std::shared_ptr<WZTTransport> WZTTransport::transportWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) {
    if (!device) return nullptr;
    auto record = ADMServiceInfo::serviceInfoWithURI(device->uri());
    if (!record) return nullptr;
    return std::shared_ptr<WZTTransport>(new WZTTransport(device, std::move(record)));
}

WZTTransport::WZTTransport(std::shared_ptr<WZTDeviceInfo> device, std::shared_ptr<ADMServiceInfo> record)
    : device_(std::move(device)), record_(std::move(record)), queueID_(device_->queueID()) {}

std::string WZTTransport::modelName() const {
    std::string model = device_->model();
    if (model.empty()) model = record_->modelName().value_or(std::string());
    return model;
}

std::string WZTTransport::printerName() const {
    std::string name = device_->name();
    if (name.empty()) name = record_->deviceName().value_or(std::string());
    return name;
}

std::string WZTTransport::serialNumber() const {
    std::string serial = device_->serialNumber();
    if (serial.empty())
        if (auto params = record_->connectionParams())
            if (const platform::Value* s = params->find(kSerialNumberParam)) serial = s->stringOr();
    return serial;
}

int WZTTransport::connectionType() const { return device_->connectionType(); }

bool WZTTransport::isOnline() {
    auto status = std::dynamic_pointer_cast<ADMDeviceStatus>(statusInterfaceForProtocol("ADMDeviceStatus"));
    if (!status) return false;
    if (!status->isReachable() && !status->waitForStatus()) return false;
    return status->isAvailable();
}

std::optional<std::string> WZTTransport::printQueueID() const {
    std::lock_guard lock(mutex_);
    return queueID_;
}

void WZTTransport::setPrintQueueID(std::optional<std::string> queueID) {
    std::lock_guard lock(mutex_);
    queueID_ = std::move(queueID);
}

long long WZTTransport::cachedFeatureForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = features_.find(key);
    return it == features_.end() ? 0 : it->second;
}

void WZTTransport::setCachedFeature(std::string_view key, long long value) {
    std::lock_guard lock(mutex_);
    features_[std::string(key)] = value;
}

std::shared_ptr<ADMStatus> WZTTransport::statusInterfaceForProtocol(std::string_view protocol) {
    std::lock_guard lock(mutex_);
    if (auto it = statuses_.find(protocol); it != statuses_.end()) return it->second;
    auto factory = ADMCoreFactory::newStatusFactory();
    auto status = factory ? factory->interfaceForProtocol(protocol, record_) : nullptr;
    if (!status) return nullptr;
    status->setParameters(platform::Dictionary{{std::string(kDMParameterOperationTimeoutKey), kStatusTimeout}});
    statuses_.emplace(std::string(protocol), status);
    return status;
}

void WZTTransport::stop() {
    std::map<std::string, std::shared_ptr<ADMStatus>, std::less<>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(statuses_);
    }
    for (auto& [name, status] : dropped) status->invalidate();
}
