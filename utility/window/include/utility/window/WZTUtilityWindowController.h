// WZTUtilityWindowController: the utility window: its controller tree, the device road from a
// launch request or a click to a device shown with its tasks, the toolbar, the menus, the
// window's size and its settings.
#pragma once

#include <any>
#include <atomic>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QSize>

#include "common-lib/WZTUtilityLauncher.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "utility/app/WZTWindowControllerProtocol.h"
#include "utility/tasks/WZTTasksWindowServices.h"
#include "utility/window/WZTHostProtocols.h"
#include "utility/window/WZTPostponedActionManager.h"

class QAction;
class QToolBar;
class WZTLinkLaunchController;
class WZTUtilityWindow;
class WZTTasksHostControllerProtocol;
class WZTDeviceSelectionViewControllerProtocol;
namespace platform {
class DispatchQueue;
class UserDefaults;
}
namespace platform::gui {
class Alert;
}

// Toolbar identifiers and defaults keys.
inline constexpr std::string_view kWZTToolbarIdentifier = "CHToolbar";
inline constexpr std::string_view kWZTFlexibleSpaceItemIdentifier = "NSToolbarFlexibleSpaceItem";
inline constexpr std::string_view kWZTSpaceItemIdentifier = "NSToolbarSpaceItem";
inline constexpr std::string_view kWZTRemovedToolBarItemsKey = "WZTRemovedToolBarItems";
inline constexpr std::string_view kWZTRestoresToolBarItemsKey = "WZTRestoresToolBarItems";
// The saved configuration: the identifiers in the toolbar, in order.
inline constexpr std::string_view kWZTToolbarConfigurationKey = "CHToolbar Item Identifiers";

// Contract:
// - Main thread only. The controller owns the window, its toolbar and the controller tree.
//   Launcher callbacks arrive on the main run loop (default mode); the one background
//   activity is the stop of an online Bluetooth connection on a serial queue.
// - Seams for the panes: the device list pane is found as WZTDeviceSelectionViewControllerProtocol,
//   the tasks host as WZTTasksHostControllerProtocol (both by implementorForInterface on the
//   root); size requests arrive through WZTAutosizingHostControllerProtocol; the window's
//   postponed actions go through actionManager() with this controller as host (its
//   controllerNotificationObject is this controller).
// - The window cannot be resized by the user; resizes by program keep its top edge and stay
//   inside the screen's available area.
class WZTUtilityWindowController : public WZTWindowControllerProtocol,
                                   public WZTPostponedActionHostProtocol,
                                   public WZTMultiHostControllerProtocol,
                                   public WZTAutosizingHostControllerProtocol,
                                   public WZTUtilityLauncherDelegate,
                                   public WZTTasksWindowServices {
public:
    struct Options {
        // The controller tree's root node; null: "ControllersSchema.plist" of the bundle.
        std::optional<platform::Dictionary> schema;
        // The defaults domain; empty: the utility's.
        std::string defaultsDomain;
        // Whether mode 4 is available for a task (the application's answer by default).
        std::function<bool(const std::string& taskName)> isGlobalModeAvailable;
        // Switches the application's mode (the application's switchToMode by default).
        std::function<void(unsigned mode, const platform::Dictionary& parameters)> switchToMode;
        // The not-direct check (1 base station, 2 another computer); null: checkNotDirectDeviceWithInfo.
        std::function<int(const WZTDeviceInfo&)> checkNotDirect;
    };

    WZTUtilityWindowController();
    explicit WZTUtilityWindowController(Options options);
    ~WZTUtilityWindowController() override;
    WZTUtilityWindowController(const WZTUtilityWindowController&) = delete;
    WZTUtilityWindowController& operator=(const WZTUtilityWindowController&) = delete;

    // Sets this class as the application's window factory.
    static void registerAsWindowFactory();

    // WZTWindowControllerProtocol.
    QWidget* window() override;
    QToolBar* toolbar() override { return toolbar_; }
    std::shared_ptr<WZTDeviceInfo> windowDevice() override { return device_; }
    std::shared_ptr<WZTTransport> printerConnection() override { return connection_; }
    bool updateICDevice() override { return false; }  // no image-capture devices here
    std::shared_ptr<WZTTaskController> currentTask() override { return currentTask_; }
    std::shared_ptr<WZTBaseViewController> rootViewController() override { return root_; }
    void setCurrentTask(std::shared_ptr<WZTTaskController> task) override { currentTask_ = std::move(task); }
    void startSelectingDevice(std::shared_ptr<WZTDeviceInfo> device, const platform::Dictionary& options) override;
    bool selectDevice(std::shared_ptr<WZTDeviceInfo> device, const platform::Dictionary& options) override;
    void applyLaunchOptions(const platform::Dictionary& options) override;
    void setupItemsInDevicesMenu(QMenu* menu) override;
    void setupItemsInViewMenu(QMenu* menu) override;
    void setupItemsInHelpMenu(QMenu* menu) override;
    void setupItemsInActionsMenu(QMenu* menu) override;
    void adjustWindowSize() override;
    void closeAttachedSheetIfNeeded() override;
    bool isBusy() override;
    void launchQzSupport() override;
    void stopAllActivities() override;
    void activateWindow() override;
    bool isWindowVisible() override;
    bool isChanged() override;
    platform::Dictionary settingDictionary() override;
    void applySettings(const platform::Dictionary& settings) override;
    void setAssistantManager(WZTAssistantControllerManager* manager) override { assistantManager_ = manager; }
    void closeWindow() override;
    void showQX90Guide() override;
    std::string currentTaskBundleName() override;

    // The device road.
    void setDelayedSelector(std::shared_ptr<WZTDeviceInfo> device, const platform::Dictionary& options);
    bool hasDelayedSelector() const { return static_cast<bool>(delayed_); }
    void performDelayedSelector();
    void performSelectDeviceWithParameters(const platform::Dictionary& parameters, std::shared_ptr<WZTDeviceInfo> device);
    void performSelectDevice(std::shared_ptr<WZTDeviceInfo> device, const platform::Dictionary& options);
    void performTaskActionWithLaunchOptions(const platform::Dictionary& options);
    void performDeselectDevice();
    void reset();
    // A click in the device list (the pane's delegate call).
    bool deviceSelectionViewControllerDidSelectDevice(std::shared_ptr<WZTDeviceInfo> device,
                                                      const platform::Dictionary& options);
    std::shared_ptr<WZTDeviceInfo> deviceInfoForLauncherWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device,
                                                                       const std::string& serialNumber);
    static std::string DMConnectionTypeForDevice(const WZTDeviceInfo* device);
    void stopActivitiesExceptBluetooth();

    // WZTUtilityLauncherDelegate.
    int utilityLauncherRequestsToLaunchDevice(WZTUtilityLauncher& launcher, const std::shared_ptr<WZTDeviceInfo>& device,
                                              const platform::Dictionary& launchOptions) override;
    void utilityLauncherFinishedLaunchingForDevice(WZTUtilityLauncher& launcher,
                                                   const std::shared_ptr<WZTDeviceInfo>& device,
                                                   const platform::Dictionary& launchOptions, int result) override;
    WZTUtilityLauncher& launcher();

    // WZTTasksWindowServices (registered for the window while it lives).
    void setCurrentTask(const std::shared_ptr<WZTTaskController>& task) override { currentTask_ = task; }
    std::shared_ptr<WZTTaskController> currentTask() const override { return currentTask_; }
    std::shared_ptr<WZTTransport> printerConnection() const override { return connection_; }
    bool isBusy() const override { return const_cast<WZTUtilityWindowController*>(this)->isBusy(); }
    QSize maximumWindowSize() const override { return designedSize_; }
    QToolBar* toolbar() const override { return toolbar_; }
    void setEventHandler(WZTNonStandardEventHandlerProtocol* handler) override;
    void launchAssistantWithPrinterConnection(const std::shared_ptr<WZTTransport>& connection,
                                              const std::vector<std::shared_ptr<WZTTaskController>>& tasks) override;

    // Device notices.
    void deviceUriChanged(const platform::Dictionary& userInfo);
    void queueIsCreatedForDevice(const platform::Dictionary& userInfo);

    // Actions.
    void launchBrevoSupplies();
    void launchQzRegistration();
    // The study over all listed devices: the application's mode 4.
    void launchGlobalHalden();
    void toggleToolbarShown();
    void toggleOnlineWarnings();
    bool onlineWarningsEnabled();
    void performCloseWindowAndTerminate();

    // WZTPostponedActionHostProtocol.
    int shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) override;
    void couldNotPerformPostponedAction(const std::string&, const std::any&) override {}
    const void* controllerNotificationObject() override { return this; }
    WZTPostponedActionManager& actionManager();

    // WZTMultiHostControllerProtocol / WZTAutosizingHostControllerProtocol.
    void updateKeyViewLoop() override;
    void childController(WZTBaseViewController& child, QSize size) override;
    int installSubControllers(const platform::Array& nodes);

    // Toolbar: the identifiers in it, in order, and the user's edits (also the customize dialog's).
    static const std::vector<std::string>& allowedItemIdentifiers();
    static const std::vector<std::string>& defaultItemIdentifiers();
    std::vector<std::string> toolbarItemIdentifiers() const { return items_; }
    void insertItemWithIdentifier(const std::string& identifier, std::size_t index);
    void removeItemAtIndex(std::size_t index);
    void runToolbarCustomizationPalette();
    // Enabled state of a menu item or toolbar item by its tag / identifier.
    bool validateMenuItem(int tag);
    bool validateToolbarItem(const std::string& identifier);
    void validateControls();

    // First responder memory: kept when the window resigns key or a sheet begins, given back
    // when it becomes key again (if still in this window and not hidden).
    void windowDidResignKey();
    void windowDidBecomeKey();
    QWidget* savedFirstResponder() const { return savedFirstResponder_; }

    WZTUtilityWindow* utilityWindow() const { return window_; }
    QSize designedSize() const { return designedSize_; }
    platform::gui::Alert* notDirectAlert() const { return notDirectAlert_.get(); }
    platform::gui::Alert* suppliesAlert() const { return suppliesAlert_.get(); }

private:
    void awakeFromNib();
    void setupControllers();
    void createToolbar();
    void rebuildToolbar();
    void saveToolbarConfiguration();
    QAction* makeToolbarItem(const std::string& identifier);
    std::shared_ptr<WZTDeviceSelectionViewControllerProtocol> deviceList();
    std::shared_ptr<WZTTasksHostControllerProtocol> tasksHost();
    void resizeWindowForContentSize(QSize size);
    bool isGlobalModeAvailable();
    void waitForBluetoothStop();
    void deselectDevice();
    std::string localized(std::string_view key) const;

    Options options_;
    WZTUtilityWindow* window_ = nullptr;  // owned
    QToolBar* toolbar_ = nullptr;         // the window's
    std::shared_ptr<WZTBaseViewController> root_;
    std::shared_ptr<WZTTransport> connection_;
    std::shared_ptr<WZTDeviceInfo> device_;
    std::shared_ptr<WZTTaskController> currentTask_;
    std::unique_ptr<WZTPostponedActionManager> actions_;
    std::unique_ptr<WZTUtilityLauncher> launcher_;
    std::unique_ptr<WZTLinkLaunchController> links_;
    std::function<void()> delayed_;  // the one deferred startSelectingDevice
    WZTAssistantControllerManager* assistantManager_ = nullptr;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<platform::DispatchQueue> lingering_;  // online Bluetooth stops
    std::shared_ptr<std::atomic<int>> pendingStops_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> bluetoothStopPending_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> items_;  // the toolbar's identifiers, in order
    QPointer<QWidget> savedFirstResponder_;
    QSize designedSize_;              // "UtilityWindowPreferredSize": the designed minimum and maximum
    platform::NotificationCenter::Observer uriObserver_, queueObserver_, incompatibleObserver_;
    std::unique_ptr<platform::gui::Alert> notDirectAlert_;  // the not-direct sheet shown last
    std::unique_ptr<platform::gui::Alert> suppliesAlert_;   // the subscribed-supplies sheet
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // deferred work checks it
};
