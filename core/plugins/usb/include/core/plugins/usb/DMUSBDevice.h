// DMUSBDevice: a USB printer, identified by its IEEE 1284 device ID.
#pragma once

#include <memory>
#include <optional>

#include "core/plugins/usb/USBBackend.h"
#include "core/services/ADMDeviceBase.h"

// The first printer-class interface of a device, if any.
std::optional<USBInterfaceInfo> USBPrinterInterface(const USBDeviceInfo& info);

// Contract: as IDMDevice (one thread at a time). The device is looked up once, by
// initFromInfo(): by "USBLocationID" (with "USBVendorID"/"USBProductID" when given), else by
// "SerialNumber" among the printer-class devices listed.
class DMUSBDevice : public ADMDeviceBase {
public:
    DMUSBDevice();
    explicit DMUSBDevice(std::shared_ptr<USBBackend> backend);

    // False when no listed device matches.
    bool initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) override;
    // modelName, vendorName, deviceName and "params" with the serial number and USB keys;
    // nullopt when the device gave no usable device ID.
    std::optional<platform::Dictionary> retrieveParameters(const DMParameterKeys& keys,
                                                           IDMDeviceHandler* handler) override;
    std::optional<std::string> newRetrievedDeviceIDWithTimeout(double timeout) override;
    // Whether the device is still listed.
    bool isReachable() override;

    const std::optional<USBDeviceInfo>& deviceInfo() const { return info_; }
    const std::optional<USBInterfaceInfo>& printerInterface() const { return interface_; }

    // The serial number of a device: "SN:"/"SERN:" of its device ID, else iSerialNumber.
    static std::optional<std::string> serialOf(const USBDeviceInfo& info, const std::optional<std::string>& deviceID);
    // The device ID of a listed device, asked on its printer-class interface.
    static std::optional<std::string> readDeviceID(USBBackend& backend, const USBDeviceInfo& info, double timeout);

private:
    std::shared_ptr<USBBackend> backend_;
    std::optional<USBDeviceInfo> info_;
    std::optional<USBInterfaceInfo> interface_;
};
