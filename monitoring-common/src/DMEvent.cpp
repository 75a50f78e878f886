/*
 * Turns event-info records into event objects that remember whether their condition held last
 * time. DMEventFactory picks the class from the record, and setEventDetails fills the fields. A
 * monitor's current values go through hasMask, which reduces them to one yes or no. setLastValue
 * stores that answer and isEventStatusChangedForIdentifier compares it with a new one. The base
 * class keeps one answer per event, while DMSupplyEvent keeps one per identifier.
 */
#include "monitoring-common/DMEvent.h"

#include "device-model/DMConstants.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/Format.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr std::string_view kVeryLowOnInkEvent = "com.orvane.printer.state.supply.status.verylowonink";

// The result refers into d, or to the shared null when the key is missing, so d must outlive it.
const Value& field(const Dictionary& d, std::string_view key) {
    const Value* v = d.find(key);
    return v ? *v : Value::null();
}

std::string stringField(const Dictionary& d, std::string_view key) { return field(d, key).stringOr(); }

Array arrayField(const Dictionary& d, std::string_view key) {
    const Array* a = field(d, key).array();
    return a ? *a : Array{};
}

// A mask as a 64-bit integer: numbers as they are, strings read as decimal.
std::optional<std::int64_t> maskInteger(const Value& mask) {
    if (mask.isNumber()) return mask.toInt();
    if (const std::string* s = mask.string()) {
        long long n = 0;
        // Text that does not parse yields no integer, and hasMask then skips this mask for numeric
        // values.
        if (platform::parseInt64(*s, n)) return n;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<DMEvent> DMEvent::initWithEventInfo(const Dictionary& eventInfo) {
    // A record whose event ID is missing or not a string makes no event.
    if (!field(eventInfo, kQzEventInfoEventIDKey).string()) return nullptr;
    std::shared_ptr<DMEvent> event(new DMEvent);
    event->setEventDetails(eventInfo);
    return event;
}

void DMEvent::setEventDetails(const Dictionary& eventInfo) {
    m_EventId = stringField(eventInfo, kQzEventInfoEventIDKey);
    m_type = eventTypeForEventInfo(eventInfo);
    m_Feature = stringField(eventInfo, kQzEventInfoFeatureKey);
    m_Property = stringField(eventInfo, kQzEventInfoPropertyKey);
    m_Identifiers = arrayField(eventInfo, kQzEventInfoIdentifiersKey);
    m_MaskList = arrayField(eventInfo, kQzEventInfoMasksKey);
    m_InterfaceName = stringField(eventInfo, kQzEventInfoInterfaceNameKey);
    const Dictionary* handlers = field(eventInfo, kQzEventInfoPluginPathKey).dictionary();
    m_handler = handlers ? *handlers : Dictionary{};
    const Value& ack = field(eventInfo, kQzEventInfoShouldAcknowledgeKey);
    // Anything but a boolean counts as no acknowledgement.
    m_shouldAcknowledge = ack.isBool() && ack.toBool();
    requiredAlertType_ = stringField(eventInfo, kQzEventInfoRequiredAlertTypeKey);
    // Filling an event again also forgets its last answer and its monitoring count.
    m_LastValue = Value();
    m_MonitoringCount = 0;
}

// One match between any mask and any value is enough; an empty mask list or value list never
// matches.
bool DMEvent::hasMask(const Array& currentValues) const {
    // The supply state is a bit set.
    const bool bitSet = m_Feature == kDMSupplyFeature && m_Property == kDMSupplyStateProp;
    for (const Value& mask : m_MaskList) {
        for (const Value& value : currentValues) {
            if (const std::string* s = value.string()) {
                // Text is compared whole, and only with masks that are text too.
                if (mask.string() && *mask.string() == *s) return true;
            } else if (value.isNumber()) {
                auto m = maskInteger(mask);
                if (!m) continue;
                // With mask 4 and value 6, a supply state matches because 6 & 4 is 4, while any
                // other property fails because 6 is not 4.
                if (bitSet ? (value.toInt() & *m) != 0 : value.toInt() == *m) return true;
            }
        }
    }
    return false;
}

Array DMEvent::asList(const Value& value) {
    if (const Array* a = value.array()) return *a;
    return Array{value};
}

Value DMEvent::lastValueOfIdentifier(const std::optional<std::string>&) const { return m_LastValue; }

void DMEvent::setLastValue(const std::optional<Value>& value, const std::optional<std::string>& identifier) {
    if (value)
        m_LastValue = hasMask(asList(*value));
    else if (!identifier)
        m_LastValue = Value();
}

bool DMEvent::isEventStatusChangedForIdentifier(const std::optional<std::string>& identifier,
                                                const Array& currentValues) const {
    // An answer not yet set counts as no, so a first match is a change and a first mismatch is
    // not.
    return lastValueOfIdentifier(identifier).toBool(false) != hasMask(currentValues);
}

std::string DMEvent::lastValueDescription() const { return platform::plainText(m_LastValue); }

std::string DMEvent::description() const {
    // The arguments fill the placeholders by position, so a new field needs both, at the same
    // place.
    return platform::formatText(
        "{ Event ID = %@\n Type = %li\n Feature = %@\n Property = %@\n Identifiers = %@\n Mask List = %@\nInterface = "
        "%@\nPlugin = %@\n Monitoring count = %d\n Last Value = %@}",
        {m_EventId, m_type, m_Feature, m_Property, Value(m_Identifiers), Value(m_MaskList), m_InterfaceName,
         Value(m_handler), m_MonitoringCount, lastValueDescription()});
}

Value DMSupplyEvent::lastValueOfIdentifier(const std::optional<std::string>& identifier) const {
    if (!identifier) return Value();
    const Value* v = m_LastTriggeredValue.find(*identifier);
    return v ? *v : Value();
}

void DMSupplyEvent::setLastValue(const std::optional<Value>& value, const std::optional<std::string>& identifier) {
    // Both given stores the answer for that identifier, neither given forgets all of them, and one
    // without the other changes nothing. A match for "a" thus leaves the answer for "b" alone.
    if (value && identifier)
        m_LastTriggeredValue.set(*identifier, hasMask(asList(*value)));
    else if (!value && !identifier)
        m_LastTriggeredValue.clear();
}

std::string DMSupplyEvent::lastValueDescription() const { return Value(m_LastTriggeredValue).description(); }

std::shared_ptr<DMEvent> DMEventFactory::eventWithInfo(const Dictionary& eventInfo) {
    if (!field(eventInfo, kQzEventInfoEventIDKey).string()) return nullptr;
    const std::string iface = stringField(eventInfo, kQzEventInfoInterfaceNameKey);
    std::shared_ptr<DMEvent> event;
    // The very-low-on-ink event is tracked per identifier whatever interface its record names, so
    // this test comes before the others.
    if (iface == "ADMSuppliesStatus" || stringField(eventInfo, kQzEventInfoEventIDKey) == kVeryLowOnInkEvent)
        event = std::make_shared<DMSupplyEvent>();
    else if (iface == "ADMCoversStatus")
        event = std::make_shared<DMCoverEvent>();
    else if (iface == "IDMDeviceEventMonitor")
        event = std::make_shared<DMActionEvent>();
    else
        event = std::shared_ptr<DMEvent>(new DMEvent);
    event->setEventDetails(eventInfo);
    return event;
}
