// DMNetworkDevice: a printer reached over IP ("IP", "IPP", "LPD" records), identified by SNMP.
#pragma once

#include <string>

#include "core/services/ADMDeviceBase.h"

// Contract: as IDMDevice. Every call that talks to the device is bounded (5 s, or the time
// the handler says is left) and answers nothing rather than block.
class DMNetworkDevice : public ADMDeviceBase {
public:
    static constexpr double kAnswerTime = 5.0;  // seconds a device has to answer
    static constexpr int kDefaultRawPort = 9100;

    // False without an "IPAddress" or "HostName" parameter.
    bool initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) override;
    // "vendorName" always (empty when the device names none), "modelName", "deviceName" and
    // "params" with "SerialNumber", "MACAddress" and the record's own parameters asked for.
    // With a handler the device is asked again until it answers or the handler cancels, so a
    // silent device ends in the resolver's time-out rather than an answerless attempt.
    std::optional<platform::Dictionary> retrieveParameters(const DMParameterKeys& keys,
                                                           IDMDeviceHandler* handler) override;
    std::optional<std::string> newRetrievedDeviceIDWithTimeout(double timeout) override;
    // An SNMP answer or a TCP connection to the raw port within kAnswerTime.
    bool isReachable() override;

    const std::string& host() const { return host_; }
    int snmpPort() const { return snmpPort_; }

private:
    std::string host_;
    int snmpPort_ = 161;
    int rawPort_ = kDefaultRawPort;
    platform::Dictionary params_;
};
