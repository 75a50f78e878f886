// QzMCDeviceSupplyType: a supply event's supply type read from the device, and the
// acknowledgement that tells the device the user has read a supply event.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "event-plugins/kit/QzKitPrefix.h"

class ADMServiceInfo;
class QzEvent;

#if QZKIT_FULL
// Contract: no state; every call makes and drops its own umbrella objects. The device calls
// are synchronous on the caller's thread, each ending at the 60 s operation time-out, and
// the URI look-up of a device without a record runs the caller's run loop for up to 5 s.
struct QzMCDeviceSupplyType {
    QzMCDeviceSupplyType() = delete;
    static std::shared_ptr<ADMServiceInfo> serviceInfoForDeviceWithID(std::string_view deviceID,
                                                                     const std::optional<std::string>& modelName);
    // The event's stored type, else the device's (then stored in the event and saved).
    static std::optional<std::string> supplyTypeFromSupplyEvent(QzEvent& event);
    static std::optional<std::string> supplyTypeWithEvent(const QzEvent& event);
    // The name of a device supply type code (5, 6, 21, 38), none for others.
    static std::optional<std::string> supplyTypeName(int code);
    static bool acknowledgeSupplyEvent(const QzEvent& event, const std::optional<std::string>& state);
    static bool acknowledgeSupplyEvent(const QzEvent& event, const std::optional<std::string>& state,
                                       std::string_view action);
};
#endif
