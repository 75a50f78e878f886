// WZTMonitorController: the monitor host, the pane controller of the status strip above the
// tasks. It shows the device's status monitor, pauses it for screen sleep and critical
// operations, and leads the user through a lost device: the alert, the reachability re-checks
// and the reconnect behind a progress sheet.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTReachabilityVerifier.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "utility/tasks/WZTStatusMonitorControllerProtocol.h"

class WZTConnectWindowController;
class WZTMonitor;
class WZTTransport;
class WZTWindowControllerProtocol;
class WZTTasksWindowServices;
namespace platform::gui {
class Alert;
}

// The monitor plug-in the host shows.
inline constexpr std::string_view kWZTUniversalMonitorName = "Universal.orvanemonitor";
// Parameters of initWithParameters (a connection cannot travel in a Value: see create).
inline constexpr std::string_view kWZTMonitorPrinterConnectionParameter = "PrinterConnection";

// Contract:
// - Main thread only, except the reconnect thread below. Delayed calls (the 0 s alert, the
//   2.0 s reachability re-check, the 2.0 s reconnect notice) are platform::gui::DelayedPerform
//   calls on the main run loop in the default mode, scaled by TestClock; the reachability
//   verifier answers on the main run loop in the default mode.
// - "The window controller" (W) is the WZTTasksWindowServices registered for the pane's
//   window, which is also its WZTWindowControllerProtocol. Its notices
//   (kWZTUriChangedNotification, the critical-task pair) are matched with W as sender, and
//   kWZTDeviceDidReconnectNotification is posted with W as sender. The monitor's
//   WZTDeviceIsUnreachableNotification is matched with the pane's top-level window as sender,
//   as the monitors post it, and only while the monitor is started.
// - A reconnect runs on a detached thread of its own. The thread holds the connection (shared)
//   and this controller weakly; its result comes back by a perform on the main run loop (common
//   modes) and is dropped when the controller is gone or uninstalled. willUninstall tells the
//   connection stopReconnect, so the thread ends within one check.
// - willUninstall (also run by the destructor) ends every observation, delayed call, check, the
//   alert and the reconnect sheet this controller has; a later result or answer does nothing.
class WZTMonitorController : public WZTBaseViewController,
                             public WZTStatusMonitorControllerProtocol,
                             public WZTReachabilityVerifierDelegate {
public:
    // Results of the connection's reconnect.
    static constexpr int kReconnectGivenUp = 0;
    static constexpr int kReconnectStillUnreachable = 1;
    static constexpr int kReconnectConnected = 2;
    // Return codes of the connection-lost alert.
    static constexpr int kAlertReconnect = 1;
    static constexpr int kAlertSelectOther = 0;
    static constexpr int kAlertEndedByUtility = -1000;  // counts as reconnect
    // Delays, in seconds (scaled by TestClock).
    static constexpr double kReachabilityRecheckDelay = 2.0;
    static constexpr double kReconnectNoticeDelay = 2.0;

    // How the reconnect thread reaches the device: by default the connection's own reconnect
    // and stopReconnect. Both are called without this controller's state, reconnect on the
    // reconnect thread and stopReconnect on the main thread.
    struct Reconnector {
        std::function<int(WZTTransport& connection)> reconnect;
        std::function<void(WZTTransport& connection)> stopReconnect;
    };
    // Sets how every later reconnect runs (tests); an empty member falls back to the default.
    static void setReconnector(Reconnector reconnector);
    // The name of the connection's image-capture device, or "" for none. There is no
    // image-capture framework here, so by default no connection has one; a host may say
    // otherwise. Main thread.
    using ImageCaptureDeviceLookup = std::function<std::string(const WZTTransport& connection)>;
    static void setImageCaptureDeviceLookup(ImageCaptureDeviceLookup lookup);

    // Makes the tasks host build this controller for every shown device.
    static void registerAsMonitorControllerFactory();
    // The controller for connection, its monitor prepared (the design's initWithParameters with
    // "PrinterConnection"); empty when the base refuses.
    [[nodiscard]] static std::shared_ptr<WZTMonitorController> create(const std::shared_ptr<WZTTransport>& connection);
    // Reconnect threads still running in the process (tests and diagnostics). Any thread.
    static int runningReconnectThreads();

    WZTMonitorController();
    ~WZTMonitorController() override;

    bool initWithParameters(const platform::Dictionary& parameters) override;
    // Makes the monitor for connection through WZTMonitor::monitorWithName and keeps it.
    void prepareStatusMonitorWithPrinterConnection(const std::shared_ptr<WZTTransport>& connection);
    const std::shared_ptr<WZTMonitor>& statusMonitor() const { return statusMonitor_; }
    // The monitor's view; an empty widget without a monitor.
    QWidget* loadView() override;

    // WZTStatusMonitorControllerProtocol. Public and stable: the tasks host, the window and
    // the global mode call them.
    void startStatusMonitor() override;
    void stopStatusMonitor() override;

    void didInstall() override;
    void willUninstall() override;

    // The reconnect sheet, made on first need.
    WZTConnectWindowController& reconnectWindowController();
    const std::string& oldDeviceURI() const { return oldDeviceURI_; }
    void setOldDeviceURI(std::string uri) { oldDeviceURI_ = std::move(uri); }
    bool isWaitingScannerNotification() const { return isWaitingScannerNotification_; }

    // Reachability while the alert is up.
    void checkDeviceReachability();
    void stopCheckingReachability();
    WZTReachabilityVerifier* reachabilityVerifier() const { return reachabilityVerifier_.get(); }
    void reachabilityVerifierDeviceIsReachable(WZTReachabilityVerifier& verifier, const std::string& uri) override;
    void reachabilityVerifierDeviceIsNotReachable(WZTReachabilityVerifier& verifier, const std::string& uri) override;

    // The lost device.
    void printerDidBecomeUnavailable();
    void unavailablityDelayedReaction(const std::string& title);
    void connectionLostSheetDidDismiss(int returnCode);
    // The connection-lost alert while it is up, else null (tests and screenshots).
    platform::gui::Alert* connectionLostAlert() const;

    // The reconnect.
    void reconnectSheetDidEndWithResultCode(int code);
    void reconnectAborted();
    void updateTaskCollection();
    void notifyAboutReconnect();
    void unsubscribeFromICDeviceNotification();
    void imageCaptureDeviceMayBeChanged(const platform::Notification& notification);

    // Screens, device address, critical operations.
    void receiveScreenSleepNote();
    void receiveScreenWakeNote();
    void deviceUriChanged();
    void criticalTaskWillStart(const platform::Notification& notification);
    void criticalTaskDidFinish();

private:
    std::shared_ptr<WZTMonitorController> self();
    WZTTasksWindowServices* windowServices() const;
    WZTWindowControllerProtocol* windowController() const;
    const void* windowNotificationObject() const;
    std::shared_ptr<WZTTransport> monitorConnection() const;
    void cancelPendingAlert();
    void subscribeToICDeviceNotification();
    void beginReconnect();
    void endReconnectSheet();
    static void performReconnect(std::shared_ptr<WZTTransport> connection, std::weak_ptr<WZTMonitorController> host,
                                 Reconnector reconnector);

    std::shared_ptr<WZTMonitor> statusMonitor_;
    std::unique_ptr<WZTConnectWindowController> reconnectWindowController_;
    std::string oldDeviceURI_;
    std::unique_ptr<WZTReachabilityVerifier> reachabilityVerifier_;
    bool isWaitingScannerNotification_ = false;

    bool uninstalled_ = false;                     // answers and results after willUninstall are dropped
    bool noticePending_ = false;                   // a reconnect notice waits for the scanner news
    std::shared_ptr<platform::gui::Alert> alert_;  // the connection-lost alert shown last
    std::shared_ptr<WZTTransport> reconnecting_;   // the connection a running reconnect works on
    Reconnector reconnector_;                      // of the running reconnect
    platform::NotificationCenter::Observer unreachableObserver_, uriObserver_, criticalStartObserver_,
        criticalFinishObserver_, scannersObserver_;
    platform::NotificationCenter::Observer sleepObserver_, wakeObserver_;  // the workspace's
};
