/*
 * Looks up a device's snoozed events in the alerts preference domain by serial number; an empty
 * serial or null entry gives none.
 */
#include "monitoring-common/QzAPrefrence.h"

#include "platform/foundation/UserDefaults.h"

std::optional<platform::Value> QzAPrefrence::snoozedEventsForSource(std::string_view serialNumber) {
    if (serialNumber.empty()) return std::nullopt;
    platform::UserDefaults defaults{std::string(kQzAlertsPreferenceDomain)};
    platform::Value v = defaults.objectForKey(serialNumber);
    if (v.isNull()) return std::nullopt;
    return v;
}
