// QzDeviceMonitor: the agent's application delegate. It runs the process life (activation
// while its user owns the console, sleep and wake, idle quit, termination), discovery and
// registration of the user's printers, and the distributed requests of subscribers.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "agent/devices/QzDevice.h"
#include "agent/connection/QzDeviceMonitorConnection.h"
#include "agent/settings/QzFeatureSettings.h"
#include "agent/devices/QzScannerBrowser.h"
#include "core/discovery/ADMDiscovery.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/DistributedNotificationCenter.h"

class DMDevice;
class DMProductStatusAlertObserver;

namespace platform::system {
class ConsoleUserMonitor;
class SleepMonitor;
class HostNames;
}  // namespace platform::system

namespace agent {

inline constexpr std::string_view kQzDeviceMonitorLoginItem = "com.orvane.devicemonitor";
inline constexpr std::string_view kQzDeviceMonitorBundleIdentifier = "com.orvane.devicemonitor";
inline constexpr std::string_view kQzConsoleUserMonitorRunLoopMode =
    "com.orvane.devicemonitor.RunLoopMode.ConsoleUserMonitor";
inline constexpr double kQzIdleTimeoutSeconds = 30;
inline constexpr double kQzScanDiscoveryTimeoutSeconds = 90;
inline constexpr std::string_view kDistantAlertHandlerConnectionDidDieNotificationName =
    "DistantAlertHandlerConnectionDidDieNotificationName";
// Local notice that the application will terminate (object: the monitor).
inline constexpr std::string_view kQzApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";
inline constexpr std::string_view kQzComputerNameModifiedNotification = "OrvaneIO Trap: Computer Name Modified";
inline constexpr std::string_view kQzScanSubscriptionStatusNotification = "SSMGetScanSubscriptionStatus";
inline constexpr std::string_view kQzNetworkedDevicesNotification = "GetQzNetworkedDevicesNotification";
inline constexpr std::string_view kQzNetworkedDevicesResultNotification = "GetQzNetworkedDevicesNotificationResult";

// One distributed request as the agent reads it; malformed fields read as absent.
struct QzAgentRequest {
    enum class Kind { AddEventObserver, RemoveEventObserver, ProbeDevice, HostNameChanged, NetworkDeviceList, Ignored };
    Kind kind = Kind::Ignored;
    std::vector<std::string> eventIDs;
    bool allEvents = false;  // "Context Info" is ours and the agent's own connection sent it
    std::optional<std::string> serialNumber, deviceURI, modelName, newHostName;
    platform::Dictionary userInfo;
};
// ownSender: the notice came from this process's own sending connection.
QzAgentRequest decodeAgentRequest(const std::string& name, const platform::Dictionary& userInfo, bool ownSender);

// The outside of the agent, replaceable for tests. Empty functions take the system's.
struct QzDeviceMonitorEnvironment {
    std::string userName;                          // empty: the process's login name
    std::function<std::string()> consoleUser;      // empty: logind through ConsoleUserMonitor
    std::function<bool()> enableLoginItem;         // empty: platform LoginItem
    std::function<bool()> disableLoginItem;
    std::function<void(int status)> exit;          // empty: the exit hook (USB channels), then _Exit
    std::function<std::shared_ptr<ADMDiscovery>()> newDiscovery;  // empty: the umbrella's factory
    std::function<void()> waitForUSBChannels;      // empty: Core's USB channels tracker
    // The handle of a found service; empty: DeviceServiceInfoImplementation.
    std::function<std::shared_ptr<QzDevice>(const std::shared_ptr<ADMServiceInfo>&)> makeHandle;
    std::shared_ptr<platform::UserDefaults> defaults;  // empty: the agent's domain
    // The local scanner browser, made on first need; empty: udev's.
    std::function<std::shared_ptr<QzScannerBrowser>(std::uint32_t mask)> newScannerBrowser;
    // Where "the scanner module watches the button" is sent; empty: the agent's own connection.
    std::function<void(const std::string& serialNumber)> disableScanningToComputer;
    bool startConnection = true;
    bool watchSystem = true;  // console user, sleep, host names on the system bus
    bool importLegacySettings = true;
};

class QzDeviceMonitor final : public ADMDiscoveryDelegate,
                              public QzScannerBrowserDelegate,
                              public std::enable_shared_from_this<QzDeviceMonitor> {
public:
    [[nodiscard]] static std::shared_ptr<QzDeviceMonitor> create(QzDeviceMonitorEnvironment environment = {});
    ~QzDeviceMonitor() override;
    QzDeviceMonitor(const QzDeviceMonitor&) = delete;
    QzDeviceMonitor& operator=(const QzDeviceMonitor&) = delete;

    // The agent's run: start-up, then the main loop until the process ends.
    void applicationDidFinishLaunching();
    void run();

    // Life cycle (main thread).
    void consoleUserDidChange(const std::string& consoleUser);
    void startDeviceMonitoringAfterActivation(bool watchWake);
    void stopDeviceMonitoringTemporarily(bool keepSupplyStates);
    void workspaceWillSleep();
    void workspaceDidWake();
    void startIdleTimeout();
    void restartIdleTimeout();
    void idleDidTimeOut();
    void disableAndTerminate();
    void terminate(int status);
    void applicationWillTerminate();
    void handleSignal(int signo);
    void eventStoreDidChangeExternally(const platform::Dictionary& userInfo);
    void distantAlertHandlerConnectionDidDie();

    // Discovery and registration (main thread).
    void startDeviceDiscovery();
    void stopDeviceDiscovery();
    void restartDeviceDiscovery();
    void discoveryDidFindService(const std::shared_ptr<ADMDiscovery>& discovery,
                                 const std::shared_ptr<ADMServiceInfo>& record) override;
    void discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>& discovery,
                                   const std::shared_ptr<ADMServiceInfo>& record) override;
    void resolveSettingsForDevice(const std::shared_ptr<QzDevice>& handle);
    void doRegisterDevice(const std::shared_ptr<QzDevice>& handle);
    void doDeregisterDevice(const std::shared_ptr<QzDevice>& handle);
    std::optional<std::set<std::string>> eventIDsToMonitorForDevice(const std::shared_ptr<QzDevice>& handle);
    void noteSettingsDidChange(int change, const std::string& feature, const std::string& serialNumber);
    void stopMonitoringDeviceWithSerialNumber(const std::string& serialNumber);
    void noteScanningToComputerDisabledForDeviceWithSerialNumber(const std::string& serialNumber);
    void scanDiscoveryDidTimeOut(std::int64_t location, const std::string& serialNumber,
                                 const std::shared_ptr<QzDevice>& handle);
    bool updateRegisteredEventsForDevice(const std::shared_ptr<DMDevice>& device);
    // A local scanner showed up (main run loop, common modes).
    void deviceBrowserDidAddDevice(QzScannerBrowser& browser, const QzScanner& scanner, bool moreComing) override;
    void receiveNotification(const std::string& name, const platform::Dictionary& userInfo, bool ownSender);
    void handleHostNameChange(const std::string& localHostName);

    std::shared_ptr<DMDevice> deviceFromID(const std::string& serialNumber) const;
    std::shared_ptr<DMDevice> deviceFromURI(const std::string& uri) const;

    // Alert observers (main thread; from the connection's tasks).
    void addAlertObserver(const std::shared_ptr<QzDistantAlertObserver>& observer, const std::string& serialNumber,
                          const std::set<std::string>& alerts);
    void removeAlertsObserver(const std::shared_ptr<QzDistantAlertObserver>& observer,
                              const std::string& serialNumber);

    // State, for the main thread and tests.
    bool isActiveInstance() const { return isActiveInstance_; }
    bool isMonitoringRunning() const { return monitoringRunning_; }
    bool isIdleTimeoutPending() const { return idleTimeoutTimer_ != nullptr; }
    platform::TimePoint idleFireDate() const;
    bool isWaitingForActivation() const { return waitingForActivation_; }
    const std::string& userName() const { return environment_.userName; }
    const std::shared_ptr<QzFeatureSettingsStore>& settingsStore() const { return store_; }
    const std::map<std::string, std::shared_ptr<DMDevice>>& registeredDevices() const { return registered_; }
    using ConnectedKey = std::variant<std::int64_t, std::string>;
    const std::map<ConnectedKey, std::shared_ptr<QzDevice>>& connectedDevices() const { return connected_; }
    const std::map<std::int64_t, std::string>& serialNumbersForMonitoringScanButtonOverUSB() const {
        return scanButtonOverUSB_;
    }
    bool hasScanDiscoveryTimer(std::int64_t location) const { return scanTimers_.count(location) != 0; }
    // The scanner browser while one is needed; none before the first decision and after it stopped.
    const std::shared_ptr<QzScannerBrowser>& scannerBrowser() const { return scannerBrowser_; }
    const std::shared_ptr<QzDeviceMonitorConnection>& connection() const { return connection_; }
    // The unique name of the connection this process posts distributed notices with, once known.
    const std::string& ownSenderName() const { return ownSenderName_; }
    // The last distributed request served, as decoded (tests).
    const std::optional<QzAgentRequest>& lastRequest() const { return lastRequest_; }
    // The last kMostLogLines log lines, in order, for tests.
    std::vector<std::string> logLines() const { return {log_.begin(), log_.end()}; }

    // What requests of other programs may make the agent keep: devices they name are
    // registered while fewer than this many are, and the log kept for tests holds this many
    // lines.
    static constexpr std::size_t kMostRegisteredDevices = 128;
    static constexpr std::size_t kMostLogLines = 1000;

private:
    explicit QzDeviceMonitor(QzDeviceMonitorEnvironment environment);
    void log(std::string line);
    std::string readConsoleUser();
    void waitForActivation();
    void installSignalHandling();
    void subscribeDistributed();
    void learnOwnSenderName();
    void startEventMonitoring(const QzAgentRequest& request);
    void stopEventMonitoring(const QzAgentRequest& request);
    void handleProbeDevice(const QzAgentRequest& request);
    void handleHostNameChangedFromSTM(const QzAgentRequest& request);
    void handleNetworkDeviceListRequest();
    std::shared_ptr<DMDevice> newDeviceFromQzDevice(const std::shared_ptr<QzDevice>& handle);
    void restartEventsMonitorForDevice(const std::shared_ptr<DMDevice>& device, const std::shared_ptr<QzDevice>& handle);
    void startProductResearchMonitoring(const std::shared_ptr<DMDevice>& device);
    void dropScanTimer(std::int64_t location);
    bool shouldStopScannerBrowser() const;
    void stopScannerBrowser();
    void stopScannerBrowserIfNotNeeded();
    void decideScanButton(std::int64_t location, const std::string& serialNumber,
                          const std::shared_ptr<QzDevice>& handle);
    void disableScanningToComputer(const std::string& serialNumber);
    std::optional<std::int64_t> usbLocation(const std::shared_ptr<QzDevice>& handle) const;
    void requestAction(const std::shared_ptr<QzDevice>& handle, const std::string& eventName, const std::string& action,
                       const platform::Dictionary& parameters);

    QzDeviceMonitorEnvironment environment_;
    std::function<void(std::weak_ptr<QzDeviceMonitor>)> setEffectsMonitor_;
    std::shared_ptr<QzFeatureSettingsStore> store_;
    std::shared_ptr<QzDeviceMonitorConnection> connection_;
    std::unique_ptr<platform::system::ConsoleUserMonitor> consoleMonitor_;
    std::unique_ptr<platform::system::SleepMonitor> sleepMonitor_;
    std::unique_ptr<platform::system::HostNames> hostNames_;
    std::vector<std::shared_ptr<platform::SignalSource>> signals_;
    std::shared_ptr<platform::Timer> keepAlive_;

    bool isActiveInstance_ = false;
    bool monitoringRunning_ = false;  // the host-name watch is up
    bool watchingWake_ = false;
    bool waitingForActivation_ = false;
    bool terminated_ = false;
    std::shared_ptr<platform::Timer> idleTimeoutTimer_;

    std::shared_ptr<ADMDiscovery> discoveryProvider_;
    std::map<ConnectedKey, std::shared_ptr<QzDevice>> connected_;
    std::map<std::string, std::shared_ptr<DMDevice>> registered_;
    std::map<std::int64_t, std::shared_ptr<platform::Timer>> scanTimers_;
    std::map<std::int64_t, std::string> scanTimerSerials_;  // the serial number each timer waits for
    std::map<std::int64_t, std::string> scanButtonOverUSB_;
    std::shared_ptr<QzScannerBrowser> scannerBrowser_;
    std::shared_ptr<DMProductStatusAlertObserver> distantAlertHandler_;
    std::set<std::string> distantAlertIDs_;

    std::vector<platform::DistributedNotificationCenter::Observer> distributed_;
    platform::DistributedNotificationCenter::Observer selfProbe_;
    std::string selfProbeToken_;
    std::string ownSenderName_;
    platform::NotificationCenter::Observer storeObserver_, handlerDeathObserver_, willTerminateObserver_;
    std::deque<std::string> log_;
    std::optional<QzAgentRequest> lastRequest_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The agent's user: the process's login name.
std::string QzDeviceMonitorUserName();

// Runs the agent's command line; the answer is the process's exit status.
int QzDeviceMonitorMain(int argc, char** argv);

}  // namespace agent

namespace agent {
// Starts an application for the front-panel actions: with documents, the application at path
// opens them; without, the application at path starts, or else the desktop entry named by the
// bundle identifier. False without a path or when nothing could be started.
bool launchApplicationAtPath(const std::string& path, const std::string& bundleIdentifier,
                             const std::optional<std::vector<std::string>>& documents = std::nullopt);
}  // namespace agent
