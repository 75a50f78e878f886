/*
 * Finds printers for the user to pick: Core's discovery and a repeating Wi-Fi scan feed one
 * sorted, filtered table. Services found by Core become infos on a background queue and join
 * deviceServicesInfos_ on the main thread, while scan results land in shcMap_. discoveryInfos()
 * merges both into the cached rows that the table model reads, so whoever changes a source either
 * patches the cache with model notifications or drops it through reloadDeviceListTableView. The
 * filter given to Core sees immutable snapshots instead of the step. Activation sets the model
 * limits before it starts discovery, and resigning stops discovery before it empties the lists.
 */
#include "WZTDeviceDiscoverySearchAssistantTaskController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include "WayfinderBundle.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "common-lib/WZTConfig.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTGridBagLayout.h"
#include "common-lib/WZTInfoPanel.h"
#include "common-lib/WZTLocalization.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/discovery/ADMDiscovery.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMCoreFactory.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Timer.h"
#include "platform/gui/Alert.h"

namespace {

// Folds byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which a plain char can hold for non-ASCII bytes.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
// An empty needle is found at position 0, so it matches any text.
bool containsNoCase(std::string_view haystack, std::string_view needle) {
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string libText(std::string_view key) { return com_orvane_ch_localizedStringForKey(key, ""); }

// The column identifiers double as sort keys, and this is where such a key turns into text.
// "deviceIcon" and unknown keys give nothing.
std::optional<std::string> infoValue(const WZTDeviceDiscoveryInfo& info, std::string_view key) {
    if (key == "deviceName") return info.deviceName();
    if (key == "modelName") return info.modelName();
    if (key == "connectionName") return info.connectionName();
    if (key == "details") return info.details();
    if (key == "deviceURI") return info.deviceURI();
    return std::nullopt;
}

// The model names of a network row: the scan's names for its network.
const std::vector<std::string>* namesForNetwork(const std::vector<WZTSetupNetwork>& map, const CWNetwork& network) {
    // A row holds its own copy of the network, so the match is by SSID and BSSID together. The
    // result points into map and is valid only until that map is replaced or cleared.
    for (const auto& entry : map)
        if (entry.network.ssid == network.ssid && entry.network.bssid == network.bssid) return &entry.modelNames;
    return nullptr;
}

}  // namespace

// ---- the discovery's delegate and filter ----

class WZTDeviceDiscoverySearchAssistantTaskController::DiscoveryDelegate final : public ADMDiscoveryDelegate {
public:
    // Holds the step weakly: Core may keep the delegate, and a callback that comes after the step
    // is gone then does nothing.
    explicit DiscoveryDelegate(std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> step)
        : step_(std::move(step)) {}
    unsigned respondsTo() const override { return kRespondsToDidFindService | kRespondsToDidRemoveService; }
    void discoveryDidFindService(const std::shared_ptr<ADMDiscovery>&,
                                 const std::shared_ptr<ADMServiceInfo>& record) override {
        if (auto step = step_.lock()) step->didFindService(record);
    }
    void discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>&,
                                   const std::shared_ptr<ADMServiceInfo>& record) override {
        if (auto step = step_.lock()) step->didRemoveService(record);
    }

private:
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> step_;
};

// Applies the step's acceptance rule to what Core finds, from a snapshot in place of the step's
// own fields. It passes no error string, since a refused service is simply not reported with a
// reason.
class WZTDeviceDiscoverySearchAssistantTaskController::DiscoveryFilter final : public ADMDiscoveryFilter {
public:
    bool isAcceptedService(const std::shared_ptr<ADMServiceInfo>& record) override {
        std::shared_ptr<const FilterState> state = held_.load();
        // Until a first snapshot is published everything is refused, so publish has to come before
        // the filter is handed to Core.
        if (!state) return false;
        return isAcceptedServiceWithState(*state, record, nullptr);
    }
    // The step posts every snapshot here as well, so the filter never reads the step.
    void publish(std::shared_ptr<const FilterState> state) { held_.store(std::move(state)); }

private:
    WZTSnapshot<FilterState> held_;
};

// ---- the table model ----

WZTDeviceListModel::WZTDeviceListModel(WZTDeviceDiscoverySearchAssistantTaskController* step, QObject* parent)
    : QAbstractTableModel(parent), step_(step) {}

// The order here is the column order. The same strings are used as sort keys and, after "Column_",
// as localization keys for the titles, so a renamed identifier has to change in those places too.
const std::vector<std::string>& WZTDeviceListModel::columnIdentifiers() {
    static const std::vector<std::string> ids{"deviceIcon", "deviceName", "modelName", "connectionName", "details"};
    return ids;
}

// A table has no child rows, hence 0 for a valid parent. The call to discoveryInfos() builds the
// row cache if it was dropped, so merely asking for the count can trigger a rebuild.
int WZTDeviceListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !step_) return 0;
    return static_cast<int>(step_->discoveryInfos().size());
}

int WZTDeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columnIdentifiers().size());
}

QVariant WZTDeviceListModel::data(const QModelIndex& index, int role) const {
    // The rowCount() call also ensures that the row cache exists before it is indexed below.
    if (!step_ || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const auto& info = step_->discoveryInfos()[static_cast<std::size_t>(index.row())];
    const std::string& key = columnIdentifiers()[static_cast<std::size_t>(index.column())];
    // Answered before the column is looked at, so it covers the whole row: a model that is not
    // supported is drawn in the disabled text colour but still listed.
    if (role == Qt::ForegroundRole) {
        const QPalette palette;
        return step_->isDiscoveryInfoSupported(info) ? palette.color(QPalette::Active, QPalette::Text)
                                                     : palette.color(QPalette::Disabled, QPalette::Text);
    }
    // The icon column answers the decoration role alone. The image is fitted into 24 by 24 with
    // its proportions kept, so a 48 by 24 icon becomes 24 by 12.
    if (key == "deviceIcon") {
        if (role != Qt::DecorationRole) return {};
        const QImage icon = info->deviceIcon();
        return icon.isNull() ? QVariant() : QVariant(icon.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        if (auto value = infoValue(*info, key)) return qs(*value);
    }
    return {};
}

QVariant WZTDeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const std::string& key = columnIdentifiers()[static_cast<std::size_t>(section)];
    // The user role gives the raw identifier, which lets code find a column without its localized
    // title.
    if (role == Qt::UserRole) return qs(key);
    if (role == Qt::DisplayRole && key != "deviceIcon")
        return qs(WayfinderLocalizedString("Column_" + key));
    return {};
}

// Unsupported rows stay enabled and selectable on purpose of the flow: continueWithSelection
// explains to the user why such a device cannot be used.
Qt::ItemFlags WZTDeviceListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// The view calls this for a header click. The rows are not sorted here; the step gets a single
// descriptor, sorts its own lists and resets the model. A sort by icon is ignored, which leaves
// the current order as it was.
void WZTDeviceListModel::sort(int column, Qt::SortOrder order) {
    if (!step_ || column < 0 || column >= columnCount()) return;
    const std::string& key = columnIdentifiers()[static_cast<std::size_t>(column)];
    if (key == "deviceIcon") return;
    step_->setSortDescriptors({{key, order == Qt::AscendingOrder}});
}

// ---- the step ----

WZTDeviceDiscoverySearchAssistantTaskController::WZTDeviceDiscoverySearchAssistantTaskController() {
    // Puts an empty state in place so that a load before initialization finds a snapshot without
    // limits.
    filterState_.store(std::make_shared<const FilterState>());
}

WZTDeviceDiscoverySearchAssistantTaskController::~WZTDeviceDiscoverySearchAssistantTaskController() {
    // Discovery is stopped and cut off from the delegate and the filter first, so that it does not
    // call into objects tied to a step that is going away.
    if (discoveryProvider_) {
        discoveryProvider_->stop();
        discoveryProvider_->setDelegate({});
        discoveryProvider_->setFilter(nullptr);
    }
    if (scanOperation_) scanOperation_->cancelled = true;
    if (scanTimer_) scanTimer_->invalidate();
    cancelDeviceValidation();
    if (manual_) manual_->setFilter(nullptr);
    // The model is a Qt child of the table view and may live longer than the step it points to;
    // its methods check step_ for null before use.
    if (model_) model_->detach();
}

// Works only while a shared_ptr owns the step, so it cannot be used in the constructor or the
// destructor.
std::shared_ptr<WZTDeviceDiscoverySearchAssistantTaskController> WZTDeviceDiscoverySearchAssistantTaskController::self() {
    return std::static_pointer_cast<WZTDeviceDiscoverySearchAssistantTaskController>(shared_from_this());
}

bool WZTDeviceDiscoverySearchAssistantTaskController::initWithPrinterConnection(std::shared_ptr<WZTTransport> connection) {
    return initWithPrinterConnection(std::move(connection), false);
}

// Loads the model limits from the configuration. supportedModelNames_ without a value means no
// limit. supportedSHCModelNames_ has a value, even if an empty set, exactly when SHC discovery was
// asked for, and the scan code uses its presence as the switch.
bool WZTDeviceDiscoverySearchAssistantTaskController::initWithPrinterConnection(std::shared_ptr<WZTTransport> connection,
                                                                                bool SHCDiscovery) {
    if (!WZTTaskController::initWithPrinterConnection(std::move(connection))) return false;
    SHCDiscovery_ = SHCDiscovery;
    supportedModelNames_ = WZTConfig::supportedModelNamesForPluginName("Wayfinder");
    if (SHCDiscovery)
        supportedSHCModelNames_ = WZTConfig::supportedModelNamesForPluginName("Skyhitch").value_or(std::set<std::string>{});
    publishFilterState();
    return true;
}

std::string WZTDeviceDiscoverySearchAssistantTaskController::taskName() const {
    return WayfinderLocalizedString(kWayfinderSearchTaskTitle);
}
std::string WZTDeviceDiscoverySearchAssistantTaskController::taskTOCTitle() const {
    return WayfinderLocalizedString(kWayfinderSearchTaskName);
}

void WZTDeviceDiscoverySearchAssistantTaskController::getApplicabilityForAssistantController(
    const std::shared_ptr<WZTAssistantController>& assistant, std::function<void(double)>,
    ApplicabilityReplyHandler replyHandler) {
    // The reply carries a reason for not being applicable, so nullopt means that the step can be
    // used. A missing assistant gets the same reason as the unsupported mode.
    if (!replyHandler) return;
    if (!assistant || assistant->assistantMode() == WZTAssistantModeTaskControllers)
        replyHandler(std::string(kWZTTaskInapplicabilityReasonUnsupportedMode));
    else
        replyHandler(std::nullopt);
}

// Copies three fields into a new immutable state and swaps it in whole, so a reader on another
// thread sees either the old set or the new one, never a mixture. Call it after any change to the
// supported names, the discoverable names or manual_; otherwise the filter keeps judging by the
// old values.
void WZTDeviceDiscoverySearchAssistantTaskController::publishFilterState() {
    auto state = std::make_shared<FilterState>();
    state->supportedModelNames = supportedModelNames_;
    state->manualSheetOpen = manual_ != nullptr;
    state->discoverableModelNames = discoverableModelNames_;
    std::shared_ptr<const FilterState> frozen = std::move(state);
    filterState_.store(frozen);
    if (filter_) filter_->publish(std::move(frozen));
}

void WZTDeviceDiscoverySearchAssistantTaskController::setDiscoverableDeviceModelNames(
    std::optional<std::set<std::string>> names) {
    discoverableModelNames_ = std::move(names);
    discoverableSHCModelNames_.reset();
    // The wireless limit is the intersection of both sets: discoverable A, B, C with supported B,
    // D gives B. An empty intersection is kept as an empty set, which stops scanning, while no
    // value at all means that no such limit applies.
    if (supportedSHCModelNames_ && discoverableModelNames_) {
        std::set<std::string> both;
        for (const auto& m : *discoverableModelNames_)
            if (supportedSHCModelNames_->contains(m)) both.insert(m);
        discoverableSHCModelNames_ = std::move(both);
    }
    publishFilterState();
    updateFilterBar();
}

// Static and based on the given state alone, so it can run without touching the step. A service
// without a model name is refused. The supported names count only while the manual sheet is open;
// during normal discovery an unsupported device passes and is shown in the disabled colour. The
// discoverable names, when set, limit both cases.
bool WZTDeviceDiscoverySearchAssistantTaskController::isAcceptedServiceWithState(
    const FilterState& state, const std::shared_ptr<ADMServiceInfo>& service, std::string* errorDescription) {
    const auto model = service ? service->modelName() : std::nullopt;
    auto refuse = [&](std::string text) {
        if (errorDescription) *errorDescription = std::move(text);
        return false;
    };
    if (!model || model->empty()) return refuse(libText(kWayfinderDeviceAtAddressIsNotSupported));
    if (state.manualSheetOpen && state.supportedModelNames && !state.supportedModelNames->contains(*model)) {
        // Without a place for the text the configuration look-up below has no use, so it is
        // skipped.
        if (!errorDescription) return false;
        if (WZTConfig::configurationDictionaryForPrinterModel(*model) && !containsNoCase(*model, "nollard"))
            return refuse(com_orvane_ch_localizedStringForKey(kWayfinderUseBrightwayString, "",
                                                              {"Localizable", "Links"}));
        return refuse(libText(kWayfinderDeviceAtAddressIsNotSupported));
    }
    if (!state.discoverableModelNames || state.discoverableModelNames->contains(*model)) return true;
    return refuse(libText(kWayfinderDeviceAtAddressIsNotSupported));
}

bool WZTDeviceDiscoverySearchAssistantTaskController::isAcceptedService(const std::shared_ptr<ADMServiceInfo>& service,
                                                                        std::string* errorDescription) {
    // Used by the manual sheet, for which the step itself is the filter and the error text is
    // wanted.
    const auto state = filterState_.load();
    return isAcceptedServiceWithState(state ? *state : FilterState{}, service, errorDescription);
}

// ---- the view ----

QWidget* WZTDeviceDiscoverySearchAssistantTaskController::taskView() {
    if (!view_) buildView();
    return view_;
}

void WZTDeviceDiscoverySearchAssistantTaskController::buildView() {
    view_ = new QWidget;
    view_->setObjectName("WayfinderSearchStep");
    filterBar_ = new QWidget(view_);
    connectionLabel_ = new QLabel(qs(WayfinderLocalizedString("ConnectionLabel")), filterBar_);
    popUp_ = new QComboBox(filterBar_);
    popUp_->setObjectName("connectionPopUpButton");
    // Item 0 comes from the plug-in's table, the connection names from the library's.
    popUp_->addItem(qs(WayfinderLocalizedString("AllDevicesItem")), WZTDeviceListFilterAll);
    // The separator takes a row of its own, so the row numbers are not the filter tags. Each real
    // item therefore carries its tag as data, and code reads currentData() or findData() instead
    // of the index.
    popUp_->insertSeparator(1);
    popUp_->addItem(qs(libText(kUSBConnectionType)), WZTDeviceListFilterUSB);
    popUp_->addItem(qs(libText(kBluetoothConnectionType)), WZTDeviceListFilterBluetooth);
    popUp_->addItem(qs(libText(kRendezvousConnectionType)), WZTDeviceListFilterBonjour);
    popUp_->addItem(qs(libText(kSocketConnectionType)), WZTDeviceListFilterIP);
    popUp_->addItem(qs(libText(kWZTQzWirelessConnectConnectionName)), WZTDeviceListFilterSHC);
    popUp_->setAccessibleDescription(connectionLabel_->text());
    searchField_ = new QLineEdit(filterBar_);
    searchField_->setObjectName("deviceListSearchField");
    searchField_->setClearButtonEnabled(true);
    searchField_->setPlaceholderText(qs(WayfinderLocalizedString("SearchFieldPlaceholder")));

    table_ = new QTableView(view_);
    table_->setObjectName("deviceListTableView");
    model_ = new WZTDeviceListModel(this, table_);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(0, 32);
    table_->setShowGrid(false);
    table_->setSortingEnabled(true);
    // Must follow setSortingEnabled(true), which turns the sort arrow on.
    table_->horizontalHeader()->setSortIndicatorShown(false);
    table_->setMinimumSize(480, 200);

    progress_ = new QProgressBar(view_);
    progress_->setObjectName("discoveryProgressIndicator");
    progress_->setRange(0, 1);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(120);
    // Shown only while it spins, keeping its room so the buttons stay put.
    QSizePolicy keep = progress_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keep);
    progress_->hide();
    notListedButton_ = new QPushButton(qs(WayfinderLocalizedString("DeviceIsNotListedButton")), view_);
    notListedButton_->setObjectName("deviceIsNotListedButton");
    manualButton_ = new QPushButton(qs(WayfinderLocalizedString("SpecifyDeviceManuallyButton")), view_);
    manualButton_->setObjectName("specifyDeviceManuallyButton");

    // The signals are connected after the pop-up is filled: adding the first item changes the
    // current index, and an earlier connection would run the filter while the view is half built.
    QObject::connect(popUp_, &QComboBox::currentIndexChanged, view_, [this](int) { filterDeviceList(); });
    QObject::connect(searchField_, &QLineEdit::textChanged, view_, [this](const QString&) { filterDeviceList(); });
    // setModel gives the table a new selection model, so this connection has to be made after that
    // call.
    QObject::connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, view_,
                     [this](const QItemSelection&, const QItemSelection&) { onSelectionChanged(); });
    QObject::connect(table_, &QTableView::doubleClicked, view_,
                     [this](const QModelIndex& index) { continueFromRow(index.row()); });
    QObject::connect(notListedButton_, &QPushButton::clicked, view_, [this] { deviceIsNotListed(); });
    QObject::connect(manualButton_, &QPushButton::clicked, view_, [this] { specifyManually(); });

    setupLayout(new WZTGridBagLayout(view_));
    if (auto assistant = assistantController())
        if (auto workflow = assistant->assistantWorkflowManager()) workflow->setContinueButtonEnabled(false);
}

// Places the bar, the table, the progress bar and the buttons in rows 0 to 3, then lays out the
// inside of the bar. Constraints are cloned from one another in a chain, so a value stays in force
// until a later clone sets it again; a change near the top reaches the cells below.
void WZTDeviceDiscoverySearchAssistantTaskController::setupLayout(WZTGridBagLayout* layout) {
    auto c = WZTGridBagConstraints::constraints();
    c.gridx = 0;
    c.gridy = 0;
    c.gridwidth = 2;
    c.weightx = 1.0;
    c.anchor = kWZTGridBagAnchorNorthWest;
    c.fill = kWZTGridBagFillHorizontal;
    c.insets = kWZTZeroInsets;
    layout->setConstraints(filterBar_, c);
    auto t = c.clone();
    t.gridy = 1;
    // The table alone gets vertical weight in this grid, so it takes the spare height when the
    // window grows.
    t.weighty = 1.0;
    t.fill = kWZTGridBagFillBoth;
    layout->setConstraints(table_, t);
    auto p = t.clone();
    p.gridy = 2;
    p.weighty = 0;
    p.anchor = kWZTGridBagAnchorSouthWest;
    p.fill = kWZTGridBagFillNone;
    p.insets = WZTEdgeInsets{12, 12, 8, 8};
    layout->setConstraints(progress_, p);
    auto n = p.clone();
    n.gridy = 3;
    // Back to one column: the width of 2 was inherited through the clones, and the two buttons
    // share this row.
    n.gridwidth = 1;
    n.insets = WZTEdgeInsets{12, 0, 0, 12};
    layout->setConstraints(notListedButton_, n);
    auto m = n.clone();
    m.gridx = 1;
    m.anchor = kWZTGridBagAnchorSouthEast;
    m.insets = WZTEdgeInsets{8, 12, 0, 12};
    layout->setConstraints(manualButton_, m);

    auto* bar = new WZTGridBagLayout(filterBar_);
    auto l = WZTGridBagConstraints::constraints();
    l.gridx = 0;
    l.gridy = 0;
    l.weighty = 1.0;
    l.anchor = kWZTGridBagAnchorNorthWest;
    l.insets = WZTEdgeInsets{8, 0, 11, 9};
    bar->setConstraints(connectionLabel_, l);
    auto pu = l.clone();
    pu.gridx = 1;
    pu.insets = WZTEdgeInsets{5, 0, 10, 8};
    bar->setConstraints(popUp_, pu);
    auto s = pu.clone();
    s.gridx = 2;
    s.weightx = 1.0;
    s.anchor = kWZTGridBagAnchorNorthEast;
    s.insets = WZTEdgeInsets{8, 8, 8, 7};
    bar->setConstraints(searchField_, s);
    // At least 180 wide with the height of the hint: a hint of 120 by 22 becomes 180 by 22, and
    // one of 200 by 22 stays.
    const QSize field = searchField_->sizeHint().expandedTo(QSize(180, 0));
    com_qz_ch_setMinimumLayoutSize(searchField_, field);
    com_qz_ch_setPreferredLayoutSize(searchField_, field);
    // Asked for after the constraints and the field sizes are set, because the preferred size is
    // computed from them.
    com_qz_ch_setPreferredLayoutSize(view_, layout->preferredLayoutSize());
    layout->pack();
}

// Called when the discoverable names change. The filter bar is hidden while the assistant limits
// the search to certain models.
void WZTDeviceDiscoverySearchAssistantTaskController::updateFilterBar() {
    if (!filterBar_) return;
    filterBar_->setVisible(!discoverableModelNames_);
    // Tag 5 is offered only with a wireless-setup plug-in to hand such devices to.
    if (auto* view = qobject_cast<QListView*>(popUp_->view()))
        view->setRowHidden(popUp_->findData(WZTDeviceListFilterSHC), !discoverableModelNames_ && !supportedSHCModelNames_);
}

QWidget* WZTDeviceDiscoverySearchAssistantTaskController::stepWindow() const {
    return view_ ? view_->window() : nullptr;
}

// ---- activation ----

void WZTDeviceDiscoverySearchAssistantTaskController::taskDidBecameActive() {
    WZTTaskController::taskDidBecameActive();
    taskView();
    auto assistant = assistantController();
    std::optional<std::set<std::string>> discoverable;
    if (assistant) {
        // Results of an earlier visit are removed, so later steps cannot pick up a network the
        // user did not choose this time.
        assistant->removeCachedObjectForKey(kWZTSHCNetworkCacheKey);
        assistant->removeCachedObjectForKey(kWZTSHCNetworkDeviceModelNameCacheKey);
        assistant->removeCachedObjectForKey(kWZTWLDeviceIOManagementProviderKey);
        const auto names = assistant->discoverableDeviceModelNames();
        // An empty list from the assistant means no limit. It must become "no value", since an
        // empty set would refuse all models.
        if (!names.empty()) discoverable = std::set<std::string>(names.begin(), names.end());
    }
    setDiscoverableDeviceModelNames(std::move(discoverable));
    // The filter bar may just have been shown or hidden, so the layout is computed again.
    if (auto* layout = dynamic_cast<WZTGridBagLayout*>(view_->layout())) layout->doLayout();
    if (assistant) {
        if (auto workflow = assistant->assistantWorkflowManager()) {
            workflow->setSkipButtonEnabled(false);
            workflow->setContinueButtonEnabled(false);
        }
    }
    setInitialContinueBlock();
    startDeviceDiscovery();
}

// Undoes the activation. The order matters: validation and discovery end first, the chosen network
// is cached while the rows still exist, and the lists are emptied last.
void WZTDeviceDiscoverySearchAssistantTaskController::taskWillResignActive() {
    auto assistant = assistantController();
    if (didStartNavigationProgressPanel_) {
        if (assistant) assistant->stopNavigationProgressPanel();
        didStartNavigationProgressPanel_ = false;
    }
    cancelDeviceValidation();
    stopDeviceDiscovery();
    // Only a move forward hands the choice on; going back or leaving otherwise caches nothing. A
    // device found through services is not cached here, only a wireless one with its model name.
    if (assistant && assistant->lastAssistantAction() == WZTAssistantActionForward) {
        const int row = selectedRow();
        if (row >= 0 && discoveryInfos_ && static_cast<std::size_t>(row) < discoveryInfos_->size()) {
            const auto& info = (*discoveryInfos_)[static_cast<std::size_t>(row)];
            if (const auto* network = info->SHCNetwork()) {
                assistant->setCachedObject(*network, kWZTSHCNetworkCacheKey);
                if (auto model = info->modelName())
                    assistant->setCachedObject(*model, kWZTSHCNetworkDeviceModelNameCacheKey);
            }
        }
    }
    // Dropping the pending list also cancels look-ups still under way: their main queue blocks
    // find no list and return.
    serviceInfosBeingResolved_.reset();
    // The row sources are cleared between the begin and end of a model reset, so the view does not
    // go on using indexes into rows that are gone.
    if (model_) model_->beginReset();
    shcMap_.clear();
    deviceServicesInfos_.reset();
    discoveryInfos_.reset();
    if (model_) model_->endReset();
    discoverableSHCModelNames_.reset();
    WZTTaskController::taskWillResignActive();
}

// ---- discovery ----

void WZTDeviceDiscoverySearchAssistantTaskController::startDeviceDiscovery() {
    if (progress_) {
        // A range of 0 to 0 makes a QProgressBar show a busy indicator without a percentage.
        progress_->setRange(0, 0);
        progress_->show();
    }
    reloadDeviceListTableView();
    if (!scanOperation_ && !scanTimer_) startScanningForSHCNetworks();
    startKPWDiscovery();
}

// Sets up Core's discovery for USB, Bonjour and socket devices. The delegate, filter and
// parameters are all in place before the search is scheduled, so the first service found already
// meets them. Without a provider nothing is searched here, and scan results are dropped as well,
// because scanDidFinish takes the provider as the sign that discovery is on.
void WZTDeviceDiscoverySearchAssistantTaskController::startKPWDiscovery() {
    if (discoveryProvider_) return;
    auto provider = newDataChannelFactory();
    if (!provider) return;
    discoveryProvider_ = provider;
    provider->setParametersToResolve(std::vector<std::string>{std::string(kUSBLocationIDParam)}, kUSBConnectionType);
    provider->setParametersToResolve(std::vector<std::string>{std::string(kMACAddressParam)}, kRendezvousConnectionType);
    provider->setParametersToResolve(std::vector<std::string>{std::string(kMACAddressParam)}, kSocketConnectionType);
    platform::Dictionary parameters;
    parameters.set(std::string(kDMSkipReachabilityCheckProp), true);
    provider->setParameters(parameters);
    // The delegate is kept across restarts, whereas the filter is made anew and filled with the
    // current snapshot at once.
    if (!delegate_) delegate_ = std::make_shared<DiscoveryDelegate>(self());
    filter_ = std::make_shared<DiscoveryFilter>();
    filter_->publish(filterState_.load());
    provider->setDelegate(delegate_);
    provider->setFilter(filter_);
    provider->scheduleInRunLoop(platform::RunLoop::current(), platform::kCommonRunLoopModes);
    provider->scheduleDiscoveryForConnectionTypes(
        std::vector<std::string>{std::string(kUSBConnectionType), std::string(kRendezvousConnectionType),
                                 std::string(kSocketConnectionType)},
        std::vector<std::string>{std::string(kDMPrintChannelName)});
}

std::shared_ptr<ADMDataChannelFactory> WZTDeviceDiscoverySearchAssistantTaskController::newDataChannelFactory() {
    return ADMCoreFactory::newDataChannelFactory();
}

// A scan that is already running is not cancelled. If discovery is still stopped when it ends, its
// result is dropped; if discovery has started again, the result is used and the schedule goes on
// from there.
void WZTDeviceDiscoverySearchAssistantTaskController::stopDeviceDiscovery() {
    if (progress_) {
        progress_->setRange(0, 1);
        progress_->hide();
    }
    if (scanTimer_) {
        scanTimer_->invalidate();
        scanTimer_.reset();
    }
    // The provider is moved to a local first, so the step already counts as stopped while the
    // calls below run.
    if (auto provider = std::move(discoveryProvider_)) {
        discoveryProvider_.reset();
        provider->stop();
        provider->removeFromRunLoop(platform::RunLoop::current(), platform::kCommonRunLoopModes);
        provider->setDelegate({});
        provider->setFilter(nullptr);
    }
    filter_.reset();
}

// Making the info may read PPDs and be slow, so it happens on a global queue and the result
// returns to the main one. The pending list ties the two halves together: a result is used only if
// its service is still in that list.
void WZTDeviceDiscoverySearchAssistantTaskController::didFindService(const std::shared_ptr<ADMServiceInfo>& service) {
    if (!service) return;
    if (!serviceInfosBeingResolved_) serviceInfosBeingResolved_ = std::make_shared<std::vector<std::shared_ptr<ADMServiceInfo>>>();
    serviceInfosBeingResolved_->push_back(service);
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    platform::DispatchQueue::global()->async([weak, service] {
        auto info = WZTDeviceDiscoveryInfo::discoveryInfoWithServiceInfo(service);
        platform::DispatchQueue::main()->async([weak, service, info] {
            auto step = weak.lock();
            if (!step || !step->serviceInfosBeingResolved_) return;
            auto& pending = *step->serviceInfosBeingResolved_;
            // Compares pointers, so the block finds the very object it was started for. If
            // didRemoveService took it out meanwhile, the info is thrown away instead of adding a
            // device that has already vanished.
            const auto it = std::find(pending.begin(), pending.end(), service);
            const bool wasPending = it != pending.end();
            if (wasPending) pending.erase(it);
            // The entry is erased before this test, so a service that gave no info does not stay
            // pending.
            if (!info || !wasPending) return;
            step->addDiscoveryServiceInfo(info);
        });
    });
}

// A service may be in two places: still pending, or part of a listed device. A device keeps its
// row as long as another of its services remains; with the last one gone it leaves both the full
// list and the visible rows.
void WZTDeviceDiscoverySearchAssistantTaskController::didRemoveService(const std::shared_ptr<ADMServiceInfo>& service) {
    if (!service) return;
    if (serviceInfosBeingResolved_)
        std::erase_if(*serviceInfosBeingResolved_,
                      [&](const auto& s) { return s == service || (s && s->isEqual(service)); });
    if (!deviceServicesInfos_) return;
    auto& all = *deviceServicesInfos_;
    // removeServiceInfo takes the service out as a side effect of the search, which ends at the
    // first device that had it.
    auto entry = std::find_if(all.begin(), all.end(), [&](const InfoPtr& i) { return i->removeServiceInfo(service); });
    if (entry == all.end()) return;
    if ((*entry)->bestServiceInfo()) return;
    // Keeps the info alive for the search in the visible rows, because the iterator is invalid
    // after the erase.
    const InfoPtr kept = *entry;
    all.erase(entry);
    if (!discoveryInfos_) return;
    // A device hidden by the filter has no visible row, so there is nothing to tell the model.
    auto& rows = *discoveryInfos_;
    const auto at = std::find(rows.begin(), rows.end(), kept);
    if (at == rows.end()) return;
    const int j = static_cast<int>(at - rows.begin());
    const int s = selectedRow();
    // Selection signals during the removal are ignored, since the row number and the list disagree
    // for a moment. onSelectionChanged is called by hand at the end.
    adjustingSelection_ = true;
    if (model_) model_->beginRemove(j);
    rows.erase(at);
    if (model_) model_->endRemove();
    adjustingSelection_ = false;
    if (j == s) {
        if (table_) table_->clearSelection();
    } else if (s > j) {
        selectRow(s - 1);
    }
    onSelectionChanged();
}

// Goes through the descriptors until one differs, with a missing value taken as an empty string.
// The sign is turned for a descending key: a smaller text gives -1 when ascending and 1 when
// descending. Without descriptors all entries count as equal.
int WZTDeviceDiscoverySearchAssistantTaskController::compare(const InfoPtr& a, const InfoPtr& b) const {
    for (const auto& [key, ascending] : sortDescriptors_) {
        const auto va = infoValue(*a, key).value_or("");
        const auto vb = infoValue(*b, key).value_or("");
        const int r = QString::localeAwareCompare(qs(va), qs(vb));
        if (r != 0) return (r < 0) == ascending ? -1 : 1;
    }
    return 0;
}

// The list must already be in compare order for the binary search. With no sort chosen everything
// is equal and the new entry goes to the end.
std::size_t WZTDeviceDiscoverySearchAssistantTaskController::insertionIndex(const Infos& list, const InfoPtr& info) const {
    // After the last equal entry, so equal entries keep their arrival order.
    return static_cast<std::size_t>(
        std::upper_bound(list.begin(), list.end(), info, [this](const InfoPtr& x, const InfoPtr& y) {
            return compare(x, y) < 0;
        }) - list.begin());
}

// A service of a device that is already known is merged into its entry, and the table is left
// alone. A new device goes to its sorted place in the full list, and also in the visible rows if
// it passes the filter.
void WZTDeviceDiscoverySearchAssistantTaskController::addDiscoveryServiceInfo(const InfoPtr& info) {
    if (!info) return;
    if (deviceServicesInfos_) {
        for (const auto& entry : *deviceServicesInfos_)
            if (entry->mergeInDiscoveryInfoIfMatches(info)) return;
        deviceServicesInfos_->insert(deviceServicesInfos_->begin() +
                                         static_cast<std::ptrdiff_t>(insertionIndex(*deviceServicesInfos_, info)),
                                     info);
    } else {
        deviceServicesInfos_ = Infos{info};
    }
    if (!filterDiscoveryInfo(info)) return;
    // Without a row cache there is nothing to insert into. The reload builds it from the full
    // list, which holds the new info by now.
    if (!discoveryInfos_) {
        reloadDeviceListTableView();
        return;
    }
    const std::size_t a = insertionIndex(*discoveryInfos_, info);
    const int s = selectedRow();
    adjustingSelection_ = true;
    if (model_) model_->beginInsert(static_cast<int>(a));
    discoveryInfos_->insert(discoveryInfos_->begin() + static_cast<std::ptrdiff_t>(a), info);
    if (model_) model_->endInsert();
    adjustingSelection_ = false;
    // Keeps the same device selected: with row 1 selected, an insertion at 0 or 1 moves it to row
    // 2, and one at 2 leaves it.
    if (s >= 0 && s >= static_cast<int>(a)) selectRow(s + 1);
}

// Decides the row's colour and whether Continue proceeds. For a wireless network whose scan gave
// several possible models the answer is yes without a check of the names; with a single name, that
// name has to be supported. Other devices are judged by their model name, and pass if there is no
// limit.
bool WZTDeviceDiscoverySearchAssistantTaskController::isDiscoveryInfoSupported(const InfoPtr& info) const {
    if (!info) return false;
    if (const auto* network = info->SHCNetwork()) {
        // The scan was limited to allowed models in this case, so its results need no further
        // check.
        if (discoverableSHCModelNames_) return true;
        if (!supportedSHCModelNames_ || supportedSHCModelNames_->empty()) return false;
        const auto* names = namesForNetwork(shcMap_, *network);
        if (!names || names->empty()) return false;
        if (names->size() > 1) return true;
        return supportedSHCModelNames_->contains(names->front());
    }
    if (!supportedModelNames_) return true;
    const auto model = info->modelName();
    return model && supportedModelNames_->contains(*model);
}

// A row has to pass the pop-up and then the search text, which may occur in the name, connection,
// details or model without regard to case. An empty text matches all rows.
bool WZTDeviceDiscoverySearchAssistantTaskController::filterDiscoveryInfo(const InfoPtr& info) const {
    const int tag = popUp_ ? popUp_->currentData().toInt() : WZTDeviceListFilterAll;
    static const std::string_view types[] = {"", kUSBConnectionType, kBluetoothConnectionType, kRendezvousConnectionType,
                                             kSocketConnectionType};
    // The tag is the index into types, so the order of that array has to follow the values of the
    // filter tags. Wireless rows have no best service and drop out here.
    if (tag >= WZTDeviceListFilterUSB && tag <= WZTDeviceListFilterIP) {
        const auto best = info->bestServiceInfo();
        if (!best || best->connectionType().value_or("") != types[tag]) return false;
    } else if (tag == WZTDeviceListFilterSHC && !info->SHCNetwork()) {
        return false;
    }
    const std::string text = searchField_ ? searchField_->text().toStdString() : std::string();
    if (text.empty()) return true;
    for (const auto& value : {info->deviceName(), info->connectionName(), info->details()})
        if (value && containsNoCase(*value, text)) return true;
    // The row itself shows just the first model name of its network, so the text is looked for in
    // all the names the scan gave.
    if (const auto* network = info->SHCNetwork()) {
        if (const auto* names = namesForNetwork(shcMap_, *network))
            for (const auto& n : *names)
                if (containsNoCase(n, text)) return true;
        return false;
    }
    const auto model = info->modelName();
    return model && containsNoCase(*model, text);
}

// Builds the visible rows on demand and keeps them until someone resets discoveryInfos_. The
// returned reference and its rows must not be used across a reload.
const WZTDeviceDiscoverySearchAssistantTaskController::Infos& WZTDeviceDiscoverySearchAssistantTaskController::discoveryInfos() {
    if (discoveryInfos_) return *discoveryInfos_;
    const int tag = popUp_ ? popUp_->currentData().toInt() : WZTDeviceListFilterAll;
    const bool noText = !searchField_ || searchField_->text().isEmpty();
    Infos rows;
    // Without a filter the full list is copied as it is. It is already in sort order, and the
    // filtered branch keeps that order too, which the insertions below rely on.
    if (deviceServicesInfos_ && tag == WZTDeviceListFilterAll && noText) {
        rows = *deviceServicesInfos_;
    } else if (deviceServicesInfos_ && tag != WZTDeviceListFilterSHC) {
        for (const auto& i : *deviceServicesInfos_)
            if (filterDiscoveryInfo(i)) rows.push_back(i);
    }
    if (tag == WZTDeviceListFilterAll || tag == WZTDeviceListFilterSHC) {
        // Wireless rows are new objects on each rebuild, so they cannot be recognized by pointer
        // afterwards. A network without a model name gets no row.
        for (const auto& entry : shcMap_) {
            if (entry.modelNames.empty()) continue;
            auto row = WZTDeviceDiscoveryInfo::discoveryInfoWithSHCNetwork(entry.network, entry.modelNames.front());
            if (row && filterDiscoveryInfo(row))
                rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(insertionIndex(rows, row)), row);
        }
    }
    discoveryInfos_ = std::move(rows);
    return *discoveryInfos_;
}

// The table's selection is the only record of the chosen row; -1 stands for none, including the
// time before the view exists.
int WZTDeviceDiscoverySearchAssistantTaskController::selectedRow() const {
    if (!table_ || !table_->selectionModel()) return -1;
    const auto rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void WZTDeviceDiscoverySearchAssistantTaskController::selectRow(int row) {
    if (!table_ || !model_) return;
    if (row < 0 || row >= model_->rowCount()) {
        table_->clearSelection();
        return;
    }
    table_->selectionModel()->select(model_->index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the current index along, so that the keyboard continues from this row; NoUpdate keeps
    // that from changing the selection.
    table_->selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
}

// Sorts the full list in place and lets the reload rebuild the rows from it, with the wireless
// ones inserted in the new order. The stable sort keeps devices with equal values in their
// previous order. Empty descriptors are stored without a new sort.
void WZTDeviceDiscoverySearchAssistantTaskController::setSortDescriptors(
    std::vector<std::pair<std::string, bool>> descriptors) {
    sortDescriptors_ = std::move(descriptors);
    if (sortDescriptors_.empty()) return;
    if (deviceServicesInfos_)
        std::stable_sort(deviceServicesInfos_->begin(), deviceServicesInfos_->end(),
                         [this](const InfoPtr& a, const InfoPtr& b) { return compare(a, b) < 0; });
    reloadDeviceListTableView();
}

// Rebuilds the rows after a change of filter, order or scan result and finds the selected device
// again at its new place. The info is remembered before the reset, because both the cache and the
// view's selection are lost in it.
void WZTDeviceDiscoverySearchAssistantTaskController::reloadDeviceListTableView() {
    InfoPtr selected;
    const int s = selectedRow();
    if (s >= 0 && discoveryInfos_ && static_cast<std::size_t>(s) < discoveryInfos_->size())
        selected = (*discoveryInfos_)[static_cast<std::size_t>(s)];
    adjustingSelection_ = true;
    if (model_) model_->beginReset();
    discoveryInfos_.reset();
    if (model_) model_->endReset();
    adjustingSelection_ = false;
    const auto& rows = discoveryInfos();
    if (selected) {
        // The rows are sorted, so the search jumps to the first one that does not sort before the
        // old selection and looks only through the run of equal ones. Equal texts need not mean
        // the same device, so isEqualToDeviceDiscoveryInfo decides.
        auto first = std::lower_bound(rows.begin(), rows.end(), selected,
                                      [this](const InfoPtr& x, const InfoPtr& y) { return compare(x, y) < 0; });
        int found = -1;
        for (auto it = first; it != rows.end() && compare(*it, selected) == 0; ++it) {
            if ((*it)->isEqualToDeviceDiscoveryInfo(selected)) {
                found = static_cast<int>(it - rows.begin());
                break;
            }
        }
        if (found >= 0) selectRow(found);
        else if (table_) table_->clearSelection();
    }
    // Signals during the reset were ignored, so the Continue button is brought up to date here,
    // also when the device is gone.
    onSelectionChanged();
}

// Runs for the table's signal and, after row changes, by direct call. Continue is enabled exactly
// while a row is selected.
void WZTDeviceDiscoverySearchAssistantTaskController::onSelectionChanged() {
    if (adjustingSelection_) return;
    auto assistant = assistantController();
    const bool selected = selectedRow() >= 0;
    // The device being validated has lost its selection: the validation ends, the progress panel
    // closes, and the continue block is set back so that the next choice starts from the
    // beginning.
    if (!selected && didStartNavigationProgressPanel_) {
        cancelDeviceValidation();
        if (assistant) assistant->stopNavigationProgressPanel();
        didStartNavigationProgressPanel_ = false;
        setInitialContinueBlock();
    }
    if (!selected && passwordAlertShown_ && shownAlert_) {
        // The password alert's sheet ends as cancelled by its host.
        if (auto* dialog = shownAlert_->panel()) dialog->done(-1001);
    }
    if (assistant)
        if (auto workflow = assistant->assistantWorkflowManager()) workflow->setContinueButtonEnabled(selected);
}

void WZTDeviceDiscoverySearchAssistantTaskController::continueFromRow(int row) {
    // A double click that did not leave its row selected does not continue.
    if (row < 0 || row != selectedRow()) return;
    if (auto assistant = assistantController())
        if (auto workflow = assistant->assistantWorkflowManager()) workflow->forceContinueToNextStep();
}

// ---- the assistant's blocks ----

void WZTDeviceDiscoverySearchAssistantTaskController::setInitialContinueBlock() {
    auto assistant = assistantController();
    auto workflow = assistant ? assistant->assistantWorkflowManager() : nullptr;
    if (!workflow) return;
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    workflow->setContinueBlock([weak] {
        auto step = weak.lock();
        return step ? step->continueWithSelection() : 0;
    });
}

// Cancelling returns to the state before Continue was pressed: the progress panel closes, a
// connection already cached as the result is removed, and the next Continue validates the
// selection anew.
void WZTDeviceDiscoverySearchAssistantTaskController::setCancelBlock() {
    auto assistant = assistantController();
    auto workflow = assistant ? assistant->assistantWorkflowManager() : nullptr;
    if (!workflow) return;
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    workflow->setCancelBlock([weak] {
        auto step = weak.lock();
        if (!step) return;
        auto a = step->assistantController();
        if (step->didStartNavigationProgressPanel_) {
            if (a) a->stopNavigationProgressPanel();
            step->didStartNavigationProgressPanel_ = false;
        }
        if (a) a->removeCachedObjectForKey(kWZTResultPrinterConnectionCacheKey);
        step->setInitialContinueBlock();
    });
}

int WZTDeviceDiscoverySearchAssistantTaskController::continueWithSelection() {
    const int row = selectedRow();
    // Continue is disabled without a selection; should the assistant still ask, stay.
    if (row < 0 || !discoveryInfos_ || static_cast<std::size_t>(row) >= discoveryInfos_->size()) return 0;
    // A shared copy, not a reference, because the rows may be rebuilt while the alert or the
    // validation is under way.
    const InfoPtr info = (*discoveryInfos_)[static_cast<std::size_t>(row)];
    if (!isDiscoveryInfoSupported(info)) {
        auto alert = std::make_unique<platform::gui::Alert>();
        const auto model = info->modelName().value_or("");
        // A model known to the configuration but not supported here gets a message with a link to
        // another tool; an unknown one gets the plain text that it is not supported.
        if (WZTConfig::configurationDictionaryForPrinterModel(model)) {
            alert->setMessageText(qs(libText(kWayfinderUseBrightwayTitle)));
            auto* accessory = new QLabel(qs(com_orvane_ch_localizedStringForKey(kWayfinderUseBrightwayMessage, "",
                                                                                {"Localizable", "Links"})));
            accessory->setWordWrap(true);
            accessory->setTextInteractionFlags(Qt::TextBrowserInteraction);
            accessory->setOpenExternalLinks(false);
            alert->setAccessoryView(accessory);
        } else {
            alert->setMessageText(qs(libText(kWayfinderDeviceIsNotSupportedTitle)));
            alert->setInformativeText(qs(libText(kWayfinderDeviceIsNotSupportedMessage)));
        }
        alert->addButton(QStringLiteral("OK"));
        beginAlert(std::move(alert), nullptr);
        return 0;
    }
    return startConnectionValidationWithDiscoveryInfo(info);
}


// ---- the sheets ----

void WZTDeviceDiscoverySearchAssistantTaskController::deviceIsNotListed() {
    const std::string html = WayfinderHelpHTML(kWayfinderNotListedHelpName);
    QWidget* window = stepWindow();
    if (html.empty() || !window) return;
    help_ = WZTInfoPanel::infoPanel();
    // At most 80 percent of the window's width, rounded up: a width of 601 gives 481.
    help_->setPreferredMaxContentWidth(static_cast<int>(std::ceil(0.8 * window->contentsRect().width())));
    help_->setText(qs(html));
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    const bool shown = help_->beginSheetModalForWindow(window, [weak](int) {
        auto step = weak.lock();
        if (!step) return;
        // A waiting scan starts at once once the user has read the help.
        if (step->scanTimer_) {
            step->scanTimer_->invalidate();
            step->scanTimer_.reset();
            step->startScanningForSHCNetworks();
        }
    });
    // The panel is kept in a member while its sheet is open. If it could not be shown, no handler
    // will come, so it is released here.
    if (!shown) help_.reset();
}

// Discovery is paused while the user types an address. It starts again if the sheet cannot be
// shown, or after it ends without a service.
void WZTDeviceDiscoverySearchAssistantTaskController::specifyManually() {
    stopDeviceDiscovery();
    manual_ = std::make_unique<WZTManualAddWindowController>();
    if (!manual_->window()) {
        manual_.reset();
        return;
    }
    manual_->setFilter(this);
    manual_->setAvailableAddressTypes({kWZTManualAddressTypeIP, kWZTManualAddressTypeIPP, kWZTManualAddressTypeLPD});
    manual_->setTaskDescription(qs(WayfinderLocalizedString(kWayfinderManualSpecifyTaskDescription)));
    manual_->setOkButtonTitle(qs(WayfinderLocalizedString(kWayfinderManualSpecifyOkButtonTitle)));
    // Has to come after manual_ is set and before the sheet opens: the snapshot derives its open
    // flag from manual_, and with the flag set unsupported models are refused with a reason.
    publishFilterState();
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    if (!manual_->beginSheetModalFortWindow(stepWindow(), [weak](int code) {
            if (auto step = weak.lock()) step->manualSpecifySheetDidEnd(code);
        })) {
        // The sheet never opened, so the flag is withdrawn before discovery starts again;
        // otherwise the new search would leave out unsupported devices.
        manual_.reset();
        publishFilterState();
        startDeviceDiscovery();
    }
}

void WZTDeviceDiscoverySearchAssistantTaskController::manualSpecifySheetDidEnd(int returnCode) {
    // Read first, because the controller that knows the service is given away below.
    std::shared_ptr<ADMServiceInfo> service = manual_ ? manual_->serviceInfo() : nullptr;
    if (manual_) {
        manual_->setFilter(nullptr);
        // The sheet's handler runs inside the controller: free it from the main loop.
        platform::DispatchQueue::main()->async([doomed = std::shared_ptr<WZTManualAddWindowController>(
                                                    std::move(manual_))] {});
    }
    // manual_ is empty after the move, so this snapshot reports the sheet as closed.
    publishFilterState();
    // A code of 1 together with a service leads straight to validation. All other endings bring
    // the device list back to life.
    if (returnCode == 1 && service) startConnectionValidationWithServiceInfo(service);
    else startDeviceDiscovery();
}

// ---- the Wi-Fi scan ----

double WZTDeviceDiscoverySearchAssistantTaskController::nextScanDelay(double tookSeconds) {
    // Waits half as long as the last scan took, but at least 3 seconds: a scan of 4 seconds gives
    // 3, one of 10 gives 5.
    return std::max(3.0, tookSeconds / 2.0);
}

// Starts one scan in the background. Nothing happens if SHC discovery is off, or if none of the
// discoverable models can be set up this way.
void WZTDeviceDiscoverySearchAssistantTaskController::startScanningForSHCNetworks() {
    if (!supportedSHCModelNames_) return;
    if (discoverableSHCModelNames_ && discoverableSHCModelNames_->empty()) return;
    auto operation = std::make_shared<ScanOperation>();
    scanOperation_ = operation;
    const std::set<std::string> deviceModels = discoverableSHCModelNames_.value_or(std::set<std::string>{});
    // If no wireless models are configured, the names supported by this step are used as the known
    // ones instead.
    const std::set<std::string> known = !supportedSHCModelNames_->empty()
                                            ? *supportedSHCModelNames_
                                            : supportedModelNames_.value_or(std::set<std::string>{});
    // The background block gets copies of all it needs, so it does not read the step's fields from
    // another thread. A scanner that has been set takes the place of the Wi-Fi interface.
    Scanner scanner = scanner_;
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    platform::DispatchQueue::global()->async([operation, deviceModels, known, scanner, weak] {
        if (operation->cancelled) return;
        const auto started = std::chrono::steady_clock::now();
        std::vector<WZTSetupNetwork> result;
        if (scanner) {
            result = scanner(deviceModels, known);
        } else if (auto wifi = CWInterface::interface()) {
            result = com_qz_ch_scanForQzSHCNetworksWithDeviceModels(*wifi, deviceModels, known);
        }
        // In design seconds, so a scaled test clock gives the production schedule.
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                            platform::TestClock::scale();
        // Checked again because the destructor may have cancelled the operation during the slow
        // scan. Without a Wi-Fi interface the result is empty but still delivered, so scanning is
        // tried again later.
        if (operation->cancelled) return;
        platform::DispatchQueue::main()->async([operation, result = std::move(result), took, weak]() mutable {
            if (auto step = weak.lock()) step->scanDidFinish(operation, std::move(result), took);
        });
    });
}

void WZTDeviceDiscoverySearchAssistantTaskController::scanDidFinish(const std::shared_ptr<ScanOperation>& operation,
                                                                    std::vector<WZTSetupNetwork> result,
                                                                    double tookSeconds) {
    // Only the current operation may report. Clearing it afterwards is what allows
    // startDeviceDiscovery to begin another scan.
    if (scanOperation_ != operation) return;
    scanOperation_.reset();
    // Discovery was stopped during the scan. No timer is set either, so the next start begins with
    // a new scan.
    if (!discoveryProvider_) return;
    // Compares position by position, so the same networks in another order count as a change. An
    // unchanged result leaves the table untouched and spares the user a reset every few seconds.
    auto same = [](const std::vector<WZTSetupNetwork>& a, const std::vector<WZTSetupNetwork>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].network.ssid != b[i].network.ssid || a[i].network.bssid != b[i].network.bssid ||
                a[i].modelNames != b[i].modelNames)
                return false;
        return true;
    };
    if (!same(result, shcMap_)) {
        shcMap_ = std::move(result);
        reloadDeviceListTableView();
    }
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    // A one-shot timer that is set after a scan has ended, so scans do not overlap however long
    // they take. The handler clears scanTimer_ first, because a set timer means that a scan is
    // waiting.
    scanTimer_ = platform::Timer::createWithDelay(
        platform::TestClock::scaled(platform::secondsToDuration(nextScanDelay(tookSeconds))), false,
        [weak](platform::Timer&) {
            auto step = weak.lock();
            if (!step) return;
            step->scanTimer_.reset();
            step->startScanningForSHCNetworks();
        });
    platform::RunLoop::current()->addTimer(scanTimer_, platform::kCommonRunLoopModes);
}
