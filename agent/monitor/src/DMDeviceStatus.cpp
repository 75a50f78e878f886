// Status evaluation of DMDevice: which descriptors a report concerns, whether each one's
// condition appeared or went, the details the alert programs need, and the broadcasts.
#include <algorithm>

#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DMEventStoreHelper.h"
#include "agent/monitor/DMNotificationHelper.h"
#include "agent/monitor/DeviceEvent.h"
#include "agent/monitor/DeviceInfoProvider.h"
#include "device-model/ADMConfigureFactory.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMEventMonitorFactory.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzModelSettings.h"

using Log = QzDeviceMonitor_ActivityLogger;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Both helpers below put this prefix in front of their argument, so callers pass the identifier
// without it, such as "supply.status.missing".
constexpr std::string_view kPrefix = "com.orvane.printer.state.";
// A whole state code, looked up by equality in the list of device states. The two supply constants
// below are bits of a supply's state value and are tested with &, so the two kinds must not be
// mixed.
constexpr std::int64_t kVeryLowDeviceState = 115;
// Bit 30 (1 << 30) of the supply state.
constexpr std::int64_t kVeryLowSupplyBit = 1073741824;
// Bit 14 (1 << 14) of the supply state.
constexpr std::int64_t kMissingSupplyBit = 16384;

// Exact match. The length is compared first: the prefix has 25 characters and
// "supply.status.missing" has 21, so only an identifier of 46 characters goes on to the text
// comparison. A longer identifier that merely begins the same way fails here and needs startsWith.
bool is(const DMEvent& e, std::string_view suffix) {
    const std::string id = e.identifier();
    return id.size() == kPrefix.size() + suffix.size() && id.rfind(kPrefix, 0) == 0 &&
           std::string_view(id).substr(kPrefix.size()) == suffix;
}
// Also accepts identifiers that go on after the suffix, so one call covers a family of events. No
// separator is required after the suffix.
bool startsWith(const DMEvent& e, std::string_view suffix) {
    return e.identifier().rfind(std::string(kPrefix) + std::string(suffix), 0) == 0;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The IDs are held as text because they are compared with the localization ID strings of
// alerts.
const std::vector<std::string>& outOfInkAlertIDs() {
    static const std::vector<std::string> ids{"65783", "65784", "65785", "65786", "65603", "65691",
                                              "65604", "65692", "65618", "65696", "65619", "65697"};
    return ids;
}

// A string_view doesn't convert implicitly to std::string, so the dictionary initializers go
// through this.
std::string key(std::string_view k) { return std::string(k); }

// Folds a missing entry, a value that isn't a string and an empty string into nullopt, so callers
// can pass the result of find() directly and test once.
std::optional<std::string> nonEmpty(const Value* v) {
    if (v && v->string() && !v->string()->empty()) return *v->string();
    return std::nullopt;
}

// Decides which supplies count toward the colour test in addSupplyDetails. Print heads and other
// types are left out, as they would inflate the count.
bool isColorSupplyType(std::int32_t t) {
    return t == kQzSupplyTypeToner || t == kQzSupplyTypeInk || t == kQzSupplyTypeInkCartridge ||
           t == kQzSupplyTypeTonerCartridge;
}

}  // namespace

// ---- callbacks ----

void DMDevice::statusInterface(ADMStatus& status, const std::string& feature, const std::string& property,
                               const std::string& identifier, const Value& value) {
    Log::WriteToLog("********************************************** New Event triggered **********************************************");
    Log::WriteNSStringToLog("Device [%@]: Received event with feature: [%@] property: [%@] identifier:%@ value: [%@]",
                            {m_identifier ? Value(m_identifier->deviceURI().value_or("")) : Value(), feature, property,
                             identifier, value});
    triggerEventStatus(status, feature, property, identifier, value);
    Log::WriteToLog("===============================================End of Event trigger===============================================");
}

// For reports that concern a property as a whole. Without an identifier, evaluateOnce skips
// descriptors that list feature identifiers.
void DMDevice::statusInterface(ADMStatus& status, const std::string& feature, const std::string& property,
                               const Value& value) {
    Log::WriteToLog("********************************************** New Event triggered **********************************************");
    Log::WriteNSStringToLog("Device [%@]: Received event with feature:[%@] property:[%@] value:[%@]",
                            {m_identifier ? Value(m_identifier->deviceURI().value_or("")) : Value(), feature, property, value});
    triggerEventStatus(status, feature, property, std::nullopt, value);
    Log::WriteToLog("===============================================End of Event trigger===============================================");
}

// For reports that name a feature alone; both property and identifier reach the evaluation as
// nullopt.
void DMDevice::statusInterface(ADMStatus& status, const std::string& feature, const Value& value) {
    Log::WriteToLog("********************************************** New Event triggered **********************************************");
    Log::WriteNSStringToLog("Device [%@]: Received event with feature:[%@] value:[%@]",
                            {m_identifier ? Value(m_identifier->deviceURI().value_or("")) : Value(), feature, value});
    triggerEventStatus(status, feature, std::nullopt, std::nullopt, value);
    Log::WriteToLog("===============================================End of Event trigger===============================================");
}

// The notification name is derived from the device's unique ID, so a listener has to build it from
// the same ID to receive this device's updates.
void DMDevice::broadcast(const Dictionary& info) const {
    DMNotificationHelper::postDistributedNotificationName(QzEventStatusUpdatedNotificationName(m_uniqueID), "", info);
}

// ---- evaluation ----

void DMDevice::triggerEventStatus(ADMStatus& status, const std::string& feature, const std::optional<std::string>& property,
                                  const std::optional<std::string>& identifier, const Value& value) {
    // The evaluation first builds the list of current values and the list of identifiers they
    // concern, then runs evaluateOnce for each identifier. evaluateOnce can call back into this
    // method for single supplies, so the working state is kept in locals.
    const auto candidates = filteredEventsOfFeature(feature, property);
    if (candidates.empty()) return;
    auto record = status.serviceInfo();
    std::shared_ptr<ADMStatus> suppliesOfEvaluation;
    Array current;
    std::vector<std::optional<std::string>> ids;

    // For device states the reported value is not used: the full list is read from the status, so
    // that masks are compared with all states in force at once. A status that isn't an
    // ADMDeviceStatus yields an empty list and ends the evaluation.
    if (feature == kDMDeviceStateFeature) {
        auto* device = dynamic_cast<ADMDeviceStatus*>(&status);
        std::vector<std::int64_t> states = device ? device->allDeviceStates() : std::vector<std::int64_t>{};
        for (auto s : states) current.emplace_back(s);
        Log::WriteNSStringToLog("All Device states are %@", {Value(current)});
        if (current.empty()) return;
        // The state code doesn't say which supply is very low, so this is worked out from the
        // alerts. Each "cartridgeVeryLow" alert names a colour, and the supplies of that colour
        // become the identifiers to evaluate. With a cyan alert and supplies s1 (black) and s2
        // (cyan), ids becomes {s2}.
        if (std::find(states.begin(), states.end(), kVeryLowDeviceState) != states.end()) {
            auto factory = ADMCoreFactory::newStatusFactory();
            auto alerts = factory->interfaceForProtocol<ADMAlertsStatus>(record);
            auto supplies = factory->interfaceForProtocol<ADMSuppliesStatus>(record);
            // Kept for detailsForUpdate: the reporter is a device status here, and without this it
            // would be taken as the source of the supply details.
            suppliesOfEvaluation = supplies;
            if (alerts && supplies) {
                const auto supplyIDs = supplies->suppliesIdentifiers();
                for (const auto& a : alerts->alertsIdentifiers()) {
                    if (alerts->alertTypeForIdentifier(a) != std::optional<std::string>("cartridgeVeryLow")) continue;
                    auto color = nonEmpty(alerts->alertDetailsForIdentifier(a).find("supplyColorName"));
                    // An alert without a colour can't be tied to a supply. Skipping it also keeps
                    // it from matching supplies that have no colour name.
                    if (!color) continue;
                    for (const auto& s : supplyIDs)
                        if (supplies->supplyColorNameForIdentifier(s) == color) ids.emplace_back(s);
                }
            }
        }
        // If no supply could be matched, the evaluation still runs once with the identifier of the
        // report, which may be absent.
        if (ids.empty()) ids.emplace_back(identifier);
    } else {
        // Masks are compared with a list, so each kind of value is brought into that form. An
        // empty list ends the evaluation except for tray states, where a single empty string takes
        // its place so that the descriptors are still evaluated.
        if (const Array* list = value.array()) {
            if (!list->empty()) current = *list;
            else if (feature == kDMTrayFeature && property == std::optional<std::string>(std::string(kDMTrayStatesProp)))
                current.emplace_back(std::string());
            else
                return;
        } else if (!value.isNull()) {
            // A single value becomes a list of one: 16384 is evaluated as [16384].
            current.push_back(value);
        } else if (!(feature == kDMSupplyFeature &&
                     property == std::optional<std::string>(std::string(kDMSupplyAdditionalInkLevelInfoProp)))) {
            // A null value ends the evaluation, except for the additional ink level property of
            // supplies, which goes on with an empty list.
            return;
        }
        ids.emplace_back(identifier);
    }
    // The identifiers share one suppliesOfEvaluation, so an interface obtained for the first one
    // is reused for the rest.
    for (const auto& id : ids) evaluateOnce(status, candidates, id, current, suppliesOfEvaluation);
}

// Takes each candidate through a series of filters, and the order matters: descriptors without a
// mask and installed events are broadcast before the change test, while the others must pass it
// and the alert checks before their new value is broadcast and saved. A descriptor dropped on the
// way keeps its last value.
void DMDevice::evaluateOnce(ADMStatus& status, const std::vector<std::shared_ptr<DMEvent>>& candidates,
                            const std::optional<std::string>& identifier, const Array& current,
                            std::shared_ptr<ADMStatus>& suppliesOfEvaluation) {
    auto record = status.serviceInfo();
    for (const auto& e : candidates) {
        const Array featureIDs = e->featureIdentifiers();
        // An empty list means the descriptor applies to any identifier. Otherwise the reported
        // identifier must be in the list, and a report without one doesn't match.
        if (!featureIDs.empty()) {
            const bool listed = identifier && std::any_of(featureIDs.begin(), featureIDs.end(), [&](const Value& v) {
                return v.string() && *v.string() == *identifier;
            });
            if (!listed) continue;
        }
        // Without a mask there is no condition that could appear or go, so each report is
        // broadcast as new and no last value is compared or stored.
        if (e->maskList().empty()) {
            Dictionary info{{key(kEventClassIDKey), e->identifier()}, {key(QzDeviceMonitoringValueNewKey), true}};
            // The page count travels in the details, since the new value is just true. It is null
            // if the report brought no value.
            if (is(*e, "devicestatus.totalprintedpages"))
                info.set(key(QzDeviceMonitoringAdditionalEventDetailsKey),
                         Value(Dictionary{{key(kTotalPagesPrinted), current.empty() ? Value() : current.front()}}));
            broadcast(info);
            continue;
        }
        // Installed events are broadcast on each report that matches the mask, even if nothing
        // changed since the last one. When the mask doesn't match, they go on to the change test
        // like other descriptors.
        if ((is(*e, "supply.status.installed") || is(*e, "supply.installed.any")) && e->hasMask(current)) {
            broadcast(Dictionary{{key(kEventClassIDKey), e->identifier()}, {key(QzDeviceMonitoringValueNewKey), true}});
            continue;
        }
        // Compares with the value saved by an earlier evaluation, so it has to run before
        // setLastValue below.
        if (!e->isEventStatusChangedForIdentifier(identifier, current)) continue;
        // This device-wide descriptor isn't broadcast itself. It is turned into one evaluation for
        // each supply whose state has the very low bit, which lets the supply descriptors report
        // with their own identifier. The continue also leaves its last value unsaved.
        if (is(*e, "devicestatus.verylowonink")) {
            auto supplies = ADMCoreFactory::newStatusFactory()->interfaceForProtocol<ADMSuppliesStatus>(record);
            suppliesOfEvaluation = supplies;
            if (supplies)
                for (const auto& s : supplies->suppliesIdentifiers()) {
                    // Only the very low bit is passed on, not the whole state. A state of
                    // 1073758208 (1073741824 + 16384) also has the missing bit, but the nested
                    // evaluation sees just [1073741824].
                    const Value state = supplies->valueForFeature(kDMSupplyFeature, kDMSupplyStateProp, s);
                    if (state.isInteger() && (state.toInt() & kVeryLowSupplyBit))
                        triggerEventStatus(*supplies, std::string(kDMSupplyFeature), std::string(kDMSupplyStateProp), s,
                                           Value(kVeryLowSupplyBit));
                }
            continue;
        }
        // True if the condition holds now. As the change test has passed, false is broadcast as
        // the condition having gone.
        const bool present = e->hasMask(current);
        // For these descriptors the mask is not enough: an alert of the required type must exist
        // too, and having no alerts interface counts as not found. The check is limited to
        // conditions that appear, so one that goes needs no alert.
        if (present && !e->requiredAlertType().empty()) {
            auto alerts = DeviceInfoProvider::statusInterface<ADMAlertsStatus>(record, "ADMAlertsStatus");
            bool found = false;
            if (alerts)
                for (const auto& a : alerts->alertsIdentifiers())
                    if (alerts->alertTypeForIdentifier(a) == std::optional<std::string>(e->requiredAlertType())) found = true;
            if (!found) continue;
        }
        // Dropped if an alert of the supply's colour carries one of the out-of-ink localization
        // IDs. This covers the condition appearing as well as going, and neither is broadcast or
        // saved then.
        if (is(*e, "supply.status.outofink")) {
            auto factory = ADMCoreFactory::newStatusFactory();
            auto alerts = factory->interfaceForProtocol<ADMAlertsStatus>(record);
            auto supplies = factory->interfaceForProtocol<ADMSuppliesStatus>(record);
            bool covered = false;
            // Without an identifier there is no supply colour to compare, so the event is not held
            // back.
            if (alerts && supplies && identifier) {
                const auto color = supplies->supplyColorNameForIdentifier(*identifier);
                for (const auto& a : alerts->alertsIdentifiers()) {
                    auto alertColor = nonEmpty(alerts->alertDetailsForIdentifier(a).find("supplyColorName"));
                    auto loc = alerts->alertLocalizationIDForIdentifier(a);
                    if (alertColor && color && *alertColor == *color && loc &&
                        std::find(outOfInkAlertIDs().begin(), outOfInkAlertIDs().end(), *loc) != outOfInkAlertIDs().end())
                        covered = true;
                }
            }
            if (covered) continue;
        }
        Dictionary info{{key(kEventClassIDKey), e->identifier()}, {key(QzDeviceMonitoringValueNewKey), present}};
        // Has to be read before setLastValue overwrites it. On the first change there may be no
        // earlier value, and the key is then left out.
        const Value old = e->lastValueOfIdentifier(identifier);
        if (!old.isNull()) info.set(key(QzDeviceMonitoringValueOldKey), old);
        info.set(key(QzDeviceMonitoringValueConnectionKey), true);
        // May also fill suppliesOfEvaluation, which later descriptors and identifiers then use.
        const Dictionary details = detailsForUpdate(*e, identifier, status, suppliesOfEvaluation);
        if (!details.empty()) info.set(key(QzDeviceMonitoringAdditionalEventDetailsKey), Value(details));
        broadcast(info);
        // Stored as a list even if the report held a single value, in the same form that the next
        // change test receives.
        e->setLastValue(Value(current), identifier);
        // A condition that went is also closed in the event store and announced under a name
        // shared by all devices, which is why the payload carries the device's unique ID. The
        // store's result is ignored, so the notification goes out either way.
        if (!present) {
            (void)DMEventStoreHelper::sharedEventStoreHelper().markEventsSolved(e->identifier(), m_uniqueID);
            DMNotificationHelper::postDistributedNotificationName(
                kWZTDeviceEventDidResolveNotification, "",
                Dictionary{{key(kEventClassIDKey), e->identifier()},
                           {key(kDeviceUniqueIDKey), m_uniqueID},
                           {key(QzDeviceMonitoringAdditionalEventDetailsKey), Value(details)}});
        }
    }
}

bool DMDevice::inkSubscriptionEnabled(const std::shared_ptr<ADMStatus>& ofDevice) const {
    // Every interface of a device reads the same snapshot: the one at hand spares a status
    // change a new interface (and its registration with the device's refresher).
    std::shared_ptr<IDMDeviceConfiguration> configuration;
    if (ofDevice) {
        configuration = std::make_shared<IDMDeviceConfiguration>(ofDevice);
    } else {
        auto factory = ADMCoreFactory::newConfigureFactory();
        configuration = factory ? factory->deviceConfigurationWithServiceInfo(serviceInfo()) : nullptr;
    }
    // A missing configuration or missing settings count as not enabled, so callers get a plain
    // false.
    if (!configuration) return false;
    auto settings = configuration->featureSettingsForFeatureWithName(kDMInkSubscriptionFeature);
    return settings && settings->isEnabled();
}

// Adds what can be found out about the supply and leaves out the keys of most values that are
// missing. Does nothing without a status.
void DMDevice::addSupplyDetails(Dictionary& details, const DMEvent& e, const std::optional<std::string>& identifier,
                                const std::shared_ptr<ADMStatus>& supplies, bool withFeatureFlags) {
    if (!supplies) return;
    const std::string id = identifier.value_or("");
    // Type 0 stands for no type and adds neither key. The print head count is the one last stored
    // by readPrintHeadCountForStatus; it isn't counted anew here.
    if (const std::int32_t type = DeviceInfoProvider::supplyTypeForIdentifier(id, supplies.get())) {
        details.set(key(QzDeviceMonitoringSupplyTypeKey), stringForSupplyType(type));
        if (type == kQzSupplyTypePrintHead)
            details.set(key(QzDeviceMonitoringPrintHeadCountKey), static_cast<std::int64_t>(m_PrintHeadCount));
    }
    // Stays empty if the status isn't an ADMSuppliesStatus, and the lookups below then find
    // nothing and take their fallbacks.
    Dictionary consumable;
    if (auto* s = dynamic_cast<ADMSuppliesStatus*>(supplies.get())) consumable = s->supplyConsumableInfoForIdentifier(id);
    if (auto part = nonEmpty(consumable.find("partNumber"))) details.set(key(QzDeviceMonitoringSupplyPartNumberKey), *part);
    else Log::WriteToLog("SupplyPartNumber nil...");
    if (auto sel = nonEmpty(consumable.find("selectabilityNumber")))
        details.set(key(QzDeviceMonitoringSupplySelectabilityNumberKey), *sel);
    else Log::WriteToLog("SupplySelectabilityNumber nil...");
    // The consumable's own colour comes first. supplyColorNameForIdentifier is the fallback and
    // can in turn use the model's colour list.
    auto color = nonEmpty(consumable.find("colorName"));
    if (!color) color = supplyColorNameForIdentifier(identifier, supplies.get());
    // Sent as a list even though it holds one name; notifyCurrentStatusOfEvents uses the same
    // form.
    if (color) details.set(key(QzDeviceMonitoringSupplyColorNameKey), Value(Array{Value(*color)}));
    if (withFeatureFlags) {
        details.set(key(QzDeviceMonitoringInkSubscriptionFeatureKey), inkSubscriptionEnabled(supplies));
        if (startsWith(e, "supply.installed.genuineqz") || startsWith(e, "supply.installed.virginpen"))
            details.set(key(QzDeviceMonitoringAuthenticatedRewardsFeatureKey), false);
        // More than one colour supply makes a colour device: a single black cartridge gives 1 and
        // false, four ink cartridges give 4 and true.
        int colorSupplies = 0;
        for (const auto& s : DeviceInfoProvider::suppliesIdentifiersForStatus(supplies.get()))
            if (isColorSupplyType(DeviceInfoProvider::supplyTypeForIdentifier(s, supplies.get()))) ++colorSupplies;
        details.set(key(kWZTIsDeviceColor), colorSupplies > 1);
    }
    // Counted on the status that refreshSuppliesStatus returns instead of the one at hand. If it
    // returns null, the count is 0.
    std::uint32_t count = 0;
    if (startsWith(e, "supply.status.missing")) count = totalSuppliesMissingForEvent(e, refreshSuppliesStatus(supplies).get());
    else if (startsWith(e, "supply.installed.genuineqz"))
        count = totalGenuineSuppliesForEvent(e, refreshSuppliesStatus(supplies).get());
    // A count of 0 is left out. The severity override below is considered only in that case, so
    // the two keys don't occur together.
    if (count != 0) {
        details.set(key(QzDeviceMonitoringSupplyCountKey), static_cast<std::int64_t>(count));
    } else if (withFeatureFlags && m_identifier && m_identifier->modelName().value_or("").find("Brisca") != std::string::npos) {
        // Remains empty for events other than these three, and no severity is then set.
        std::string_view state;
        if (is(e, "supply.installed.previouslyused.acknowledge")) state = kDMSupplyStateUsedAcknowledge;
        else if (is(e, "supply.status.memorymissing")) state = kDMSupplyStateMissingMemoryAcknowledge;
        else if (is(e, "supply.status.defectivememory")) state = kDMSupplyStateDefectiveMemoryAcknowledge;
        if (!state.empty()) {
            bool needsAction = false;
            if (auto* s = dynamic_cast<ADMSuppliesStatus*>(supplies.get()))
                if (auto ack = s->suppliesStateAcknowledgment()) {
                    const auto states = ack->supplyStatesThatRequireActionForIdentifier(id);
                    needsAction = std::find(states.begin(), states.end(), state) != states.end();
                }
            // The severity is 3 if the supply's list of states requiring action contains this
            // state. It is 1 if it doesn't, or if there is no acknowledgment interface to ask.
            details.set(key(QzDeviceMonitoringOverriddenSeverityKey), static_cast<std::int64_t>(needsAction ? 3 : 1));
        }
    }
}

Dictionary DMDevice::detailsForUpdate(const DMEvent& e, const std::optional<std::string>& identifier, ADMStatus& reporter,
                                      std::shared_ptr<ADMStatus>& suppliesOfEvaluation) {
    Dictionary details;
    // The very low on ink event is named separately so that it gets supply details whatever its
    // interface is. It can be evaluated from a device status report, where triggerEventStatus has
    // already supplied the supplies interface.
    if (e.interface() == "ADMSuppliesStatus" || is(e, "supply.status.verylowonink")) {
        // Filled on first need with the reporter itself. lock() gives null if no shared_ptr owns
        // the reporter, and addSupplyDetails then adds nothing.
        if (!suppliesOfEvaluation) suppliesOfEvaluation = std::static_pointer_cast<ADMStatus>(reporter.weak_from_this().lock());
        addSupplyDetails(details, e, identifier, suppliesOfEvaluation, true);
    } else if (e.interface() == "ADMCoversStatus") {
        if (identifier) details.set(key(QzDeviceMonitoringCoverIDKey), *identifier);
    } else if (is(e, "devicestatus.sharedselecterror")) {
        details.set(key(QzDeviceMonitoringInkSubscriptionFeatureKey),
                    inkSubscriptionEnabled(std::static_pointer_cast<ADMStatus>(reporter.weak_from_this().lock())));
    }
    // Set for each event, so the details are never empty and evaluateOnce always attaches them.
    details.set(key(kIsSetupAssistantRunning), m_bIsSetupAssistantRunning);
    // The model's record of the event, as the raw list holds it (no copy of the model's list).
    for (const auto& r : m_RawEventList) {
        const Dictionary* info = r.dictionary();
        const Value* id = info ? info->find(kQzEventInfoEventIDKey) : nullptr;
        if (!id || !id->string() || *id->string() != e.identifier()) continue;
        // The priority is copied only if it is a number. The first record with this identifier
        // ends the search even if it has none.
        if (const Value* p = info->find(kQzEventInfoAlertPriorityKey); p && p->isNumber()) details.set(key(kWZTAlertPriority), *p);
        break;
    }
    return details;
}

// ---- front panel ----

void DMDevice::frontPanelEventMonitor(ADMDeviceEventMonitor& monitor, const std::shared_ptr<IDMDeviceEvent>& event) {
    if (!event) return;
    const std::string name = event->name();
    const Dictionary properties = event->actionParameters().value_or(Dictionary{});
    Log::WriteNSStringToLog("Received front panel event....[%@]", {name});
    Log::WriteNSStringToLog("Event properties....[%@]", {Value(properties)});
    std::shared_ptr<DMEvent> descriptor;
    // The first descriptor whose feature equals the event name is used; an event that no
    // descriptor matches is ignored.
    for (const auto& e : m_eventList)
        if (e->feature() == name) {
            descriptor = e;
            break;
        }
    if (!descriptor) return;
    // Job events only lead to a call for the warranty data: they are neither acknowledged nor
    // broadcast.
    if (name == kDMDeviceEventNameJob) {
        getWarrantyData();
        return;
    }
    // Parsing and the check come before the acknowledgment, so an event that can't be handled is
    // left unacknowledged.
    const Dictionary parsed = parsedDictionary(properties);
    if (parsed.empty() || !canHandleFrontPanelEvent(parsed)) return;
    acknowledgeActionEvent(event, &monitor);
    std::shared_ptr<IDMDeviceEvent> toRun = event;
    // The fax upload runs as a new event of the same name, with the archive action and a copy of
    // the parameters extended by the model name and an empty job ID. The original event is the one
    // acknowledged above.
    if (name == kDMDeviceEventNameFaxUploadToHost) {
        Dictionary params = properties;
        params.set("model-name", m_identifier ? m_identifier->modelName().value_or("") : std::string());
        params.set("job-id", std::string());
        toRun = DeviceEvent::eventWithName(name, std::string(kDMFaxArchiveActionID), params);
    }
    // Scan and film scan events bypass the arbitrator and are always broadcast from here on.
    // Others are broadcast only if there is no arbitrator or it doesn't execute the action.
    if (name != kDMDeviceEventNameScan && name != kDMDeviceEventNameFilmScan && eventArbitrator_ && toRun &&
        eventArbitrator_->executeActionForEvent(toRun))
        return;
    broadcast(Dictionary{{key(kEventClassIDKey), descriptor->identifier()},
                         {key(QzDeviceMonitoringValueNewKey), true},
                         {key(QzDeviceMonitoringValueConnectionKey), true},
                         {key(QzDeviceMonitoringAdditionalEventDetailsKey), Value(parsed)}});
}

// ---- current status and saved values ----

void DMDevice::notifyCurrentStatusOfEvents(const std::vector<std::shared_ptr<DMEvent>>& events) {
    if (events.empty()) return;
    Log::WriteToLog("now notify current status of the event for all the requested events");
    // Collected over all events so that listeners get a single notification with the whole list.
    Array entries;
    for (const auto& e : events) {
        auto status = cachedStatusForInterface(e->interface());
        // Has to come before the values are read below, where an identifier without a saved value
        // is skipped.
        if (e->type() == 1) saveCurrentValueOfEvent(e, status.get());
        std::vector<std::string> ids;
        // The device's own identifiers for the interface take precedence. The descriptor's list is
        // used if the device has none or the interface is a different one.
        if (e->interface() == "ADMSuppliesStatus" && !m_suppliesIdentifiers.empty()) ids = m_suppliesIdentifiers;
        else if (e->interface() == "ADMCoversStatus" && !m_coverIdentifiers.empty()) ids = m_coverIdentifiers;
        else if (e->interface() == "ADMTraysStatus" && !m_trayIdentifiers.empty()) ids = m_trayIdentifiers;
        else
            for (const auto& v : e->featureIdentifiers())
                if (v.string()) ids.push_back(*v.string());
        // Makes the loop below run once for a descriptor without identifiers.
        if (ids.empty()) ids.emplace_back();
        for (const auto& id : ids) {
            Value last = e->lastValueOfIdentifier(id);
            if (last.isNull()) continue;
            Dictionary details;
            if (e->interface() == "ADMSuppliesStatus" && status) {
                if (auto type = DeviceInfoProvider::supplyTypeForIdentifier(id, status.get()))
                    details.set(key(QzDeviceMonitoringSupplyTypeKey), stringForSupplyType(type));
                if (auto c = supplyColorNameForIdentifier(id, status.get()))
                    details.set(key(QzDeviceMonitoringSupplyColorNameKey), Value(Array{Value(*c)}));
            } else if (e->interface() == "ADMCoversStatus") {
                details.set(key(QzDeviceMonitoringCoverIDKey), id);
            }
            // As in evaluateOnce, the page count goes into the details and the value itself
            // becomes true. The saved value only decides whether there is an entry at all.
            if (is(*e, "devicestatus.totalprintedpages")) {
                auto* device = dynamic_cast<ADMDeviceStatus*>(status.get());
                auto pages = device ? device->totalPrintedPages() : std::nullopt;
                details.set(key(kTotalPagesPrinted), pages ? Value(*pages) : Value());
                last = true;
            }
            // Uses the initial key where evaluateOnce uses the new key, so receivers can tell a
            // current status from a change.
            Dictionary entry{{key(QzDeviceMonitoringValueInitialKey), last}, {key(kEventClassIDKey), e->identifier()}};
            if (!details.empty()) entry.set(key(QzDeviceMonitoringAdditionalEventDetailsKey), Value(details));
            entries.emplace_back(std::move(entry));
        }
    }
    if (!entries.empty()) broadcast(Dictionary{{key(kEventsStatusList), Value(entries)}});
    Log::WriteToLog("Notified current status of the event for all the requested events");
}

// Gives descriptors a starting value read from the status. Existing values are not overwritten,
// since the change test in evaluateOnce relies on them.
void DMDevice::saveCurrentValueOfEvent(const std::shared_ptr<DMEvent>& e, const ADMStatus* status) {
    if (!e || !status) return;
    std::vector<std::string> ids;
    if (e->interface() == "ADMSuppliesStatus") ids = m_suppliesIdentifiers;
    else if (e->interface() == "ADMCoversStatus") ids = m_coverIdentifiers;
    else if (e->interface() == "ADMTraysStatus") ids = m_trayIdentifiers;
    else
        for (const auto& v : e->featureIdentifiers())
            if (v.string()) ids.push_back(*v.string());
    // With identifiers, each one is filled separately and the value for the whole feature is not
    // read. An empty identifier list falls through to that read.
    if (!ids.empty()) {
        for (const auto& id : ids)
            if (e->lastValueOfIdentifier(id).isNull()) {
                const Value v = status->valueForFeature(e->feature(), e->property(), id);
                if (!v.isNull()) e->setLastValue(v, id);
            }
        return;
    }
    if (!e->lastValueOfIdentifier(std::nullopt).isNull()) return;
    Value v;
    // The property is the most specific source and comes first. For device states the list of all
    // states is read, matching what triggerEventStatus evaluates. A null result is not stored, so
    // a later call can try again.
    if (!e->property().empty()) v = status->valueForFeature(e->feature(), e->property());
    else if (e->feature() == kDMDeviceStateFeature) v = status->valueForFeature(kDMAllDeviceStatesFeature);
    else if (!e->feature().empty()) v = status->valueForFeature(e->feature());
    if (!v.isNull()) e->setLastValue(v, std::nullopt);
}

// ---- supply functions ----

std::uint32_t DMDevice::totalSuppliesMissingForEvent(const DMEvent& e, const ADMStatus* status) const {
    if (!status) return 0;
    // The device's identifiers are preferred; the status is asked only if none are known.
    auto ids = m_suppliesIdentifiers.empty() ? DeviceInfoProvider::suppliesIdentifiersForStatus(status) : m_suppliesIdentifiers;
    std::uint32_t n = 0;
    for (const auto& id : ids) {
        const Value v = status->valueForFeature(e.feature(), e.property(), id);
        // Other bits may be set as well: 16385 counts because 16385 & 16384 is 16384, while 32768
        // doesn't.
        if (v.isInteger() && (v.toInt() & kMissingSupplyBit)) ++n;
    }
    return n;
}

// Counts supplies, not matches: a list of [1, 2, 2] adds one. A value that isn't a list adds
// nothing, even if it is 2.
std::uint32_t DMDevice::totalGenuineSuppliesForEvent(const DMEvent& e, const ADMStatus* status) const {
    if (!status) return 0;
    auto ids = m_suppliesIdentifiers.empty() ? DeviceInfoProvider::suppliesIdentifiersForStatus(status) : m_suppliesIdentifiers;
    std::uint32_t n = 0;
    for (const auto& id : ids) {
        const Value v = status->valueForFeature(e.feature(), e.property(), id);
        if (const Array* a = v.array())
            if (std::any_of(a->begin(), a->end(), [](const Value& x) { return x.isInteger() && x.toInt() == 2; })) ++n;
    }
    return n;
}

// Types without a name give an empty string, which addSupplyDetails still stores, as it leaves the
// key out only for type 0.
std::string DMDevice::stringForSupplyType(std::int32_t type) {
    switch (type) {
        case 3:
        case 21: return "tonercartridge";
        case 5: return "ink";
        case 6: return "inkcartridge";
        case 38: return "printhead";
        default: return "";
    }
}

// Asks the status first and falls back on the model's colour list, which is matched by position.
std::optional<std::string> DMDevice::supplyColorNameForIdentifier(const std::optional<std::string>& identifier,
                                                                  const ADMStatus* status) const {
    if (!identifier || !status) return std::nullopt;
    if (auto c = DeviceInfoProvider::supplyColorForIdentifier(*identifier, status)) return c;
    Log::WriteToLog("KPW fails to give supply color name. So read from SxCF.");
    auto colors = modelSupplyColorDetails(m_identifier ? m_identifier->modelName() : std::nullopt);
    // Relies on m_suppliesIdentifiers having the same order as the model's list. With identifiers
    // {a, b} and colours [cyan, black], b is at position 1 and gives black. An unknown identifier,
    // a position past the end of the list or an entry that isn't a string gives nullopt.
    auto it = std::find(m_suppliesIdentifiers.begin(), m_suppliesIdentifiers.end(), *identifier);
    if (!colors || it == m_suppliesIdentifiers.end()) return std::nullopt;
    const auto pos = static_cast<std::size_t>(it - m_suppliesIdentifiers.begin());
    if (pos >= colors->size() || !(*colors)[pos].string()) return std::nullopt;
    return *(*colors)[pos].string();
}

// Replaces the stored count on each call. addSupplyDetails reports this number for print heads, so
// it is only as recent as the last call.
void DMDevice::readPrintHeadCountForStatus(const ADMStatus* status) {
    auto ids = m_suppliesIdentifiers.empty() ? DeviceInfoProvider::suppliesIdentifiersForStatus(status) : m_suppliesIdentifiers;
    std::uint32_t n = 0;
    for (const auto& id : ids)
        if (DeviceInfoProvider::supplyTypeForIdentifier(id, status) == kQzSupplyTypePrintHead) ++n;
    m_PrintHeadCount = n;
}

// Returns the names that descriptors use in interface(). The first matching cast wins, so the
// order matters for a status that implements several of these. A null status fails every cast and
// gives nullopt.
std::optional<std::string> DMDevice::stringForStatus(const ADMStatus* status) {
    if (dynamic_cast<const ADMCoversStatus*>(status)) return "ADMCoversStatus";
    if (dynamic_cast<const ADMDeviceStatus*>(status)) return "ADMDeviceStatus";
    if (dynamic_cast<const ADMSuppliesStatus*>(status)) return "ADMSuppliesStatus";
    if (dynamic_cast<const ADMCDPrintingStatus*>(status)) return "ADMCDPrintingStatus";
    if (dynamic_cast<const ADMSpecialtyPrintingStatus*>(status)) return "ADMSpecialtyPrintingStatus";
    if (dynamic_cast<const ADMTraysStatus*>(status)) return "ADMTraysStatus";
    return std::nullopt;
}
