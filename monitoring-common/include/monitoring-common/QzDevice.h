// QzDevice: a program's handle on a printer reached over one connection.
//
// The protocol sits here, beside the notification centre that keeps a handle, so the agent,
// the alert programs and the event plug-ins share it; the agent implements it
// (DeviceServiceInfoImplementation).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Value.h"

class ADMServiceInfo;

// Connectivity codes (connectivityType).
inline constexpr std::int64_t kQzConnectivityUnknown = 0;  // anything else, or no record
inline constexpr std::int64_t kQzConnectivityUSB = 1;      // kUSBConnectionType
inline constexpr std::int64_t kQzConnectivityBonjour = 2;  // kRendezvousConnectionType
inline constexpr std::int64_t kQzConnectivityIP = 5;       // kSocketConnectionType

// Contract: implementations may block the calling thread (device reads, resolving); which
// of them are safe from several threads at once each implementation says.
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
