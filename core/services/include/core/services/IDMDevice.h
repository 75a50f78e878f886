// IDMDevice and IDMDeviceHandler: the device object behind a service record, as Core uses it,
// and the object a device asks whether its work is still wanted.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class IDMDevice;

// Parameter keys a caller asks a device to fill in; nullopt asks for the device's default set.
using DMParameterKeys = std::optional<std::vector<std::string>>;

// Asked by a device object while it works, on the thread doing that work. Implemented by the
// generic resolver; any object may serve.
class IDMDeviceHandler {
public:
    virtual ~IDMDeviceHandler() = default;
    // True when the work for device is no longer wanted.
    virtual bool isCanceledForDevice(const IDMDevice& device) = 0;
    // The same; when timeLeftForResolving is given it receives the seconds left (negative once
    // the deadline passed). Optional: respondsToTimeLeft() says whether a handler answers it.
    virtual bool isCanceledForDevice(const IDMDevice& device, double* timeLeftForResolving) {
        (void)timeLeftForResolving;
        return isCanceledForDevice(device);
    }
    virtual bool respondsToTimeLeft() const { return false; }
};

// Contract:
// - Device classes are made by name through the class registry (plain constructor), then
//   initFromInfo() decides whether the object is usable; a false answer means "no device".
// - A device object is used by one thread at a time (the resolution thread while it
//   resolves, otherwise the holder of its record); it needs no lock of its own.
// - The handler passed to a call is not owned and valid only for that call.
class IDMDevice : public platform::Object {
public:
    // info is a service spec ("vendorName", "modelName", "params", ...). False: no device.
    virtual bool initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) = 0;
    // The device's answer in service-spec form ("vendorName", "modelName", "deviceName",
    // "params"), or nullopt when it cannot answer.
    virtual std::optional<platform::Dictionary> retrieveParameters(const DMParameterKeys& keys,
                                                                   IDMDeviceHandler* handler) = 0;
    // The IEEE 1284 device ID read from the device within timeout seconds, or nullopt.
    virtual std::optional<std::string> newRetrievedDeviceIDWithTimeout(double timeout) = 0;
    virtual bool isReachable() = 0;
    virtual std::optional<std::string> name() = 0;
    virtual std::optional<std::string> model() = 0;
};

DM_EXPORT_END
