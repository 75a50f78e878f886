/*
 * Turns a stored out-of-paper event into an alert with a title and message, and follows the
 * printer until paper is back. The manager's factory accepts an event by class ID and wraps it;
 * decorateWithEventMessage then picks the texts by printer model and begins observing. Changes
 * from the device's centre come through the forwarder to observeValueForEvent, which moves the
 * event to its last stage and ends the observation. m_bObserverStatus ties these steps together:
 * it is true only while the forwarder is registered, so starting and stopping can both be
 * repeated.
 */
#include "QzOutOfPaperEvent.h"

#include "QzOutOfPaperConstants.h"
#include "QzOutOfPaperEventViewController.h"
#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/DeviceNotificationCenterFactory.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"

namespace {
const platform::ClassRegistration kPrincipal{platform::ClassDescription{
    "QzOutOfPaperEventManager", "", {"QzEventManager"},
    [] { return std::static_pointer_cast<platform::Object>(std::make_shared<QzOutOfPaperEventManager>()); }}};
// Registered without a factory, so the registry can describe this class but not create it; its
// objects come from the manager, which has the event to wrap.
const platform::ClassRegistration kEvent{platform::ClassDescription{
    "QzOutOfPaperEvent", "QzOutOfPaperEventPlugin_QzAlertEvent", {"QzDeviceNotificationObserver"}, {}}};
constexpr std::string_view kEventMessageKeys = "eventMessageKeys";
}  // namespace

std::shared_ptr<QzAlertEvent> QzOutOfPaperEventManager::newOutOfPaperEventHandlerForEvent(const std::shared_ptr<QzEvent>& event) {
    if (!event || !QzOutOfPaperEvent::isEventOfClass(event->classID())) return nullptr;
    return std::make_shared<QzOutOfPaperEvent>(event);
}

bool QzOutOfPaperEvent::isEventOfClass(std::string_view classID) {
    const bool ours = classID == QzDE_OutOfPaper;
    ActivityLogger::WriteNSStringToLog("QzOutOfPaperEvent - isEventOfClass: %@ %@",
                                       {std::string(classID), std::string(ours ? "YES" : "NO")});
    return ours;
}

QzOutOfPaperEvent::QzOutOfPaperEvent(std::shared_ptr<QzEvent> event) : QzAlertEvent(std::move(event)) {
    // Reads the member because the parameter has been moved from. The ID is kept as a copy, so
    // adding and removing the observer use the same key even if the event's class ID changes
    // later.
    if (m_pRepresentedEvent) m_monitoredClassID = m_pRepresentedEvent->classID();
}

QzOutOfPaperEvent::~QzOutOfPaperEvent() { stopObservingForEventStatus(); }

// Without a bundle the text itself is returned, so the caller still has something to show.
std::string QzOutOfPaperEvent::localizeMessage(std::string_view text) {
    auto bundle = QzOutOfPaperEventPlugin_KitBundle();
    std::string translated = bundle ? bundle->localizedString(text, "AlertMessage") : std::string(text);
    ActivityLogger::WriteNSStringToLog("QzOutOfPaperEvent - localizeMessage: %@", {translated});
    return translated;
}

// Follows the model's settings to the eventMessageKeys dictionary, then to the entry for the class
// ID. An entry "OOPForTPS" gives kOOPForTPSInfo; a missing model, a value of the wrong kind or an
// unknown key ends at the full text.
const char* QzOutOfPaperEvent::messageForModel(std::string_view modelName, std::string_view classID) {
    auto settings = QzOutOfPaperEventPlugin_ModelSettings(modelName);
    if (settings)
        if (const platform::Value* keys = settings->find(kEventMessageKeys); keys && keys->dictionary())
            if (const platform::Value* key = keys->dictionary()->find(classID); key && key->string()) {
                if (*key->string() == kOOPAutoResumeKey) return kOOPAutoResumeInfo;
                if (*key->string() == kOOPForTPSKey) return kOOPForTPSInfo;
            }
    return kOutOfPaperDescKey;
}

void QzOutOfPaperEvent::decorateWithEventMessage() {
    const char* message = "";
    if (m_pRepresentedEvent && m_pRepresentedEvent->classID() == QzDE_OutOfPaper) {
        m_eventTitle = kOutOfPaperKey;
        message = messageForModel(m_pRepresentedEvent->source() ? m_pRepresentedEvent->source()->name() : std::string(),
                                  m_pRepresentedEvent->classID());
    }
    // The title stays null for an event of another class, and a null pointer must not be turned
    // into a string_view.
    setTitle(m_eventTitle ? localizeMessage(m_eventTitle) : std::string());
    setMessage(localizeMessage(message));
    if (m_OutOfPaperViewController) m_OutOfPaperViewController->setEventDescription(m_eventMessage);
    startObservingForEventStatus();
}

std::shared_ptr<WZTDeviceAlertViewController> QzOutOfPaperEvent::eventViewController() {
    if (!m_OutOfPaperViewController) {
        m_OutOfPaperViewController = QzOutOfPaperEventViewController::sharedOutOfPaperEventController();
        m_OutOfPaperViewController->setEventDescription(localizeMessage(m_eventMessage));
    }
    if (!m_bReadStatus) setReadStatus(true);
    m_OutOfPaperViewController->setRepresentedObject(shared_from_this());
    ActivityLogger::WriteNSStringToLog("QzOutOfPaperEvent - eventViewController");
    return m_OutOfPaperViewController;
}

void QzOutOfPaperEvent::startObservingForEventStatus() {
    // The m_bObserverStatus test keeps a second decoration from registering the forwarder twice.
    if (isEventSolved() || m_bObserverStatus || !m_pRepresentedEvent || !m_pRepresentedEvent->source()) return;
    m_pNotificationCenter = DeviceNotificationCenterFactory::sharedNotificationCenter().notificationCenterForDevice(
        m_pRepresentedEvent->source()->identifier());
    if (!m_pNotificationCenter) return;
    if (!forwarder_) {
        // The event owns the forwarder, so a strong capture would form a cycle and neither would
        // be freed. A change that arrives after the event is gone fails the lock and is dropped.
        std::weak_ptr<QzAlertEvent> weak = weak_from_this();
        forwarder_ = std::make_shared<QZKIT_CLASS(ObservationForwarder)>(
            [weak](const std::string& id, const QzDeviceMonitorNotificationCenter* centre, const platform::Dictionary& change) {
                auto self = std::dynamic_pointer_cast<QzOutOfPaperEvent>(weak.lock());
                if (self && centre) self->observeValueForEvent(id, *centre, change);
            });
    }
    // Keeps the centre's answer, so a refused registration leaves the flag false and a later call
    // tries again.
    m_bObserverStatus = m_pNotificationCenter->addObserver(forwarder_, m_monitoredClassID,
                                                           QzDeviceMonitoringOptionNew | QzDeviceMonitoringOptionInitial, nullptr);
}

void QzOutOfPaperEvent::stopObservingForEventStatus() {
    if (!m_bObserverStatus) return;
    if (m_pNotificationCenter && forwarder_) m_pNotificationCenter->removeObserver(forwarder_, m_monitoredClassID);
    m_bObserverStatus = false;
}

void QzOutOfPaperEvent::eventRefreshedFromStore() {
    // The stored event may have reached its last stage by another route, and then there is nothing
    // left to wait for.
    if (isEventSolved()) stopObservingForEventStatus();
}

void QzOutOfPaperEvent::observeValueForEvent(const std::string& eventClassID, const QzDeviceMonitorNotificationCenter& center,
                                             const platform::Dictionary& change) {
    ActivityLogger::WriteNSStringToLog("QzOutOfPaperEvent - observeValueForEvent: %@", {eventClassID});
    // A change already queued when observation stopped can still arrive here; the flag turns it
    // away, and the other two tests reject a different centre or class.
    if (!m_bObserverStatus || &center != m_pNotificationCenter.get() || eventClassID != m_monitoredClassID) return;
    const platform::Value* present = change.find(QzDeviceMonitoringValueNewKey);
    // Only a numeric value that reads as false means the condition has cleared. A missing or
    // non-numeric value says nothing, so observation goes on.
    if (!present || !present->isNumber() || present->toBool()) return;
    // Jumps straight to the end: an event at stage 1 of 3 goes to 3 without passing 2.
    if (m_nCurrentStage != m_nTotalStages) setCurrentStage(m_nTotalStages);
    stopObservingForEventStatus();
}
