/*
 * Matches a parameter dictionary against the plugged printer-class devices and builds the
 * dictionary that a service record needs from the one found. initFromInfo has to succeed first: it
 * copies the matching device's description and interface into info_ and interface_, and the later
 * calls return nothing without them. Device IDs are read through a handle opened just for the
 * request. The copy is not refreshed, so isReachable lists the devices again.
 */
#include "core/plugins/usb/DMUSBDevice.h"

#include <cmath>

#include "core/plugins/usb/USBDeviceID.h"
#include "core/services/DMDeviceID.h"
#include "core/services/DMServiceConstants.h"

using platform::Dictionary;

namespace {

// The result is a reference into info, so info must outlive its use; the static stands in when
// there is no parameter dictionary.
const Dictionary& paramsOf(const Dictionary& info) {
    static const Dictionary empty;
    const platform::Value* v = info.find(kParamsProp);
    return v && v->dictionary() ? *v->dictionary() : empty;
}

std::optional<std::int64_t> numberIn(const Dictionary& params, std::string_view key) {
    const platform::Value* v = params.find(key);
    if (!v || !v->isNumber()) return std::nullopt;
    return v->toInt();
}

// A transfer timeout of 0 means no limit, so zero, negative and NaN seconds give 1 ms; the negated
// test is what catches NaN. 2.5 s gives 2500, and the cap of one hour keeps the cast in range.
unsigned timeoutMs(double seconds) {
    if (!(seconds > 0)) return 1;
    return static_cast<unsigned>(std::min(seconds * 1000.0, 3'600'000.0));
}

}  // namespace

std::optional<USBInterfaceInfo> USBPrinterInterface(const USBDeviceInfo& info) {
    for (const auto& itf : info.interfaces)
        if (itf.interfaceClass == kUSBPrinterClass) return itf;
    return std::nullopt;
}

DMUSBDevice::DMUSBDevice() : backend_(USBBackend::shared()) {}
DMUSBDevice::DMUSBDevice(std::shared_ptr<USBBackend> backend) : backend_(std::move(backend)) {}

// The serial number in the device ID wins over the USB descriptor's. An empty one counts as none,
// so the result is never an empty string.
std::optional<std::string> DMUSBDevice::serialOf(const USBDeviceInfo& info, const std::optional<std::string>& deviceID) {
    if (deviceID) {
        if (auto sn = DeviceIDCreateValueList(*deviceID, kDMDeviceIDSerialKey, kDMDeviceIDSerialShortKey);
            sn && !sn->empty())
            return sn;
    }
    if (!info.serialNumber.empty()) return info.serialNumber;
    return std::nullopt;
}

std::optional<std::string> DMUSBDevice::readDeviceID(USBBackend& backend, const USBDeviceInfo& info, double timeout) {
    const auto itf = USBPrinterInterface(info);
    if (!itf) return std::nullopt;
    auto handle = backend.open(USBLocationID(info), itf->number, itf->alternate);
    if (!handle) return std::nullopt;
    return USBReadDeviceID(*handle, *itf, timeoutMs(timeout));
}

bool DMUSBDevice::initFromInfo(const Dictionary& info, IDMDeviceHandler* handler) {
    if (!backend_ || !ADMDeviceBase::initFromInfo(info, handler)) return false;
    const Dictionary& params = paramsOf(info);
    const auto location = numberIn(params, kUSBLocationIDParam);
    const auto vendorID = numberIn(params, kUSBVendorIDParam);
    const auto productID = numberIn(params, kUSBProductIDParam);
    const platform::Value* serialValue = params.find(kSerialNumberParam);
    const std::string* serial = serialValue ? serialValue->string() : nullptr;
    // Vendor and product IDs alone are refused, since they fit every unit of a model.
    if (!location && !serial) return false;

    for (const auto& dev : backend_->devices()) {
        const auto itf = USBPrinterInterface(dev);
        if (!itf) continue;
        if (location) {
            // A location names a port, not a device, so the IDs must agree too; a missing or zero
            // ID matches anything.
            if (USBLocationID(dev) != static_cast<std::uint32_t>(*location)) continue;
            if (vendorID && *vendorID != 0 && *vendorID != dev.vendorID) continue;
            if (productID && *productID != 0 && *productID != dev.productID) continue;
        } else {
            if (vendorID && *vendorID != 0 && *vendorID != dev.vendorID) continue;
            if (productID && *productID != 0 && *productID != dev.productID) continue;
            // A descriptor serial that already matches spares opening the device. Otherwise its
            // device ID is read, so a device with an empty descriptor serial is still found when
            // its ID carries the wanted one.
            const auto id = dev.serialNumber == *serial ? std::nullopt : readDeviceID(*backend_, dev, kDeviceIDTimeout);
            if (serialOf(dev, id) != *serial) continue;
            if (id) setDeviceID(id);
        }
        info_ = dev;
        interface_ = itf;
        if (serial) setSerialNumber(*serial);
        return true;
    }
    return false;
}

std::optional<std::string> DMUSBDevice::newRetrievedDeviceIDWithTimeout(double timeout) {
    if (!info_) return std::nullopt;
    return readDeviceID(*backend_, *info_, timeout);
}

// Comparing the IDs as well makes another model in the same port count as gone; another unit of
// the same model still counts as reachable.
bool DMUSBDevice::isReachable() {
    if (!info_) return false;
    const std::uint32_t location = USBLocationID(*info_);
    for (const auto& dev : backend_->devices())
        if (USBLocationID(dev) == location && dev.vendorID == info_->vendorID && dev.productID == info_->productID)
            return true;
    return false;
}

std::optional<Dictionary> DMUSBDevice::retrieveParameters(const DMParameterKeys&, IDMDeviceHandler*) {
    if (!info_ || !interface_) return std::nullopt;
    const auto id = cachedDeviceID();
    if (!id) return std::nullopt;
    // A serial number set by initFromInfo stays; this only fills a gap, and must come before
    // serialNumber() is read below.
    if (!hasSerialNumber()) setSerialNumber(serialOf(*info_, id));
    const auto vendorName = vendor();
    const auto modelName = model();
    const auto serial = serialNumber();
    if (!vendorName || !modelName || !serial) return std::nullopt;
    // The location needs more than a signed 32-bit number: bus 200 gives 200 << 24 = 3355443200.
    Dictionary params{{std::string(kSerialNumberParam), *serial},
                      {std::string(kUSBVendorIDParam), unsigned{info_->vendorID}},
                      {std::string(kUSBProductIDParam), unsigned{info_->productID}},
                      {std::string(kUSBLocationIDParam), static_cast<long long>(USBLocationID(*info_))},
                      {std::string(kInterfaceNumberParam), unsigned{interface_->number}}};
    Dictionary out{{std::string(kModelNameProp), *modelName},
                   {std::string(kVendorNameProp), *vendorName},
                   {std::string(kParamsProp), std::move(params)}};
    if (auto n = name()) out.set(std::string(kDeviceNameProp), *n);
    return out;
}
