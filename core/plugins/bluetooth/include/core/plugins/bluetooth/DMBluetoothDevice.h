// DMBluetoothDevice: a printer paired over Bluetooth ("bluetooth://MAC" records).
#pragma once

#include <memory>
#include <string>

#include "core/plugins/bluetooth/BluetoothBackend.h"
#include "core/services/ADMDeviceBase.h"

// Contract: as IDMDevice (one thread at a time). The name is bluetoothd's alias of the
// device; vendor and model come from the IEEE 1284 attribute of the device's SDP record of
// the profile, else from the record's own "vendorName" and "modelName" (the URI's vendor=
// and product=). Every call that talks to the device is bounded (kAnswerTime or the
// time-out given).
class DMBluetoothDevice : public ADMDeviceBase {
public:
    static constexpr double kAnswerTime = 5.0;  // seconds

    DMBluetoothDevice();
    explicit DMBluetoothDevice(std::shared_ptr<BluetoothBackend> backend);

    // False without a well-formed "MACAddress" parameter.
    bool initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) override;
    // "modelName", "vendorName", "deviceName" and "params" with "MACAddress"; nullopt when
    // neither the device nor the record names a model.
    std::optional<platform::Dictionary> retrieveParameters(const DMParameterKeys& keys,
                                                           IDMDeviceHandler* handler) override;
    std::optional<std::string> newRetrievedDeviceIDWithTimeout(double timeout) override;
    // Whether bluetoothd knows the device.
    bool isReachable() override;
    std::optional<std::string> name() override;

    const std::string& address() const { return address_; }
    void setProfile(std::uint16_t profile) { profile_ = profile; }

private:
    std::shared_ptr<BluetoothBackend> backend_;
    std::string address_;
    std::uint16_t profile_;
    bool askedSDP_ = false;
};
