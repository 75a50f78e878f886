// QzEvent: fields, setter rules, validity, the device-event protocol and description.
#include "event-store/QzEvent.h"

#include <cmath>
#include <ctime>

#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStringExtensions.h"
#include "platform/foundation/Format.h"

namespace {

std::string orNull(const std::string& s) { return s.empty() ? "(null)" : s; }

// The date as Cocoa describes it: "2026-12-19 02:10:00 +0000".
std::string describeDate(const std::optional<platform::Date>& date) {
    if (!date) return "(null)";
    // Rounds down also before 1970: -0.5 becomes -1, where a bare cast would give 0 and a time one
    // second late.
    std::time_t t = static_cast<std::time_t>(std::floor(date->unixTime()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

}  // namespace

QzEvent::QzEvent() : m_pIdentifier(stringWithUUID()) {}

// Takes the identifier as given, for events that already have one. An empty one is kept, and
// isValidEvent then fails.
QzEvent::QzEvent(std::string eventID) : m_pIdentifier(std::move(eventID)) {}

// An override in the additional info wins over the field, even when it cannot be read. With a
// field of 3, the text "5" gives 5, but "high" gives 0 and not 3.
std::int64_t QzEvent::severity() const {
    const platform::Value* overridden = m_pAdditionalInfo.find(QzDeviceMonitoringOverriddenSeverityKey);
    if (!overridden) return m_nSeverity;
    if (const std::string* text = overridden->string()) {
        long long value = 0;
        return platform::parseInt64(*text, value) ? value : 0;
    }
    return overridden->toInt(0);
}

// Returns a reference into the additional info, or to a shared null when the key is absent. Copy
// the value if setValue may change that key while it is still needed.
const platform::Value& QzEvent::valueForKey(std::string_view key) const {
    const platform::Value* v = m_pAdditionalInfo.find(key);
    return v ? *v : platform::Value::null();
}

// Setting null removes the key, so a later lookup finds nothing rather than a stored null.
void QzEvent::setValue(const platform::Value& value, std::string_view key) {
    if (key.empty()) return;
    if (value.isNull()) m_pAdditionalInfo.erase(key);
    else m_pAdditionalInfo.set(std::string(key), value);
}

// An empty argument leaves the old value, here and in setHandler, so neither setter can clear a
// field once it is set.
void QzEvent::setClassID(std::string_view classID) {
    if (!classID.empty()) m_pClassID = std::string(classID);
}

void QzEvent::setHandler(std::string_view handler) {
    if (!handler.empty()) m_pHandler = std::string(handler);
}

// A source without an identifier is refused and the previous one stays.
void QzEvent::setSource(std::shared_ptr<QzEventSource> source) {
    if (source && !source->identifier().empty()) m_pSource = std::move(source);
}

void QzEvent::setTriggerTime(std::optional<platform::Date> time) {
    if (time) m_pTriggerTime = time;
}

// The field is frozen once the event is stored. Code that fills in an event must therefore set the
// severity before marking it as stored.
void QzEvent::setSeverity(std::int64_t severity) {
    if (!m_bPersistentlyStored) m_nSeverity = severity;
}

// QzEventStore demands this before it adds, saves or removes an event. The source is checked by
// its own rule, so a source that is merely present is not enough.
bool QzEvent::isValidEvent() const {
    return !m_pIdentifier.empty() && !m_pClassID.empty() && !m_pHandler.empty() && m_pTriggerTime && m_pSource &&
           m_pSource->isValidSource();
}

// The severity printed is the field itself, without the override that severity() applies.
std::string QzEvent::description() const {
    // The status pairs the current step (location) with the number of steps (length): 2 of 3 is
    // unsolved, 3 of 3 is solved.
    bool solved = m_pStatus.location == m_pStatus.length;
    return "Qz Event with ID:" + orNull(m_pIdentifier) + "\n\tClassID : " + orNull(m_pClassID) +
           "\n\tSource : " + (m_pSource ? orNull(m_pSource->name()) : std::string("(null)")) +
           "\n\tTrigger Time : " + describeDate(m_pTriggerTime) + "\n\tEvent Handler : " + orNull(m_pHandler) +
           "\n\tRead : " + (m_bReadStatus ? "YES" : "NO") + "\n\tSolved : " + (solved ? "YES" : "NO") +
           "\n\tEvent severity : " + std::to_string(m_nSeverity) +
           "\n\tEvent Current Status : " + std::to_string(m_pStatus.location) +
           "\n\tAdditional info : " + platform::Value(m_pAdditionalInfo).description();
}

// Prefers the IO reference and falls back to the product status ID, in which case it equals
// alertType().
platform::Value QzEvent::alertID() const {
    const platform::Value& reference = valueForKey(QzDeviceMonitoringAlertIOReferenceKey);
    if (!reference.isNull()) return reference;
    return valueForKey(QzDeviceMonitoringAlertProductStatusAlertID);
}

platform::Value QzEvent::alertType() const { return valueForKey(QzDeviceMonitoringAlertProductStatusAlertID); }

// Gives a null value, not an empty dictionary, when there is no supply information.
platform::Value QzEvent::properties() const {
    platform::Array info = supplyInfo();
    if (info.empty()) return platform::Value();
    platform::Dictionary d;
    d.set(std::string(kWZTEventPropertySupplyInfoKey), platform::Value(std::move(info)));
    return platform::Value(std::move(d));
}

// Unknown details are left out rather than set to empty strings, so callers must allow for either
// key being absent.
platform::Dictionary QzEvent::deviceProperties() const {
    platform::Dictionary d;
    if (m_pSource && !m_pSource->name().empty()) d.set(std::string(kWZTDeviceModelNameKey), m_pSource->name());
    if (m_pSource && !m_pSource->identifier().empty())
        d.set(std::string(kWZTDeviceSerialNumberKey), m_pSource->identifier());
    return d;
}

// Makes one entry per colour, and the single selectability value is repeated in each: two colours
// with value 1 give two entries that both say 1. Color names that are not an array give an empty
// result.
platform::Array QzEvent::supplyInfo() const {
    platform::Array out;
    const platform::Array* colors = valueForKey(QzDeviceMonitoringSupplyColorNameKey).array();
    if (!colors) return out;
    const platform::Value& selectability = valueForKey(QzDeviceMonitoringSupplySelectabilityNumberKey);
    for (const auto& color : *colors) {
        platform::Dictionary d;
        d.set(std::string(kWZTSupplyColorNameKey), color);
        if (!selectability.isNull()) d.set(std::string(kWZTSupplySelectabilityNumberKey), selectability);
        out.emplace_back(std::move(d));
    }
    return out;
}
