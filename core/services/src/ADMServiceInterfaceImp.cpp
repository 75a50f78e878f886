/*
 * Holds one service record, a parameter dictionary and a last error, with the same mutex around
 * each read and write. An object starts without a record; create() and copy() then run
 * initWithServiceInfo, which rejects a null record, and they report that as a null result.
 */
#include "core/services/ADMServiceInterfaceImp.h"

#include "core/services/ADMServiceInfo.h"

std::shared_ptr<ADMServiceInterfaceImp> ADMServiceInterfaceImp::create(const std::shared_ptr<ADMServiceInfo>& record) {
    auto object = std::make_shared<ADMServiceInterfaceImp>();
    if (!object->initWithServiceInfo(record)) return nullptr;
    return object;
}

bool ADMServiceInterfaceImp::initWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return false;
    setServiceInfo(record);
    return true;
}

// serviceInfo() has released the mutex by the time isReachable() runs, and the local shared_ptr
// keeps the record alive if another thread replaces it meanwhile.
bool ADMServiceInterfaceImp::isAvailable() {
    auto record = serviceInfo();
    return record && record->isReachable();
}

std::optional<platform::Dictionary> ADMServiceInterfaceImp::lastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void ADMServiceInterfaceImp::setLastError(std::optional<platform::Dictionary> error) {
    std::lock_guard lock(mutex_);
    lastError_ = std::move(error);
}

std::shared_ptr<ADMServiceInfo> ADMServiceInterfaceImp::serviceInfo() {
    std::lock_guard lock(mutex_);
    return serviceInfo_;
}

void ADMServiceInterfaceImp::setServiceInfo(std::shared_ptr<ADMServiceInfo> record) {
    std::lock_guard lock(mutex_);
    serviceInfo_ = std::move(record);
}

std::optional<platform::Dictionary> ADMServiceInterfaceImp::parameters() {
    std::lock_guard lock(mutex_);
    return parameters_;
}

void ADMServiceInterfaceImp::setParameters(std::optional<platform::Dictionary> parameters) {
    std::lock_guard lock(mutex_);
    parameters_ = std::move(parameters);
}

std::shared_ptr<ADMServiceInterfaceImp> ADMServiceInterfaceImp::makeInstance() const {
    return std::make_shared<ADMServiceInterfaceImp>();
}

// The copy shares this object's record but does not receive its parameters or last error. With no
// record set, the result is null.
std::shared_ptr<IDMServiceInterface> ADMServiceInterfaceImp::copy() {
    auto object = makeInstance();
    if (!object || !object->initWithServiceInfo(serviceInfo())) return nullptr;
    return object;
}
