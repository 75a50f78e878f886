// WZTApplicationController: the utility's application delegate: start-up checks, the
// monitor agent and the companion programs, launch requests, the window, modes and quitting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common-lib/WZTApplication.h"
#include "platform/foundation/Value.h"
#include "utility/app/WZTWindowControllerProtocol.h"
#include "utility/globalmode/WZTGlobalModeController.h"
#include "utility/launch/WZTAppleEventListener.h"
#include "utility/window/WZTPostponedActionManager.h"

class QMenu;
class QMenuBar;
class WZTPreferencesController;
class WZTTaskController;
class WZTTransport;
namespace platform {
class Bundle;
class Timer;
class UserDefaults;
}

// Keys of the utility's defaults (domain kQzLegacyUtilityDomain).
inline constexpr std::string_view kWZTLastKnownOSVersionKey = "WZTLastKnownOSVersion";
inline constexpr std::string_view kWZTLastLegacySettingsImportTimeKey = "WZTLastLegacySettingsImportTime";
inline constexpr std::string_view kWZTShowActionsMenuKey = "WZTShowActionsMenu";
inline constexpr std::string_view kWZTLastWindowSettingsKey = "lastWindowSettings";

// Actions of the launch options the shell itself acts on.
inline constexpr std::string_view kWZTAssistantAction = "orvaneassistant";
inline constexpr std::string_view kWZTGlobalModeAction = "globalMode";
inline constexpr std::string_view kWZTMessageCenterAction = "Message Center";

// The companion programs (Contents/Applications/<name>.app of the utility's bundle).
inline constexpr std::string_view kWZTEventStatusCompanion = "Orvane Event Status";
inline constexpr std::string_view kWZTAlertsCompanion = "Orvane Alerts";
inline constexpr std::string_view kWZTEmailAlertsCompanion = "Orvane Email Alerts";

// Modes of the utility.
inline constexpr unsigned kWZTUtilityMode = 1;
inline constexpr unsigned kWZTGlobalMode = 4;

// Critical tasks plug-ins enter while they must not be cut short (the design's dispatch group).
// Any thread.
class WZTCriticalTasksGroup {
public:
    void enter();
    void leave();
    bool isEmpty() const;
    // Waits at most seconds; true when the group is empty.
    bool waitFor(double seconds) const;

private:
    mutable std::mutex mutex_;  // guards count_
    mutable std::condition_variable changed_;
    int count_ = 0;
};

// Contract:
// - One controller per process, on the main thread, made after platform::gui::Application.
//   Everything, launch requests included, runs on the main run loop.
// - applicationWillFinishLaunching runs the start steps in order: the USB exit handler, the
//   base class, the system version, the legacy settings test, the agent, the study program,
//   the companions, then canLaunchApplication and the listener (only when it may run).
// - Every launch request ends in launchUtilityForDevice.
// - The window is reached only through WZTWindowControllerProtocol, made by the factory in
//   the environment (the window folder's by default).
// - applicationWillTerminate waits without limit for the critical tasks, serving the main
//   loop meanwhile in a private mode (also one of the common modes), and logs every 5 s.
class WZTApplicationController : public WZTApplication,
                                 public WZTAppleEventListenerDelegate,
                                 public WZTPostponedActionHostProtocol,
                                 public WZTAssistantControllerManager,
                                 public WZTGlobalModeShell {
public:
    // What the start-up steps reach outside the process; tests replace each.
    struct Environment {
        // Contents folder of the utility's bundle ("QX90 Utility/Contents"); empty: the installed one.
        std::string bundleContents;
        // Free bytes of "/"; null: statvfs.
        std::function<std::optional<std::uint64_t>()> freeSpace;
        // Activates the agent; null: DMMDeviceMonitorManagerFromLibrary()'s activateMonitorWithError
        // (skipped when the monitor library is not installed).
        std::function<void()> activateAgent;
        // Sends the get-URL request to a companion; null: LaunchRequestClient::openURL.
        std::function<bool(const std::string& bundleIdentifier, const std::string& url)> wake;
        // Runs a critical alert; null: a modal platform::gui::Alert.
        std::function<void(const std::string& title, const std::string& message, const std::string& button)> alert;
        // The major and minor system version; null: com_orvane_ch_operatingSystemVersion.
        std::function<std::pair<long, long>()> systemVersion;
        // Core's plug-ins folder; empty: ADMPlugInManager::builtInPlugInsPath().
        std::string plugInsFolder;
        // The study program; empty: the installed one.
        std::string studyProgram;
        // Take the bus name at start.
        bool listen = true;
        // Started by bus activation (then the start waits for the activating request);
        // nullopt: DBUS_STARTER_BUS_TYPE is set.
        std::optional<bool> activatedByBus;
        WZTAppleEventListener::Options listener;
        // URLs of the command line, handled after the listener started.
        std::vector<std::string> launchURLs;
        // The defaults domain; empty: kQzLegacyUtilityDomain.
        std::string defaultsDomain;
        // Makes the window; null: WZTWindowControllerFactoryInUse().
        WZTWindowControllerFactory windowFactory;
        // The start's restore delay in seconds (scaled by TestClock).
        double restoreDelay = 3.0;
    };

    WZTApplicationController(platform::gui::Application& host, Environment environment);
    ~WZTApplicationController() override;

    static WZTApplicationController* sharedController();

    // WZTApplication.
    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    WZTTerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    bool applicationOpenFile(const std::string& path) override;
    std::shared_ptr<WZTAssistantController> assistantController() const override { return assistant_; }

    // The single entry of every launch request. device may be null; options may be empty.
    void launchUtilityForDevice(std::shared_ptr<WZTDeviceInfo> device, const platform::Dictionary& options);
    // tasks: task controllers the assistant runs (a task that runs only inside the assistant).
    bool launchAssistantWithPrinterConnection(std::shared_ptr<WZTTransport> connection,
                                              const platform::Dictionary& parameters,
                                              std::vector<std::shared_ptr<WZTTaskController>> tasks = {});
    void assistantWindowDidClose(const platform::Dictionary& userInfo);

    // WZTAppleEventListenerDelegate.
    void eventListenerQueryToLaunchUtilityForDevice(WZTAppleEventListener* listener,
                                                   std::shared_ptr<WZTDeviceInfo> device,
                                                   platform::Dictionary options) override;
    void eventListenerQueryToReopenApplicationWithOptions(WZTAppleEventListener* listener,
                                                         const platform::Dictionary* options) override;

    // WZTPostponedActionHostProtocol.
    int shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) override;
    void couldNotPerformPostponedAction(const std::string& name, const std::any& object) override;
    const void* controllerNotificationObject() override;
    bool answersPostponedAction(std::string_view name) const override;
    void performTerminate();

    // Start-up pieces (public for the start table).
    bool canLaunchApplication();
    bool shouldImportLegacySettings();
    bool registerAndDryLaunchHelperAppIfNeededFromBundleWithURL(const std::string& bundleContents,
                                                                 std::string_view name, std::string_view urlString,
                                                                 bool force);
    // The exit handler's work: Core's USB tracker blocks new channels and waits for the open ones.
    static void waitForUSBChannelsToClose();

    // The window.
    WZTWindowControllerProtocol* createUtilityWindowWithSettings(const platform::Dictionary* settings);
    void deleteUtilityWindow();
    void activateUtilityWindow();
    WZTWindowControllerProtocol* utilityWindowController() const { return window_.get(); }
    std::vector<std::shared_ptr<WZTDeviceInfo>> utilityDevices();
    bool isLandingPageCurrentTask();

    // Menus: the bar the window shows, and the rebuild when a menu opens.
    QMenuBar* mainMenu() const { return menuBar_; }
    QMenu* devicesMenu() const { return devicesMenu_; }
    QMenu* viewMenu() const { return viewMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QMenu* actionsMenu() const { return actionsMenu_; }
    void menuNeedsUpdate(QMenu* menu);
    void showAboutBox();
    WZTPreferencesController* preferencesController() const { return about_.get(); }

    // Modes: only mode 4, the global mode, is ever available.
    unsigned mode() const { return mode_; }
    void setMode(unsigned mode) { mode_ = mode; }
    bool isModeAvailable(unsigned mode, const platform::Dictionary* parameters);
    bool canResignMode() const { return false; }
    [[nodiscard]] WZTModeValidationID startValidatingMode(unsigned mode, const platform::Dictionary* parameters,
                                                          WZTGlobalModeController::ProgressHandler progressHandler,
                                                          WZTGlobalModeController::ModeHandler completionHandler);
    void cancelValidatingModeWithID(const WZTModeValidationID& identifier);
    // WZTGlobalModeShell. Mode 4 asks the global mode to start and goes back to the old mode
    // when that fails; the global mode itself switches back to 1 when it ends.
    void switchToMode(unsigned mode, const platform::Dictionary* parameters) override;
    // Made on first use.
    WZTGlobalModeController& globalModeController();
    // The window controller brought to front: the one set last, else the utility window's.
    WZTWindowControllerBase* currentWindowController() override;
    void setCurrentWindowController(WZTWindowControllerBase* controller) override { currentWindowController_ = controller; }

    WZTCriticalTasksGroup& criticalTasksGroup() { return critical_; }
    WZTAppleEventListener* listener() const { return listener_.get(); }
    bool hasLaunchTimer() const { return launchTimer_ != nullptr; }
    platform::UserDefaults& defaults() { return *defaults_; }
    // The application bundle's "Localizable" text of key.
    std::string localizedString(std::string_view key) const;
    const std::string& bundleContents() const { return bundleContents_; }
    // The pending termination waits for the postponed quit.
    bool isTerminationAwaitingDecision() const { return awaitingQuit_; }

private:
    void buildMenus();
    void resetMenuToPlaceholder(QMenu* menu);
    void rebuildWindowMenus();
    void cancelLaunchTimer();
    // The utility window goes: it is no longer current nor the global mode's way back.
    void forgetWindowController();
    std::string openFileEventStorePath() const;
    WZTPostponedActionManager& actionManager();

    Environment env_;
    std::string bundleContents_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<platform::Bundle> bundle_;
    std::unique_ptr<WZTAppleEventListener> listener_;
    std::shared_ptr<platform::Timer> launchTimer_;
    std::unique_ptr<WZTWindowControllerProtocol> window_;
    std::shared_ptr<WZTGlobalModeController> globalMode_;  // goes before the window it may flip to
    WZTWindowControllerBase* currentWindowController_ = nullptr;  // not owned: window_ or globalMode_
    std::unique_ptr<WZTPostponedActionManager> actions_;
    std::shared_ptr<WZTAssistantController> assistant_;
    platform::NotificationCenter::Observer assistantObserver_;
    std::unique_ptr<WZTPreferencesController> about_;
    WZTCriticalTasksGroup critical_;
    unsigned mode_ = kWZTUtilityMode;
    bool awaitingQuit_ = false;    // a Later reply waits for the postponed quit
    bool decidingQuit_ = false;    // inside applicationShouldTerminate's own ask
    bool quitAllowedNow_ = false;  // that ask was allowed at once
    QMenuBar* menuBar_ = nullptr;  // owned here until a window adopts it
    QMenu* devicesMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QMenu* actionsMenu_ = nullptr;
};

// Compares two version texts the way the design's numeric search does: runs of digits as
// numbers, everything else byte by byte. <0, 0, >0.
int WZTCompareVersionsNumerically(std::string_view a, std::string_view b);
// The free bytes of the file system of path (statvfs), or nothing.
std::optional<std::uint64_t> WZTFreeSpaceOfFileSystem(const std::string& path);
