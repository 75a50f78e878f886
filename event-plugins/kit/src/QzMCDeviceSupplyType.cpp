/*
 * Finds out which kind of supply an event is about and acknowledges supply states on the device.
 * Both jobs turn the event's source into a service record, open the device's supplies interface,
 * wait for its first status, and match the event's colour names against the supplies the device
 * reports. A type once found is kept in the event and saved to the event store, so later calls
 * need no device. Acknowledging goes through either the support-message management or the state
 * acknowledgement, depending on the event's class and on how many supplies match.
 */
#include "event-plugins/kit/QzMCDeviceSupplyType.h"

#if QZKIT_FULL

#include <algorithm>
#include <set>

#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/DeviceNotificationCenterFactory.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"

namespace {

// Blocks the caller until the device answers or the time-out passes. Null stands for every
// failure, whether there is no factory, no such interface or no status, so callers have one case
// to test.
std::shared_ptr<ADMSuppliesStatus> suppliesInterface(const std::shared_ptr<ADMServiceInfo>& record) {
    auto factory = ADMCoreFactory::newStatusFactory();
    auto supplies = factory ? factory->interfaceForProtocol<ADMSuppliesStatus>(record) : nullptr;
    if (!supplies) return nullptr;
    // Set ahead of the wait below, so that the wait is already bound by it.
    supplies->setParameters(platform::Dictionary{{std::string(kDMParameterOperationTimeoutKey), kDeviceStatusOperationTimeout}});
    // The umbrella's getters read a snapshot: the first one is waited for, within the time-out.
    platform::Error error;
    if (!supplies->waitForStatus(&error)) {
        ActivityLogger::WriteNSStringToLog("supplies status unavailable: %@", {error.localizedDescription()});
        return nullptr;
    }
    return supplies;
}

// Without a proper colour list the result is empty, and no supply can then match the event.
std::vector<std::string> eventColours(const QzEvent& event) {
    const platform::Value& v = event.valueForKey(QzDeviceMonitoringSupplyColorNameKey);
    return QzKitStrings(&v);
}

// An empty source name is passed on as "no model", which keeps an empty model name out of the
// record's specification.
std::shared_ptr<ADMServiceInfo> recordOf(const QzEvent& event) {
    if (!event.source() || event.source()->identifier().empty()) return nullptr;
    std::optional<std::string> model;
    if (!event.source()->name().empty()) model = event.source()->name();
    return QzMCDeviceSupplyType::serviceInfoForDeviceWithID(event.source()->identifier(), model);
}

}  // namespace

// A notification centre that already has a record for the device is preferred. Otherwise a record
// is built from the first address known for the identifier, and the result is null when there is
// none.
std::shared_ptr<ADMServiceInfo> QzMCDeviceSupplyType::serviceInfoForDeviceWithID(std::string_view deviceID,
                                                                                const std::optional<std::string>& modelName) {
    std::shared_ptr<ADMServiceInfo> record;
    if (auto centre = DeviceNotificationCenterFactory::sharedNotificationCenter().notificationCenterForDevice(deviceID))
        record = centre->deviceServiceInfo();
    // The model name matters only on this path; a record taken from a centre is returned as it is.
    if (!record) {
        auto uris = DeviceNotificationCenter::uriOfDeviceWithIdentifier(deviceID);
        if (uris && !uris->empty()) {
            platform::Dictionary spec{{std::string(kURIProp), uris->front()}};
            if (modelName) spec.set(std::string(kModelNameProp), *modelName);
            record = ADMServiceInfo::serviceInfoWithSpec(spec);
        }
    }
    ActivityLogger::WriteNSStringToLog("serviceInfoForDeviceWithID: %@ -> %@",
                                       {std::string(deviceID), std::string(record ? "record" : "(null)")});
    return record;
}

// A code outside these four has no name, and callers get nullopt for it.
std::optional<std::string> QzMCDeviceSupplyType::supplyTypeName(int code) {
    switch (code) {
    case kDMSupplyTypeInk: return std::string(kInk);
    case kDMSupplyTypeInkCartridge: return std::string(kInkcartridge);
    case kDMSupplyTypeTonerCartridge: return std::string(kTonercartridge);
    case kDMSupplyTypePrintHead: return std::string(kPrinthead);
    default: return std::nullopt;
    }
}

// A stored type is returned without contacting the device. A type that could not be found is not
// stored, so the next call asks the device again. If saving fails, that is only logged: the event
// object keeps the type and the caller still gets it.
std::optional<std::string> QzMCDeviceSupplyType::supplyTypeFromSupplyEvent(QzEvent& event) {
    if (const std::string* stored = event.valueForKey(QzDeviceMonitoringSupplyTypeKey).string()) return *stored;
    auto type = supplyTypeWithEvent(event);
    if (type) {
        event.setValue(platform::Value(*type), QzDeviceMonitoringSupplyTypeKey);
        platform::Error error;
        if (!QzEventStore::sharedQzEventStore().saveEvent(&event, &error))
            ActivityLogger::WriteNSStringToLog("supplyTypeFromSupplyEvent: saving the type failed (%d)", {error.code()});
    }
    return type;
}

std::optional<std::string> QzMCDeviceSupplyType::supplyTypeWithEvent(const QzEvent& event) {
    const auto colours = eventColours(event);
    // Tested before the device is opened, because an event without a source or colours cannot
    // match and would only cost the wait.
    if (!event.source() || event.source()->identifier().empty() || colours.empty()) return std::nullopt;
    int code = 0;
    if (auto record = recordOf(event)) {
        if (auto supplies = suppliesInterface(record)) {
            for (const auto& id : supplies->suppliesIdentifiers()) {
                auto colour = supplies->supplyColorNameForIdentifier(id);
                // The first match in the device's order decides, not the order in the event. For
                // an event listing black and cyan on a device that reports cyan first, the type is
                // that of cyan.
                if (colour && std::find(colours.begin(), colours.end(), *colour) != colours.end()) {
                    // The code is narrowed to a signed 16-bit number before it is named, so 65535
                    // would be looked up as -1.
                    code = static_cast<std::int16_t>(supplies->supplyTypeForIdentifier(id));
                    break;
                }
            }
        }
    }
    auto name = supplyTypeName(code);
    ActivityLogger::WriteNSStringToLog("supplyTypeWithEvent: %d -> %@", {code, name ? *name : std::string("(null)")});
    return name;
}

// Shorthand for the plain acknowledge action; the rules on the state are those of the longer form.
bool QzMCDeviceSupplyType::acknowledgeSupplyEvent(const QzEvent& event, const std::optional<std::string>& state) {
    return acknowledgeSupplyEvent(event, state, kDMSupplyStateActionAcknowledge);
}

// True means that at least one action on the event's own supplies went through without an error.
// The state may be left out only for a support message, which names its own types.
bool QzMCDeviceSupplyType::acknowledgeSupplyEvent(const QzEvent& event, const std::optional<std::string>& givenState,
                                                  std::string_view action) {
    auto record = recordOf(event);
    if (!record) return false;
    const bool supportMessage = event.classID() == QzDE_SupplySupportMessage;
    // Decided before the supplies interface is opened, so a call that cannot succeed does not wait
    // for the device.
    if (!givenState && !supportMessage) return false;
    auto supplies = suppliesInterface(record);
    if (!supplies) return false;
    ActivityLogger::WriteNSStringToLog("acknowledgeSupplyEvent: time-out %@ s", {kDeviceStatusOperationTimeout});

    const auto colours = eventColours(event);
    std::vector<std::string> own;
    std::set<std::string> others;
    // Splits the device's supplies into those the event names and the rest. The rest is collected
    // only for the used-supply state, the one case that reaches beyond the event's own supplies.
    for (const auto& id : supplies->suppliesIdentifiers()) {
        auto colour = supplies->supplyColorNameForIdentifier(id);
        if (colour && std::find(colours.begin(), colours.end(), *colour) != colours.end()) own.push_back(id);
        else if (givenState && *givenState == kDMSupplyStateUsedAcknowledge) others.insert(id);
    }

    // The support-message path needs exactly one matching supply and ignores the given state. With
    // none or several, control falls through to the state path, which cannot work without a state.
    if (supportMessage && own.size() == 1) {
        auto management = supplies->suppliesSupportMessagesManagement();
        const platform::Value& typesValue = event.valueForKey(QzDeviceMonitoringSupplySupportMessageTypeKey);
        const auto types = QzKitStrings(&typesValue);
        if (!management || types.empty()) return false;
        platform::Error error;
        const auto waiting = management->supportMessagesThatRequireActionForIdentifier(own.front(), &error);
        // Only the first message type has to be waiting for an action; the call below then passes
        // the whole list.
        if (std::find(waiting.begin(), waiting.end(), types.front()) == waiting.end()) return false;
        platform::Error performError;
        management->performActions({std::string(action)}, types, {own.front()}, &performError);
        return !performError;
    }
    if (!givenState) return false;  // a support message about several supplies

    auto acknowledgement = supplies->suppliesStateAcknowledgment();
    if (!acknowledgement) return false;
    std::string state = *givenState;
    bool acknowledged = false;
    for (const auto& id : own) {
        platform::Error error;
        const auto waiting = acknowledgement->supplyStatesThatRequireActionForIdentifier(id, &error);
        // A device may be waiting for the "new genuine" variant of the state the caller named. The
        // variant is taken over here so that the test below finds it.
        if (state == kDMSupplyStateGenuineQzAcknowledge &&
            std::find(waiting.begin(), waiting.end(), kDMSupplyStateNewGenuineQzAcknowledge) != waiting.end())
            state = std::string(kDMSupplyStateNewGenuineQzAcknowledge);
        // A supply that is not waiting for this state is skipped and does not count as
        // acknowledged.
        if (std::find(waiting.begin(), waiting.end(), state) == waiting.end()) continue;
        platform::Error performError;
        acknowledgement->performActions({std::string(action)}, {state}, {id}, &performError);
        if (!performError) acknowledged = true;
    }
    // Used supplies the event does not name are acknowledged too if they are waiting. Their
    // outcome does not change the result, which speaks for the event's own supplies.
    if (state == kDMSupplyStateUsedAcknowledge)
        for (const auto& id : others) {
            const auto waiting = acknowledgement->supplyStatesThatRequireActionForIdentifier(id);
            if (std::find(waiting.begin(), waiting.end(), state) != waiting.end())
                acknowledgement->performActions({std::string(action)}, {state}, {id});
        }
    ActivityLogger::WriteNSStringToLog("acknowledgeSupplyEvent: %@", {std::string(acknowledged ? "YES" : "NO")});
    return acknowledged;
}

#endif
