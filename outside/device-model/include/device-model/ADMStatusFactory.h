// ADMStatusFactory: the status interfaces of a device, and its identity once.
//
// Contract:
// - interfaceForProtocol answers a new interface (owned by the caller) for the protocol's
//   name ("ADMSuppliesStatus") or nothing for an unknown protocol or a record without a
//   device. A mock class registered for the record's URI scheme is taken first.
// - deviceInformationWithServiceInfo answers {kDMInformationSerialNumberKey,
//   kDMInformationMakeAndModelKey, kDMInformationUUIDKey} once, on the loop it is scheduled in.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <memory>
#include <string_view>

#include "core/services/ADMBaseFactory.h"
#include "device-model/ADMStatus.h"
#include "platform/foundation/Error.h"

class IDMDeviceInformation {
public:
    using Completion = std::function<void(const platform::Dictionary& information, const platform::Error& error)>;
    virtual ~IDMDeviceInformation() = default;
    // Reads the device within timeout seconds and calls completion once on loop, in mode.
    virtual void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode,
                                   Completion completion, double timeout = 60.0) = 0;
};

class ADMStatusFactory : public ADMBaseFactory {
public:
    [[nodiscard]] std::shared_ptr<ADMStatus> interfaceForProtocol(std::string_view protocol,
                                                                 const std::shared_ptr<ADMServiceInfo>& record);
    template <class T>
    [[nodiscard]] std::shared_ptr<T> interfaceForProtocol(const std::shared_ptr<ADMServiceInfo>& record);
    [[nodiscard]] std::shared_ptr<IDMDeviceInformation> deviceInformationWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& record);
};

template <class T>
inline constexpr std::string_view DMStatusProtocolName = "";
template <> inline constexpr std::string_view DMStatusProtocolName<ADMDeviceStatus> = "ADMDeviceStatus";
template <> inline constexpr std::string_view DMStatusProtocolName<ADMSuppliesStatus> = "ADMSuppliesStatus";
template <> inline constexpr std::string_view DMStatusProtocolName<ADMCoversStatus> = "ADMCoversStatus";
template <> inline constexpr std::string_view DMStatusProtocolName<ADMTraysStatus> = "ADMTraysStatus";
template <> inline constexpr std::string_view DMStatusProtocolName<ADMCDPrintingStatus> = "ADMCDPrintingStatus";
template <> inline constexpr std::string_view DMStatusProtocolName<ADMSpecialtyPrintingStatus> = "ADMSpecialtyPrintingStatus";
template <> inline constexpr std::string_view DMStatusProtocolName<ADMAlertsStatus> = "ADMAlertsStatus";

template <class T>
std::shared_ptr<T> ADMStatusFactory::interfaceForProtocol(const std::shared_ptr<ADMServiceInfo>& record) {
    return std::dynamic_pointer_cast<T>(interfaceForProtocol(DMStatusProtocolName<T>, record));
}

DM_EXPORT_END
