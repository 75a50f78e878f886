/*
 * Keeps one decorated event per event identifier and keeps it in step with the event store. Asking
 * for a known event refreshes the cached object, so holders of it see the new state, and an
 * unknown one is built, decorated and cached. Changes announced by the store flow into the same
 * cached objects.
 */
#include "event-plugins/kit/EventManagerBase.h"

#include "event-plugins/kit/ActivityLogger.h"
#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"

QZKIT_CLASS(EventManagerBase)::QZKIT_CLASS(EventManagerBase)() {
    storeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        QzEventStoreChangedExternallyNotification, static_cast<const void*>(&QzEventStore::sharedQzEventStore()),
        [this](const platform::Notification& n) { eventStoreModified(n.userInfo); });
}

// The callback uses this object and its cache, so the observation is dropped before the members
// are destroyed.
QZKIT_CLASS(EventManagerBase)::~QZKIT_CLASS(EventManagerBase)() { storeObserver_.reset(); }

std::shared_ptr<QzDecoratedEvent> QZKIT_CLASS(EventManagerBase)::decoratedEventFromQzEvent(const std::shared_ptr<QzEvent>& event) {
    if (!event) return nullptr;
    std::shared_ptr<QzAlertEvent> decorated;
    if (auto it = m_EventCache.find(event->identifier()); it != m_EventCache.end()) {
        decorated = it->second;
        decorated->setRepresentedEvent(event);
    } else if ((decorated = newEventHandlerForEvent(event))) {
        decorated->decorateWithEventMessage();
        m_EventCache.emplace(event->identifier(), decorated);
    }
    ActivityLogger::WriteNSStringToLog("decoratedEventFromQzEvent: %@",
                                       {decorated ? decorated->description() : std::string("(null)")});
    return decorated;
}

std::shared_ptr<QzDecoratedEvent> QZKIT_CLASS(EventManagerBase)::decoratedEventForEventID(std::string_view eventID) {
    auto it = m_EventCache.find(eventID);
    return it == m_EventCache.end() ? nullptr : it->second;
}

void QZKIT_CLASS(EventManagerBase)::eventStoreModified(const platform::Dictionary& userInfo) {
    const platform::Value* id = userInfo.find(QzEventStoreChangedEventIDKey);
    const platform::Value* mask = userInfo.find(QzEventStoreChangeKey);
    if (!id || !id->string() || !mask || !mask->isNumber()) return;
    // One added or removed bit is enough to skip the change, even when other bits are set with it.
    if (mask->toInt() & (QzEventStoreChangeAdded | QzEventStoreChangeRemoved)) return;
    auto it = m_EventCache.find(*id->string());
    if (it == m_EventCache.end()) return;
    std::unique_ptr<QzEvent> stored = eventWithEventID(*id->string());
    if (!stored) return;
    auto& decorated = *it->second;
    // Saving is off while the stored copy is taken over. Otherwise a differing read flag would be
    // written back to the store it has just come from.
    decorated.setSaveChangesToEventStore(false);
    decorated.setRepresentedEvent(std::shared_ptr<QzEvent>(std::move(stored)));
    decorated.setSaveChangesToEventStore(true);
    decorated.eventRefreshedFromStore();
}
