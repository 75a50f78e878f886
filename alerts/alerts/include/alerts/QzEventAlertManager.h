// QzEventAlertManager: the display policy of the alerts program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/QzAlertController.h"
#include "routing/WZTRoutingWebServiceRequest.h"
#include "routing/WZTVirtualAlertWindowController.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/DistributedNotificationCenter.h"

class DMMDeviceMonitorSettingsProxy;
namespace platform {
class Timer;
}

inline constexpr std::string_view kQzMCPreferencesAlertBezelTheme = "QzMCPreferencesAlertBezelTheme";
inline constexpr std::string_view kWZTSetupAssistantDidTerminateNotification = "WZTSetupAssistantDidTerminateNotification";
inline constexpr std::string_view kWZTDeviceEventDidResolveNotification = "WZTDeviceEventDidResolveNotification";
inline constexpr std::string_view kQzSetupAssistantRunningKey = "Event: Is Qz Setup Assistant Running";
inline constexpr std::string_view kQzAlertPriorityKey = "Event: Alert Priority";

// Contract:
// - One manager per process, main thread only; timers run on the main run loop (default
//   mode) with TestClock-scaled intervals.
// - Settings come from the provider by source identifier (default: the monitor link's
//   proxy, none when the link is absent); an event without a source gets none, and every
//   question to none answers NO, empty or 0.
// - Termination runs `terminate` (default: quit the Qt application) once nothing is
//   pending: no snoozed or woken snooze, nothing held back, nothing shown, no route request,
//   and no loaded handler answering hasQueuedAlerts.
class QzEventAlertManager final : public QzAlertControllerDelegate {
public:
    using SettingsProvider = std::function<std::shared_ptr<DMMDeviceMonitorSettingsProxy>(const std::string& serial)>;
    using AlertMaker = std::function<std::shared_ptr<QzBezelEvent>(const std::shared_ptr<QzEvent>& event)>;

    struct Options {
        std::shared_ptr<QzAlertController> themeController;  // null: the factory's for the preferred theme
        SettingsProvider settingsProvider;                   // null: the monitor link's
        AlertMaker alertMaker;                               // null: QzEventManagerFactory
        std::function<void()> terminate;                     // null: quit the Qt application
        bool observeNotifications = true;                    // the set-up assistant and resolve notices
        // Route requests (null: WZTRoutingWebServiceRequest); answers whether one was started,
        // its handler then runs once, later, on the main loop.
        std::function<bool(const std::shared_ptr<QzEvent>& event, WZTRoutingWebServiceRequest::ResponseHandler handler)>
            routeRequester;
        // Virtual alert windows (null: WZTVirtualAlertWindowController::create).
        std::function<std::shared_ptr<WZTVirtualAlertWindowController>()> virtualWindowMaker;
        // Whether a handler marked the event's new cartridge as aligned already (the design's
        // association on the event); null: never.
        std::function<bool(const QzEvent& event)> alignmentHandled;
    };

    QzEventAlertManager();
    explicit QzEventAlertManager(Options options);
    ~QzEventAlertManager() override;
    QzEventAlertManager(const QzEventAlertManager&) = delete;
    QzEventAlertManager& operator=(const QzEventAlertManager&) = delete;

    void displayEvent(const std::shared_ptr<QzBezelEvent>& alert);
    void displayEventFromMessageCenter(const std::shared_ptr<QzBezelEvent>& alert);
    void manageSnoozedEvent(const std::shared_ptr<QzBezelEvent>& alert);
    void removeEvent(const std::shared_ptr<QzBezelEvent>& alert);
    // An event removed from the store: its alerts close wherever they are.
    void removeEventWithIdentifier(const std::string& eventID);
    void terminateApplicationIfNeeded() override;

    // QzAlertControllerDelegate
    double autodismissalTimeIntervalForEvent(QzBezelEvent& alert) override;
    void showAlertForQzEvent(const std::shared_ptr<QzEvent>& event) override;
    void closeEvent(const QzEventControllerRef& controller) override;
    bool supportsDisplayOfAlert(QzBezelEvent& alert) override;
    bool suportsAutoDisposalOfAlert(QzBezelEvent& alert) override;

    // The rules on a given proxy (null: none).
    bool supportsDisplayOfAlert(QzBezelEvent& alert, DMMDeviceMonitorSettingsProxy* proxy);
    bool suportsAutoDisposalOfAlert(QzBezelEvent& alert, DMMDeviceMonitorSettingsProxy* proxy);
    std::shared_ptr<DMMDeviceMonitorSettingsProxy> settingsProxyForEvent(const QzEvent& event);
    QzEventControllerRef deviceAlertViewControllerForEvent(const std::shared_ptr<QzBezelEvent>& alert);
    void autoDisposeEvent(const std::shared_ptr<QzBezelEvent>& alert, double seconds);

    // The notices' handlers (public so tests can drive them without a bus).
    void displayBlockedEvents();
    void deviceEventDidResolve(const platform::Dictionary& userInfo);
    bool shouldCloseEventController(const QzEventManagementViewController& controller,
                                    const platform::Dictionary& eventInfo, std::string_view classID) const;

    void performRouteRequestIfNeededForEvent(const std::shared_ptr<QzEvent>& event, const std::function<void()>& defaultAction);
    std::size_t virtualAlertsCount() const { return virtualAlertsDictionary.size(); }
    // Debug windows keep the program alive until they close (null is ignored).
    void addDebugWindow(QWidget* window);
    std::size_t openedDebugWindowsCount() const { return openedDebugWindows.size(); }
    // A virtual alert window closed.
    void windowWillClose(const std::shared_ptr<WZTVirtualAlertWindowController>& window);
    std::uint64_t pendingRouteRequestsCount() const { return _pendingRouteRequestsCount; }
    std::size_t blockedEventsCount() const { return _blockedEvents ? _blockedEvents->size() : 0; }
    const std::shared_ptr<QzAlertController>& themeController() const { return _currentController; }

    static std::int64_t severityOfAlert(QzBezelEvent& alert, const QzEventManagementViewController* controller);

private:
    void displayAlertForEvent(const std::shared_ptr<QzBezelEvent>& alert);
    void displayDefaultAlertForEvent(const std::shared_ptr<QzBezelEvent>& alert);
    void timerFiredToAutoDisposeEvent(const std::shared_ptr<QzBezelEvent>& alert);

    std::shared_ptr<QzAlertController> _currentController;
    std::string _themeID;
    std::unique_ptr<std::vector<std::shared_ptr<QzBezelEvent>>> _blockedEvents;
    std::uint64_t _pendingRouteRequestsCount = 0;
    std::map<std::shared_ptr<WZTVirtualAlertWindowController>, std::string> virtualAlertsDictionary;
    std::vector<std::shared_ptr<WZTVirtualAlertWindowController>> loadingWindows_;  // held while they load
    std::vector<QWidget*> openedDebugWindows;  // not owned; dropped when destroyed
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // expires with the manager, for late handlers
    Options options_;
    std::vector<std::shared_ptr<platform::Timer>> timers_;
    platform::DistributedNotificationCenter::Observer assistantObserver_;
    platform::DistributedNotificationCenter::Observer resolveObserver_;
};
