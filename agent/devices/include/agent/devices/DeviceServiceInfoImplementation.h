// DeviceServiceInfoImplementation: the agent's device handle on top of Core's service record.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/devices/QzDevice.h"

class ADMPrintQueue;

// Contract:
// - Every operation may be called from any thread. The record and the cached serial number
//   are guarded by locks of their own (below), so a replaced record is never seen half-made
//   and concurrent first requests for the serial number read the device once.
// - resolveQzDevice and connectionParameters run the calling thread's run loop in the
//   private mode "aMode" for at most 3 s (USB) or 10 s (other connections); the record's
//   delegate is the handle's while they run, so resolve one handle from one thread at a time.
// - serialNumber may wait for the device up to the 60 s operation time-out; printerQueueName
//   and userFriendlyName may too (they read the serial numbers of other queues' devices).
class DeviceServiceInfoImplementation : public QzDevice {
public:
    // initWithService: none without a record. Unless the record is over USB, its connection
    // parameter "SerialNumber" is taken as the serial number.
    [[nodiscard]] static std::shared_ptr<DeviceServiceInfoImplementation> initWithService(
        std::shared_ptr<ADMServiceInfo> record);
    // initWithDeviceURI:modelName: - a record from {"URI", "modelName"}; none without a URI
    // or when Core makes no record of it.
    [[nodiscard]] static std::shared_ptr<DeviceServiceInfoImplementation> initWithDeviceURI(
        std::string_view uri, const std::optional<std::string>& modelName);

    std::shared_ptr<ADMServiceInfo> serviceInfo() override;
    void refreshADMServiceInfoIfNotReachable() override;
    std::optional<std::string> deviceURI() override;
    std::optional<std::string> deviceName() override;
    std::optional<std::string> modelName() override;
    std::optional<std::string> vendorName() override;
    bool isReachable() override;
    std::int64_t connectivityType() override;
    std::optional<std::string> serialNumber() override;
    std::optional<std::string> deviceIPAddress() override;
    std::optional<std::string> deviceIPAddressByResolvingDevice() override;
    std::optional<std::string> userFriendlyName() override;
    bool resolveQzDevice() override;
    std::optional<platform::Dictionary> connectionParameters() override;
    std::optional<std::string> connectionType() override;
    // The printing system's queue for this device, or none.
    std::optional<std::string> printerQueueName();

    // Where the serial number and the print queues come from: by default the umbrella's
    // device status (60 s operation time-out) and its print-queue manager. Tests replace
    // them; an empty function restores the default. Set before handles are used.
    using SerialNumberReader = std::function<std::optional<std::string>(const std::shared_ptr<ADMServiceInfo>&)>;
    using PrintQueueSource = std::function<std::vector<std::shared_ptr<ADMPrintQueue>>()>;
    static void setSerialNumberReader(SerialNumberReader reader);
    static void setPrintQueueSource(PrintQueueSource source);

    DeviceServiceInfoImplementation(const DeviceServiceInfoImplementation&) = delete;
    DeviceServiceInfoImplementation& operator=(const DeviceServiceInfoImplementation&) = delete;

private:
    explicit DeviceServiceInfoImplementation(std::shared_ptr<ADMServiceInfo> record);
    std::shared_ptr<ADMServiceInfo> record() const;
    // Runs the resolve loop on record; parameters: resolve with the Bonjour domain name asked.
    bool waitForResolution(const std::shared_ptr<ADMServiceInfo>& record, bool askDomainName);

    mutable std::mutex mRecordLock;  // guards mADMServiceInfo
    std::shared_ptr<ADMServiceInfo> mADMServiceInfo;
    std::mutex mSerialLock;  // guards mSerialNumber; held across the device read
    std::optional<std::string> mSerialNumber;
};
