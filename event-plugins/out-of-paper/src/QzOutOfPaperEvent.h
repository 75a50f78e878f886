// QzOutOfPaperEventManager and QzOutOfPaperEvent: the printer's out-of-paper event, with the
// message its model's settings choose.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "event-plugins/kit/EventManagerBase.h"
#include "event-plugins/kit/QzAlertEvent.h"

class QzOutOfPaperEventViewController;

// Contract: main thread. Observes the device like the kit's message event: the centre's
// worker hands each change to the main queue through a forwarder that holds the event weakly,
// so the stage is set, saved and announced on the main thread. Colours are not looked at.
class QzOutOfPaperEvent final : public QzAlertEvent {
public:
    static bool isEventOfClass(std::string_view classID);
    explicit QzOutOfPaperEvent(std::shared_ptr<QzEvent> event);  // initWithEvent
    ~QzOutOfPaperEvent() override;

    void decorateWithEventMessage() override;
    // The text's translation in the plug-in's "AlertMessage" table.
    static std::string localizeMessage(std::string_view text);
    // The message key the model's settings name for the class: kOOPAutoResumeInfo,
    // kOOPForTPSInfo or the full text.
    static const char* messageForModel(std::string_view modelName, std::string_view classID);
    bool isEventSolved() const { return isSolvedStages(); }
    void startObservingForEventStatus();
    void stopObservingForEventStatus();
    bool isObserving() const { return m_bObserverStatus; }
    void eventRefreshedFromStore() override;
    void observeValueForEvent(const std::string& eventClassID, const QzDeviceMonitorNotificationCenter& center,
                              const platform::Dictionary& change);
    std::shared_ptr<WZTDeviceAlertViewController> eventViewController() override;
    std::string message() const { return m_eventMessage; }
    void setMessage(std::string message) { m_eventMessage = std::move(message); }

private:
    std::shared_ptr<QzOutOfPaperEventViewController> m_OutOfPaperViewController;
    const char* m_eventTitle = nullptr;
    std::string m_eventMessage;
    std::shared_ptr<QzDeviceMonitorNotificationCenter> m_pNotificationCenter;
    bool m_bObserverStatus = false;
    std::string m_monitoredClassID;
    std::shared_ptr<QZKIT_CLASS(ObservationForwarder)> forwarder_;
};

class QzOutOfPaperEventManager final : public QzOutOfPaperEventPlugin_EventManagerBase {
public:
    static std::shared_ptr<QzAlertEvent> newOutOfPaperEventHandlerForEvent(const std::shared_ptr<QzEvent>& event);

protected:
    std::shared_ptr<QzAlertEvent> newEventHandlerForEvent(const std::shared_ptr<QzEvent>& event) override {
        return newOutOfPaperEventHandlerForEvent(event);
    }
};
