// QzAlertEvent: the kit's decorated-event base; MessageEvent: the decorated event that watches
// the device until its condition clears and acknowledges a read supply event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLocale>

#include "event-plugins/QzEventPluginContract.h"
#include "event-plugins/kit/QzEventStoreHelper.h"
#include "event-plugins/kit/QzKitPrefix.h"
#include "event-store/QzEvent.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"

// The solution status of stages under a severity (the contract's table; stages unsigned).
std::int64_t QzKitSolutionStatus(std::int64_t severity, std::int64_t currentStage, std::int64_t totalStages);

// Contract:
// - Main thread, as the host calls it. Saving (saveChangesToEventStore) is off while the
//   object is made and while it is refreshed from a store change, on otherwise; with saving
//   on, setReadStatus and setCurrentStage write through the plug-in's QzEventStoreHelper.
// - Change observers hear "currentStage" and "readStatus" from their setters and
//   "solutionStatus" when it changes; setRepresentedEvent sets the stages silently.
class QZKIT_CLASS(QzAlertEvent) : public platform::Object,
                                  public QzDecoratedEvent,
                                  public std::enable_shared_from_this<QZKIT_CLASS(QzAlertEvent)> {
public:
    explicit QZKIT_CLASS(QzAlertEvent)(std::shared_ptr<QzEvent> event);  // initWithQzEvent
    ~QZKIT_CLASS(QzAlertEvent)() override;

    // QzDecoratedEvent
    std::shared_ptr<WZTDeviceAlertViewController> eventViewController() override { return nullptr; }
    std::string title() const override;
    std::optional<platform::Date> triggerTime() const override { return m_pTriggerTime; }
    std::int64_t solutionStatus() const override { return m_nSolutionStatus; }
    std::int64_t severity() const override { return m_nSeverity; }
    bool readStatus() const override { return m_bReadStatus; }
    void setReadStatus(bool read) override;
    std::int64_t currentStage() const override { return m_nCurrentStage; }
    std::int64_t totalStages() const override { return m_nTotalStages; }
    std::string stringRepresentationforPasteboard() const override;
    std::shared_ptr<QzEvent> representedEvent() const override { return m_pRepresentedEvent; }
    std::int64_t eventSeverity() const override { return m_nEventSeverity; }
    std::vector<std::string> writableTypesForPasteboard(QClipboard::Mode mode) const override;
    std::optional<std::string> pasteboardPropertyListForType(std::string_view type) const override;
    int writingOptionsForType(std::string_view, QClipboard::Mode) const override { return 0; }

    void setTitle(std::string title);
    void setRepresentedEvent(std::shared_ptr<QzEvent> event);
    void setEventSolutionStatus();
    void setCurrentStage(std::int64_t stage);
    void setSolutionStatus(std::int64_t status);
    bool saveChangesToEventStore() const { return m_bModifyEventStore; }
    void setSaveChangesToEventStore(bool save) { m_bModifyEventStore = save; }
    void setEventSeverity(std::int64_t severity) { m_nEventSeverity = severity; }
    // "[trigger time] [Resolved|Unresolved] title".
    std::string description() const;
    // Sent once by the principal class on a new event: the plug-in's texts, links, monitored
    // class, acknowledgement state and title, then the observation.
    virtual void decorateWithEventMessage() {}
    // After a refresh from a store change (saving back on).
    virtual void eventRefreshedFromStore() {}

    // The two copy forms: with the Option (Alt) key the bracketed long form, else the short
    // form in locale's medium date and time styles.
    std::string stringRepresentationForPasteboard(bool optionKeyDown, const QLocale& locale) const;
    // The locale's medium date and time form of a date ("MMM d, yyyy" and the long time
    // without its zone, for English).
    static QString mediumDateTime(const platform::Date& date, const QLocale& locale);

protected:
    bool isSolvedStages() const { return m_nCurrentStage == m_nTotalStages; }

    std::string m_pTitle;
    std::optional<platform::Date> m_pTriggerTime;
    std::int64_t m_nSolutionStatus = QzSolutionStatusNotStarted;
    std::int64_t m_nSeverity = 0;
    bool m_bReadStatus = false;
    std::int64_t m_nCurrentStage = 0;
    std::int64_t m_nTotalStages = 0;
    std::shared_ptr<QzEvent> m_pRepresentedEvent;
    bool m_bModifyEventStore = false;
    QzEventStoreHelper* m_eventStoreHelper = nullptr;
    std::int64_t m_nEventSeverity = 0;
};
using QzAlertEvent = QZKIT_CLASS(QzAlertEvent);

#if QZKIT_FULL
// Contract (beyond QzAlertEvent's):
// - Observation registers a forwarder that holds the event weakly; the centre calls it on a
//   worker thread, which copies the change and hands it to the main queue, where the event
//   (if still alive) solves itself. So stages, saves and announcements happen on the main
//   thread only.
// - The acknowledgement is tried on every setReadStatus until it succeeds once ("Event is
//   acknowledged" YES in the stored event), never after.
class QZKIT_CLASS(MessageEvent) : public QZKIT_CLASS(QzAlertEvent) {
public:
    explicit QZKIT_CLASS(MessageEvent)(std::shared_ptr<QzEvent> event);
    ~QZKIT_CLASS(MessageEvent)() override;

    std::shared_ptr<WZTDeviceAlertViewController> eventViewController() override;
    void setReadStatus(bool read) override;
    bool isEventSolved() const { return isSolvedStages(); }
    void setEventClassIDToMonitor(std::string classID) { m_monitoredClassID = std::move(classID); }
    const std::string& monitoredClassID() const { return m_monitoredClassID; }
    void startObservingForEventStatus();
    void stopObservingForEventStatus();
    void eventRefreshedFromStore() override;
    bool isObserving() const { return m_bObserverStatus; }
    // The centre's callback, on the main thread (the forwarder hands it here).
    void observeValueForEvent(const std::string& eventClassID, const QzDeviceMonitorNotificationCenter& center,
                              const platform::Dictionary& change);

    std::string message() const { return m_pDescription; }
    void setMessage(std::string message) { m_pDescription = std::move(message); }
    std::optional<std::string> acknowlegementState() const { return m_EventAcknowledgementState; }
    void setAcknowlegementState(std::optional<std::string> state) { m_EventAcknowledgementState = std::move(state); }
    std::vector<std::string> linkTextList() const { return m_linkTextList; }
    void setLinkTextList(std::vector<std::string> list) { m_linkTextList = std::move(list); }
    platform::Dictionary& infoDictionary() { return m_infoDict; }

protected:
    // The acknowledgement call (QzMCDeviceSupplyType); tests count it.
    virtual bool acknowledgeSupplyEvent(const QzEvent& event, const std::optional<std::string>& state);

    std::string m_pDescription;
    std::shared_ptr<WZTDeviceAlertViewController> m_pViewController;
    platform::Dictionary m_infoDict;
    std::vector<std::string> m_linkTextList;
    std::shared_ptr<QzDeviceMonitorNotificationCenter> m_pNotificationCenter;
    bool m_bObserverStatus = false;
    std::string m_monitoredClassID;
    std::optional<std::string> m_EventAcknowledgementState;

private:
    class Forwarder;
    std::shared_ptr<Forwarder> forwarder_;
};
using MessageEvent = QZKIT_CLASS(MessageEvent);

// The controller MessageEvent shows: the kit's AlertViewCntrl, or the plug-in's own where its
// build names one (orvane_event_plugin ... MESSAGE_CONTROLLER own).
std::shared_ptr<WZTDeviceAlertViewController> QZKIT_CLASS(SharedMessageEventController)();
#endif

// The observation forwarder of a decorated event: holds its target weakly and hands each
// change to the main queue. Also used by plug-in events that observe on their own.
class QZKIT_CLASS(ObservationForwarder) final : public QzDeviceNotificationObserver {
public:
    using Target = std::function<void(const std::string& eventClassID, const QzDeviceMonitorNotificationCenter* center,
                                      const platform::Dictionary& change)>;
    explicit QZKIT_CLASS(ObservationForwarder)(Target target) : target_(std::move(target)) {}
    void observeValueForEvent(const std::string& eventClassID, QzDeviceMonitorNotificationCenter& center,
                              const platform::Dictionary& change, const void* context) override;

private:
    Target target_;
};
