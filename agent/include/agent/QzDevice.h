// QzDevice: the agent's handle on a printer reached over one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ADMServiceInfo;

// Connectivity codes.
inline constexpr std::int64_t kQzConnectivityUnknown = 0;
inline constexpr std::int64_t kQzConnectivityUSB = 1;
inline constexpr std::int64_t kQzConnectivityBonjour = 2;
inline constexpr std::int64_t kQzConnectivityIP = 5;

// Connection types of a service record.
inline constexpr std::string_view kUSBConnectionType = "USB";
inline constexpr std::string_view kRendezvousConnectionType = "Rendezvous";
inline constexpr std::string_view kSocketConnectionType = "IP";

// "USB" 1, "Rendezvous" 2, "IP" 5, anything else 0.
std::int64_t QzConnectivityCodeForConnectionType(const std::optional<std::string>& connectionType);

class QzDevice {
public:
    virtual ~QzDevice() = default;
    virtual std::shared_ptr<ADMServiceInfo> serviceInfo() = 0;
    virtual void refreshADMServiceInfoIfNotReachable() = 0;
    virtual std::optional<std::string> deviceURI() = 0;
    virtual std::optional<std::string> deviceName() = 0;
    virtual std::optional<std::string> modelName() = 0;
    virtual std::optional<std::string> vendorName() = 0;
    virtual bool printerQueueInstalledStatus() { return false; }
    virtual bool isReachable() = 0;
    virtual std::int64_t connectivityType() = 0;
    virtual std::optional<std::string> serialNumber() = 0;
    virtual std::optional<std::string> deviceIPAddress() = 0;
    virtual std::optional<std::string> deviceIPAddressByResolvingDevice() = 0;
    virtual std::optional<std::string> userFriendlyName() = 0;
    virtual bool resolveQzDevice() = 0;
    virtual std::optional<platform::Dictionary> connectionParameters() = 0;
    // The record's connection type ("USB", "Rendezvous", "IP"...), which the device cache files by.
    virtual std::optional<std::string> connectionType() = 0;
};
