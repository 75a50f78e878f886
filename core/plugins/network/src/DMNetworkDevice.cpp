/*
 * Asks a network device for its identity over SNMP and turns the answer into vendor, model, serial
 * number and name. initFromInfo must succeed first, because it stores the host and ports that the
 * queries use. retrieveParameters repeats its query within the time the handler grants, and also
 * stores the device ID and a missing model on the device itself. newRetrievedDeviceIDWithTimeout
 * asks once and stores nothing, while isReachable also accepts a plain TCP connection.
 */
#include "DMNetworkDevice.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/plugins/common/DMChannelNameTable.h"
#include "core/plugins/common/DMSNMPIdentity.h"
#include "core/plugins/common/DMSocketConnect.h"
#include "core/services/DMDeviceID.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/ClassRegistry.h"

PLATFORM_REGISTER_CLASS(DMNetworkDevice, "ADMDeviceBase", "IDMDevice");

namespace {

// A missing value and one that is not text both give an empty string, so callers need only one
// check.
std::string textParam(const platform::Dictionary& params, std::string_view key) {
    const platform::Value* value = params.find(key);
    return value && value->string() ? *value->string() : std::string();
}

// Seconds the device may take now: kAnswerTime, less when the handler's deadline is nearer;
// 0 only when the work is no longer wanted. Past the deadline but not yet canceled, a short
// wait: the resolver's own timer ends the resolution, so it reports the time-out.
double timeAllowed(const IDMDevice& device, IDMDeviceHandler* handler) {
    if (!handler) return DMNetworkDevice::kAnswerTime;
    // Keeps its full value when the handler cannot report the time left; then only cancellation
    // shortens the work.
    double left = DMNetworkDevice::kAnswerTime;
    if (handler->respondsToTimeLeft()) {
        if (handler->isCanceledForDevice(device, &left)) return 0;
    } else if (handler->isCanceledForDevice(device)) {
        return 0;
    }
    // 12 seconds left become 5, 2 stay 2, and -3 become 0.1, so the result is never the 0 that the
    // caller takes as a stop.
    return std::clamp(left, 0.1, DMNetworkDevice::kAnswerTime);
}

}  // namespace

bool DMNetworkDevice::initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) {
    if (!ADMDeviceBase::initFromInfo(info, handler)) return false;
    if (const platform::Value* params = info.find(kParamsProp); params && params->dictionary()) params_ = *params->dictionary();
    host_ = textParam(params_, kIPAddressParam);
    if (host_.empty()) host_ = textParam(params_, kHostNameParam);
    if (host_.empty()) return false;
    snmpPort_ = DMPortParameter(params_, "SNMPPort", kDMSNMPDefaultPort);
    rawPort_ = DMPortParameter(params_, kIPPortParam, kDefaultRawPort);
    return true;
}

std::optional<platform::Dictionary> DMNetworkDevice::retrieveParameters(const DMParameterKeys& keys,
                                                                        IDMDeviceHandler* handler) {
    // With a handler, asked again until it answers or the handler gives up.
    std::optional<DMSNMPIdentity> identity;
    for (;;) {
        const double allowed = timeAllowed(*this, handler);
        if (allowed <= 0) return std::nullopt;
        const auto start = std::chrono::steady_clock::now();
        identity = DMReadSNMPIdentity(host_, snmpPort_, allowed);
        // Without a handler there is nobody to end the loop, so a single attempt is made.
        if (identity || !handler) break;
        // An agent that refuses at once is not asked in a busy loop.
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!identity) return std::nullopt;
    if (identity->deviceID) setDeviceID(identity->deviceID);

    platform::Dictionary params;
    // Only recorded parameters that were asked for are copied, and keys the record lacks are
    // skipped. The device's own values are set afterwards and replace recorded ones.
    if (keys) {
        for (const auto& key : *keys)
            if (const platform::Value* value = params_.find(key)) params.set(key, *value);
    }
    std::optional<std::string> serial = identity->serialNumber;
    // The serial number inside the device ID is only a fallback, as with "SN:A1;" when the serial
    // variable was not answered.
    if (!serial && identity->deviceID) serial = DeviceIDCreateValueList(*identity->deviceID, "SERIALNUMBER", "SN");
    if (serial) params.set(std::string(kSerialNumberParam), *serial);
    if (identity->macAddress) params.set(std::string(kMACAddressParam), *identity->macAddress);

    std::optional<std::string> vendorName, modelName;
    if (identity->deviceID) ParseDeviceStatusCFString(*identity->deviceID, &modelName, &vendorName, nullptr);
    platform::Dictionary answer{{std::string(kVendorNameProp), vendorName.value_or(std::string())},
                                {std::string(kParamsProp), std::move(params)}};
    if (modelName) {
        answer.set(std::string(kModelNameProp), *modelName);
        // A model already known to the device is kept, while the answer still carries the one just
        // read.
        if (!hasModel()) setModel(modelName);
    }
    // The name the device reports comes before the one already held; with neither, the key is left
    // out.
    std::optional<std::string> deviceName = identity->sysName;
    if (!deviceName) deviceName = name();
    if (deviceName) answer.set(std::string(kDeviceNameProp), *deviceName);
    return answer;
}

std::optional<std::string> DMNetworkDevice::newRetrievedDeviceIDWithTimeout(double timeout) {
    // A timeout of 20 seconds is cut to 5, while 2 stays 2.
    const auto identity = DMReadSNMPIdentity(host_, snmpPort_, std::min(timeout, kAnswerTime));
    return identity ? identity->deviceID : std::nullopt;
}

bool DMNetworkDevice::isReachable() {
    // Half the time for each way, so the answer comes within kAnswerTime.
    if (DMReadSNMPIdentity(host_, snmpPort_, kAnswerTime / 2)) return true;
    // Lets a device that does not answer SNMP still count as reachable. The connection only proves
    // that the port accepts, so it is closed without sending anything.
    const int fd = DMConnectTCP(host_, rawPort_, kAnswerTime / 2);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
