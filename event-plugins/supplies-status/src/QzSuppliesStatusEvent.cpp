/*
 * Turns a stored supply event into the texts, links and view a host shows for it. The manager
 * accepts three event classes and makes an event object for them; decorateWithEventMessage picks
 * the raw texts by class, localizeSupplyLevelEvent fills them with the event's cartridge data, and
 * observation of the printer's status starts last. The token dictionary made on the way is kept
 * for the description, which is localized when the view is first asked for. Out-of-ink events use
 * the plain message view, low and very low ones the supply status view.
 */
#include "QzSuppliesStatusEvent.h"

#include "QzSuppliesStatusConstants.h"
#include "QzSupplyStatusMessageViewController.h"
#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "event-plugins/kit/QzMCDeviceSupplyType.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/ClassRegistry.h"

namespace {
const platform::ClassRegistration kPrincipal{platform::ClassDescription{
    "QzSuppliesStatusEventManager", "", {"QzEventManager"},
    [] { return std::static_pointer_cast<platform::Object>(std::make_shared<QzSuppliesStatusEventManager>()); }}};
// Registered with its superclass but without a factory: an event object needs the QzEvent it
// stands for, so it is made by the manager and not by name.
const platform::ClassRegistration kEvent{
    platform::ClassDescription{"QzSuppliesStatusEvent", "QzSuppliesStatusEventPlugin_MessageEvent", {}, {}}};
}  // namespace

std::shared_ptr<QzAlertEvent> QzSuppliesStatusEventManager::newSuppliesStatusEventHandlerForEvent(
    const std::shared_ptr<QzEvent>& event) {
    // Null means "not ours", for a missing event as for a class of another plug-in.
    if (!event || !QzSuppliesStatusEvent::isEventOfClass(event->classID())) return nullptr;
    return std::make_shared<QzSuppliesStatusEvent>(event);
}

bool QzSuppliesStatusEvent::isEventOfClass(std::string_view classID) {
    const bool ours = classID == QzDE_SupplyLowOnInk || classID == QzDE_SupplyOutOfInk || classID == QzDE_SupplyVeryLowOnInk;
    ActivityLogger::WriteNSStringToLog("QzSuppliesStatusEvent - isEventOfClass: %@ %@",
                                       {std::string(classID), std::string(ours ? "YES" : "NO")});
    return ours;
}

QzSuppliesStatusEvent::QzSuppliesStatusEvent(std::shared_ptr<QzEvent> event) : MessageEvent(std::move(event)) {}

bool QzSuppliesStatusEvent::isOutOfInk() const {
    return m_pRepresentedEvent && m_pRepresentedEvent->classID() == QzDE_SupplyOutOfInk;
}

// The class decides everything here. For an unknown class m_eventTitle stays null, and the later
// steps take that null as the sign that there is no supply text to show.
void QzSuppliesStatusEvent::decorateWithEventMessage() {
    const std::string classID = m_pRepresentedEvent ? m_pRepresentedEvent->classID() : std::string();
    const char* info = nullptr;
    if (classID == QzDE_SupplyOutOfInk) {
        m_eventTitle = kSupplyOutOfTonerTitle;
        m_eventMessage = kSupplyOutOfTonerMessage;
        // Out of ink is the one case with a buy link. It leaves info null, as its message view
        // shows no separate status text.
        setLinkTextList({kViewSuppliesStatusText, QzLocalizable::localizedString(kBuyNowText), kOnlinePrivacyStatementText,
                         kBrevoSuppySharedInfoText});
    } else if (classID == QzDE_SupplyLowOnInk || classID == QzDE_SupplyVeryLowOnInk) {
        const bool low = classID == QzDE_SupplyLowOnInk;
        m_eventTitle = low ? kSupplyLowOnTonerTitle : kSupplyVeryLowOnTonerTitle;
        info = low ? kSupplyLevelStatusLowInfo : kSupplyVeryLowOnTonerMessage;
        m_eventMessage = kSupplyStatusDesc;
        // Only the low state asks for the warning not to remove the cartridge early; it makes
        // localizeSupplyLevelEvent add the printer's name as a token.
        m_bRequiresRemoveOnlyWhenReplacingWarningPresent = low;
        m_eventSubTitle = QzLocalizable::localizedString(kSubTitle);
        setLinkTextList({kViewSuppliesStatusText, kOnlinePrivacyStatementText, kBrevoSuppySharedInfoText});
    } else {
        ActivityLogger::WriteNSStringToLog("Invalid event");
    }
    // A std::string must not be assigned a null pointer, hence the empty text.
    m_eventSupplyStatusInfo = info ? info : "";
    localizeSupplyLevelEvent();
    startObservingForEventStatus();
}

// Expects the raw texts just set by decorateWithEventMessage: m_eventSupplyStatusInfo is replaced
// by its own translation, so a second run without decorating again would start from translated
// text.
void QzSuppliesStatusEvent::localizeSupplyLevelEvent() {
    if (!m_pRepresentedEvent) return;
    platform::Dictionary tokens;
    const platform::Value& colourValue = m_pRepresentedEvent->valueForKey(QzDeviceMonitoringSupplyColorNameKey);
    std::vector<std::string> colours = QzKitStrings(&colourValue);
    // Without colours there is no cartridge to name, and the supply type, which may cost a request
    // to the device, is not asked for.
    if (!colours.empty()) {
        // The type is read before any text is made; it may ask the device.
        const auto type = QzMCDeviceSupplyType::supplyTypeFromSupplyEvent(*m_pRepresentedEvent);
        platform::Array list;
        // For the type kInk, {"cyan", "photoblack"} becomes {"cyan", "Photo [PK]"}; with another
        // or an unknown type the names stay as they are.
        for (const auto& c : colours)
            list.push_back(platform::Value(type && *type == kInk && c == kPhotoblack ? std::string(kPhoto) : c));
        tokens.set(std::string(kCartridgeListKey), platform::Value(list));
        for (std::string_view key : {QzDeviceMonitoringSupplySelectabilityNumberKey, QzDeviceMonitoringSupplyPartNumberKey})
            if (const platform::Value& v = m_pRepresentedEvent->valueForKey(key); !v.isNull()) tokens.set(std::string(key), v);
    }
    if (m_bRequiresRemoveOnlyWhenReplacingWarningPresent && m_pRepresentedEvent->source())
        tokens.set(std::string(kRemoveOnlyWhenReplacingWarningKey), m_pRepresentedEvent->source()->name());
    tokens.set(std::string(kViewSuppliesStatusKey), true);
    m_infoDict = tokens;

    setTitle(m_eventTitle ? QzLocalizable::localizeMessage(m_eventTitle, nullptr) : std::string());
    setMessage(m_eventMessage ? m_eventMessage : "");
    if (!isOutOfInk() && m_eventTitle) {
        m_eventSupplyStatusInfo = QzLocalizable::localizeMessage(m_eventSupplyStatusInfo, &m_infoDict);
        m_eventCartridgeList = QzLocalizable::localizeMemoryErrorMessage("<CARTRIDGE_NAME>", &m_infoDict);
    }
}

std::shared_ptr<WZTDeviceAlertViewController> QzSuppliesStatusEvent::eventViewController() {
    if (isOutOfInk() || !m_eventTitle) return MessageEvent::eventViewController();
    // True once per event, so the description is localized a single time and not run through the
    // tokens again.
    if (!m_SupplyStatusMessageViewController) {
        m_SupplyStatusMessageViewController =
            QzSuppliesStatusEventPlugin_QzSupplyStatusMessageViewController::sharedSupplyStatusMessageViewController();
        m_pDescription = QzLocalizable::localizeMessage(m_pDescription, &m_infoDict);
    }
    m_SupplyStatusMessageViewController->hideMobileGlyph(true);
    // The controller is shared by all events of this kind and may be showing another one, so it is
    // given this event at every call.
    m_SupplyStatusMessageViewController->setRepresentedObject(shared_from_this());
    if (!m_bReadStatus) setReadStatus(true);
    return m_SupplyStatusMessageViewController;
}
