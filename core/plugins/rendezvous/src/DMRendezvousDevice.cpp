#include "DMRendezvousDevice.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "DMBonjourLookup.h"
#include "DMRendezvousRecord.h"
#include "core/plugins/common/DMChannelNameTable.h"
#include "core/plugins/common/DMSNMPIdentity.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/ClassRegistry.h"

PLATFORM_REGISTER_CLASS(DMRendezvousDevice, "ADMDeviceBase", "IDMDevice");

namespace {

std::string textParam(const platform::Dictionary& params, std::string_view key) {
    const platform::Value* value = params.find(key);
    return value && value->string() ? *value->string() : std::string();
}

// Seconds the device may take now: kAnswerTime, less when the handler's deadline is nearer;
// 0 only when the work is no longer wanted. Past the deadline but not yet canceled, a short
// wait: the resolver's own timer ends the resolution, so it reports the time-out.
double timeAllowed(const IDMDevice& device, IDMDeviceHandler* handler) {
    if (!handler) return DMRendezvousDevice::kAnswerTime;
    double left = DMRendezvousDevice::kAnswerTime;
    if (handler->respondsToTimeLeft()) {
        if (handler->isCanceledForDevice(device, &left)) return 0;
    } else if (handler->isCanceledForDevice(device)) {
        return 0;
    }
    return std::clamp(left, 0.1, DMRendezvousDevice::kAnswerTime);
}

}  // namespace

bool DMRendezvousDevice::initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) {
    if (!ADMDeviceBase::initFromInfo(info, handler)) return false;
    const platform::Value* value = info.find(kParamsProp);
    const platform::Dictionary params = value && value->dictionary() ? *value->dictionary() : platform::Dictionary{};
    serviceName_ = textParam(params, kBonjourServiceNameParam);
    serviceType_ = textParam(params, kBonjourServiceTypeParam);
    serviceDomain_ = textParam(params, kBonjourServiceDomainParam);
    if (serviceName_.empty() || serviceType_.empty()) return false;
    ippOverUSB_ = textParam(params, kURISchemeParam) == kDMIPPUSBScheme;
    snmpPort_ = DMPortParameter(params, "SNMPPort", kDMSNMPDefaultPort);
    return true;
}

std::optional<DMDNSSDService> DMRendezvousDevice::lookUp(double timeout, IDMDeviceHandler* handler) {
    // IPP over USB is only ever the loopback interface's: a network printer of the same name is
    // another device.
    const int interface = ippOverUSB_ ? DMLoopbackInterfaceIndex() : 0;
    if (ippOverUSB_ && interface <= 0) return std::nullopt;
    return DMLookUpBonjourService(serviceName_, serviceType_, serviceDomain_, interface, timeout,
                                  [this, handler] { return handler && timeAllowed(*this, handler) <= 0; });
}

std::optional<platform::Dictionary> DMRendezvousDevice::retrieveParameters(const DMParameterKeys& keys,
                                                                           IDMDeviceHandler* handler) {
    // With a handler, looked up again until found or the handler gives up.
    std::optional<DMDNSSDService> service;
    auto start = std::chrono::steady_clock::now();
    double allowed = 0;
    for (;;) {
        allowed = timeAllowed(*this, handler);
        if (allowed <= 0) return std::nullopt;
        start = std::chrono::steady_clock::now();
        service = lookUp(allowed, handler);
        if (service || !handler) break;
        // No daemon answers at once: not asked again in a busy loop.
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!service) return std::nullopt;

    platform::Dictionary params = DMParamsOfService(*service);
    const bool wantSerial = !keys || std::find(keys->begin(), keys->end(), kSerialNumberParam) != keys->end();
    // The serial number is not in the TXT record; a loopback service has no SNMP agent of its own.
    const auto reachable = DMReachableAddress(service->addresses);
    if (wantSerial && !ippOverUSB_ && reachable) {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double left = std::min(timeAllowed(*this, handler), allowed - spent);
        if (left > 0) {
            if (auto identity = DMReadSNMPIdentity(*reachable, snmpPort_, std::min(left, kSNMPTime))) {
                if (identity->deviceID) setDeviceID(identity->deviceID);
                if (identity->serialNumber) params.set(std::string(kSerialNumberParam), *identity->serialNumber);
                if (identity->macAddress) params.set(std::string(kMACAddressParam), *identity->macAddress);
            }
        }
    }

    const auto identity = DMIdentityFromTXT(service->txt);
    platform::Dictionary answer{{std::string(kVendorNameProp), identity.vendor.value_or(std::string())},
                                {std::string(kDeviceNameProp), DMSanitizedText(service->name, 255)},
                                {std::string(kParamsProp), std::move(params)}};
    if (identity.model) {
        answer.set(std::string(kModelNameProp), *identity.model);
        if (!hasModel()) setModel(identity.model);
    }
    if (!hasName()) setName(DMSanitizedText(service->name, 255));
    return answer;
}

std::optional<std::string> DMRendezvousDevice::newRetrievedDeviceIDWithTimeout(double timeout) {
    const auto start = std::chrono::steady_clock::now();
    const double allowed = std::min(timeout, kAnswerTime);
    if (ippOverUSB_ || !(allowed > 0)) return std::nullopt;
    const auto service = lookUp(allowed, nullptr);
    const auto reachable = service ? DMReachableAddress(service->addresses) : std::nullopt;
    if (!reachable) return std::nullopt;
    const double left = allowed - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (left <= 0) return std::nullopt;
    const auto identity = DMReadSNMPIdentity(*reachable, snmpPort_, left);
    return identity ? identity->deviceID : std::nullopt;
}

bool DMRendezvousDevice::isReachable() { return lookUp(kAnswerTime, nullptr).has_value(); }
