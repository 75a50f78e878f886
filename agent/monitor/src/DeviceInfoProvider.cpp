/*
 * Answers questions about a device's supplies, covers, trays and alerts from an ADMStatus object
 * that the caller obtains and passes in. Each lookup casts that status to the interface it needs,
 * and a null status or one without the interface gives an empty list, 0 or nullopt instead of an
 * error. Supply type, substate and support message values are read as raw features and converted
 * here; the rest comes from the interface's own methods. Nothing is cached, so each call asks the
 * status again.
 */
#include "agent/monitor/DeviceInfoProvider.h"

#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"

using Log = QzDeviceMonitor_ActivityLogger;
using platform::Value;

namespace {
// dynamic_cast gives null both for a null status and for one of another kind, so callers test only
// the result.
const ADMAlertsStatus* alerts(const ADMStatus* s) { return dynamic_cast<const ADMAlertsStatus*>(s); }
const ADMSuppliesStatus* supplies(const ADMStatus* s) { return dynamic_cast<const ADMSuppliesStatus*>(s); }
}  // namespace

// The match is exact and case-sensitive: "ink" is known, "Ink" is not and gives 0 like any other
// unlisted text.
std::int32_t QzSupplyTypeFromString(std::string_view type) {
    if (type == "ink") return kQzSupplyTypeInk;
    if (type == "inkcartridge") return kQzSupplyTypeInkCartridge;
    if (type == "printhead") return kQzSupplyTypePrintHead;
    if (type == "tonercartridge") return kQzSupplyTypeTonerCartridge;
    return 0;
}

std::shared_ptr<ADMStatus> DeviceInfoProvider::admStatusInterfaceForDevice(const std::shared_ptr<ADMServiceInfo>& record,
                                                                           std::string_view interfaceName) {
    if (!record || interfaceName.empty()) return nullptr;
    auto factory = ADMCoreFactory::newStatusFactory();
    // A missing factory and a protocol the factory does not serve both end as null, so callers
    // have one case to test.
    auto status = factory ? factory->interfaceForProtocol(interfaceName, record) : nullptr;
    // The timeout is set before the status is handed out, so a caller cannot make a request
    // without it.
    if (status) status->setParameters(platform::Dictionary{{std::string(kDMParameterOperationTimeoutKey), 60.0}});
    return status;
}

std::vector<std::string> DeviceInfoProvider::suppliesIdentifiersForStatus(const ADMStatus* status) {
    const auto* s = supplies(status);
    return s ? s->suppliesIdentifiers() : std::vector<std::string>{};
}
std::vector<std::string> DeviceInfoProvider::coverIdentifiersForStatus(const ADMStatus* status) {
    const auto* s = dynamic_cast<const ADMCoversStatus*>(status);
    return s ? s->coversIdentifiers() : std::vector<std::string>{};
}
std::vector<std::string> DeviceInfoProvider::trayIdentifiersForStatus(const ADMStatus* status) {
    const auto* s = dynamic_cast<const ADMTraysStatus*>(status);
    return s ? s->trayIdentifiers() : std::vector<std::string>{};
}
std::vector<std::string> DeviceInfoProvider::alertIdentifiersForStatus(const ADMStatus* status) {
    const auto* s = alerts(status);
    return s ? s->alertsIdentifiers() : std::vector<std::string>{};
}

std::optional<std::string> DeviceInfoProvider::supplyColorForIdentifier(std::string_view identifier,
                                                                         const ADMStatus* status) {
    const auto* s = supplies(status);
    if (!s) return std::nullopt;
    // An empty colour name counts as none, which lets the consumable info below supply one
    // instead.
    if (auto c = s->supplyColorNameForIdentifier(identifier); c && !c->empty()) return c;
    // Held in a local because the pointer found next points into this dictionary and must not
    // outlive it.
    const platform::Dictionary info = s->supplyConsumableInfoForIdentifier(identifier);
    const Value* expected = info.find("colorName");
    if (expected && expected->string() && !expected->string()->empty()) return *expected->string();
    return std::nullopt;
}

// Asks each supply for its colour in the order the status lists them and returns the first exact
// match, so of two supplies with the same colour the earlier one wins. A supply without a colour
// gives nullopt and never matches.
std::optional<std::string> DeviceInfoProvider::supplyIdentifierForColor(std::string_view color, const ADMStatus* status) {
    for (const auto& id : suppliesIdentifiersForStatus(status))
        if (supplyColorForIdentifier(id, status) == std::optional<std::string>(std::string(color))) return id;
    return std::nullopt;
}

std::int32_t DeviceInfoProvider::supplyTypeForIdentifier(std::string_view identifier, const ADMStatus* status) {
    // This check also covers null: once the cast succeeds, status itself can be dereferenced
    // below.
    if (!supplies(status)) return 0;
    const Value v = status->valueForFeature(kDMSupplyFeature, "type", identifier);
    // The type may come as text or as a code. Text such as "tonercartridge" is mapped to its
    // constant, while an integer such as 3 is returned as it stands; any other kind of value gives
    // 0.
    if (const std::string* t = v.string()) return QzSupplyTypeFromString(*t);
    if (v.isInteger()) return static_cast<std::int32_t>(v.toInt());
    return 0;
}

std::vector<std::int64_t> DeviceInfoProvider::substateForSupplyIdentifier(std::string_view identifier,
                                                                          const ADMStatus* status) {
    std::vector<std::int64_t> out;
    if (!supplies(status)) return out;
    const Value v = status->valueForFeature(kDMSupplyFeature, kDMSupplySubstateProp, identifier);
    // A single integer and an array end in the same form: 5 gives {5}, and an array of 1 and 2
    // gives {1, 2}. Array entries that are not integers are skipped, and their neighbours are
    // kept.
    if (v.isInteger()) out.push_back(v.toInt());
    if (const auto* a = v.array())
        for (const auto& e : *a)
            if (e.isInteger()) out.push_back(e.toInt());
    return out;
}

std::vector<std::string> DeviceInfoProvider::supportMessageForIdentifier(std::string_view identifier,
                                                                         const ADMStatus* status) {
    // The const is cast off for the management call below, so the const parameter here does not
    // promise that the status stays untouched.
    auto* s = const_cast<ADMSuppliesStatus*>(supplies(status));
    if (!s) return {};
    auto management = s->suppliesSupportMessagesManagement();
    if (!management) return {};
    platform::Error error;
    auto messages = management->supportMessagesThatRequireActionForIdentifier(identifier, &error);
    // An error is only logged; whatever messages came with it are still returned.
    if (error.code() != 0) Log::WriteNSStringToLog("Error while retreving supportMessages [%@]", {error.localizedDescription()});
    return messages;
}

std::optional<std::string> DeviceInfoProvider::valueForSupportMessage(std::string_view message, std::string_view identifier,
                                                                      const ADMStatus* status) {
    if (!supplies(status)) return std::nullopt;
    // The device keeps a message's value beside it, as "supportMessageValue.<message>".
    const Value v = status->valueForFeature(kDMSupplyFeature, "supportMessageValue." + std::string(message), identifier);
    // Only non-empty text counts as a value. A null one is logged, while an empty text or another
    // kind of value ends as nullopt without a log line.
    if (const std::string* s = v.string(); s && !s->empty()) return *s;
    if (v.isNull()) Log::WriteNSStringToLog("Error while retreving value for supportMessages [%@]", {std::string(message)});
    return std::nullopt;
}

std::optional<std::string> DeviceInfoProvider::alertTypeForIdentifier(std::string_view identifier, const ADMStatus* status) {
    const auto* a = alerts(status);
    return a ? a->alertTypeForIdentifier(identifier) : std::nullopt;
}

std::optional<std::string> DeviceInfoProvider::alertSubscriptionErrorForIdentifier(std::string_view identifier,
                                                                                   const ADMStatus* status) {
    const auto* a = alerts(status);
    if (!a) return std::nullopt;
    // The entry found next points into this copy, so it has to stay alive until the text has been
    // copied out.
    const platform::Dictionary details = a->alertDetailsForIdentifier(identifier);
    const Value* e = details.find("subscriptionError");
    std::optional<std::string> out;
    if (e && e->string()) out = *e->string();
    // Logged in both cases; a missing error appears as a null value.
    Log::WriteNSStringToLog("Alert subscription Error [%@] for Identifier[%@]", {out ? Value(*out) : Value(), std::string(identifier)});
    return out;
}

std::optional<std::int64_t> DeviceInfoProvider::alertSeverityForIdentifier(std::string_view identifier,
                                                                           const ADMStatus* status) {
    const auto* a = alerts(status);
    // A status without alerts is logged and returned like an alert without a severity: both are
    // nullopt.
    auto out = a ? a->alertSeverityForIdentifier(identifier) : std::nullopt;
    Log::WriteNSStringToLog("Alert severity [%@] for Identifier[%@]", {out ? Value(*out) : Value(), std::string(identifier)});
    return out;
}

std::optional<std::string> DeviceInfoProvider::alertLocalizationIDForIdentifier(std::string_view identifier,
                                                                                const ADMStatus* status) {
    const auto* a = alerts(status);
    auto out = a ? a->alertLocalizationIDForIdentifier(identifier) : std::nullopt;
    Log::WriteNSStringToLog("Alert IO Reference [%@] for Identifier[%@]", {out ? Value(*out) : Value(), std::string(identifier)});
    return out;
}

std::optional<std::string> DeviceInfoProvider::stringIDForAlertID(std::string_view alertType, const ADMStatus* status) {
    const auto* a = alerts(status);
    std::optional<std::string> out;
    if (a)
        for (const auto& id : a->alertsIdentifiers())
            if (a->alertTypeForIdentifier(id) == std::optional<std::string>(std::string(alertType))) {
                // The first alert of the wanted type decides. If it has no localization ID the
                // answer is nullopt, even when a later alert of the same type has one.
                out = a->alertLocalizationIDForIdentifier(id);
                break;
            }
    // Only the kind of status is logged, as "ADMAlertsStatus" or "none", not its contents.
    Log::WriteNSStringToLog("String ID for alert ID [%@] and status [%@] is[%@]",
                            {std::string(alertType), std::string(a ? "ADMAlertsStatus" : "none"), out ? Value(*out) : Value()});
    return out;
}
