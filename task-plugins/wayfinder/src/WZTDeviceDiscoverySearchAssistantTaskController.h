// WZTDeviceDiscoverySearchAssistantTaskController: the set-up assistant's device search step,
// a table of the printers Core's discovery finds over USB, Bonjour and IP, narrowed by
// connection type and search text, with a help sheet and a sheet to type an address.
#pragma once

#include <atomic>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QPointer>

#include "WZTDeviceDiscoveryInfo.h"
#include "common-lib/WZTManualAddWindowController.h"
#include "common-lib/WZTTaskController.h"
#include "common-lib/WZTWiFi.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class ADMDataChannelFactory;
class ADMServiceInfo;
class IDMDeviceConfiguration;
class IDMFeatureSettings;
class IDMIOManagement;
class IDMWifiAdapterManagement;
class WZTGridBagLayout;
class WZTInfoPanel;
namespace platform {
class Error;
class Timer;
}
namespace platform::gui {
class Alert;
}

// Connection-type filter tags of the pop-up's items.
enum WZTDeviceListFilterTag : int {
    WZTDeviceListFilterAll = 0,
    WZTDeviceListFilterUSB = 1,
    WZTDeviceListFilterBluetooth = 2,
    WZTDeviceListFilterBonjour = 3,
    WZTDeviceListFilterIP = 4,
    WZTDeviceListFilterSHC = 5,  // unconfigured wireless devices
};

// Texts of the plug-in's "Localizable" table.
inline constexpr std::string_view kWayfinderDeviceCommunicationError = "DeviceCommunicationError";
inline constexpr std::string_view kWayfinderDeviceCommunicationErrorText = "DeviceCommunicationErrorText";
inline constexpr std::string_view kWayfinderAdminPasswordTitle = "AdminPasswordIsSetOnDeviceTitle";
inline constexpr std::string_view kWayfinderAdminPasswordText = "AdminPasswordIsSetOnDeviceText";
inline constexpr std::string_view kWayfinderAdminPasswordSHCText = "AdminPasswordIsSetOnDeviceSHCConnectionText";
// Texts of the common library's "Localizable" table.
inline constexpr std::string_view kWayfinderAccessPointTitle = "DeviceIsConnectedViaAccessPointTitle";
inline constexpr std::string_view kWayfinderAccessPointMessage = "DeviceIsConnectedViaAccessPointMessage";
inline constexpr std::string_view kWayfinderProbableAccessPointMessage = "DeviceIsProbablyConnectedViaAccessPointMessage";
inline constexpr std::string_view kWayfinderSearchTaskTitle = "SearchTaskTitle";
inline constexpr std::string_view kWayfinderSearchTaskName = "SearchTaskName";
inline constexpr std::string_view kWayfinderManualSpecifyTaskDescription = "ManualSpecifyTaskDescription";
inline constexpr std::string_view kWayfinderManualSpecifyOkButtonTitle = "ManualSpecifyOkButtonTitle";
// Texts of the common library's tables.
inline constexpr std::string_view kWayfinderDeviceAtAddressIsNotSupported = "DeviceAtAddressIsNotSupportedString";
inline constexpr std::string_view kWayfinderUseBrightwayString = "WZTUseQzBrightwayToSetupDeviceString";
inline constexpr std::string_view kWayfinderUseBrightwayTitle = "WZTUseQzBrightwayToSetupDeviceTitle";
inline constexpr std::string_view kWayfinderUseBrightwayMessage = "WZTUseQzBrightwayToSetupDeviceMessage";
inline constexpr std::string_view kWayfinderDeviceIsNotSupportedTitle = "DeviceIsNotSupportedTitle";
inline constexpr std::string_view kWayfinderDeviceIsNotSupportedMessage = "DeviceIsNotSupportedMessage";
// The help file of the not-listed sheet: Resources/<lang>.lproj/MyDeviceIsNotListed.html.
inline constexpr std::string_view kWayfinderNotListedHelpName = "MyDeviceIsNotListed";

class WZTDeviceDiscoverySearchAssistantTaskController;

// An immutable value replaced whole by one thread and read by others. The lock is held only to
// copy the pointer, never while the value is read. (libstdc++ 12's atomic<shared_ptr> releases
// its internal lock with relaxed order, which ThreadSanitizer rightly reports as a race.)
template <class T>
class WZTSnapshot {
public:
    std::shared_ptr<const T> load() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void store(std::shared_ptr<const T> value) {
        std::lock_guard guard(lock_);
        value_.swap(value);  // the old value is released outside the lock
    }

private:
    mutable std::mutex lock_;  // guards value_ (the pointer, not what it points to)
    std::shared_ptr<const T> value_;
};

// The table's rows for QTableView. Column identifiers are the info keys; rows change by
// ranges as devices come and go. Main thread.
class WZTDeviceListModel final : public QAbstractTableModel {
public:
    explicit WZTDeviceListModel(WZTDeviceDiscoverySearchAssistantTaskController* step, QObject* parent);
    static const std::vector<std::string>& columnIdentifiers();
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A header click: the step's sort descriptors become that column.
    void sort(int column, Qt::SortOrder order) override;

    // From the step.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void beginInsert(int row) { beginInsertRows({}, row, row); }
    void endInsert() { endInsertRows(); }
    void beginRemove(int row) { beginRemoveRows({}, row, row); }
    void endRemove() { endRemoveRows(); }
    void detach() { step_ = nullptr; }

private:
    WZTDeviceDiscoverySearchAssistantTaskController* step_;
};

// Contract:
// - Main thread only, except isAcceptedService, which Core's discovery thread asks for every
//   found and removed service. It reads only an immutable snapshot of the supported and
//   discoverable model names and of the sheet-open flag, which the main thread replaces
//   whole (WZTSnapshot<FilterState>), so no set is freed under it.
// - Discovery events arrive on the main run loop (common modes). Discovery infos are built
//   on platform::DispatchQueue::global() and handed back through the main queue; a service
//   removed meanwhile, or a step that resigned meanwhile, drops the result.
// - The Wi-Fi scan runs only when made with SHCDiscovery true; its operation and timer are
//   checked by identity, so a replaced or stopped scan changes nothing.
// - The step neither owns nor outlives the discovery's filter object: the filter holds the
//   snapshot only, and the delegate holds the step weakly.
class WZTDeviceDiscoverySearchAssistantTaskController : public WZTTaskController,
                                                        public WZTManualAddWindowControllerFilterProtocol {
public:
    using InfoPtr = std::shared_ptr<WZTDeviceDiscoveryInfo>;
    using Infos = std::vector<InfoPtr>;
    using Scanner = std::function<std::vector<WZTSetupNetwork>(const std::set<std::string>& deviceModels,
                                                               const std::set<std::string>& knownModels)>;

    struct FilterState {
        std::optional<std::set<std::string>> supportedModelNames;
        bool manualSheetOpen = false;
        std::optional<std::set<std::string>> discoverableModelNames;
    };

    WZTDeviceDiscoverySearchAssistantTaskController();
    ~WZTDeviceDiscoverySearchAssistantTaskController() override;

    bool initWithPrinterConnection(std::shared_ptr<WZTTransport> connection) override;
    bool initWithPrinterConnection(std::shared_ptr<WZTTransport> connection, bool SHCDiscovery);

    std::string taskName() const override;
    std::string taskTOCTitle() const override;
    bool isApplicable() override { return false; }
    void getApplicabilityForAssistantController(const std::shared_ptr<WZTAssistantController>& assistant,
                                                std::function<void(double)> progressHandler,
                                                ApplicabilityReplyHandler replyHandler) override;
    QWidget* taskView() override;
    void taskDidBecameActive() override;
    void taskWillResignActive() override;

    void startDeviceDiscovery();
    void stopDeviceDiscovery();
    void startKPWDiscovery();
    void startScanningForSHCNetworks();

    // The discovery filter (any thread) and the manual-add filter (main thread).
    bool isAcceptedService(const std::shared_ptr<ADMServiceInfo>& service, std::string* errorDescription) override;
    bool isAcceptedService(const std::shared_ptr<ADMServiceInfo>& service) {
        return isAcceptedService(service, nullptr);
    }
    static bool isAcceptedServiceWithState(const FilterState& state, const std::shared_ptr<ADMServiceInfo>& service,
                                           std::string* errorDescription);
    std::shared_ptr<const FilterState> filterState() const { return filterState_.load(); }
    // The assistant's discoverable models (nothing: any), as activation takes them; main thread.
    void setDiscoverableDeviceModelNames(std::optional<std::set<std::string>> names);

    // Discovery delegate (main thread).
    void didFindService(const std::shared_ptr<ADMServiceInfo>& service);
    void didRemoveService(const std::shared_ptr<ADMServiceInfo>& service);

    void addDiscoveryServiceInfo(const InfoPtr& info);
    bool isDiscoveryInfoSupported(const InfoPtr& info) const;
    bool filterDiscoveryInfo(const InfoPtr& info) const;
    const Infos& discoveryInfos();
    const std::optional<Infos>& deviceServicesInfos() const { return deviceServicesInfos_; }
    void reloadDeviceListTableView();
    // The table's sort descriptors (column key, ascending) changed: the list is sorted by
    // them and the table reloaded. Empty: arrival order.
    void setSortDescriptors(std::vector<std::pair<std::string, bool>> descriptors);
    void filterDeviceList() { reloadDeviceListTableView(); }
    // The double click: moves on when row is the selected row.
    void continueFromRow(int row);
    // -1 when nothing is selected.
    int selectedRow() const;
    void selectRow(int row);

    void setInitialContinueBlock();
    void setCancelBlock();
    // The initial continue block's answer.
    int continueWithSelection();

    void deviceIsNotListed();
    void specifyManually();
    void manualSpecifySheetDidEnd(int returnCode);

    // ---- Connection validation of the chosen device ----
    // Contract: main thread. One step is in flight at a time (validationKind()); every
    // callback first detaches its object and acts only when it is still the one held, and
    // block operations on the global queue post to the main queue and are checked by
    // identity, so a cancelled or replaced step changes nothing. The chain ends in an alert
    // that leaves the user on this step, or in forceContinueToNextStep with -1 or 1 after the
    // printer connection was cached under kWZTResultPrinterConnectionCacheKey.
    enum class ValidationKind { None, Resolving, Configuration, IOManagement, WifiAdapter, Operation };

    // The continue block's start for a supported row; answers the continue code.
    virtual int startConnectionValidationWithDiscoveryInfo(const InfoPtr& info);
    // Step 1 (also the manual-address sheet's start).
    virtual void startConnectionValidationWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& service);
    void continueConnectionValidationWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& service,
                                                     const std::optional<IDMFeatureSettings>& directPrint);
    void continueConnectionValidationWithWiFiAdapterIdentifiers(const std::vector<std::string>& identifiers,
                                                                const std::shared_ptr<IDMIOManagement>& provider,
                                                                const platform::Error& error);
    void displayAccessPointConnectionAlert();
    void displayPossibleAccessPointConnectionAlertWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& service);
    void startAdminPasswordOperationWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& service);
    void displayAdminPasswordAlertWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& service);
    void continueAfterAdminPasswordOperationWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& service);
    void finishConnectionValidationWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& service);
    void continueAdminPasswordOperationWithEthernetAdapterIndentifiers(const std::vector<std::string>& identifiers,
                                                                       const std::shared_ptr<IDMIOManagement>& provider,
                                                                       const platform::Error& error);
    void startNavigationProgressPanel();
    void cancelDeviceValidation();
    void displayDeviceCommunicationErrorAlert();
    bool deviceHasPasswordProtection() const { return deviceHasPasswordProtection_; }
    void setDeviceHasPasswordProtection(bool value) { deviceHasPasswordProtection_ = value; }

    ValidationKind validationKind() const { return validationKind_; }
    bool isValidatingDeviceConection() const { return isValidatingDeviceConection_; }
    bool didStartNavigationProgressPanel() const { return didStartNavigationProgressPanel_; }
    // The alert this step shows (communication error, access point, password) while it is up.
    platform::gui::Alert* shownAlert() const { return shownAlert_; }
    // "socket://<address>/" for a numeric address (IPv6 in brackets, a scope as "%25"); empty
    // for anything getaddrinfo does not take as a numeric host.
    static std::string socketURIForAddress(const std::string& address);
    // Whether the start marked record as resolved (kWZTServiceInfoResolvedStateKey); the mark
    // lives in a side table that holds records weakly.
    static bool isMarkedResolved(const std::shared_ptr<ADMServiceInfo>& record);

    // Layout of the step's view with the grid-bag layout.
    void setupLayout(WZTGridBagLayout* layout);

    // The Wi-Fi scan's next start after a scan that took tookSeconds: max(3, t/2).
    static double nextScanDelay(double tookSeconds);
    void setScannerForTesting(Scanner scanner) { scanner_ = std::move(scanner); }
    bool hasScanTimer() const { return scanTimer_ != nullptr; }
    bool isScanRunning() const { return scanOperation_ != nullptr; }
    const std::vector<WZTSetupNetwork>& SHCNetworkToModelNameMap() const { return shcMap_; }

    // Widgets, for tests and screenshots.
    QComboBox* connectionPopUpButton() const { return popUp_; }
    QLineEdit* deviceListSearchField() const { return searchField_; }
    QTableView* deviceListTableView() const { return table_; }
    QWidget* filterBar() const { return filterBar_; }
    QProgressBar* discoveryProgressIndicator() const { return progress_; }
    QPushButton* deviceIsNotListedButton() const { return notListedButton_; }
    QPushButton* specifyDeviceManuallyButton() const { return manualButton_; }
    WZTManualAddWindowController* manualSpecifyWindowController() const { return manual_.get(); }
    WZTInfoPanel* helpPanel() const { return help_.get(); }
    WZTDeviceListModel* deviceListModel() const { return model_; }
    bool isDiscovering() const { return discoveryProvider_ != nullptr; }
    std::size_t serviceInfosBeingResolvedCount() const {
        return serviceInfosBeingResolved_ ? serviceInfosBeingResolved_->size() : 0;
    }

protected:
    // Core's channel factory for the discovery (ADMCoreFactory::newDataChannelFactory).
    virtual std::shared_ptr<ADMDataChannelFactory> newDataChannelFactory();
    // Posts the state the filter reads; main thread.
    void publishFilterState();
    std::shared_ptr<WZTDeviceDiscoverySearchAssistantTaskController> self();

private:
    class DiscoveryDelegate;
    class DiscoveryFilter;
    class ValidationDelegate;
    struct BlockOperation {
        std::atomic<bool> cancelled{false};
    };
    template <class T>
    std::shared_ptr<T> heldAs(ValidationKind kind) const;
    void holdValidation(ValidationKind kind, std::shared_ptr<void> object);
    // Detaches the held object when it is object; false when another step is held.
    bool takeValidation(const void* object);
    void removeCachedResult();
    void showStepAlert(std::unique_ptr<platform::gui::Alert> alert, std::function<void(int)> didEnd);
    void moveOn(int code);
    void serviceDidResolve(ADMServiceInfo* record, const std::shared_ptr<ADMServiceInfo>& resolved, bool ok);
    void featureSettingsArrived(IDMDeviceConfiguration& configuration, const std::optional<IDMFeatureSettings>& settings,
                                const platform::Error& error);
    void adapterIdentifiersArrived(IDMIOManagement& management, const std::vector<std::string>& identifiers,
                                   const platform::Error& error);
    void adapterInformationArrived(IDMWifiAdapterManagement& adapter, const std::optional<platform::Dictionary>& info,
                                   const platform::Error& error);
    struct ScanOperation {
        std::atomic<bool> cancelled{false};
    };

    int compare(const InfoPtr& a, const InfoPtr& b) const;
    std::size_t insertionIndex(const Infos& list, const InfoPtr& info) const;
    void buildView();
    void updateFilterBar();
    void onSelectionChanged();
    void scanDidFinish(const std::shared_ptr<ScanOperation>& operation, std::vector<WZTSetupNetwork> result,
                       double tookSeconds);
    QWidget* stepWindow() const;

    bool SHCDiscovery_ = false;
    std::optional<std::set<std::string>> supportedModelNames_;
    std::optional<std::set<std::string>> supportedSHCModelNames_;
    std::optional<std::set<std::string>> discoverableSHCModelNames_;
    std::optional<std::set<std::string>> discoverableModelNames_;  // the assistant's, per activation
    std::vector<WZTSetupNetwork> shcMap_;
    std::shared_ptr<ScanOperation> scanOperation_;
    std::shared_ptr<platform::Timer> scanTimer_;
    Scanner scanner_;
    std::shared_ptr<ADMDataChannelFactory> discoveryProvider_;
    std::shared_ptr<DiscoveryDelegate> delegate_;
    std::shared_ptr<DiscoveryFilter> filter_;
    std::vector<std::pair<std::string, bool>> sortDescriptors_;  // column key, ascending
    std::optional<Infos> deviceServicesInfos_;
    std::optional<Infos> discoveryInfos_;
    std::shared_ptr<std::vector<std::shared_ptr<ADMServiceInfo>>> serviceInfosBeingResolved_;
    std::unique_ptr<WZTManualAddWindowController> manual_;
    std::unique_ptr<WZTInfoPanel> help_;
    WZTSnapshot<FilterState> filterState_;
    bool didStartNavigationProgressPanel_ = false;
    bool adjustingSelection_ = false;
    ValidationKind validationKind_ = ValidationKind::None;
    std::shared_ptr<void> validation_;  // deviceValidationInterface
    std::shared_ptr<ValidationDelegate> validationDelegate_;
    bool isValidatingDeviceConection_ = false;
    bool deviceHasPasswordProtection_ = false;
    platform::gui::Alert* shownAlert_ = nullptr;  // owned by the task while it is shown
    bool passwordAlertShown_ = false;             // discoveryInfoSelectionAlert

    QPointer<QLabel> connectionLabel_;  // owned by the view; gone with it
    QPointer<QComboBox> popUp_;  // owned by the view; gone with it
    QPointer<QLineEdit> searchField_;  // owned by the view; gone with it
    QPointer<QTableView> table_;  // owned by the view; gone with it
    QPointer<QWidget> filterBar_;  // owned by the view; gone with it
    QPointer<QProgressBar> progress_;  // owned by the view; gone with it
    QPointer<QPushButton> notListedButton_;  // owned by the view; gone with it
    QPointer<QPushButton> manualButton_;  // owned by the view; gone with it
    QPointer<WZTDeviceListModel> model_;  // owned by the view; gone with it
};
