/*
 * Supplies a device's model, vendor, serial number, name and model information, each worked out on
 * first need. Values given to initFromInfo come first; gaps are filled from the device ID string,
 * which is fetched through newRetrievedDeviceIDWithTimeout and then cached. The base version of
 * that fetch returns nothing, so a subclass has to override it before the device ID can
 * contribute.
 */
#include "core/services/ADMDeviceBase.h"

#include <limits>

#include "core/modelinfo/ADMModelInfoImp.h"
#include "core/modelinfo/ADMPrivateModelInfoManager.h"
#include "core/services/DMDeviceID.h"
#include "core/services/DMServiceConstants.h"
#include "DMServiceText.h"

ADMDeviceBase::~ADMDeviceBase() = default;

bool ADMDeviceBase::initFromInfo(const platform::Dictionary& info, IDMDeviceHandler*) {
    if (info.empty()) return false;
    if (const std::string* model = dmservices::valueIn(info, kModelNameProp).string()) model_ = *model;
    if (const std::string* vendor = dmservices::valueIn(info, kVendorNameProp).string()) vendor_ = *vendor;
    // The default vendor applies just when a model came without one. With neither given, both stay
    // open for the device ID to fill.
    if (model_ && !vendor_) vendor_ = std::string(kDMDefaultDeviceVendor);
    return true;
}

std::optional<platform::Dictionary> ADMDeviceBase::retrieveParameters(const DMParameterKeys&, IDMDeviceHandler*) {
    return std::nullopt;
}

std::optional<std::string> ADMDeviceBase::newRetrievedDeviceIDWithTimeout(double) { return std::nullopt; }

// Goes around the cached ID and asks the device again, with the largest double as its timeout,
// because a cached answer says nothing about the present.
bool ADMDeviceBase::isReachable() {
    return newRetrievedDeviceIDWithTimeout(std::numeric_limits<double>::max()).has_value();
}

// Only a successful fetch is kept; after a failure the next call asks the device again.
std::optional<std::string> ADMDeviceBase::cachedDeviceID() {
    if (!deviceID_) deviceID_ = newRetrievedDeviceIDWithTimeout(kDeviceIDTimeout);
    return deviceID_;
}

std::optional<std::string> ADMDeviceBase::fieldFromDeviceID(std::string_view longKey, std::string_view shortKey) {
    const auto id = cachedDeviceID();
    if (!id) return std::nullopt;
    return DeviceIDCreateValueList(*id, longKey, shortKey);
}

std::optional<std::string> ADMDeviceBase::model() {
    if (!model_) model_ = fieldFromDeviceID(kDMDeviceIDModelKey, kDMDeviceIDModelShortKey);
    return model_;
}

std::optional<std::string> ADMDeviceBase::vendor() {
    if (!vendor_) vendor_ = fieldFromDeviceID(kDMDeviceIDVendorKey, kDMDeviceIDVendorShortKey);
    return vendor_;
}

std::optional<std::string> ADMDeviceBase::serialNumber() {
    if (!serialNumber_) serialNumber_ = fieldFromDeviceID(kDMDeviceIDSerialKey, kDMDeviceIDSerialShortKey);
    return serialNumber_;
}

// Prefers the stored name, then the device ID's description, then the model. The last step reads
// model_ directly, so it does not search the device ID a second time.
std::optional<std::string> ADMDeviceBase::name() {
    if (name_) return name_;
    if (auto description = fieldFromDeviceID(kDMDeviceIDNameKey, kDMDeviceIDNameShortKey)) return description;
    return model_;
}

std::shared_ptr<ADMCoreModelInfo> ADMDeviceBase::modelInfo() {
    if (!modelInfoMade_) {
        const auto name = model();
        if (!name) return nullptr;
        // Set once a model name is known and before the lookup, so the manager is asked at most
        // once and a lookup without a result stays null. While the name is unknown, later calls
        // try again.
        modelInfoMade_ = true;
        if (auto manager = ADMModelInfoManager::sharedManager()) modelInfo_ = manager->modelInfoWithModelName(*name);
    }
    return modelInfo_;
}
