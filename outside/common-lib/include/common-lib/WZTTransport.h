// WZTTransport: the printer connection of one device record.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTPrinterConnectionProtocol.h"
#include "device-model/ADMConfigureFactory.h"
#include "platform/foundation/Error.h"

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
    // "http://<address>[:<port>]" of the device's embedded web server (the record's address,
    // its "HTTPPort" when given), or nothing for a device without a network address. Only an
    // address that is a plain IPv4 or IPv6 address or host name and a port of digits are used.
    std::optional<std::string> baseEwsUrl() const;

    // The device's settings of a feature ("InkSubscription"), asked synchronously within
    // timeout seconds; nothing for a feature the device does not list or no answer in time.
    // Blocks: call it off the main thread, or use the scheduled form of the umbrella.
    std::optional<IDMFeatureSettings> featureWithName(std::string_view name, double timeout,
                                                      platform::Error* error = nullptr);
    // Whether the device serves its XML device trees (XDM): true once it answered them within
    // kStatusTimeout. The caller caches the answer under kWZTDeviceSuportsXDMKey.
    bool getServiceConfigInfo();

    // Drops the status interfaces (a later request makes new ones) and ends a running
    // reconnect() with 0.
    void stop();

    // Blocks until the device answers again (2, after kWZTDeviceDidReconnectNotification with
    // this connection as object, posted on the calling thread), timeout seconds passed (1),
    // or stopReconnect() or stop() was called (0). Checks every kReconnectInterval. Meant for
    // a thread of its own; one reconnect at a time per connection (a second answers 0 at once).
    int reconnect(double timeout = kReconnectTimeout);
    bool isReconnecting() const;
    // Ends a running reconnect() within one check (at most the verifier's connect time-out).
    void stopReconnect();
    static constexpr double kReconnectTimeout = 30.0;  // seconds
    static constexpr double kReconnectInterval = 1.0;  // seconds between two checks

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
    bool reconnecting_ = false;
    bool stopReconnect_ = false;
    std::condition_variable_any reconnectChanged_;  // with mutex_: a stop was asked for
};
