// DeviceInfoProvider: thin accessors over the umbrella's status interfaces for the agent's
// device objects and handlers. Answers are passed on unchanged; none stays none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device-model/ADMStatus.h"
#include "platform/foundation/Value.h"

class ADMServiceInfo;

// Supply type codes of the model data ("ink" 5, "inkcartridge" 6, "printhead" 38, "tonercartridge" 21).
inline constexpr std::int32_t kQzSupplyTypeToner = 3;
inline constexpr std::int32_t kQzSupplyTypeInk = 5;
inline constexpr std::int32_t kQzSupplyTypeInkCartridge = 6;
inline constexpr std::int32_t kQzSupplyTypeTonerCartridge = 21;
inline constexpr std::int32_t kQzSupplyTypePrintHead = 38;

class DeviceInfoProvider {
public:
    // The umbrella's interface for the protocol name, with a 60 s operation time-out; none for
    // an unknown name or a record without a device.
    static std::shared_ptr<ADMStatus> admStatusInterfaceForDevice(const std::shared_ptr<ADMServiceInfo>& record,
                                                                  std::string_view interfaceName);
    template <class T>
    static std::shared_ptr<T> statusInterface(const std::shared_ptr<ADMServiceInfo>& record, std::string_view name) {
        return std::dynamic_pointer_cast<T>(admStatusInterfaceForDevice(record, name));
    }

    static std::vector<std::string> suppliesIdentifiersForStatus(const ADMStatus* status);
    static std::vector<std::string> coverIdentifiersForStatus(const ADMStatus* status);
    static std::vector<std::string> trayIdentifiersForStatus(const ADMStatus* status);
    static std::vector<std::string> alertIdentifiersForStatus(const ADMStatus* status);

    static std::optional<std::string> supplyColorForIdentifier(std::string_view identifier, const ADMStatus* status);
    static std::optional<std::string> supplyIdentifierForColor(std::string_view color, const ADMStatus* status);
    // The model data's type code of the supply (the umbrella reports the type by name).
    static std::int32_t supplyTypeForIdentifier(std::string_view identifier, const ADMStatus* status);
    static std::vector<std::int64_t> substateForSupplyIdentifier(std::string_view identifier, const ADMStatus* status);
    static std::vector<std::string> supportMessageForIdentifier(std::string_view identifier, const ADMStatus* status);
    static std::optional<std::string> valueForSupportMessage(std::string_view message, std::string_view identifier,
                                                             const ADMStatus* status);
    static std::optional<std::string> alertTypeForIdentifier(std::string_view identifier, const ADMStatus* status);
    static std::optional<std::string> alertSubscriptionErrorForIdentifier(std::string_view identifier,
                                                                          const ADMStatus* status);
    static std::optional<std::int64_t> alertSeverityForIdentifier(std::string_view identifier, const ADMStatus* status);
    static std::optional<std::string> alertLocalizationIDForIdentifier(std::string_view identifier, const ADMStatus* status);
    // The localisation identifier of the first alert of that type.
    static std::optional<std::string> stringIDForAlertID(std::string_view alertType, const ADMStatus* status);
};

// "ink" 5, "inkcartridge" 6, "printhead" 38, "tonercartridge" 21, anything else 0.
std::int32_t QzSupplyTypeFromString(std::string_view type);
