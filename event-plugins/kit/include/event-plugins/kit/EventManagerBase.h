// The principal-class pattern every event plug-in follows: the decorated-event cache, the
// store-change refresh and the factory method.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "event-plugins/QzEventPluginContract.h"
#include "event-plugins/kit/QzAlertEvent.h"
#include "event-plugins/kit/QzKitPrefix.h"
#include "platform/foundation/NotificationCenter.h"

// Contract:
// - Made by the host with its default constructor, kept for the life of the process; main
//   thread. Entries of m_EventCache are never removed.
// - decoratedEventFromQzEvent refreshes a cached event from the given one (saving stays on)
//   or asks newEventHandlerForEvent and decorates the new event once.
// - eventStoreModified runs for QzEventStoreChangedExternallyNotification from the shared
//   store: added (1) and removed (8) changes are ignored, others refresh the cached event
//   from the stored one without writing, and a now solved event stops observing.
class QZKIT_CLASS(EventManagerBase) : public platform::Object, public QzEventManager {
public:
    QZKIT_CLASS(EventManagerBase)();
    ~QZKIT_CLASS(EventManagerBase)() override;

    std::shared_ptr<QzDecoratedEvent> decoratedEventFromQzEvent(const std::shared_ptr<QzEvent>& event) override;
    std::shared_ptr<QzDecoratedEvent> decoratedEventForEventID(std::string_view eventID) override;
    void eventStoreModified(const platform::Dictionary& userInfo);

protected:
    // The plug-in's factory method: a new decorated event when its class presents the event.
    virtual std::shared_ptr<QzAlertEvent> newEventHandlerForEvent(const std::shared_ptr<QzEvent>& event) = 0;
    std::map<std::string, std::shared_ptr<QzAlertEvent>, std::less<>> m_EventCache;

private:
    platform::NotificationCenter::Observer storeObserver_;
};
