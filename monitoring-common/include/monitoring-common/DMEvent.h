// Event descriptors: one monitored event of a model, built from its event-info record, with
// the last evaluated state. Not locked: the thread evaluating the device's status owns them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class DMEvent {
public:
    // None when the record lacks a string "eventID".
    [[nodiscard]] static std::shared_ptr<DMEvent> initWithEventInfo(const platform::Dictionary& eventInfo);
    virtual ~DMEvent() = default;

    std::string identifier() const { return m_EventId; }
    std::int64_t type() const { return m_type; }
    std::string feature() const { return m_Feature; }
    std::string property() const { return m_Property; }
    platform::Array featureIdentifiers() const { return m_Identifiers; }
    std::string interface() const { return m_InterfaceName; }
    platform::Array maskList() const { return m_MaskList; }
    platform::Dictionary handler() const { return m_handler; }
    bool shouldAcknowledge() const { return m_shouldAcknowledge; }
    std::int32_t monitoringCount() const { return m_MonitoringCount; }
    const std::string& requiredAlertType() const { return requiredAlertType_; }
    void incrementMonitoringCount() { ++m_MonitoringCount; }
    void decrementMonitoringCount() {
        if (m_MonitoringCount > 0) --m_MonitoringCount;
    }

    // YES when a current value matches a mask (see the mask rules in DMEvent.cpp).
    bool hasMask(const platform::Array& currentValues) const;
    virtual platform::Value lastValueOfIdentifier(const std::optional<std::string>& identifier) const;
    // A value is made a list of one unless it is a list; its mask result becomes the state.
    // Neither value nor identifier clears the state.
    virtual void setLastValue(const std::optional<platform::Value>& value, const std::optional<std::string>& identifier);
    bool isEventStatusChangedForIdentifier(const std::optional<std::string>& identifier,
                                           const platform::Array& currentValues) const;
    virtual std::string description() const;

protected:
    DMEvent() = default;
    void setEventDetails(const platform::Dictionary& eventInfo);
    static platform::Array asList(const platform::Value& value);
    virtual std::string lastValueDescription() const;

    std::string m_EventId;
    std::int64_t m_type = 0;
    std::string m_Feature;
    std::string m_Property;
    platform::Array m_Identifiers;
    platform::Array m_MaskList;
    std::string m_InterfaceName;
    platform::Dictionary m_handler;
    bool m_shouldAcknowledge = false;
    platform::Value m_LastValue;  // null: none yet
    std::int32_t m_MonitoringCount = 0;
    std::string requiredAlertType_;

    friend class DMEventFactory;
};

// Supply and cover events keep one state per feature identifier.
class DMSupplyEvent : public DMEvent {
public:
    platform::Value lastValueOfIdentifier(const std::optional<std::string>& identifier) const override;
    void setLastValue(const std::optional<platform::Value>& value, const std::optional<std::string>& identifier) override;

protected:
    std::string lastValueDescription() const override;
    platform::Dictionary m_LastTriggeredValue;
};

class DMCoverEvent : public DMSupplyEvent {};

// Front-panel events.
class DMActionEvent : public DMEvent {};

class DMEventFactory {
public:
    // DMSupplyEvent for "ADMSuppliesStatus" or the very-low-on-ink event, DMCoverEvent for
    // "ADMCoversStatus", DMActionEvent for "IDMDeviceEventMonitor", else DMEvent.
    [[nodiscard]] static std::shared_ptr<DMEvent> eventWithInfo(const platform::Dictionary& eventInfo);
};
