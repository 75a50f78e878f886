/*
 * Owns the alert windows of the Mac theme and moves them between three lists: displayed, snoozed
 * and opened from the message center. Supply alerts of certain printers also pass through queues
 * keyed by serial number and colour, so that one cartridge shows one alert at a time, the most
 * urgent first. When a displayed alert goes, the next one in its queue takes its place. Closings
 * by the user or by a snooze timer are reported to the delegate, which may then quit the process,
 * so a window must leave its list and a successor must be shown before the report. Controllers are
 * matched by identity or by sharing the same event object.
 */
#include "alerts/QzMacAlertThemeController.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <chrono>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts-common/QzUtilities.h"
#include "alerts/QzMacAlertWindowController.h"
#include "common-lib/WZTLaunchURL.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTLinksFactory.h"
#include "common-lib/WZTTransport.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Timer.h"
#include "platform/system/Workspace.h"

namespace {

using Log = QzAlerts_ActivityLogger;

constexpr std::string_view kSupplyQueueClasses[] = {
    "com.orvane.printer.state.devicestatus.subscriptionoptionnotset",
    "com.orvane.printer.state.supply.status.missing",
    "com.orvane.printer.state.supply.status.incorrect",
    "com.orvane.printer.state.supply.status.unsupported",
    "com.orvane.printer.state.supply.status.defectivememory",
    "com.orvane.printer.state.supply.status.memorymissing",
    "com.orvane.printer.state.supply.status.trialconsumablerejected",
    "com.orvane.printer.state.supply.installed.genuineqz",
    "com.orvane.printer.state.supply.installed.nonqz",
    "com.orvane.printer.state.supply.installed.wrongslot",
    "com.orvane.printer.state.supply.installed.previouslyused.acknowledge",
};
constexpr std::string_view kSupplyPrefix = "com.orvane.printer.state.supply";

// The order page through a printer connection made from the device's URI and model.
std::optional<std::string> orderLinkForDevice(const std::string& uri, const std::string& model, const std::string& serial) {
    // A temporary device description is enough to get a connection, which the link factory needs
    // to build the address. An unknown serial number is left out instead of being stored as an
    // empty string.
    platform::Dictionary fields;
    fields.set(std::string(kWZTDeviceInfoURIKey), uri);
    fields.set(std::string(kWZTDeviceInfoModelNameKey), model);
    if (!serial.empty()) fields.set(std::string(kWZTDeviceInfoSerialNumberKey), serial);
    fields.set(std::string(kWZTDeviceInfoAvailableKey), true);
    auto device = WZTDeviceInfo::deviceInfoWithDictionary(fields);
    auto connection = device ? WZTTransport::transportWithDeviceInfo(device) : nullptr;
    return connection ? WZTLinksFactory::linkForKey(kWZTAlertsOrderURLKey, *connection) : std::nullopt;
}

// Only the first colour identifies a supply: ["cyan", "magenta"] gives "cyan". A missing value, an
// empty list or a first entry that is not text gives an empty string.
std::string firstColour(const QzEvent& event) {
    const platform::Value& colours = event.valueForKey(QzDeviceMonitoringSupplyColorNameKey);
    if (const platform::Array* a = colours.array(); a && !a->empty())
        if (const std::string* s = (*a)[0].string()) return *s;
    return {};
}

std::string serialOf(const QzEvent& event) { return event.source() ? event.source()->identifier() : std::string(); }

// An alert may hand out a different controller object for the same event, so two controllers also
// match when they share one event object. Equal identifiers in separate event objects are not
// enough.
bool sameController(const QzEventManagementViewController* a, const QzEventManagementViewController* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    auto ea = a->representedObject(), eb = b->representedObject();
    return ea && eb && ea.get() == eb.get();
}

// The rules' view of a snoozed controller whose alert object was not kept (snoozed by the
// controller itself): its event, its controller, dismissable as the settings say.
class ControllerAlert final : public QzBezelEvent {
public:
    explicit ControllerAlert(QzEventControllerRef controller) : controller_(std::move(controller)) {}
    std::shared_ptr<QzEvent> representedEvent() const override { return controller_->representedObject(); }
    // With true the decision passes to the user's settings; false would make the delegate rule out
    // auto disposal before reading them.
    bool suportsAutoDisposal() const override { return true; }
    QzEventControllerRef bezelControllerForThemeWithID(std::string_view, QzEventManagementViewControllerDelegate*) override {
        return controller_;
    }

private:
    QzEventControllerRef controller_;
};

}  // namespace

// Without a window factory the standard one is used. The event filter sits on the application
// object, so it sees key presses for whichever widget has the focus.
QzMacAlertThemeController::QzMacAlertThemeController(QzMacAlertWindowFactory windowFactory)
    : windowFactory_(std::move(windowFactory)) {
    _alertWindowControllers.reserve(5);
    if (!windowFactory_) windowFactory_ = QzMacAlertWindowControllerFactory();
    if (qApp) qApp->installEventFilter(this);
}

QzMacAlertThemeController::~QzMacAlertThemeController() {
    // The timers capture this and must not fire after destruction. The application object may
    // already be gone at this point, hence the test before the filter is removed.
    for (auto& t : timers_) t->invalidate();
    if (qApp) qApp->removeEventFilter(this);
}

// Both conditions are needed: the class must be listed exactly, and the source's name must contain
// the product text, with case respected. Other events are displayed immediately, without a queue.
bool QzMacAlertThemeController::takesPartInSupplyQueue(const QzEvent& event) {
    bool listed = std::find(std::begin(kSupplyQueueClasses), std::end(kSupplyQueueClasses), event.classID()) !=
                  std::end(kSupplyQueueClasses);
    return listed && event.source() && event.source()->name().find("Brisca") != std::string::npos;
}

// The key is the serial number followed directly by the first colour, so "AB12" and "cyan" give
// "AB12cyan". The serial number has to stay in front, since eventControllersForEventWithClassID
// searches the keys by that prefix. If either part is empty there is no key.
std::optional<std::string> QzMacAlertThemeController::supplyEventsMapKeyForEvent(const QzEvent& event) {
    std::string serial = serialOf(event), colour = firstColour(event);
    if (serial.empty() || colour.empty()) return std::nullopt;
    return serial + colour;
}

// Turns the stored number round so that a larger result is more urgent: a stored 1 gives 999 and a
// stored 10 gives 990. Events without a numeric priority get 0 and so queue behind those with a
// stored number below 1000.
long long QzMacAlertThemeController::priorityForEventController(const QzEventManagementViewController& controller) {
    auto event = controller.representedObject();
    if (!event) return 0;
    const platform::Value& p = event->valueForKey("Event: Alert Priority");
    return p.isNumber() ? 1000 - p.toInt() : 0;
}

QzMacAlertThemeController::WindowRef QzMacAlertThemeController::makeWindow(const QzEventControllerRef& controller) {
    return windowFactory_ ? windowFactory_(controller) : nullptr;
}

// Matching goes through sameController, so a controller newly made for an event still finds the
// window that was opened with an earlier one.
QzMacAlertThemeController::WindowRef QzMacAlertThemeController::find(const WindowList& list,
                                                                      const QzEventManagementViewController* controller) {
    for (const auto& w : list)
        if (sameController(w->eventManagementController().get(), controller)) return w;
    return nullptr;
}

// The window must be the caller's own pointer and not a reference into the list, because erasing
// shifts the elements while they are being compared.
void QzMacAlertThemeController::drop(WindowList& list, const WindowRef& window) { std::erase(list, window); }

std::vector<QzMacAlertThemeController::Snoozed>::iterator QzMacAlertThemeController::findSnoozed(
    const QzEventManagementViewController* controller) {
    return std::find_if(_snoozedAlertWindowControllers.begin(), _snoozedAlertWindowControllers.end(),
                        [&](const Snoozed& s) { return sameController(s.window->eventManagementController().get(), controller); });
}

// Finds the owning pointer for a controller that calls in by reference. Callers take it before
// dropping a window, because the window may hold the last reference. The comparison is by address
// here: a different controller of the same event would not keep this one alive.
QzEventControllerRef QzMacAlertThemeController::shared(QzEventManagementViewController& controller) const {
    for (const WindowList* list : {&_alertWindowControllers, &alertWindowControllersFromMessageCenter})
        for (const auto& w : *list)
            if (w->eventManagementController().get() == &controller) return w->eventManagementController();
    for (const auto& s : _snoozedAlertWindowControllers)
        if (s.window->eventManagementController().get() == &controller) return s.window->eventManagementController();
    // Not ours: a non-owning reference for the length of the call.
    return QzEventControllerRef(QzEventControllerRef{}, &controller);
}

// Leads to the delegate's closeEvent, which may start a route request or quit the process. Call it
// last, once the lists describe the new state.
void QzMacAlertThemeController::reportClose(const QzEventControllerRef& controller) {
    if (_alertControllerDelegate) _alertControllerDelegate->closeEvent(controller);
}

void QzMacAlertThemeController::bringToFront() {
    // Each window raises and activates itself when shown.
}

// The controller must not be null. The window is listed and given its delegate before it appears,
// so a close right after showing already finds its entry.
void QzMacAlertThemeController::showEventController(const QzEventControllerRef& controller) {
    Log::WriteNSStringToLog("Add event %@", {controller->representedObject() ? controller->representedObject()->description() : ""});
    Log::WriteNSStringToLog("Event management delegate %@", {controller->delegate() ? "theme controller" : "(null)"});
    auto window = makeWindow(controller);
    if (!window) return;
    _alertWindowControllers.push_back(window);
    window->cascade();
    window->setDelegate(this);
    bringToFront();
    window->showWindow();
}

// Keeps the queue sorted from most to least urgent. The new entry goes before the first one with a
// lower priority, so equals keep their order of arrival: with 999 and 990 waiting, 995 lands
// between them and another 990 goes to the end.
void QzMacAlertThemeController::insertSupplyEventController(const QzEventControllerRef& controller,
                                                            std::vector<QzEventControllerRef>& queue) {
    long long p = priorityForEventController(*controller);
    auto at = std::find_if(queue.begin(), queue.end(),
                           [&](const QzEventControllerRef& c) { return priorityForEventController(*c) < p; });
    queue.insert(at, controller);
}

// Finds the displayed alert that occupies a cartridge's place. The event class is not compared,
// since alerts of different classes for one device and colour compete for that place.
QzEventControllerRef QzMacAlertThemeController::eventControllerForEventWithDeviceSerialNumber(
    const std::string& serialNumber, const std::string& supplyColor) const {
    for (const auto& w : _alertWindowControllers) {
        auto event = w->eventManagementController()->representedObject();
        if (event && serialOf(*event) == serialNumber && firstColour(*event) == supplyColor)
            return w->eventManagementController();
    }
    return nullptr;
}

// Displays an ordinary alert at once. A supply alert joins its queue first, and then the head of
// the queue is compared with what is on screen for that cartridge.
void QzMacAlertThemeController::addEvent(const QzEventControllerRef& controller) {
    if (!controller) return;
    auto event = controller->representedObject();
    if (!event || !takesPartInSupplyQueue(*event)) {
        showEventController(controller);
        return;
    }
    auto key = supplyEventsMapKeyForEvent(*event);
    if (!key) return;
    auto& queue = supplyEventsMap[*key];
    insertSupplyEventController(controller, queue);
    // The head need not be the new alert; a more urgent one may already be waiting. A copy is kept
    // because the entry is taken out of the queue further down.
    QzEventControllerRef first = queue.front();
    auto firstEvent = first->representedObject();
    QzEventControllerRef shown = eventControllerForEventWithDeviceSerialNumber(serialOf(*firstEvent), firstColour(*firstEvent));
    if (!shown) {
        showSupplyAlertIfNeededFromQueueForEvent(firstEvent);
        return;
    }
    // Only a strictly more urgent alert replaces the displayed one. On a tie the alert already on
    // screen stays and the new one waits.
    if (priorityForEventController(*first) <= priorityForEventController(*shown)) return;
    WindowRef shownWindow = find(_alertWindowControllers, shown.get());
    if (shownWindow) shownWindow->closeWindow();
    // The two alerts change places. With 990 on screen and 999 arriving, 999 leaves the queue and
    // is shown, while 990 goes back into the queue and reappears once 999 is closed.
    std::erase(queue, first);
    showEventController(first);
    insertSupplyEventController(shown, queue);
    if (shownWindow) drop(_alertWindowControllers, shownWindow);
}

// Fills the place left by a closed supply alert. The event passed in is the closed one and serves
// only to find the queue.
void QzMacAlertThemeController::showSupplyAlertIfNeededFromQueueForEvent(const std::shared_ptr<QzEvent>& event) {
    if (!event || event->classID().substr(0, kSupplyPrefix.size()) != kSupplyPrefix) return;
    auto key = supplyEventsMapKeyForEvent(*event);
    if (!key) return;
    auto it = supplyEventsMap.find(*key);
    if (it == supplyEventsMap.end() || it->second.empty()) return;
    QzEventControllerRef first = it->second.front();
    // The entry leaves the queue before it is shown: a queue contains waiting alerts only, and one
    // left in it would be displayed a second time.
    it->second.erase(it->second.begin());
    showEventController(first);
}

// Withdraws an alert without telling the delegate, so the exit check is up to the caller. A
// displayed alert makes way for the next in its queue; one that is still waiting is just taken out
// of the queue.
void QzMacAlertThemeController::removeEvent(const QzEventControllerRef& controller) {
    if (!controller) return;
    Log::WriteNSStringToLog("Remove event %@", {controller->representedObject() ? controller->representedObject()->identifier() : ""});
    if (WindowRef window = find(_alertWindowControllers, controller.get())) {
        window->closeWindow();
        // The event is read before the window is dropped, because it is needed afterwards to find
        // the queue.
        auto event = window->eventManagementController()->representedObject();
        drop(_alertWindowControllers, window);
        showSupplyAlertIfNeededFromQueueForEvent(event);
        return;
    }
    auto event = controller->representedObject();
    if (!event) return;
    if (auto key = supplyEventsMapKeyForEvent(*event)) {
        auto it = supplyEventsMap.find(*key);
        if (it != supplyEventsMap.end())
            std::erase_if(it->second, [&](const QzEventControllerRef& c) { return sameController(c.get(), controller.get()); });
    }
}

// Cuts the controller's link to its delegate and forgets the entry. The window is not closed here;
// removeEventsWithIdentifier does that beforehand.
void QzMacAlertThemeController::removeSnoozedEvent(const QzEventControllerRef& controller) {
    if (!controller) return;
    Log::WriteNSStringToLog("Remove snoozed event %@", {controller->representedObject() ? controller->representedObject()->identifier() : ""});
    controller->setDelegate(nullptr);
    if (auto it = findSnoozed(controller.get()); it != _snoozedAlertWindowControllers.end())
        _snoozedAlertWindowControllers.erase(it);
}

// Collects the device's alerts of one class, displayed ones first and then those waiting in
// queues. Snoozed alerts and message center windows are not included. The result is a separate
// list, so the caller can remove alerts while walking through it.
std::vector<QzEventControllerRef> QzMacAlertThemeController::eventControllersForEventWithClassID(
    std::string_view classID, std::string_view serialNumber) {
    std::vector<QzEventControllerRef> found;
    for (const auto& w : _alertWindowControllers) {
        auto event = w->eventManagementController()->representedObject();
        if (event && serialOf(*event) == serialNumber && event->classID() == classID)
            found.push_back(w->eventManagementController());
    }
    for (const auto& [key, queue] : supplyEventsMap) {
        if (key.substr(0, serialNumber.size()) != serialNumber) continue;
        for (const auto& c : queue)
            if (auto event = c->representedObject(); event && event->classID() == classID) found.push_back(c);
    }
    return found;
}

// Compares event objects, not identifiers, and leaves out snoozed alerts. An auto disposal timer
// thus does nothing to an alert that was snoozed in the meantime.
bool QzMacAlertThemeController::isAlertDisplayedForEvent(const std::shared_ptr<QzEvent>& event) const {
    if (!event) return false;
    for (const WindowList* list : {&_alertWindowControllers, &alertWindowControllersFromMessageCenter})
        for (const auto& w : *list)
            if (w->eventManagementController()->representedObject() == event) return true;
    return false;
}

// Called by a window that is closing. Windows in neither list are ignored, which covers those
// already dropped by the code that closed them.
void QzMacAlertThemeController::windowWillCloseForEvent(const QzEventControllerRef& controller) {
    Log::WriteNSStringToLog("windowWillCloseForEvent controller %@", {controller && controller->representedObject() ? controller->representedObject()->identifier() : ""});
    if (!controller) return;
    if (WindowRef window = find(_alertWindowControllers, controller.get())) {
        auto event = controller->representedObject();
        drop(_alertWindowControllers, window);
        // The successor is shown before the close is reported. In the opposite order the delegate
        // could find nothing on screen and quit.
        showSupplyAlertIfNeededFromQueueForEvent(event);
        _bIsSnoozedAlertDisplayed = false;
        reportClose(controller);
    } else if (WindowRef mc = find(alertWindowControllersFromMessageCenter, controller.get())) {
        mc->closeWindow();
        drop(alertWindowControllersFromMessageCenter, mc);
        reportClose(controller);
    }
}

// Replaces an alert with a fresh one for the same event. The new one is requested before the old
// window goes, so the exit check that follows reportClose does not run in a gap between the two.
void QzMacAlertThemeController::renewAlert(QzEventManagementViewController& controller) {
    QzEventControllerRef ref = shared(controller);
    if (_alertControllerDelegate) _alertControllerDelegate->showAlertForQzEvent(controller.representedObject());
    WindowRef w = find(_alertWindowControllers, &controller);
    WindowRef mc = find(alertWindowControllersFromMessageCenter, &controller);
    if (w || mc) {
        if (w) { w->closeWindow(); drop(_alertWindowControllers, w); }
        if (mc) { mc->closeWindow(); drop(alertWindowControllersFromMessageCenter, mc); }
        reportClose(ref);
    }
}

// Closes an alert at its view controller's request, wherever it is held. A displayed alert hands
// its place to the next in the queue, a snoozed one has no place to hand over, and a message
// center window goes without a report to the delegate.
void QzMacAlertThemeController::closeAlert(QzEventManagementViewController& controller) {
    Log::WriteNSStringToLog("Close Alert for eventController %@", {controller.representedObject() ? controller.representedObject()->identifier() : ""});
    // Taken first because dropping the window could otherwise destroy the controller that is still
    // in use below.
    QzEventControllerRef ref = shared(controller);
    if (WindowRef w = find(_alertWindowControllers, &controller)) {
        Log::WriteNSStringToLog("Window controller prresent in the cache [%@]", {controller.representedObject() ? controller.representedObject()->identifier() : ""});
        w->closeWindow();
        auto event = controller.representedObject();
        drop(_alertWindowControllers, w);
        showSupplyAlertIfNeededFromQueueForEvent(event);
        reportClose(ref);
    } else if (auto it = findSnoozed(&controller); it != _snoozedAlertWindowControllers.end()) {
        it->window->closeWindow();
        Log::WriteNSStringToLog("Window controller not present in the cache [%@]", {controller.representedObject() ? controller.representedObject()->identifier() : ""});
        _bIsSnoozedAlertDisplayed = false;
        _snoozedAlertWindowControllers.erase(it);
        reportClose(ref);
    } else if (WindowRef mc = find(alertWindowControllersFromMessageCenter, &controller)) {
        mc->closeWindow();
        drop(alertWindowControllersFromMessageCenter, mc);
    }
}

// Moves a displayed window to the snoozed list without a report, since the alert is due to come
// back. The alert object is not known here, so null is stored and awakeSnoozedAlert wraps the
// controller instead.
void QzMacAlertThemeController::snoozeAlert(QzEventManagementViewController& controller) {
    WindowRef w = find(_alertWindowControllers, &controller);
    if (!w) return;
    w->closeWindow();
    drop(_alertWindowControllers, w);
    _snoozedAlertWindowControllers.push_back({w, nullptr});
}

void QzMacAlertThemeController::addSnoozedEvent(const QzEventControllerRef& controller,
                                                const std::shared_ptr<QzBezelEvent>& alert) {
    if (!controller) return;
    Log::WriteNSStringToLog("Add snoozed event %@", {controller->representedObject() ? controller->representedObject()->identifier() : ""});
    // A controller whose event is already snoozed is ignored, so one event cannot wake twice. The
    // window is created now but stays hidden until it is woken.
    if (findSnoozed(controller.get()) != _snoozedAlertWindowControllers.end()) return;
    WindowRef window = makeWindow(controller);
    if (!window) return;
    _snoozedAlertWindowControllers.push_back({window, alert});
    window->setDelegate(this);
}

// Brings a snoozed alert back, provided the settings still allow it, and restarts its dismissal
// timer.
void QzMacAlertThemeController::awakeSnoozedAlert(QzEventManagementViewController& controller) {
    auto it = findSnoozed(&controller);
    if (it == _snoozedAlertWindowControllers.end()) return;
    // Copied because the entry is erased below while its window and alert are still needed.
    Snoozed snoozed = *it;
    QzEventControllerRef ref = snoozed.window->eventManagementController();
    if (!snoozed.alert) snoozed.alert = std::make_shared<ControllerAlert>(ref);
    bool display = _alertControllerDelegate && _alertControllerDelegate->supportsDisplayOfAlert(*snoozed.alert);
    _snoozedAlertWindowControllers.erase(it);
    // The window joins the displayed list even if it will not be shown. closeAlert then finds it
    // there and performs the usual closing steps, including the report to the delegate.
    _alertWindowControllers.push_back(snoozed.window);
    if (!display) {
        snoozed.window->setClosedByProgram(false);
        closeAlert(*ref);
        return;
    }
    snoozed.window->cascade();
    // The delegate does not quit while this flag is set. It is cleared when the alert is closed or
    // its timer fires.
    _bIsSnoozedAlertDisplayed = true;
    bringToFront();
    snoozed.window->showWindow();
    snoozed.window->setClosedByProgram(false);
    if (_alertControllerDelegate && _alertControllerDelegate->suportsAutoDisposalOfAlert(*snoozed.alert)) {
        double seconds = _alertControllerDelegate->autodismissalTimeIntervalForEvent(*snoozed.alert);
        // An interval of 0 means that no time is configured, and the alert then stays until it is
        // closed.
        if (seconds > 0) {
            auto delay = platform::TestClock::scaled(std::chrono::duration_cast<platform::Clock::duration>(
                std::chrono::duration<double>(seconds)));
            // The callback owns the controller through ref, so it remains valid even if the window
            // is closed before the time is up.
            auto timer = platform::Timer::createWithDelay(delay, false, [this, ref](platform::Timer& t) {
                std::erase_if(timers_, [&](const auto& p) { return p.get() == &t; });
                timerFiredToAutoDisposeEvent(ref);
            });
            timers_.push_back(timer);
            platform::RunLoop::main()->addTimer(timer, platform::kDefaultRunLoopMode);
        }
    }
}

// The window may already have been closed by hand. The flag is cleared and the close reported in
// either case, so that the delegate gets to run its exit check.
void QzMacAlertThemeController::timerFiredToAutoDisposeEvent(const QzEventControllerRef& controller) {
    Log::WriteNSStringToLog("Timer fired");
    _bIsSnoozedAlertDisplayed = false;
    if (WindowRef w = find(_alertWindowControllers, controller.get())) {
        w->closeWindow();
        drop(_alertWindowControllers, w);
    }
    reportClose(controller);
}

// Opens an alert on request without involving the supply queues. Identifiers are compared here
// instead of objects, so an event loaded a second time still counts as open, and no second window
// appears for it in either list.
void QzMacAlertThemeController::showEventFromMessageCenter(const QzEventControllerRef& controller) {
    if (!controller) return;
    auto event = controller->representedObject();
    std::string id = event ? event->identifier() : std::string();
    for (const WindowList* list : {&alertWindowControllersFromMessageCenter, &_alertWindowControllers})
        for (const auto& w : *list)
            if (auto e = w->eventManagementController()->representedObject(); e && e->identifier() == id) return;
    WindowRef window = makeWindow(controller);
    if (!window) return;
    alertWindowControllersFromMessageCenter.push_back(window);
    window->cascade();
    bringToFront();
    window->showWindow();
    window->setDelegate(this);
}

std::optional<std::string> QzMacAlertThemeController::launchUtilityURLForDeviceAlertViewController(
    QzEventManagementViewController& controller, std::string_view action) {
    auto event = controller.representedObject();
    if (!event) return std::nullopt;
    std::string serial = serialOf(*event);
    // The lookup runs the run loop for up to 5 s and the windows may change meanwhile: the
    // controller is kept alive for its caller, and nothing of it is read afterwards.
    QzEventControllerRef keep = shared(controller);
    // An injected lookup takes the place of the notification center. If it returns several
    // addresses, the first one is used.
    auto uris = uriLookup_ ? uriLookup_(serial) : QzDeviceMonitorNotificationCenter::uriOfDeviceWithIdentifier(serial);
    if (!uris || uris->empty()) return std::nullopt;
    return com_qz_ch_launchUtilityURLWithDeviceURI(uris->front(), serial, action);
}

// Tries two sources for the shop address: first the link obtained through a connection to the
// device, then the address that the model settings give. The result is false if neither has one or
// if the page could not be opened.
bool QzMacAlertThemeController::launchOrderSuppliesPageForDeviceAlertViewController(QzEventManagementViewController& controller) {
    auto event = controller.representedObject();
    if (!event || !event->source()) return false;
    // Model and serial number are copied before the lookup, so nothing has to be read from the
    // controller after the wait.
    std::string model = event->source()->name();
    std::string serial = serialOf(*event);
    std::optional<std::string> address;
    QzEventControllerRef keep = shared(controller);  // alive through the lookup's wait
    if (WZTLinksFactory::isLinkSupported(kWZTAlertsOrderURLKey, model)) {
        auto uris = uriLookup_ ? uriLookup_(serial) : QzDeviceMonitorNotificationCenter::uriOfDeviceWithIdentifier(serial);
        if (uris && !uris->empty()) address = orderLinkForDevice(uris->front(), model, serial);
    }
    if (!address) {
        // The shop address of the model settings' class, when the program carries it.
        auto utilities = platform::ClassRegistry::shared().make<QzUtilitiesInterface>(kQzUtilitiesClassName);
        if (utilities) address = utilities->buyNowURLForDevice(model);
    }
    if (!address) return false;
    return openURL_ ? openURL_(*address) : platform::system::Workspace::openURL(*address);
}

// Gives the view controller access to the icon in its own window, looking among displayed alerts
// first and then among message center windows. A snoozed alert has no visible window and gets
// null.
QWidget* QzMacAlertThemeController::alertIconViewForDeviceAlertViewController(QzEventManagementViewController& controller) {
    WindowRef w = find(_alertWindowControllers, &controller);
    if (!w) w = find(alertWindowControllersFromMessageCenter, &controller);
    return w ? w->alertIconView() : nullptr;
}

// Same search order as for the icon view, and null as well if the controller has no visible
// window.
QWidget* QzMacAlertThemeController::actionButtonForDeviceAlertViewController(QzEventManagementViewController& controller) {
    WindowRef w = find(_alertWindowControllers, &controller);
    if (!w) w = find(alertWindowControllersFromMessageCenter, &controller);
    return w ? w->actionButton() : nullptr;
}

// Returns true only if the focused widget took the copy. A line edit or label without a selection
// returns false, and the key then continues on its normal way. A label's text is put on the
// clipboard directly, because QLabel has no copy method.
bool QzMacAlertThemeController::handleCopyEvent(QKeyEvent*) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        if (!line->hasSelectedText()) return false;
        line->copy();
        return true;
    }
    if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        text->copy();
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        plain->copy();
        return true;
    }
    if (auto* label = qobject_cast<QLabel*>(focus); label && label->hasSelectedText()) {
        QApplication::clipboard()->setText(label->selectedText());
        return true;
    }
    return false;
}

bool QzMacAlertThemeController::eventFilter(QObject* watched, QEvent* event) {
    // The filter receives the events of every object in the application, so all but key presses
    // sent to widgets go straight to the base class.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl stands for Command; any other modifier passes the key on.
    constexpr auto others = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier;
    if (key->modifiers() & others) return false;
    // True ends the delivery of the key here, so the widget does not process the same copy again.
    if (key->key() == Qt::Key_C && handleCopyEvent(key)) return true;
    return false;
}

// Returns a copy, so later changes to the queue do not affect the caller. An unknown key gives an
// empty list.
std::vector<QzEventControllerRef> QzMacAlertThemeController::supplyQueue(const std::string& key) const {
    auto it = supplyEventsMap.find(key);
    return it == supplyEventsMap.end() ? std::vector<QzEventControllerRef>{} : it->second;
}

// Removes all traces of an event by identifier: displayed, queued, snoozed and opened from the
// message center. The delegate gets no report, so the caller runs the exit check.
void QzMacAlertThemeController::removeEventsWithIdentifier(std::string_view eventID) {
    auto matches = [&](const QzEventControllerRef& c) {
        auto e = c ? c->representedObject() : nullptr;
        return e && e->identifier() == eventID;
    };
    // Matches are collected before any is removed, because removeEvent changes these lists and may
    // display a queued alert. If a displayed and a queued alert both carry the identifier,
    // removing the first puts the second on screen, and its own turn in the loop then closes that
    // window.
    std::vector<QzEventControllerRef> found;
    for (const auto& w : _alertWindowControllers)
        if (matches(w->eventManagementController())) found.push_back(w->eventManagementController());
    for (const auto& [key, queue] : supplyEventsMap)
        for (const auto& c : queue)
            if (matches(c)) found.push_back(c);
    for (const auto& c : found) removeEvent(c);
    std::vector<QzEventControllerRef> snoozed;
    for (const auto& s : _snoozedAlertWindowControllers)
        if (matches(s.window->eventManagementController())) snoozed.push_back(s.window->eventManagementController());
    for (const auto& c : snoozed) {
        // The window is closed while its entry still exists; removeSnoozedEvent then only detaches
        // the controller and erases the entry.
        if (auto it = findSnoozed(c.get()); it != _snoozedAlertWindowControllers.end()) it->window->closeWindow();
        removeSnoozedEvent(c);
    }
    // These windows have no queue behind them, so closing and dropping them is enough. They too
    // are gathered first, because drop changes the list being searched.
    std::vector<WindowRef> forced;
    for (const auto& w : alertWindowControllersFromMessageCenter)
        if (matches(w->eventManagementController())) forced.push_back(w);
    for (const auto& w : forced) {
        w->closeWindow();
        drop(alertWindowControllersFromMessageCenter, w);
    }
}
