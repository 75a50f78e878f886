// WZTTransport: the printer connection of one device record.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTPrinterConnectionProtocol.h"

class ADMServiceInfo;
class ADMStatus;

// Contract:
// - A connection is made from a device record whose URI Core accepts; it keeps the record
//   and the service record made from the URI for its life.
// - Status interfaces are made on first request, one per protocol, and kept until stop().
// - All state sits under the connection's lock (connectionLock()), so any thread may call any
//   method; callers that keep a connection across threads hold a shared_ptr to it.
class WZTTransport final : public WZTPrinterConnectionProtocol, public std::enable_shared_from_this<WZTTransport> {
public:
    // The time an online check waits for the device's first answer, in seconds.
    static constexpr double kStatusTimeout = 5.0;

    // Core makes a service record of the URI (a supported scheme, our vendor).
    static bool isURISupported(std::string_view uri);
    [[nodiscard]] static std::shared_ptr<WZTTransport> transportWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device);

    WZTTransport(const WZTTransport&) = delete;
    WZTTransport& operator=(const WZTTransport&) = delete;

    std::shared_ptr<WZTDeviceInfo> deviceInfo() const { return device_; }
    // The record's field, else what the service record says; "" when neither knows.
    std::string modelName() const override;
    std::string printerName() const override;
    std::string serialNumber() const override;
    int connectionType() const override;

    // The device answers its status and says it is available (waits at most kStatusTimeout
    // for the first answer).
    bool isOnline();

    std::optional<std::string> printQueueID() const;
    void setPrintQueueID(std::optional<std::string> queueID);

    // Feature answers kept for the connection's life; 0 for a key never set.
    long long cachedFeatureForKey(std::string_view key) const;
    void setCachedFeature(std::string_view key, long long value);

    // The status interface of the protocol ("ADMDeviceStatus", "ADMSuppliesStatus", …), or
    // nothing for an unknown protocol or a device Core cannot reach.
    std::shared_ptr<ADMStatus> statusInterfaceForProtocol(std::string_view protocol);
    std::shared_ptr<ADMServiceInfo> resolvedServiceInfo() const { return record_; }

    // Drops the status interfaces; a later request makes new ones.
    void stop();

    // Held by checks that must see the connection unchanged while they run.
    std::recursive_mutex& connectionLock() const { return mutex_; }

private:
    WZTTransport(std::shared_ptr<WZTDeviceInfo> device, std::shared_ptr<ADMServiceInfo> record);

    const std::shared_ptr<WZTDeviceInfo> device_;
    const std::shared_ptr<ADMServiceInfo> record_;
    mutable std::recursive_mutex mutex_;  // guards everything below
    std::optional<std::string> queueID_;
    std::map<std::string, long long, std::less<>> features_;
    std::map<std::string, std::shared_ptr<ADMStatus>, std::less<>> statuses_;
};
