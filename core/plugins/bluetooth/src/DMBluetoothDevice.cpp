/*
 * Stands for one printer known by its Bluetooth address and finds out its vendor, model and name.
 * The address is checked and stored once at initialisation, and the queries give up early while it
 * is empty. Identity comes from the IEEE 1284 ID in the SDP record, which is asked for once and
 * laid over what the caller's info held; the name and reachability come from the device list of
 * bluetoothd.
 */
#include "core/plugins/bluetooth/DMBluetoothDevice.h"

#include <cctype>

#include "core/plugins/bluetooth/BlueZObjects.h"
#include "core/services/DMDeviceID.h"
#include "core/services/DMServiceConstants.h"

using platform::Dictionary;

namespace {

// Compares without regard to case, since the address list may spell the hex digits differently.
// The casts are needed because toupper is undefined for negative char values.
bool sameAddress(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

DMBluetoothDevice::DMBluetoothDevice() : DMBluetoothDevice(BluetoothBackend::shared()) {}
DMBluetoothDevice::DMBluetoothDevice(std::shared_ptr<BluetoothBackend> backend)
    : backend_(std::move(backend)), profile_(kBluetoothSerialPortProfile) {}

bool DMBluetoothDevice::initFromInfo(const Dictionary& info, IDMDeviceHandler* handler) {
    if (!backend_ || !ADMDeviceBase::initFromInfo(info, handler)) return false;
    const platform::Value* params = info.find(kParamsProp);
    const platform::Value* mac = params && params->dictionary() ? params->dictionary()->find(kMACAddressParam) : nullptr;
    const std::string* text = mac ? mac->string() : nullptr;
    if (!text || !BluetoothIsAddress(*text)) return false;
    address_ = *text;
    // Stored in upper case so that lookups and reported parameters use one spelling:
    // "aa:bb:cc:dd:ee:ff" becomes "AA:BB:CC:DD:EE:FF".
    for (char& c : address_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const platform::Value* n = info.find(kDeviceNameProp); n && n->string() && !n->string()->empty())
        setName(*n->string());
    return true;
}

std::optional<std::string> DMBluetoothDevice::newRetrievedDeviceIDWithTimeout(double timeout) {
    if (address_.empty()) return std::nullopt;
    // A zero or negative timeout means the default answer time, not an immediate return.
    const auto record = backend_->serviceRecord(address_, profile_, timeout > 0 ? timeout : kAnswerTime);
    return record ? record->deviceID : std::nullopt;
}

bool DMBluetoothDevice::isReachable() {
    if (address_.empty()) return false;
    for (const auto& device : BlueZListDevices())
        if (sameAddress(device.address, address_)) return true;
    return false;
}

std::optional<std::string> DMBluetoothDevice::name() {
    // A name that is already set wins, and then the device list isn't read.
    if (!hasName() && !address_.empty()) {
        for (const auto& device : BlueZListDevices())
            if (sameAddress(device.address, address_) && !device.alias.empty()) setName(device.alias);
    }
    return ADMDeviceBase::name();
}

std::optional<Dictionary> DMBluetoothDevice::retrieveParameters(const DMParameterKeys&, IDMDeviceHandler*) {
    if (address_.empty()) return std::nullopt;
    if (!askedSDP_) {
        // Set before the query, so a device that doesn't answer costs one wait and later calls go
        // straight to the stored values.
        askedSDP_ = true;
        // The device's own word beats what the record was made with.
        if (auto id = newRetrievedDeviceIDWithTimeout(kAnswerTime)) {
            setDeviceID(id);
            // Vendor and model are replaced separately and only by non-empty values, so an ID that
            // lacks one of them keeps the record's.
            if (auto v = DeviceIDCreateValueList(*id, kDMDeviceIDVendorKey, kDMDeviceIDVendorShortKey); v && !v->empty())
                setVendor(v);
            if (auto m = DeviceIDCreateValueList(*id, kDMDeviceIDModelKey, kDMDeviceIDModelShortKey); m && !m->empty())
                setModel(m);
        }
    }
    // The model decides whether there is an answer: a missing vendor gets the default, but a
    // missing model ends the call with nothing.
    const auto modelName = hasModel() || deviceID() ? model() : std::nullopt;
    if (!modelName) return std::nullopt;
    const auto vendorName = vendor();
    Dictionary out{{std::string(kModelNameProp), *modelName},
                   {std::string(kVendorNameProp), vendorName.value_or(std::string(kDMDefaultDeviceVendor))},
                   {std::string(kParamsProp), Dictionary{{std::string(kMACAddressParam), address_}}}};
    if (auto n = name()) out.set(std::string(kDeviceNameProp), *n);
    return out;
}
