#include "monitoring-common/QzDeviceSerialNumberRead.h"

#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"

std::optional<std::string> QzReadDeviceSerialNumber(const std::shared_ptr<ADMServiceInfo>& record, double timeout) {
    if (!record) return std::nullopt;
    auto factory = ADMCoreFactory::newStatusFactory();
    if (!factory) return std::nullopt;
    auto status = factory->interfaceForProtocol<ADMDeviceStatus>(record);
    if (!status) return std::nullopt;
    status->setParameters(platform::Dictionary{{std::string(kDMParameterOperationTimeoutKey), timeout}});
    // Getters answer the latest snapshot; waiting for the first one makes the read synchronous.
    status->waitForStatus();
    auto serial = status->deviceSerialNumber();
    status->invalidate();
    if (serial && serial->empty()) return std::nullopt;
    return serial;
}
