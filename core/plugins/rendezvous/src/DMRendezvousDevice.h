// DMRendezvousDevice: a printer behind a DNS-SD service ("Rendezvous" records, and IPP over
// USB records, whose "_ipp._tcp" service a local daemon offers on the loopback interface).
#pragma once

#include <optional>
#include <string>

#include "DMDNSSDBrowser.h"
#include "core/services/ADMDeviceBase.h"

// Contract: as IDMDevice. Every call that talks to the network is bounded (5 s, or the time
// the handler says is left) and answers nothing rather than block.
class DMRendezvousDevice : public ADMDeviceBase {
public:
    static constexpr double kAnswerTime = 5.0;  // seconds a device has to answer
    static constexpr double kSNMPTime = 2.0;    // longest wait for the serial number

    // False without "BonjourServiceName" and "BonjourServiceType" parameters.
    bool initFromInfo(const platform::Dictionary& info, IDMDeviceHandler* handler) override;
    // Resolves the service: "vendorName" always (empty when the TXT record names none),
    // "modelName", "deviceName" (the instance name) and "params" with the Bonjour keys,
    // "HostName", "IPAddress", "AllIPAddresses", "IPPort" and "SerialNumber" by SNMP. With a
    // handler the service is looked up again until found or the handler cancels.
    std::optional<platform::Dictionary> retrieveParameters(const DMParameterKeys& keys,
                                                           IDMDeviceHandler* handler) override;
    std::optional<std::string> newRetrievedDeviceIDWithTimeout(double timeout) override;
    // The service resolves within kAnswerTime.
    bool isReachable() override;

private:
    std::optional<DMDNSSDService> lookUp(double timeout, IDMDeviceHandler* handler);

    std::string serviceName_, serviceType_, serviceDomain_;
    bool ippOverUSB_ = false;
    int snmpPort_ = 161;
};
