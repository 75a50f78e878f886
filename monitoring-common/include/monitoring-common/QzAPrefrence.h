// QzAPrefrence: the snoozed events the alerts program keeps per device (the name is spelled so).
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/Value.h"

// The alerts program's preference domain.
inline constexpr std::string_view kQzAlertsPreferenceDomain = "com.orvane.events.orvanealerts";

// Contract: reads the domain anew at each call (platform::UserDefaults); any thread.
class QzAPrefrence {
public:
    // The value stored under serialNumber in the alerts program's domain, or none.
    static std::optional<platform::Value> snoozedEventsForSource(std::string_view serialNumber);
};

// The alerts program's name for it.
using QzAlerts_QzAPrefrence = QzAPrefrence;
