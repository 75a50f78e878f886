// QzEmailDeviceServiceInfo: the printer's service record as the mail text needs it: its
// connectivity and, for a network printer, its Bonjour names after one resolution.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ADMServiceInfo;

// Contract:
// - Main thread. connectionParameters() resolves once (USB 3 s, otherwise the Bonjour domain
//   name within 10 s) by running the current run loop in "aMode" in 0.1 s slices, so no source
//   of the default mode runs meanwhile; a resolution still under way at its deadline is
//   stopped. The parameters the record has then are kept for the life of the object.
class QzEmailDeviceServiceInfo {
public:
    static constexpr double kUSBResolveSeconds = 3.0;
    static constexpr double kNetworkResolveSeconds = 10.0;

    // Nothing without a record.
    [[nodiscard]] static std::unique_ptr<QzEmailDeviceServiceInfo> withService(std::shared_ptr<ADMServiceInfo> record);
    // A record whose parameters count as resolved already (tests, callers that resolved it).
    [[nodiscard]] static std::unique_ptr<QzEmailDeviceServiceInfo> withResolvedService(
        std::shared_ptr<ADMServiceInfo> record, std::optional<platform::Dictionary> parameters);

    const std::shared_ptr<ADMServiceInfo>& serviceInfo() const { return record_; }
    std::optional<platform::Dictionary> connectionParameters();
    // 0 none of these, 1 USB, 2 network ("Rendezvous", "IP"), 3 Bluetooth.
    int connectivityType() const;
    std::optional<std::string> bonjourDomainName();
    std::optional<std::string> deviceHostName();

private:
    explicit QzEmailDeviceServiceInfo(std::shared_ptr<ADMServiceInfo> record) : record_(std::move(record)) {}

    std::shared_ptr<ADMServiceInfo> record_;
    bool resolved_ = false;
    std::optional<platform::Dictionary> parameters_;
};
