// QzEvent: one recorded device event, as a value object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "event-store/QzEventSource.h"
#include "event-store/WZTDeviceEvent.h"
#include "platform/foundation/Value.h"

// Location: the current state; length: the class's number of states. Solved when equal.
struct QzEventStatus {
    std::uint64_t location = 0;
    std::uint64_t length = 0;
    friend bool operator==(const QzEventStatus&, const QzEventStatus&) = default;
};

// Contract:
// - Every process works on its own copies; the store reads them from rows and writes
//   them back. Not thread-safe: use one object from one thread at a time.
// - Setters ignore missing values as documented per setter; a stored event's severity
//   is fixed.
// - The class operations that read the store (eventWithEventClassID, eventWithEventID,
//   knownEventClassIDs) belong to the store coordinator.
class QzEvent : public WZTDeviceEvent {
public:
    // A new event with a new identifier (stringWithUUID).
    QzEvent();
    // A new event with that identifier, nothing else set.
    explicit QzEvent(std::string eventID);

    const std::string& identifier() const { return m_pIdentifier; }
    const std::string& classID() const { return m_pClassID; }
    const std::shared_ptr<QzEventSource>& source() const { return m_pSource; }
    const std::optional<platform::Date>& triggerTime() const { return m_pTriggerTime; }
    const std::string& handler() const { return m_pHandler; }
    bool isRead() const { return m_bReadStatus; }
    QzEventStatus status() const { return m_pStatus; }
    const platform::Dictionary& additionalInfo() const { return m_pAdditionalInfo; }
    platform::Dictionary& additionalInfo() { return m_pAdditionalInfo; }
    bool isPersistentlyStored() const { return m_bPersistentlyStored; }
    std::int64_t versionNumber() const { return m_nVersionNumber; }
    // "Event: Overridden Severity" as an integer when present, else the stored severity.
    std::int64_t severity() const;
    // The severity taken from the class, whatever the override says.
    std::int64_t storedSeverity() const { return m_nSeverity; }

    // The additional-information value of key, or null.
    const platform::Value& valueForKey(std::string_view key) const;
    // Sets it; a null value removes the entry, an empty key is ignored.
    void setValue(const platform::Value& value, std::string_view key);

    void setClassID(std::string_view classID);            // ignores the empty string
    void setHandler(std::string_view handler);            // ignores the empty string
    void setSource(std::shared_ptr<QzEventSource> source);  // ignores one without identifier
    void setTriggerTime(std::optional<platform::Date> time);  // ignores nullopt
    void setSeverity(std::int64_t severity);              // ignored once stored
    void setReadStatus(bool read) { m_bReadStatus = read; }
    void setStatus(QzEventStatus status) { m_pStatus = status; }
    void setAsPersistentlyStored(bool stored) { m_bPersistentlyStored = stored; }
    void setVersionNumber(std::int64_t version) { m_nVersionNumber = version; }

    // Identifier, class, handler, trigger time and a valid source.
    bool isValidEvent() const;

    std::string description() const;

    // WZTDeviceEvent
    platform::Value alertID() const override;
    platform::Value alertType() const override;
    platform::Value properties() const override;
    platform::Dictionary deviceProperties() const override;

    // One dictionary per element of "Event: Supply Color": the colour under
    // "WZTSupplyColorName" and the whole "Event: Supply Selectability Number" value under
    // "WZTSupplySelectabilityNumber" when present. Empty without colours.
    platform::Array supplyInfo() const;

private:
    std::string m_pIdentifier;                    // UUID string, fixed at creation
    std::string m_pClassID;                       // event class identifier
    std::int64_t m_nSeverity = 0;                 // severity taken from the class
    std::shared_ptr<QzEventSource> m_pSource;     // the device
    std::optional<platform::Date> m_pTriggerTime; // when the event was raised
    std::string m_pHandler;                       // plug-in name
    bool m_bReadStatus = false;
    QzEventStatus m_pStatus;
    platform::Dictionary m_pAdditionalInfo;       // property-list values by key
    bool m_bPersistentlyStored = false;           // read from or written to the store
    std::int64_t m_nVersionNumber = 0;            // stored row version last synchronised with
};
