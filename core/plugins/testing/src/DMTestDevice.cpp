/*
 * Builds a device whose identity comes from a spec instead of hardware. Initialisation reads the
 * scripted entries once and settles vendor, model, name, serial number and device ID, where a
 * default may build on values settled before it. Later queries hand the stored values back, except
 * that the name is chosen against the clock at each call. The mock provider at the end picks a
 * class from the interface name.
 */
#include "core/plugins/testing/DMTestDevice.h"

#include <cstdlib>

#include "core/foundation/ADMClassLoader.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/DMServiceConstants.h"

namespace {

// An entry at the top level wins even when its type is wrong: the text and time readers then give
// nullopt and don't fall back to "params".
const platform::Value* scripted(const platform::Dictionary& info, std::string_view key) {
    if (const platform::Value* top = info.find(key)) return top;
    const platform::Value* params = info.find(kParamsProp);
    return params && params->dictionary() ? params->dictionary()->find(key) : nullptr;
}

std::optional<std::string> scriptedText(const platform::Dictionary& info, std::string_view key) {
    const platform::Value* value = scripted(info, key);
    return value && value->string() ? std::optional<std::string>(*value->string()) : std::nullopt;
}

std::optional<double> scriptedTime(const platform::Dictionary& info, std::string_view key) {
    const platform::Value* value = scripted(info, key);
    if (!value) return std::nullopt;
    if (value->isNumber()) return value->toDouble();
    if (const std::string* text = value->string()) {
        char* end = nullptr;
        const double seconds = std::strtod(text->c_str(), &end);
        // The whole text has to be a number: "12.5" passes, "12.5s" stops at the "s", and an empty
        // text leaves end at its start, so the last two count as no time.
        if (end && *end == '\0' && end != text->c_str()) return seconds;
    }
    return std::nullopt;
}

}  // namespace

bool DMTestDevice::initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) {
    if (const auto appear = scriptedTime(info, kDMTestAppearanceTimeKey); appear && platform::Date::now().seconds < *appear)
        return false;
    if (!ADMDeviceBase::initFromInfo(info, handler)) return false;
    if (const platform::Value* params = info.find(kParamsProp); params && params->dictionary())
        params_ = *params->dictionary();
    reportedVendor_ = scriptedText(info, kDMTestVendorKey).value_or(std::string(kDMDefaultDeviceVendor));
    const platform::Value* specModel = info.find(kModelNameProp);
    // Order matters from here on, as the name builds on the model and the device ID on all four
    // values. With only a scripted model "QX80" the name is "QX80 test" and the ID
    // "MFG:ORVANE;MDL:QX80;DES:QX80 test;SN:QX90-TEST;".
    reportedModel_ = scriptedText(info, kDMTestModelNameKey)
                         .value_or(specModel && specModel->string() ? *specModel->string() : std::string("QX90"));
    reportedName_ = scriptedText(info, kDMTestDeviceNameKey).value_or(reportedModel_ + " test");
    renameTime_ = scriptedTime(info, kDMTestRenameTimeKey);
    renamedName_ = scriptedText(info, kDMTestRenamedDeviceNameKey).value_or(reportedName_);
    if (auto serial = scriptedText(info, kDMTestSerialNumberKey)) {
        serial_ = *serial;
    } else if (const platform::Value* s = params_.find(kSerialNumberParam); s && s->string()) {
        serial_ = *s->string();
    } else if (const platform::Value* location = params_.find(kUSBLocationIDParam); location && location->isNumber()) {
        serial_ = "SN-" + std::to_string(location->toInt());
    } else {
        serial_ = "QX90-TEST";
    }
    // Fixed here with the first name, so a later rename doesn't show in the device ID.
    deviceIDText_ = scriptedText(info, kDMTestDeviceIDKey)
                        .value_or("MFG:" + reportedVendor_ + ";MDL:" + reportedModel_ + ";DES:" + reportedName_ +
                                  ";SN:" + serial_ + ";");
    setModel(reportedModel_);
    return true;
}

std::optional<platform::Dictionary> DMTestDevice::retrieveParameters(const DMParameterKeys& keys, IDMDeviceHandler*) {
    platform::Dictionary params{{std::string(kSerialNumberParam), serial_}};
    if (keys) {
        for (const auto& key : *keys) {
            // The serial number is skipped because the answer already holds the settled one;
            // copying the spec's parameter would overwrite a scripted serial.
            if (const platform::Value* value = params_.find(key); value && key != kSerialNumberParam) params.set(key, *value);
        }
    }
    // Dereferencing name() is sound because both of its branches return a value.
    platform::Dictionary answer{{std::string(kModelNameProp), reportedModel_},
                                {std::string(kDeviceNameProp), *name()},
                                {std::string(kParamsProp), std::move(params)}};
    if (!reportedVendor_.empty()) answer.set(std::string(kVendorNameProp), reportedVendor_);
    return answer;
}

std::optional<std::string> DMTestDevice::newRetrievedDeviceIDWithTimeout(double) { return deviceIDText_; }

std::optional<std::string> DMTestDevice::name() {
    // Without a scripted new name, renamedName_ equals the first name and the switch goes unseen.
    if (renameTime_ && platform::Date::now().seconds >= *renameTime_) return renamedName_;
    return reportedName_;
}

platform::ClassRef DMTestMockIOProvider::implementorClassForProtocolWithName(std::string_view protocolName) {
    if (protocolName == kDMDeviceInterface) return DMClassFromString("DMTestMockDevice");
    return ADMPlugInManager::sharedManager()->implementorForProtocol(
        protocolName, platform::Dictionary{{std::string(kDMMockScheme), "qxmock"}});
}
