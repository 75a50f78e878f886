/*
 * Decides whether a printer alert is shown, hands accepted alerts to a theme controller that owns
 * the windows, and ends the process once nothing is left to wait for. An event enters through
 * showAlertForQzEvent, becomes an alert and passes displayEvent, which drops it, holds it back
 * while the setup assistant runs, or sends it on. From there it goes either straight to the theme
 * controller or first through an asynchronous route request that may open a web window instead.
 * Timers, resolve notifications and explicit removals take alerts away again. The blocked list,
 * the web windows, the debug windows and the pending request count are shared state that
 * terminateApplicationIfNeeded reads, so code that changes them has to call it afterwards.
 */
#include "alerts/QzEventAlertManager.h"

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>

#include "alerts-common/KVRNSURLExtensions.h"
#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts-common/QzUtilities.h"
#include "alerts/QzEventManagerFactory.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitor-link/DMMConstants.h"
#include "monitoring-common/QzAPrefrence.h"
#include "monitor-link/DMMDeviceMonitorLink.h"
#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using Log = QzAlerts_ActivityLogger;

constexpr std::string_view kQuietMode = "com.orvane.printer.state.devicestatus.processinginquietmode";
constexpr std::string_view kQuietModeIgnored = "com.orvane.printer.state.devicestatus.processinginquietmodeignored";
constexpr std::string_view kGenuineCartridgeInstalled = "com.orvane.printer.state.supply.installed.genuineqz";
constexpr std::string_view kFaxArchivePrefix = "com.orvane.printer.faxarchive";
constexpr std::string_view kSupplyPrefix = "com.orvane.printer.state.supply";

// Closed on resolve; the first three also without a supply match.
constexpr std::string_view kClosedOnResolveWithoutSupplyMatch[] = {
    "com.orvane.printer.state.devicestatus.outputbinclosed",
    "com.orvane.printer.state.devicestatus.mediaprompt",
    "com.orvane.printer.state.devicestatus.subscriptionoptionnotset",
};
constexpr std::string_view kClosedOnResolve[] = {
    "com.orvane.printer.state.devicestatus.outputbinclosed",
    "com.orvane.printer.state.devicestatus.mediaprompt",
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

// Whole identifiers are compared, so a longer class ID that merely begins with a list entry does
// not match.
template <std::size_t N>
bool among(const std::string_view (&list)[N], std::string_view id) {
    return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

// An s shorter than the prefix is no problem: substr clamps the length, so "com" is compared as it
// stands with the longer prefix and the result is false.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The value may arrive as text or as a real boolean. Text goes through QzAlertsBoolValue; for
// other kinds false is the fallback.
bool readsTrue(const platform::Value& v) {
    if (const std::string* s = v.string()) return QzAlertsBoolValue(*s);
    return v.toBool(false);
}

std::string describe(const std::shared_ptr<QzEvent>& event) { return event ? event->description() : "(null)"; }

}  // namespace

QzEventAlertManager::QzEventAlertManager() : QzEventAlertManager(Options{}) {}

// The built-in theme is registered as the default before the preference is read, so a user without
// a stored choice gets kQzMacAlertThemeID. A theme controller given in the options replaces the
// one from the factory, and its own ID then overrides the preference, because _themeID is later
// passed to alerts when they are asked for a matching view controller.
QzEventAlertManager::QzEventAlertManager(Options options) : options_(std::move(options)) {
    platform::UserDefaults defaults{std::string(kQzAlertsPreferenceDomain)};
    platform::Dictionary registered;
    registered.set(std::string(kQzMCPreferencesAlertBezelTheme), std::string(kQzMacAlertThemeID));
    defaults.registerDefaults(registered);
    _themeID = defaults.stringForKey(kQzMCPreferencesAlertBezelTheme, kQzMacAlertThemeID);
    _currentController = options_.themeController ? options_.themeController
                                                  : QzEventAlertControllerFactory::alertWindowControllerForThemeID(_themeID);
    if (options_.themeController) _themeID = _currentController->themeID();
    if (_currentController) _currentController->setDelegate(this);

    if (options_.observeNotifications) {
        auto& centre = platform::DistributedNotificationCenter::defaultCenter();
        // The end of the setup assistant releases the alerts that displayEvent held back. Without
        // this observer they would stay in _blockedEvents and keep the process running.
        assistantObserver_ = centre.addObserver(
            std::string(kWZTSetupAssistantDidTerminateNotification), std::nullopt,
            [this](const platform::DistributedNotification&) { displayBlockedEvents(); },
            platform::DistributedNotificationCenter::Delivery::mainLoop(),
            platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
        resolveObserver_ = centre.addObserver(
            std::string(kWZTDeviceEventDidResolveNotification), std::nullopt,
            [this](const platform::DistributedNotification& n) { deviceEventDidResolve(n.userInfo); });
    }
}

QzEventAlertManager::~QzEventAlertManager() {
    // The timer callbacks capture this, so they must not fire once the manager is gone.
    for (auto& t : timers_) t->invalidate();
    // The factory's controller lives for the whole process and is shared by theme ID, so it
    // outlives this object and must not keep a pointer to it. The comparison leaves the delegate
    // alone if another manager has taken over in the meantime.
    if (_currentController && _currentController->delegate() == this) _currentController->setDelegate(nullptr);
}

// A severity given by the view controller wins over the one stored in the event. With neither
// available the result is 0, which the two rule methods below treat as the lowest level.
std::int64_t QzEventAlertManager::severityOfAlert(QzBezelEvent& alert, const QzEventManagementViewController* controller) {
    if (controller)
        if (auto s = controller->eventSeverity()) return *s;
    auto event = alert.representedEvent();
    return event ? event->severity() : 0;
}

// Settings are looked up by the serial number held in the event's source. Null means that the
// source, its identifier or the monitor manager is absent, or that the lookup gave nothing;
// callers must check for it.
std::shared_ptr<DMMDeviceMonitorSettingsProxy> QzEventAlertManager::settingsProxyForEvent(const QzEvent& event) {
    if (!event.source() || event.source()->identifier().empty()) return nullptr;
    const std::string& serial = event.source()->identifier();
    if (options_.settingsProvider) return options_.settingsProvider(serial);
    auto manager = DMMDeviceMonitorManagerFromLibrary();
    return manager ? manager->settingsProxyForDevice(serial) : nullptr;
}

// The theme controller is also passed as host when it implements the view controller's delegate
// interface; otherwise the host is null.
QzEventControllerRef QzEventAlertManager::deviceAlertViewControllerForEvent(const std::shared_ptr<QzBezelEvent>& alert) {
    if (!alert) return nullptr;
    auto* host = _currentController ? dynamic_cast<QzEventManagementViewControllerDelegate*>(_currentController.get())
                                    : nullptr;
    return alert->bezelControllerForThemeWithID(_themeID, host);
}

// Archived fax events depend on their own setting alone, even when alerts are switched off. For
// the rest, the category "all" accepts everything, including severity 0. In the other categories
// severities 3 and 4 are shown, 0 is not, and anything between is shown unless only errors are
// wanted. So severity 2 is hidden under the error category, while severity 3 is shown there.
bool QzEventAlertManager::supportsDisplayOfAlert(QzBezelEvent& alert, DMMDeviceMonitorSettingsProxy* proxy) {
    auto event = alert.representedEvent();
    if (!event) return false;
    if (startsWith(event->classID(), kFaxArchivePrefix)) return proxy && proxy->notifiesOfArchivedFaxes();
    if (!proxy || !proxy->displaysAlerts()) return false;
    std::string category = proxy->alertCategoryToDisplay();
    if (category == kDMMAllAlertsCategory) return true;
    auto host = dynamic_cast<QzEventManagementViewControllerDelegate*>(_currentController.get());
    auto controller = alert.bezelControllerForThemeWithID(_themeID, host);
    std::int64_t severity = severityOfAlert(alert, controller.get());
    if (severity == 3 || severity == 4) return true;
    if (severity == 0) return false;
    return category != kDMMErrorAlertsCategory;
}

// Mirror image of the display rule: the more severe an alert, the less readily it goes away by
// itself. Outside the category "all", severities 3 and 4 stay until closed, 0 may be dismissed,
// and the others may be dismissed unless the category is limited to informational alerts. So
// severity 2 stays under the informational category.
bool QzEventAlertManager::suportsAutoDisposalOfAlert(QzBezelEvent& alert, DMMDeviceMonitorSettingsProxy* proxy) {
    if (!proxy || !proxy->autodismissesAlerts()) return false;
    std::string category = proxy->alertCategoryToAutodismiss();
    if (category == kDMMAllAlertsCategory) return true;
    auto host = dynamic_cast<QzEventManagementViewControllerDelegate*>(_currentController.get());
    auto controller = alert.bezelControllerForThemeWithID(_themeID, host);
    std::int64_t severity = severityOfAlert(alert, controller.get());
    if (severity == 3 || severity == 4) return false;
    if (severity == 0) return true;
    return category != kDMMInformationalAlertsCategory;
}

bool QzEventAlertManager::supportsDisplayOfAlert(QzBezelEvent& alert) {
    auto event = alert.representedEvent();
    auto proxy = event ? settingsProxyForEvent(*event) : nullptr;
    return supportsDisplayOfAlert(alert, proxy.get());
}

bool QzEventAlertManager::suportsAutoDisposalOfAlert(QzBezelEvent& alert) {
    // The alert's own answer comes first: one that refuses auto disposal stays, whatever the
    // settings allow.
    if (!alert.suportsAutoDisposal()) return false;
    auto event = alert.representedEvent();
    auto proxy = event ? settingsProxyForEvent(*event) : nullptr;
    return suportsAutoDisposalOfAlert(alert, proxy.get());
}

// The result is in seconds. Without settings it is 0, which callers take as no timer.
double QzEventAlertManager::autodismissalTimeIntervalForEvent(QzBezelEvent& alert) {
    auto event = alert.representedEvent();
    auto proxy = event ? settingsProxyForEvent(*event) : nullptr;
    return proxy ? proxy->autodismissalTimeInterval() : 0;
}

// First gate for a new alert. It either ends here, waits in _blockedEvents, or goes on to
// displayAlertForEvent.
void QzEventAlertManager::displayEvent(const std::shared_ptr<QzBezelEvent>& alert) {
    if (!alert) return;
    Log::WriteNSStringToLog("AM::AddEvent. Delegating to [%@]", {_currentController ? _themeID : std::string("(null)")});
    // The settings can suppress only an alert that may be disposed of automatically. One that
    // refuses auto disposal is shown even when the user has switched alerts off, since it needs an
    // answer.
    if (!supportsDisplayOfAlert(*alert) && alert->suportsAutoDisposal()) {
        Log::WriteNSStringToLog("Event is not enabled to display it.");
        Log::WriteNSStringToLog("Blocked events [%lu]", {static_cast<std::int64_t>(blockedEventsCount())});
        // The process may have been running just for this alert, so dropping it has to be followed
        // by the exit check.
        terminateApplicationIfNeeded();
        return;
    }
    auto event = alert->representedEvent();
    // The flag travels inside the event itself. A held alert counts as a reason to keep running,
    // so no exit check is needed here; displayBlockedEvents applies the display rule again on
    // release.
    if (event && readsTrue(event->valueForKey(kQzSetupAssistantRunningKey))) {
        Log::WriteNSStringToLog("SA is running: block the events");
        if (!_blockedEvents) _blockedEvents = std::make_unique<std::vector<std::shared_ptr<QzBezelEvent>>>();
        _blockedEvents->push_back(alert);
        return;
    }
    displayAlertForEvent(alert);
}

void QzEventAlertManager::displayAlertForEvent(const std::shared_ptr<QzBezelEvent>& alert) {
    auto event = alert->representedEvent();
    // Flow type 1 asks the routing service before showing anything and keeps the normal alert as
    // the fallback. Type 2 does so when the alert goes away; see closeEvent and
    // timerFiredToAutoDisposeEvent.
    if (event && WZTRoutingWebServiceRequest::alertFlowTypeForEvent(*event) == 1) {
        performRouteRequestIfNeededForEvent(event, [this, alert] { displayDefaultAlertForEvent(alert); });
        return;
    }
    displayDefaultAlertForEvent(alert);
}

// Runs defaultAction at once when no request is made, otherwise leaves the decision to the
// handler, which is called with the service's answer. Callers pass whatever should happen when no
// web alert appears: showing the normal alert, or just the exit check. An empty defaultAction is
// allowed.
void QzEventAlertManager::performRouteRequestIfNeededForEvent(const std::shared_ptr<QzEvent>& event,
                                                              const std::function<void()>& defaultAction) {
    auto runDefault = [&] {
        if (defaultAction) defaultAction();
    };
    // The monitor link never reports virtual alerts: in the suite the default action always
    // runs here.
    auto proxy = event ? settingsProxyForEvent(*event) : nullptr;
    if (!proxy || !proxy->displaysVirtualAlerts()) return runDefault();
    if (event->classID() == kGenuineCartridgeInstalled && event->source()) {
        auto settings = QzUtilities::settingsForModel(event->source()->name());
        const platform::Value* align = settings ? settings->find(kQzRequiresAlignOnInstallationOfNewCartridgeKey) : nullptr;
        const bool handled = options_.alignmentHandled && options_.alignmentHandled(*event);
        // For a newly installed genuine cartridge whose model needs an alignment, the normal alert
        // takes precedence over the web one until the alignment is reported as handled. Without an
        // alignmentHandled callback it counts as not handled.
        if (align && align->toBool() && !handled) return runDefault();
    }
    // The answer can arrive after this manager has been destroyed. The weak token expires together
    // with alive_, and each callback tests it before touching a member.
    std::weak_ptr<bool> alive = alive_;
    auto handler = [this, alive, event, defaultAction](unsigned action,
                                                       const std::optional<WZTRoutingWebServiceRequest::VirtualRequest>& request) {
        if (alive.expired()) return;
        if (action == kWZTRouteActionShowNoAlert) {
            --_pendingRouteRequestsCount;
            terminateApplicationIfNeeded();
        } else if (action == kWZTRouteActionNoAction) {
            // The count goes down before the action runs: the action may be the exit check itself,
            // which refuses to quit while a request is pending.
            --_pendingRouteRequestsCount;
            if (defaultAction) defaultAction();
        } else if (action == kWZTRouteActionBrowse && request) {
            auto window = options_.virtualWindowMaker ? options_.virtualWindowMaker() : WZTVirtualAlertWindowController::create();
            if (!window) {
                --_pendingRouteRequestsCount;
                if (defaultAction) defaultAction();
                return;
            }
            if (event->source() && !event->source()->alternateName().empty()) window->setTitle(event->source()->alternateName());
            // The callbacks stored in the window hold it weakly, since a strong reference there
            // would make the window own itself. While the page loads, loadingWindows_ is what
            // keeps it alive.
            std::weak_ptr<WZTVirtualAlertWindowController> weakWindow = window;
            loadingWindows_.push_back(window);
            window->loadAlertWithRequest(*request, [this, alive, weakWindow, event, defaultAction](bool loaded) {
                if (alive.expired()) return;
                auto window = weakWindow.lock();
                // The locked pointer keeps the window alive from here until the dictionary takes
                // it over. If loading failed, dropping the list entry leaves the window to go away
                // when this callback returns.
                std::erase(loadingWindows_, window);
                --_pendingRouteRequestsCount;
                if (!loaded || !window) {
                    if (defaultAction) defaultAction();
                    return;
                }
                // From now on the dictionary owns the window. The event identifier stored with it
                // lets removeEvent find and close the web alert when its event is withdrawn.
                virtualAlertsDictionary[window] = event->identifier();
                window->setWillClose([this, alive, weakWindow] {
                    if (alive.expired()) return;
                    if (auto w = weakWindow.lock()) windowWillClose(w);
                });
            });
        }
    };
    QWidget* debugWindow = nullptr;
    bool started = false;
    if (options_.routeRequester) {
        started = options_.routeRequester(event, handler);
    } else if (auto request = WZTRoutingWebServiceRequest::routingWebServiceRequestWithDeviceEvent(event, handler)) {
        started = true;
        debugWindow = request->debugWindow();
    }
    // No request could be built or started, so no handler will run and the fallback has to happen
    // here.
    if (!started) return runDefault();
    // Only a started request is counted. The count keeps the process alive until the answer, and
    // for a web alert until its page has finished loading.
    ++_pendingRouteRequestsCount;
    addDebugWindow(debugWindow);
}

// Debug windows are tracked by plain pointer and not owned. When destroyed is emitted the widget
// is already being torn down, so the pointer is used only as a value to find its entry.
void QzEventAlertManager::addDebugWindow(QWidget* window) {
    if (!window) return;
    openedDebugWindows.push_back(window);
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(window, &QObject::destroyed, [this, alive, window] {
        if (alive.expired()) return;
        std::erase(openedDebugWindows, window);
        terminateApplicationIfNeeded();
    });
}

// Reached when the user closes a web alert. The manager's reference is dropped before the exit
// check, because a window still in the dictionary would prevent quitting.
void QzEventAlertManager::windowWillClose(const std::shared_ptr<WZTVirtualAlertWindowController>& window) {
    if (!window) return;
    window->setWillClose({});
    virtualAlertsDictionary.erase(window);
    terminateApplicationIfNeeded();
}

// Puts the normal alert on screen through the theme controller and then starts its dismissal timer
// if one applies.
void QzEventAlertManager::displayDefaultAlertForEvent(const std::shared_ptr<QzBezelEvent>& alert) {
    auto controller = deviceAlertViewControllerForEvent(alert);
    // A null alert also ends here, since it yields no controller; the lines below may therefore
    // dereference it.
    if (!controller || !_currentController) return;
    _currentController->addEvent(controller);
    auto event = alert->representedEvent();
    auto proxy = event ? settingsProxyForEvent(*event) : nullptr;
    double x = proxy ? proxy->autodismissalTimeInterval() : 0;
    bool a = suportsAutoDisposalOfAlert(*alert);
    // Quiet mode notices go away after at most 5 seconds, even if the settings forbid auto
    // disposal. A shorter configured time is respected: 3 stays 3 when disposal is allowed, while
    // 30, 0 or a forbidden disposal all give 5.
    if (event && (event->classID() == kQuietMode || event->classID() == kQuietModeIgnored)) {
        autoDisposeEvent(alert, (a && x > 0 && x < 5) ? x : 5);
    } else if (a && x > 0) {
        autoDisposeEvent(alert, x);
    }
}

// Starts a one-shot timer on the main run loop. Fractions of a second survive the conversion, and
// the callback holds the alert, so it still exists when the time is up. The entry in timers_ lets
// the destructor cancel the timer; a timer that fires takes out its own entry by address.
void QzEventAlertManager::autoDisposeEvent(const std::shared_ptr<QzBezelEvent>& alert, double seconds) {
    auto delay = platform::TestClock::scaled(std::chrono::duration_cast<platform::Clock::duration>(
        std::chrono::duration<double>(seconds)));
    std::weak_ptr<QzBezelEvent> weak = alert;
    auto timer = platform::Timer::createWithDelay(delay, false, [this, alert](platform::Timer& t) {
        std::erase_if(timers_, [&](const auto& p) { return p.get() == &t; });
        timerFiredToAutoDisposeEvent(alert);
    });
    timers_.push_back(timer);
    platform::RunLoop::main()->addTimer(timer, platform::kDefaultRunLoopMode);
}

void QzEventAlertManager::timerFiredToAutoDisposeEvent(const std::shared_ptr<QzBezelEvent>& alert) {
    Log::WriteNSStringToLog("Timer fired to auto dispose");
    if (!alert || !_currentController) return;
    // The alert may have been closed, resolved or snoozed while the timer ran. Nothing must happen
    // then, least of all a second route request.
    if (!_currentController->isAlertDisplayedForEvent(alert->representedEvent())) return;
    // For flow type 2 the request starts before the alert is removed. The exit check at the end of
    // removeEvent then sees it as pending and leaves the process running for the answer.
    if (auto event = alert->representedEvent(); event && WZTRoutingWebServiceRequest::alertFlowTypeForEvent(*event) == 2)
        performRouteRequestIfNeededForEvent(event, [this] { terminateApplicationIfNeeded(); });
    removeEvent(alert);
}

// The theme controller calls this after an alert has gone. Flow type 2 now gets its route request,
// with the exit check as the fallback; other alerts go directly to the exit check.
void QzEventAlertManager::closeEvent(const QzEventControllerRef& controller) {
    Log::WriteNSStringToLog("**** closeEvent called ****");
    auto event = controller ? controller->representedObject() : nullptr;
    if (event && WZTRoutingWebServiceRequest::alertFlowTypeForEvent(*event) == 2) {
        performRouteRequestIfNeededForEvent(event, [this] { terminateApplicationIfNeeded(); });
        return;
    }
    terminateApplicationIfNeeded();
}

// Withdraws an alert in both of its forms: the theme controller's window or queue entry, and a web
// alert opened for the same event identifier.
void QzEventAlertManager::removeEvent(const std::shared_ptr<QzBezelEvent>& alert) {
    if (auto controller = deviceAlertViewControllerForEvent(alert); controller && _currentController)
        _currentController->removeEvent(controller);
    if (auto event = alert ? alert->representedEvent() : nullptr; event && !virtualAlertsDictionary.empty()) {
        for (auto it = virtualAlertsDictionary.begin(); it != virtualAlertsDictionary.end(); ++it) {
            if (it->second != event->identifier()) continue;
            auto window = it->first;
            // The close callback is cleared first so that close() does not lead back into
            // windowWillClose. The local copy keeps the window alive after its entry is erased,
            // and the loop has to stop there because the iterator is no longer valid.
            window->setWillClose({});
            virtualAlertsDictionary.erase(it);
            window->close();
            break;
        }
    }
    terminateApplicationIfNeeded();
}

void QzEventAlertManager::removeEventWithIdentifier(const std::string& eventID) {
    if (eventID.empty()) return;
    if (_currentController) _currentController->removeEventsWithIdentifier(eventID);
    // Held alerts are searched too; otherwise a withdrawn event would still appear when the setup
    // assistant ends.
    if (_blockedEvents)
        std::erase_if(*_blockedEvents, [&](const std::shared_ptr<QzBezelEvent>& a) {
            auto e = a->representedEvent();
            return e && e->identifier() == eventID;
        });
    terminateApplicationIfNeeded();
}

// Entry point for a raw event. The plugin named by the event builds the alert unless the options
// supply a maker; if no alert results, nothing is displayed.
void QzEventAlertManager::showAlertForQzEvent(const std::shared_ptr<QzEvent>& event) {
    if (!event) return;
    auto alert = options_.alertMaker ? options_.alertMaker(event)
                                     : QzEventManagerFactory::sharedEventManager().bezelEventFromQzEvent(event);
    if (alert) displayEvent(alert);
}

// The user asked for this alert, so display settings, routing and the dismissal timer are all
// bypassed.
void QzEventAlertManager::displayEventFromMessageCenter(const std::shared_ptr<QzBezelEvent>& alert) {
    auto controller = deviceAlertViewControllerForEvent(alert);
    if (controller && _currentController) _currentController->showEventFromMessageCenter(controller);
}

void QzEventAlertManager::manageSnoozedEvent(const std::shared_ptr<QzBezelEvent>& alert) {
    if (!alert) return;
    Log::WriteNSStringToLog("QzEventAlertManager:: manageSnoozedEvent : [%@]", {describe(alert->representedEvent())});
    auto controller = deviceAlertViewControllerForEvent(alert);
    if (!controller || !_currentController) return;
    // The controller is registered as snoozed before it starts observing, so the theme controller
    // already knows it when the time comes to wake it.
    _currentController->addSnoozedEvent(controller, alert);
    controller->startObservingForEvents();
}

void QzEventAlertManager::displayBlockedEvents() {
    Log::WriteNSStringToLog("Display all blocked events");
    // Moving the list out leaves _blockedEvents empty before anything is displayed. Released
    // alerts no longer count as blocked, and one that arrives during the loop goes into a new list
    // instead of changing this one.
    auto blocked = std::move(_blockedEvents);
    bool shown = false;
    if (blocked) {
        for (const auto& alert : *blocked) {
            // Same rule as in displayEvent, evaluated again because the settings may have changed
            // while the alert was waiting.
            if (supportsDisplayOfAlert(*alert) || !alert->suportsAutoDisposal()) {
                displayAlertForEvent(alert);
                shown = true;
            }
        }
    }
    // If something was released, the exit check is left to the moment those alerts close.
    if (!shown) terminateApplicationIfNeeded();
}

// Tells whether a resolved condition belongs to this very alert. For supply classes the type and
// the whole colour value must equal those of the alert's event, so resolving a cyan cartridge
// leaves the alert for magenta open. Missing details count as no match. Other classes close if
// they are in the short list.
bool QzEventAlertManager::shouldCloseEventController(const QzEventManagementViewController& controller,
                                                     const platform::Dictionary& eventInfo,
                                                     std::string_view classID) const {
    if (startsWith(classID, kSupplyPrefix)) {
        auto event = controller.representedObject();
        if (!event) return false;
        const platform::Value* type = eventInfo.find(QzDeviceMonitoringSupplyTypeKey);
        const platform::Value* colours = eventInfo.find(QzDeviceMonitoringSupplyColorNameKey);
        if (!type || !colours || !colours->isArray()) return false;
        return *type == event->valueForKey(QzDeviceMonitoringSupplyTypeKey) &&
               *colours == event->valueForKey(QzDeviceMonitoringSupplyColorNameKey);
    }
    return among(kClosedOnResolveWithoutSupplyMatch, classID);
}

// Closes alerts whose cause has gone, as announced by a distributed notification. The payload
// comes from another process, so both identifiers must be present as strings, and classes outside
// kClosedOnResolve are ignored.
void QzEventAlertManager::deviceEventDidResolve(const platform::Dictionary& userInfo) {
    const platform::Value* classValue = userInfo.find("Event Class ID");
    const platform::Value* deviceValue = userInfo.find("Device ID");
    if (!classValue || !classValue->string() || !deviceValue || !deviceValue->string()) return;
    const std::string& classID = *classValue->string();
    if (!among(kClosedOnResolve, classID) || !_currentController) return;
    // Stays empty if the notification has no details, and then no supply alert matches.
    platform::Dictionary details;
    if (const platform::Value* d = userInfo.find(QzDeviceMonitoringAdditionalEventDetailsKey); d && d->dictionary())
        details = *d->dictionary();
    for (const auto& controller : _currentController->eventControllersForEventWithClassID(classID, *deviceValue->string())) {
        // An alert that still needs a decision from the user stays open although the printer has
        // recovered.
        if (!controller || controller->eventRequiresUserIntervention()) continue;
        if (shouldCloseEventController(*controller, details, classID)) _currentController->removeEvent(controller);
    }
}

// Quits only when every reason to keep running is gone: snoozed, blocked or displayed alerts, web
// and debug windows, requests in flight and alerts queued inside plugins. It is cheap to call and
// does nothing while one of them remains, so callers use it after each removal without checking
// first.
void QzEventAlertManager::terminateApplicationIfNeeded() {
    if (_currentController) {
        if (_currentController->hasSnoozedEvent()) return;
        if (_currentController->isSnoozedAlertDisplayed()) return;
    }
    if (blockedEventsCount() > 0) return;
    if (_currentController && _currentController->hasDisplayedAlerts()) return;
    if (!virtualAlertsDictionary.empty()) return;
    if (!openedDebugWindows.empty()) return;
    if (_pendingRouteRequestsCount > 0) return;
    if (QzEventManagerFactory::sharedEventManager().hasQueuedAlerts()) return;
    // A terminate callback replaces the Qt quit completely. Without it, and without an application
    // object, nothing happens.
    if (options_.terminate) {
        options_.terminate();
        return;
    }
    if (QCoreApplication::instance()) QCoreApplication::quit();
}
