/*
 * Wraps a stored counterfeit-supply event in a decorated alert event and shows it in one view
 * controller shared by the whole process. The decorated event takes its title from the decoration
 * table, translates it and starts observing its device. Asked for its view, it hands itself to the
 * shared controller, which remembers it weakly and passes the inner QzEvent to the root
 * controller. Requests from below, to close an event or to order supplies, go out through the same
 * controller to the host's delegate.
 */
#include "MCACfEventManager.h"

#include "MCACfEventDecoration.h"
#include "MCACfEventPluginConstants.h"
#include "MCACfLog.h"
#include "QzACfStateAcknowledgement.h"
#include "event-plugins/kit/DeviceNotificationCenterFactory.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"

namespace {
const platform::ClassRegistration kPrincipal{platform::ClassDescription{
    "MCACfEventManager", "", {"QzEventManager"},
    [] { return std::static_pointer_cast<platform::Object>(std::make_shared<MCACfEventManager>()); }}};
const platform::ClassRegistration kEvent{platform::ClassDescription{"MCACfEvent", "MCACfEventPlugin_MessageEvent", {}, {}}};

std::string localizedACf(std::string_view key) {
    // Without a bundle the key itself is the title, which still reads as English.
    auto bundle = MCACfEventPlugin_KitBundle();
    return bundle ? bundle->localizedString(key, "QzCartridgeVerification") : std::string(key);
}
}  // namespace

MCACfEventManager::MCACfEventManager() {
    // The device's service record comes from the centre that watches it (the serial number
    // names the device there).
    QzACfStateAcknowledgement::setServiceInfoFinder([](const std::string& serialNumber, const std::string&) {
        // The serial number alone picks the centre; the finder's second argument is not needed.
        // The answer is null when no centre is found.
        auto center = DeviceNotificationCenterFactory::sharedNotificationCenter().notificationCenterForDevice(serialNumber);
        return center ? center->deviceServiceInfo() : nullptr;
    });
}

std::shared_ptr<QzAlertEvent> MCACfEventManager::newACfEventHandlerForEvent(const std::shared_ptr<QzEvent>& event) {
    if (!event || !MCACfEvent::isEventOfClass(event->classID())) return nullptr;
    return std::make_shared<MCACfEvent>(event);
}

bool MCACfEvent::isEventOfClass(std::string_view classID) { return MCACfIsEventOfClass(classID); }

MCACfEvent::MCACfEvent(std::shared_ptr<QzEvent> event) : MessageEvent(std::move(event)) {}

void MCACfEvent::decorateWithEventMessage() {
    const std::string classID = m_pRepresentedEvent ? m_pRepresentedEvent->classID() : std::string();
    // An event without a row keeps its title, acknowledgement state and watched class, yet the
    // title is still translated and observing still starts.
    if (auto row = MCACfEventDecorationForClass(classID)) {
        m_eventTitle = std::string(row->title);
        if (row->acknowledgementState) setAcknowlegementState(std::string(*row->acknowledgementState));
        if (row->classToWatch) setEventClassIDToMonitor(std::string(*row->classToWatch));
    }
    setTitle(localizedACf(m_eventTitle));
    startObservingForEventStatus();
}

std::shared_ptr<WZTDeviceAlertViewController> MCACfEvent::eventViewController() {
    auto controller = MCACfViewController::sharedACfViewController();
    controller->view();
    // shared_from_this needs this event to be owned by a shared_ptr, as newACfEventHandlerForEvent
    // makes it. The controller is shared, so showing a second event replaces the first.
    controller->setRepresentedObject(std::static_pointer_cast<platform::Object>(shared_from_this()));
    if (!readStatus()) setReadStatus(true);
    return controller;
}

std::shared_ptr<MCACfViewController> MCACfViewController::sharedACfViewController() {
    static auto* instance = new MCACfViewController(MCACfEventPlugin_KitBundle());
    static const std::shared_ptr<MCACfViewController> shared = [] {
        // The empty deleter keeps the instance alive to the end of the process. Registration sits
        // inside the static's initialiser, so it runs once however often this is called.
        std::shared_ptr<MCACfViewController> s(instance, [](MCACfViewController*) {});
        s->registerWithCorvidForEventsGettingEdited();
        return s;
    }();
    return shared;
}

MCACfViewController::MCACfViewController(std::shared_ptr<platform::Bundle> bundle)
    : ACfRootViewController(std::move(bundle)) {}

WZTDeviceAlertViewController::RespondsTo MCACfViewController::respondsTo() const {
    RespondsTo r;
    r.delegate = r.minFrameSize = r.setMinFrameSize = r.maxFrameSize = true;
    return r;
}

std::shared_ptr<platform::Object> MCACfViewController::representedObject() const {
    // Null once the decorated event is gone, because the controller holds it only weakly.
    return std::static_pointer_cast<platform::Object>(repEvent_.lock());
}

void MCACfViewController::setRepresentedObject(std::shared_ptr<platform::Object> object) {
    auto decorated = std::dynamic_pointer_cast<QzAlertEvent>(object);
    // Null or an object of another type is logged and ignored; the event set before stays in
    // place.
    if (!decorated) {
        MCACfLog("MCACfViewController - not a decorated event");
        return;
    }
    repEvent_ = decorated;
    // The qualified call goes straight to the root. The QzEvent overload below would first write
    // the event back into the decorated event it was just taken from.
    ACfRootViewController::setRepresentedObject(decorated->representedEvent());
}

void MCACfViewController::setRepresentedObject(std::shared_ptr<QzEvent> event) {
    // The decorated event is updated before the root, so both hold the same QzEvent. A null event
    // reaches only the root, and the decorated event keeps its own.
    if (auto decorated = repEvent_.lock(); decorated && event) decorated->setRepresentedEvent(event);
    ACfRootViewController::setRepresentedObject(std::move(event));
}

void MCACfViewController::setMinFrameSize(QSizeF size) {
    // Sizes are compared in whole pixels: with 417 x 116 set, a request for 417.3 x 116.2 rounds
    // to the same size and returns without an announcement. This keeps repeated requests from
    // reaching the host.
    const QSize whole = size.toSize();
    if (whole == ACfRootViewController::minFrameSize()) return;
    ACfRootViewController::setMinFrameSize(whole);
    announceMinFrameSize(size);
}

bool MCACfViewController::launchBrevoSupplyURL() {
    // The delegate is a plain pointer that is not owned, so the host must reset it before going
    // away. Without one the answer is false.
    return delegate_ && delegate_->launchOrderSuppliesPageForDeviceAlertViewController(*this);
}

void MCACfViewController::closeACfEventWithID(const std::string& eventID) {
    ACfRootViewController::closeACfEventWithID(eventID);
    if (delegate_) delegate_->closeACfEventWithID(*this, eventID);
}
