// WZTDeviceSelectionViewController: the device list pane on the left of the utility window:
// it owns the device list model, shows it in the outline and opens the chosen device through
// the utility launcher; an unavailable device is tried again every 20 s.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QPointer>
#include <QPushButton>

#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTReachabilityVerifier.h"
#include "common-lib/WZTUtilityLauncher.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Timer.h"
#include "utility/app/WZTDeviceSelectionViewControllerProtocol.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"
#include "utility/devicelist/WZTPullDownMenuButton.h"
#include "utility/devicelist/WZTRepsesentationController.h"

class QAction;
class QMenu;
class WZTOutlineRepresentationController;
namespace platform {
class UserDefaults;
}
namespace platform::gui {
class Alert;
}

// State keys and designed texts.
inline constexpr std::string_view kWZTDeviceSelectionViewPreferences = "DeviceSelectionViewPreferences";
inline constexpr std::string_view kWZTDeviceSelectionViewBundleName = "DeviceSelectionView";
inline constexpr std::string_view kWZTWindowDeviceKey = "windowDevice";
inline constexpr std::string_view kWZTWindowDeviceSmartGroupKey = "windowDeviceSmartGroup";
inline constexpr std::string_view kWZTOpenedWindowsKey = "openedWindows4";
inline constexpr std::string_view kWZTLaunchOptionsUserInfoKey = "LaunchOptions";
inline constexpr std::string_view kWZTRegionUnlockAction = "RegionUnlock";
inline constexpr std::string_view kWZTSetupAssistantAction = "orvaneassistant";
inline constexpr std::string_view kWZTWirelessSetupArgument = "Skyhitch";
// Tags of the Devices menu items.
inline constexpr int kWZTRemoveDeviceItemTag = 100;
inline constexpr int kWZTRemoveSmartGroupItemTag = 101;
inline constexpr int kWZTPrintersMenuItemTag = 200;
inline constexpr int kWZTPrintersSubmenuItemTag = 201;

// Contract:
// - Main thread only. Made by the window's controller tree from its class name; the window
//   controller is its delegate (not owned; cleared before the window goes).
// - The model is made on first use and lives as long as the pane; the representation and
//   its outline are made with the pane's view.
// - Launcher, verifier and timer callbacks arrive on the main run loop in the default mode,
//   so they hold still under a modal panel. The reachability timer repeats every 20.0 s
//   (scaled by platform::TestClock); there is at most one, and willUninstall, a new
//   selection, a successful launch and the pane's end invalidate it.
// - Selections, launches and the removal of the open device go through the controller
//   tree's postponed actions ("performSelectDevice:", "performLaunchUtilityWithUserInfo:",
//   "performRemoveItemAndClearSelection:") with {kWZTSelectedDeviceParameterKey: URI or ""}.
class WZTDeviceSelectionViewController : public WZTBaseViewController,
                                         public WZTDeviceSelectionViewControllerProtocol,
                                         public WZTRepsesentationControllerDelegate,
                                         public WZTDeviceSelectionDataSourceDelegate,
                                         public WZTUtilityLauncherDelegate,
                                         public WZTReachabilityVerifierDelegate {
public:
    static constexpr double kReachabilityInterval = 20.0;  // seconds

    // What the pane reaches outside itself; each empty member takes the real one. Tests set
    // them for the panes made after (the tree makes panes by class name).
    struct Environment {
        std::function<std::unique_ptr<WZTDeviceSelectionDataSource>()> makeDataSource;
        std::shared_ptr<platform::UserDefaults> defaults;  // "openedWindows4", the outline's state
        // Opens a device in the window (the launcher's launchUtilityWithDevice).
        std::function<void(const std::shared_ptr<WZTDeviceInfo>&, const platform::Dictionary&, QWidget*)> launch;
        std::function<bool(const QWidget* window)> isLaunching;
        // Starts one reachability check whose answer comes back through the verifier
        // delegate calls (true: started).
        std::function<bool(const std::string& uri, const std::string& model)> startVerifier;
        std::function<int(const WZTDeviceInfo&)> checkNotDirect;
        std::function<bool()> assistantIsRunning;
        std::function<unsigned()> applicationMode;
        std::function<bool()> wifiIsOn;
        std::function<bool()> isOnline;  // the window's printer connection
        // A launch request to the application (the set-up commands).
        std::function<void(std::shared_ptr<WZTDeviceInfo>, const platform::Dictionary&)> launchRequest;
        std::function<bool()> windowIsBusy;
        // Whether the Alt modifier is held now (the design's Option key).
        std::function<bool()> optionKeyHeld;
    };
    static void setEnvironment(Environment environment);
    static void resetEnvironment();

    WZTDeviceSelectionViewController();
    ~WZTDeviceSelectionViewController() override;

    // WZTBaseViewController
    std::string bundleName() const override { return std::string(kWZTDeviceSelectionViewBundleName); }
    std::string persistenceIdentifier() const override { return std::string(kWZTDeviceSelectionViewPreferences); }
    QWidget* loadView() override;
    void storeStateTo(platform::Dictionary& state) override;
    void restoreStateFrom(const platform::Dictionary* state) override;
    void didInstall() override;
    void willUninstall() override;
    std::vector<QWidget*> validatableControls() override;
    void validateControls() override;
    void setupItemsInDevicesMenu(QMenu* menu) override;
    bool answersAction(std::string_view name) const override;
    void couldNotPerformPostponedAction(const std::string& name, const platform::Value& object) override;

    // WZTDeviceSelectionViewControllerProtocol
    void setDelegate(WZTDeviceSelectionViewControllerDelegate* delegate) override { delegate_ = delegate; }
    void restoreRecentSelectedDeviceItem() override;
    std::vector<std::shared_ptr<WZTDeviceInfo>> deviceItems() override;
    std::shared_ptr<WZTDeviceInfo> selectedDeviceInfo() override;
    std::shared_ptr<WZTDeviceInfo> recentDeviceInfo() override;
    std::shared_ptr<WZTDeviceInfo> itemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) override;
    std::shared_ptr<WZTDeviceInfo> addItemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) override;
    void selectDevice(const std::shared_ptr<WZTDeviceInfo>& device) override;
    bool isLaunchingDevice() override;

    WZTDeviceSelectionViewControllerDelegate* delegate() const { return delegate_; }
    WZTDeviceSelectionDataSource& dataSource();
    WZTOutlineRepresentationController* outlineRepresentation();
    const WZTDeviceSelectionItemPtr& selectedItem() const { return selectedItem_; }
    std::size_t numberOfDeviceItems();
    void selectItem(const WZTDeviceSelectionItemPtr& item);
    void selectDevice(const std::shared_ptr<WZTDeviceInfo>& device, const std::optional<std::string>& smartGroup);
    WZTDeviceSelectionItemPtr itemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device,
                                                 const std::optional<std::string>& smartGroup);
    QPushButton* removeButton() const { return removeButton_; }
    WZTPullDownMenuButton* actionButton() const { return actionButton_; }

    // The device road.
    void performSelectDevice(const std::shared_ptr<WZTDeviceInfo>& device);
    void performLaunchUtilityForDevice(const std::shared_ptr<WZTDeviceInfo>& device, const platform::Dictionary& options);
    void restoreSelectedItem();
    platform::gui::Alert* notDirectAlert() const { return notDirectAlert_.get(); }

    // The reachability check.
    const std::shared_ptr<platform::Timer>& reachabilityTimer() const { return reachabilityTimer_; }
    void scheduleReachabilityTimer(const std::shared_ptr<WZTDeviceInfo>& device);
    void reachabilityTimerFired(const std::shared_ptr<WZTDeviceInfo>& device);
    void invalidateReachabilityChecking();
    bool hasReachabilityVerifier() const { return verifying_; }

    // Actions.
    void setupDevice();
    void setupSelectedDevice();
    void setupWirelessDevice();
    void connect(const WZTDeviceSelectionItemPtr& item);
    // The user chose item (a click, connect:, Alt+Return with regionUnlock).
    void chooseItem(const WZTDeviceSelectionItemPtr& item, bool regionUnlock);
    void removeSelectedItem(int tag = kWZTRemoveDeviceItemTag);
    void removeItem(const WZTDeviceSelectionItemPtr& item);
    void performRemoveItem(const WZTDeviceSelectionItemPtr& item);
    void performRemoveItemAndClearSelection(const WZTDeviceSelectionItemPtr& item);
    void addDevicesUsingDiscoveryWindow();
    void addDeviceManually();
    void newSmartGroup();
    void editSelectedSmartGroup();
    void editSmartGroup(const WZTDeviceSelectionItemPtr& item);

    // Menus.
    QMenu* contextMenuForItem(const WZTDeviceSelectionItemPtr& item);
    void setupItemsInPrintersSubmenu(QMenu* menu);
    // Menu validation by the item's action name ("removeSelectedItem:" …), tag and row.
    bool validateMenuItem(std::string_view action, int tag, const WZTDeviceSelectionItemPtr& represented = nullptr);
    bool validateRemoveButton();

    // WZTRepsesentationControllerDelegate
    RespondsTo representationControllerRespondsTo() const override { return {true, true, true, true}; }
    void representationControllerDidSelectItem(WZTRepsesentationController&, const WZTDeviceSelectionItemPtr& item) override;
    QMenu* representationControllerMenuForItem(WZTRepsesentationController&, const WZTDeviceSelectionItemPtr& item) override;
    void representationControllerWantsToRemoveItem(WZTRepsesentationController&, const WZTDeviceSelectionItemPtr& item) override;
    // (isLaunchingDevice is the protocol's.)

    // WZTDeviceSelectionDataSourceDelegate
    void deviceSelectionDataSourceDidChangeItem(WZTDeviceSelectionDataSource&, const WZTDeviceSelectionItemPtr& item) override;
    void deviceSelectionDataSourceDidAddDeviceItems(WZTDeviceSelectionDataSource&, const WZTDeviceSelectionItems& items) override;

    // WZTUtilityLauncherDelegate
    int utilityLauncherRequestsToLaunchDevice(WZTUtilityLauncher&, const std::shared_ptr<WZTDeviceInfo>& device,
                                              const platform::Dictionary& launchOptions) override;
    void utilityLauncherFinishedLaunchingForDevice(WZTUtilityLauncher&, const std::shared_ptr<WZTDeviceInfo>& device,
                                                   const platform::Dictionary& launchOptions, int result) override;
    // The same, for a launch the environment ran without a launcher.
    void launchFinished(const std::shared_ptr<WZTDeviceInfo>& device, const platform::Dictionary& launchOptions,
                        int result, bool delegateLaunchedDevice);

    // WZTReachabilityVerifierDelegate
    void reachabilityVerifierDeviceIsReachable(WZTReachabilityVerifier&, const std::string& uri) override;
    void reachabilityVerifierDeviceIsNotReachable(WZTReachabilityVerifier&, const std::string& uri) override;
    void deviceIsReachable(const std::string& uri);
    void deviceIsNotReachable();

    // The window the pane shows in.
    QWidget* paneWindow();

private:
    void representationSelectItem(const WZTDeviceSelectionItemPtr& item);
    void updateItem(const WZTDeviceSelectionItemPtr& item);
    void dropVerifier();
    bool windowIsBusy();
    bool isCurrent() const;
    bool isSmartGroupRow(const WZTDeviceSelectionItemPtr& item) const;
    bool isDeviceRow(const WZTDeviceSelectionItemPtr& item) const;
    bool hasAttachedSheet();
    std::shared_ptr<WZTDeviceInfo> availableCopy(const std::shared_ptr<WZTDeviceInfo>& device, bool available) const;
    platform::UserDefaults& defaults();
    void postCritical(std::string_view name);
    QAction* addMenuItem(QMenu* menu, std::string_view titleKey, std::function<void()> action,
                         const WZTDeviceSelectionItemPtr& represented = nullptr, bool formatWithTitle = false);

    Environment env_;
    std::unique_ptr<WZTDeviceSelectionDataSource> dataSource_;
    std::unique_ptr<WZTOutlineRepresentationController> representation_;
    QPointer<QWidget> outline_;
    QPointer<QPushButton> removeButton_;
    QPointer<WZTPullDownMenuButton> actionButton_;
    QMenu* actionMenu_ = nullptr;       // owned by the view
    QMenu* contextMenu_ = nullptr;      // the last context menu, owned by the view
    WZTDeviceSelectionItemPtr selectedItem_;
    std::optional<platform::Dictionary> recentDeviceInfo_;
    std::unique_ptr<WZTUtilityLauncher> launcher_;
    std::shared_ptr<platform::Timer> reachabilityTimer_;
    std::shared_ptr<WZTReachabilityVerifier> verifier_;
    bool verifying_ = false;
    WZTDeviceSelectionViewControllerDelegate* delegate_ = nullptr;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<platform::gui::Alert> notDirectAlert_;
    platform::NotificationCenter::Observer removeObserver_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool installed_ = false;
};
