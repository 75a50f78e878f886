/*
 * Runs the alerts process: it turns launch URLs and store notices into calls on the alert manager.
 * A popup URL loads an event, makes an alert of it and displays it, while a snooze URL hands the
 * manager the snoozed events saved for one device. Removals reported by the event store take the
 * matching alert away. applicationWillFinishLaunching must come first, since it creates the
 * manager that the other paths need, and the hooks in the options can replace the event look-ups
 * and the alert maker.
 */
#include "alerts/QzAlertsAppDelegate.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "alerts-common/KVRNSURLExtensions.h"
#include "alerts-common/QzAlertsProcess.h"
#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts/QzEventManagerFactory.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzAPrefrence.h"
#include "platform/ipc/LaunchRequest.h"

namespace {

using Log = QzAlerts_ActivityLogger;

// A missing key and a value that is not a string both give the empty string, so callers have one
// case to test.
std::string text(const platform::Dictionary& record, std::string_view key) {
    const platform::Value* v = record.find(key);
    return v && v->string() ? *v->string() : std::string();
}

}  // namespace

QzAlertsAppDelegate::QzAlertsAppDelegate() : QzAlertsAppDelegate(Options{}) {}

QzAlertsAppDelegate::QzAlertsAppDelegate(Options options) : options_(std::move(options)) {}

QzAlertsAppDelegate::~QzAlertsAppDelegate() {
    if (server_) server_->stop();
}

void QzAlertsAppDelegate::terminate() {
    if (server_) server_->stop();
    // The quit is queued, not called directly, so the handler that asked for it can return before
    // the event loop ends. Without an application object there is nothing to quit.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

// The order matters: the manager is created before the server starts, so a URL arriving at once
// finds it ready. The result is false when the server cannot start, and true without trying when
// launch requests are not served.
bool QzAlertsAppDelegate::applicationWillFinishLaunching() {
    if (options_.installSignals) {
        QzAlertsRegisterUSBExitWait();
        QzAlertsInstallTerminationSignals(QCoreApplication::instance());
    }
    registerForStoreChanges();
    terminateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kQzApplicationWillTerminateNotification, nullptr,
        [](const platform::Notification&) { Log::WriteNSStringToLog("Application will terminate"); });
    auto managerOptions = options_.manager;
    // A terminate function given in the options is kept. The default one holds this, so the
    // manager must not outlive the delegate.
    if (!managerOptions.terminate) managerOptions.terminate = [this] { terminate(); };
    _alertManager = std::make_unique<QzEventAlertManager>(std::move(managerOptions));
    (void)QzEventManagerFactory::sharedEventManager();
    if (!options_.serveLaunchRequests) return true;
    platform::LaunchRequestServer::Handlers handlers;
    handlers.openURL = [this](const std::string& url) { handleGetURLEvent(url); };
    server_ = std::make_unique<platform::LaunchRequestServer>(std::string(kQzAlertsBusName), std::move(handlers));
    platform::Error error;
    if (!server_->start(&error)) {
        Log::WriteNSStringToLog("Cannot take the bus name: %@", {error.localizedDescription()});
        // Dropped so that terminate and the destructor do not stop a server that never started.
        server_.reset();
        return false;
    }
    return true;
}

void QzAlertsAppDelegate::applicationDidFinishLaunching() {
    if (_alertManager) _alertManager->terminateApplicationIfNeeded();
}

// A URL that cannot be read, has another action or lacks its required parameter is ignored. A
// popup needs event-id and may carry force, a snooze needs serial-number.
void QzAlertsAppDelegate::handleGetURLEvent(const std::string& urlText) {
    if (urlText.empty()) return;
    auto url = QzAlertsReadLaunchURL(urlText);
    if (!url) return;
    if (url->action == kQzAlertPopupAction) {
        auto parameters = com_orvane_ch_queryParameters(url->query);
        if (!parameters) return;
        auto id = parameters->find("event-id");
        if (id == parameters->end()) return;
        auto force = parameters->find("force");
        // With force the alert takes the message center path, which skips the snooze check. A
        // missing or false force takes the ordinary path.
        if (force != parameters->end() && QzAlertsBoolValue(force->second))
            showAlertFromMessageCenterWithEventID(id->second);
        else
            addEventWithID(id->second);
    } else if (url->action == kQzAlertSnoozeAction) {
        auto parameters = com_orvane_ch_queryParameters(url->query);
        if (!parameters) return;
        auto serial = parameters->find("serial-number");
        if (serial == parameters->end()) return;
        addSnoozedEventsForSource(serial->second);
    }
}

std::shared_ptr<QzEvent> QzAlertsAppDelegate::loadEvent(const std::string& eventID) {
    if (eventID.empty()) return nullptr;
    // The hook replaces the store completely: when it returns null, the store is not asked.
    if (options_.eventWithEventID) return options_.eventWithEventID(eventID);
    return std::shared_ptr<QzEvent>(eventWithEventID(eventID));
}

std::shared_ptr<QzBezelEvent> QzAlertsAppDelegate::alertFor(const std::shared_ptr<QzEvent>& event) {
    // Passing null through lets callers hand over the result of loadEvent unchecked.
    if (!event) return nullptr;
    if (options_.manager.alertMaker) return options_.manager.alertMaker(event);
    return QzEventManagerFactory::sharedEventManager().bezelEventFromQzEvent(event);
}

void QzAlertsAppDelegate::addEventWithID(const std::string& eventID) {
    auto event = loadEvent(eventID);
    // Logged before any test, so an identifier that finds nothing still leaves a "(null)" in the
    // log.
    Log::WriteNSStringToLog("Event Details : [%@].", {event ? event->description() : std::string("(null)")});
    auto alert = alertFor(event);
    if (!alert || !_alertManager) return;
    Log::WriteNSStringToLog("Valid event");
    // Three outcomes: true means the event class is snoozed and the alert is dropped, false
    // displays it, and an empty answer, from an alert without this check, displays it too.
    if (auto snoozed = alert->shouldDisplayAlertForSnoozedEventClass()) {
        if (*snoozed) {
            Log::WriteNSStringToLog("Event is snoozed: Need not display it");
            return;
        }
        Log::WriteNSStringToLog("Event is not snoozed, display it");
    } else {
        Log::WriteNSStringToLog("Does not responds to selector");
    }
    _alertManager->displayEvent(alert);
}

void QzAlertsAppDelegate::showAlertFromMessageCenterWithEventID(const std::string& eventID) {
    auto alert = alertFor(loadEvent(eventID));
    if (alert && _alertManager) _alertManager->displayEventFromMessageCenter(alert);
}

// Goes through the snoozed records saved for one serial number and gives the manager an alert for
// each that still yields an event. A bad record is skipped and does not stop the rest.
void QzAlertsAppDelegate::addSnoozedEventsForSource(const std::string& serialNumber) {
    if (serialNumber.empty() || !_alertManager) return;
    Log::WriteNSStringToLog("addSnoozedEventsForSource");
    auto records = QzAlerts_QzAPrefrence::snoozedEventsForSource(serialNumber);
    Log::WriteNSStringToLog("Snoozed events %@", {records ? *records : platform::Value()});
    if (!records || !records->array()) return;
    for (const platform::Value& entry : *records->array()) {
        const platform::Dictionary* record = entry.dictionary();
        if (!record) continue;
        auto event = loadEvent(text(*record, kQzAlertSnoozedEventIdentifier));
        // The event may have left the store since it was snoozed. It is then rebuilt from its
        // class, and what the class does not know, the device and the supply, is filled in from
        // the record.
        if (!event) {
            std::string classID = text(*record, kQzAlertSnoozedEventClassID);
            if (classID.empty()) continue;
            event = options_.eventWithEventClassID ? options_.eventWithEventClassID(classID)
                                                   : std::shared_ptr<QzEvent>(eventWithEventClassID(classID));
            if (!event) continue;
            auto source = eventSourceWithID(serialNumber);
            // A device the store does not know gets a bare source with just the serial number as
            // its identifier.
            if (!source) {
                source = std::make_shared<QzEventSource>();
                source->setIdentifier(serialNumber);
            }
            event->setSource(source);
            event->setHandler(kQzSuppliesStatusHandlerName);
            if (const platform::Value* v = record->find(kQzAlertSupplyPartNumber))
                event->setValue(*v, QzDeviceMonitoringSupplyPartNumberKey);
            if (const platform::Value* v = record->find(kQzAlertSupplySelectabilityNumber))
                event->setValue(*v, QzDeviceMonitoringSupplySelectabilityNumberKey);
            // The record holds a single colour but the event keeps a list, so "cyan" becomes a
            // list with that one entry.
            if (const platform::Value* v = record->find(kQzAlertSnoozedEventSupplyColor))
                event->setValue(platform::Value(platform::Array{*v}), QzDeviceMonitoringSupplyColorNameKey);
        }
        if (auto alert = alertFor(event)) _alertManager->manageSnoozedEvent(alert);
    }
}

void QzAlertsAppDelegate::removeEventWithID(const std::string& eventID) {
    // The event is gone from the store by now: its alert is found by its identifier.
    if (_alertManager) _alertManager->removeEventWithIdentifier(eventID);
}

void QzAlertsAppDelegate::registerForStoreChanges() {
    // Naming the shared store as the sender leaves out notices of the same name posted for other
    // objects.
    storeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        QzEventStoreChangedExternallyNotification, &QzEventStore::sharedQzEventStore(),
        [this](const platform::Notification& n) { eventStoreModifiedExternally(n.userInfo); });
}

void QzAlertsAppDelegate::eventStoreModifiedExternally(const platform::Dictionary& userInfo) {
    Log::WriteNSStringToLog("External change : eventStoreModifiedExternally");
    Log::WriteNSStringToLog("External change : %@", {platform::Value(userInfo)});
    // The user name in a notice is the sender's own claim; the bus's uid is not.
    const platform::Value* uid = userInfo.find(QzEventStoreModifierUserIDKey);
    // All bits set in the option means that no user was chosen, and the process's own user id is
    // used.
    uid_t ours = options_.userID == static_cast<uid_t>(-1) ? ::getuid() : options_.userID;
    // Both ids are compared as 64-bit numbers, so a large unsigned user id does not turn negative.
    // A notice without an integer id is dropped, as is one from another user.
    if (!uid || !uid->isInteger() || uid->toInt(-1) != static_cast<std::int64_t>(ours)) return;
    const platform::Value* id = userInfo.find(QzEventStoreChangedEventIDKey);
    const platform::Value* mask = userInfo.find(QzEventStoreChangeKey);
    if (!id || !id->string() || !mask || !mask->isNumber()) return;
    // The change is a set of bits, so a removal is recognised even when other changes are reported
    // with it. Notices without the removal bit have no effect here.
    auto bits = static_cast<std::uint16_t>(mask->toInt());
    if (bits & QzEventStoreChangeRemoved) removeEventWithID(*id->string());
}
