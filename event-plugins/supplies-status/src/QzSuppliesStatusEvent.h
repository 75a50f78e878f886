// QzSuppliesStatusEventManager and QzSuppliesStatusEvent: the low, very-low and out-of-ink
// events of a printer's supplies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "event-plugins/kit/EventManagerBase.h"
#include "event-plugins/kit/QzAlertEvent.h"

class QzSuppliesStatusEventPlugin_QzSupplyStatusMessageViewController;

// Contract: as the kit's message event (main thread). decorateWithEventMessage reads the
// supply type first (from the device when the event lacks it, up to the 60 s time-out on the
// asking thread), then makes the texts.
class QzSuppliesStatusEvent final : public MessageEvent {
public:
    static bool isEventOfClass(std::string_view classID);
    explicit QzSuppliesStatusEvent(std::shared_ptr<QzEvent> event);  // initWithEvent

    void decorateWithEventMessage() override;
    void localizeSupplyLevelEvent();
    std::shared_ptr<WZTDeviceAlertViewController> eventViewController() override;

    std::string eventSubTitle() const { return m_eventSubTitle; }
    std::string eventSupplyStatusInfo() const { return m_eventSupplyStatusInfo; }
    std::string eventCartridgeList() const { return m_eventCartridgeList; }
    bool isOutOfInk() const;

private:
    const char* m_eventTitle = nullptr;
    const char* m_eventMessage = nullptr;
    bool m_bRequiresRemoveOnlyWhenReplacingWarningPresent = false;
    std::shared_ptr<QzSuppliesStatusEventPlugin_QzSupplyStatusMessageViewController> m_SupplyStatusMessageViewController;
    std::string m_eventSubTitle;
    std::string m_eventSupplyStatusInfo;
    std::string m_eventCartridgeList;
};

// The plug-in's principal class.
class QzSuppliesStatusEventManager final : public QzSuppliesStatusEventPlugin_EventManagerBase {
public:
    static std::shared_ptr<QzAlertEvent> newSuppliesStatusEventHandlerForEvent(const std::shared_ptr<QzEvent>& event);

protected:
    std::shared_ptr<QzAlertEvent> newEventHandlerForEvent(const std::shared_ptr<QzEvent>& event) override {
        return newSuppliesStatusEventHandlerForEvent(event);
    }
};
