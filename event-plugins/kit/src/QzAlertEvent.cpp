/*
 * Wraps a stored event with the read flag, stages and solution status that the host displays, and
 * writes changes back through the store helper. Setters update the represented event first, queue
 * it for saving, then change the local field and announce it. The message variant also
 * acknowledges supply events when their read status is set, and can watch the device until the
 * reported condition clears. That report arrives through a forwarder on the main thread and moves
 * the event to its last stage, which in turn recomputes the solution status.
 */
#include "event-plugins/kit/QzAlertEvent.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimeZone>

#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/DeviceNotificationCenterFactory.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "event-plugins/kit/QzMCDeviceSupplyType.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Format.h"

namespace {
constexpr std::string_view kCurrentStageKey = "currentStage";
constexpr std::string_view kSolutionStatusKey = "solutionStatus";
constexpr std::string_view kReadStatusKey = "readStatus";

// The time is converted in UTC, which is what makes the fixed "+0000" suffix correct. Milliseconds
// do not appear in the result.
std::string dateDescription(const std::optional<platform::Date>& date) {
    if (!date) return "(null)";
    // The default description of a date: "2026-12-19 02:10:00 +0000".
    QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date->unixTime() * 1000.0), QTimeZone::utc());
    return t.toString("yyyy-MM-dd HH:mm:ss +0000").toStdString();
}
}  // namespace

// The order of the tests matters. Severity 0 wins over any stages, and a total of 0 is caught
// before the equality test, so 0 of 0 counts as having no stages and not as solved. With a
// non-zero severity, 0 of 3 is not started, 2 of 3 is in progress and 3 of 3 is solved.
std::int64_t QzKitSolutionStatus(std::int64_t severity, std::int64_t currentStage, std::int64_t totalStages) {
    const auto current = static_cast<std::uint64_t>(currentStage), total = static_cast<std::uint64_t>(totalStages);
    if (severity == 0) return QzSolutionStatusInformational;
    if (total == 0) return QzSolutionStatusNoStages;
    if (current == total) return QzSolutionStatusSolved;
    if (current == 0) return QzSolutionStatusNotStarted;
    return QzSolutionStatusInProgress;
}

QzAlertEvent::QZKIT_CLASS(QzAlertEvent)(std::shared_ptr<QzEvent> event) {
    ActivityLogger::WriteNSStringToLog("QzAlertEvent - initWithQzEvent: %@", {event ? event->identifier() : std::string()});
    m_eventStoreHelper = &QzEventStoreHelper::sharedEventStoreHelper();
    setRepresentedEvent(std::move(event));
    // Saving is switched on after the initial state has been taken over, because
    // setRepresentedEvent may call setReadStatus, which saves when this flag is set. During
    // construction that call reaches the base version, not an override.
    m_bModifyEventStore = true;
    m_nEventSeverity = m_pRepresentedEvent ? m_pRepresentedEvent->severity() : 0;
}

QzAlertEvent::~QZKIT_CLASS(QzAlertEvent)() = default;

std::string QzAlertEvent::title() const { return m_pTitle; }
void QzAlertEvent::setTitle(std::string title) { m_pTitle = std::move(title); }

void QzAlertEvent::setRepresentedEvent(std::shared_ptr<QzEvent> event) {
    // Null is ignored, so an event once set is replaced but never cleared.
    if (!event) return;
    m_pRepresentedEvent = std::move(event);
    m_pTriggerTime = m_pRepresentedEvent->triggerTime();
    // Going through the setter announces the change, and the comparison avoids an announcement
    // when the flag is the same.
    if (m_pRepresentedEvent->isRead() != m_bReadStatus) setReadStatus(m_pRepresentedEvent->isRead());
    m_nSeverity = m_pRepresentedEvent->severity();
    // The status is a range used as a pair: location holds the current stage and length the total
    // number of stages.
    m_nCurrentStage = static_cast<std::int64_t>(m_pRepresentedEvent->status().location);
    m_nTotalStages = static_cast<std::int64_t>(m_pRepresentedEvent->status().length);
    setEventSolutionStatus();
}

// Recomputes the status from severity and stages, and announces it only when it differs from the
// last one.
void QzAlertEvent::setEventSolutionStatus() {
    const std::int64_t status = QzKitSolutionStatus(m_nSeverity, m_nCurrentStage, m_nTotalStages);
    if (status != m_nSolutionStatus) setSolutionStatus(status);
}

void QzAlertEvent::setSolutionStatus(std::int64_t status) {
    m_nSolutionStatus = status;
    announceChange(kSolutionStatusKey);
}

void QzAlertEvent::setReadStatus(bool read) {
    if (m_bModifyEventStore && m_pRepresentedEvent) {
        // The event is changed before updateEvent, since the helper queues a copy of it as it
        // stands at that moment.
        m_pRepresentedEvent->setReadStatus(read);
        m_eventStoreHelper->updateEvent(m_pRepresentedEvent, kReadStatusUpdate);
    }
    m_bReadStatus = read;
    announceChange(kReadStatusKey);
}

void QzAlertEvent::setCurrentStage(std::int64_t stage) {
    if (m_bModifyEventStore && m_pRepresentedEvent) {
        QzEventStatus status = m_pRepresentedEvent->status();
        // Only the location is replaced, so the total number of stages in the stored event is
        // kept.
        status.location = static_cast<std::uint64_t>(stage);
        m_pRepresentedEvent->setStatus(status);
        m_eventStoreHelper->updateEvent(m_pRepresentedEvent, kSolutionStatusUpdate);
    }
    m_nCurrentStage = stage;
    announceChange(kCurrentStageKey);
    // The stage feeds the solution status: moving from 2 to 3 of 3 turns an event with non-zero
    // severity from in progress to solved.
    setEventSolutionStatus();
}

QString QzAlertEvent::mediumDateTime(const platform::Date& date, const QLocale& locale) {
    // Qt has no medium style: the long date without the weekday and with the abbreviated
    // month, and the long time without its zone.
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    // For example, "dddd, MMMM d, yyyy" loses its weekday here to become "MMMM d, yyyy", and the
    // next replacement makes it "MMM d, yyyy".
    dateFormat.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The space before the zone goes with it, so "h:mm:ss AP t" becomes "h:mm:ss AP".
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixTime() * 1000.0));
    return locale.toString(t, dateFormat.trimmed() + QStringLiteral(" ") + timeFormat.trimmed());
}

// With the option key the text carries the source, class and event identifiers and a UTC date.
// Without it there is a date in local time and the given locale. A missing trigger time appears as
// "(null)" in both.
std::string QzAlertEvent::stringRepresentationForPasteboard(bool optionKeyDown, const QLocale& locale) const {
    const std::string resolved = isSolvedStages() ? "Resolved" : "Unresolved";
    if (optionKeyDown) {
        const auto& e = m_pRepresentedEvent;
        return platform::formatText("[%@][%@][%@][%@][%@] %@",
                                    {e && e->source() ? e->source()->identifier() : std::string("(null)"),
                                     e ? e->classID() : std::string(), e ? e->identifier() : std::string(),
                                     dateDescription(m_pTriggerTime), resolved, m_pTitle});
    }
    // The message centre's "EventStoreError" table is not in this process: the word as is.
    const std::string when = m_pTriggerTime ? mediumDateTime(*m_pTriggerTime, locale).toStdString() : std::string("(null)");
    return platform::formatText("[%@] [%@]  %@", {when, resolved, m_pTitle});
}

std::string QzAlertEvent::stringRepresentationforPasteboard() const {
    // The keyboard is queried when the text is requested. Without an application object that query
    // is skipped and the short form is used.
    const bool option = QGuiApplication::instance() && (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
    return stringRepresentationForPasteboard(option, QLocale());
}

std::vector<std::string> QzAlertEvent::writableTypesForPasteboard(QClipboard::Mode mode) const {
    // Other clipboard modes, such as the mouse selection, are offered no types.
    if (mode != QClipboard::Clipboard) return {};
    return {std::string(kQzPasteboardTypeString)};
}

std::optional<std::string> QzAlertEvent::pasteboardPropertyListForType(std::string_view type) const {
    if (type != kQzPasteboardTypeString) return std::nullopt;
    return stringRepresentationforPasteboard();
}

std::string QzAlertEvent::description() const {
    return platform::formatText("[%@] [%@] %@", {dateDescription(m_pTriggerTime),
                                                 std::string(isSolvedStages() ? "Resolved" : "Unresolved"), m_pTitle});
}

void QZKIT_CLASS(ObservationForwarder)::observeValueForEvent(const std::string& eventClassID,
                                                           QzDeviceMonitorNotificationCenter& center,
                                                           const platform::Dictionary& change, const void*) {
    // The change is copied and applied on the main thread, where the host reads the event.
    auto target = target_;
    // The address serves to identify the sender: the receiving event compares it with the centre
    // it observes.
    const QzDeviceMonitorNotificationCenter* sender = &center;
    platform::DispatchQueue::main()->async([target, eventClassID, sender, change] {
        if (target) target(eventClassID, sender, change);
    });
}

#if QZKIT_FULL

// Holds the observer so that the very object that was registered can be passed again when it is
// removed.
class MessageEvent::Forwarder {
public:
    std::shared_ptr<QZKIT_CLASS(ObservationForwarder)> observer;
};

MessageEvent::QZKIT_CLASS(MessageEvent)(std::shared_ptr<QzEvent> event) : QzAlertEvent(std::move(event)) {
    if (m_pRepresentedEvent) m_monitoredClassID = m_pRepresentedEvent->classID();
}

MessageEvent::~QZKIT_CLASS(MessageEvent)() { stopObservingForEventStatus(); }

std::shared_ptr<WZTDeviceAlertViewController> MessageEvent::eventViewController() {
    if (!m_pViewController) {
        // The description is replaced by its localised text in the same step that first obtains
        // the controller, so later calls do not localise it again.
        m_pViewController = QZKIT_CLASS(SharedMessageEventController)();
        m_pDescription = QzLocalizable::localizeMessage(m_pDescription, &m_infoDict);
    }
    if (!m_bReadStatus) setReadStatus(true);
    // The controller is shared between message events, so this event must be set on each call.
    // shared_from_this requires that a shared_ptr already owns the event.
    if (m_pViewController) m_pViewController->setRepresentedObject(shared_from_this());
    return m_pViewController;
}

bool MessageEvent::acknowledgeSupplyEvent(const QzEvent& event, const std::optional<std::string>& state) {
    return QzMCDeviceSupplyType::acknowledgeSupplyEvent(event, state);
}

void MessageEvent::setReadStatus(bool read) {
    // An acknowledgement is needed when the event carries an acknowledgement state or belongs to
    // the supply support class.
    const bool needsAcknowledgement = m_EventAcknowledgementState.has_value() || m_monitoredClassID == QzDE_SupplySupportMessage;
    if (needsAcknowledgement && m_pRepresentedEvent &&
        m_pRepresentedEvent->valueForKey(kEventIsAcknowledged) != platform::Value(true)) {
        // The mark is set only on success, so a failed acknowledgement is tried again the next
        // time. It is set before the base setter runs, so the copy queued there for saving
        // includes it.
        if (acknowledgeSupplyEvent(*m_pRepresentedEvent, m_EventAcknowledgementState))
            m_pRepresentedEvent->setValue(platform::Value(true), kEventIsAcknowledged);
    }
    QzAlertEvent::setReadStatus(read);
}

void MessageEvent::startObservingForEventStatus() {
    // Nothing is registered for a solved event, one already being observed, or one without a
    // source to name the device.
    if (isEventSolved() || m_bObserverStatus || !m_pRepresentedEvent || !m_pRepresentedEvent->source()) return;
    m_pNotificationCenter =
        DeviceNotificationCenterFactory::sharedNotificationCenter().notificationCenterForDevice(m_pRepresentedEvent->source()->identifier());
    if (!m_pNotificationCenter) return;
    if (!forwarder_) {
        forwarder_ = std::make_shared<Forwarder>();
        // The callback holds a weak reference, so being registered does not keep the event alive.
        // It is empty until a shared_ptr owns the event, which means observing cannot usefully
        // start in the constructor.
        std::weak_ptr<QzAlertEvent> weak = weak_from_this();
        forwarder_->observer = std::make_shared<QZKIT_CLASS(ObservationForwarder)>(
            [weak](const std::string& id, const QzDeviceMonitorNotificationCenter* centre, const platform::Dictionary& change) {
                auto self = std::dynamic_pointer_cast<MessageEvent>(weak.lock());
                if (self && centre) self->observeValueForEvent(id, *centre, change);
            });
    }
    // The flag records whether registration succeeded, so a failed attempt can be repeated and
    // needs no removal.
    m_bObserverStatus = m_pNotificationCenter->addObserver(forwarder_->observer, m_monitoredClassID,
                                                           QzDeviceMonitoringOptionNew | QzDeviceMonitoringOptionInitial, nullptr);
}

void MessageEvent::stopObservingForEventStatus() {
    // Repeated calls do nothing, which lets the destructor call this whatever the state.
    if (!m_bObserverStatus) return;
    if (m_pNotificationCenter && forwarder_) m_pNotificationCenter->removeObserver(forwarder_->observer, m_monitoredClassID);
    m_bObserverStatus = false;
}

void MessageEvent::eventRefreshedFromStore() {
    if (isEventSolved()) stopObservingForEventStatus();
}

void MessageEvent::observeValueForEvent(const std::string& eventClassID, const QzDeviceMonitorNotificationCenter& center,
                                        const platform::Dictionary& change) {
    ActivityLogger::WriteNSStringToLog("MessageEvent - observeValueForEvent: %@", {eventClassID});
    // Changes are delivered asynchronously, so one may arrive after observing has stopped. The
    // flag discards it, and the other tests discard changes from another centre or class.
    if (!m_bObserverStatus || &center != m_pNotificationCenter.get() || eventClassID != m_monitoredClassID) return;
    const platform::Value* present = change.find(QzDeviceMonitoringValueNewKey);
    // Only a numeric zero or false, meaning the condition is gone, goes further. A missing value
    // or a condition still present leaves the event alone.
    if (!present || !present->isNumber() || present->toBool()) return;
    // The colours narrow the match when the change supplies them as an array. Without them the
    // cleared condition applies to this event directly.
    if (const platform::Value* details = change.find(QzDeviceMonitoringAdditionalEventDetailsKey); details && details->dictionary()) {
        if (const platform::Value* colours = details->dictionary()->find(QzDeviceMonitoringSupplyColorNameKey); colours && colours->array()) {
            const platform::Value& own = m_pRepresentedEvent->valueForKey(QzDeviceMonitoringSupplyColorNameKey);
            const platform::Value& type = m_pRepresentedEvent->valueForKey(QzDeviceMonitoringSupplyTypeKey);
            // A cleared print-head condition resolves the event whatever colours it names.
            if (*colours != own && !(type.string() && *type.string() == kPrinthead)) return;
        }
    }
    // Jumping to the last stage also saves the event, so this is skipped when it is already there.
    // An event at 1 of 3 goes to 3 of 3, and observing then ends.
    if (m_nCurrentStage != m_nTotalStages) setCurrentStage(m_nTotalStages);
    stopObservingForEventStatus();
}

#endif
