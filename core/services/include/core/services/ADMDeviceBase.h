// ADMDeviceBase: the base of device classes; keeps a device's identity and derives what was
// not given from its IEEE 1284 device ID.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <optional>
#include <string>

#include "core/services/IDMDevice.h"

class ADMCoreModelInfo;

// Contract:
// - Identity values given at creation or kept once read are never read again; a missing one
//   is read from cachedDeviceID() on each call until found.
// - cachedDeviceID() asks the device (5.0 s time-out) until it has answered once.
// - No lock: one thread at a time (see IDMDevice).
// - Subclasses answer retrieveParameters() and newRetrievedDeviceIDWithTimeout(); the base
//   answers nullopt for both.
class ADMDeviceBase : public IDMDevice {
public:
    static constexpr double kDeviceIDTimeout = 5.0;  // seconds, cachedDeviceID()

    ADMDeviceBase() = default;
    ~ADMDeviceBase() override;
    ADMDeviceBase(const ADMDeviceBase&) = delete;
    ADMDeviceBase& operator=(const ADMDeviceBase&) = delete;

    // Model from "modelName", vendor from "vendorName"; a model without vendor gives the
    // vendor "ORVANE". The handler is not kept. False only for an empty info.
    bool initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) override;
    std::optional<platform::Dictionary> retrieveParameters(const DMParameterKeys& keys,
                                                           IDMDeviceHandler* handler) override;
    std::optional<std::string> newRetrievedDeviceIDWithTimeout(double timeout) override;
    // Whether the device answers a device ID at all (no time limit).
    bool isReachable() override;

    std::optional<std::string> cachedDeviceID();
    std::optional<std::string> model() override;
    std::optional<std::string> vendor();
    std::optional<std::string> serialNumber();
    // Kept name, else the device ID's description, else the model as kept now.
    std::optional<std::string> name() override;

    bool hasModel() const { return model_.has_value(); }
    bool hasVendor() const { return vendor_.has_value(); }
    bool hasName() const { return name_.has_value(); }
    bool hasSerialNumber() const { return serialNumber_.has_value(); }

    void setModel(std::optional<std::string> v) { model_ = std::move(v); }
    void setVendor(std::optional<std::string> v) { vendor_ = std::move(v); }
    void setName(std::optional<std::string> v) { name_ = std::move(v); }
    void setSerialNumber(std::optional<std::string> v) { serialNumber_ = std::move(v); }
    void setDeviceID(std::optional<std::string> v) { deviceID_ = std::move(v); }
    const std::optional<std::string>& deviceID() const { return deviceID_; }

    // The model information of model(), made once; empty without a model or database.
    std::shared_ptr<ADMCoreModelInfo> modelInfo();

private:
    std::optional<std::string> fieldFromDeviceID(std::string_view longKey, std::string_view shortKey);

    std::shared_ptr<ADMCoreModelInfo> modelInfo_;
    bool modelInfoMade_ = false;
    std::optional<std::string> deviceID_;
    std::optional<std::string> name_;
    std::optional<std::string> vendor_;
    std::optional<std::string> model_;
    std::optional<std::string> serialNumber_;
};

DM_EXPORT_END
