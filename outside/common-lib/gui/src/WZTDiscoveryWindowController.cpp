/*
 * Runs the window in which a user searches for printers and adds them to a device selection.
 * Opening it starts a discovery whose reports arrive through a small delegate object; they fill or
 * empty the list, and adding moves the selected rows into the selection. The list widget and rows_
 * hold the same devices in the same order, so an insertion or removal must change both. Closing
 * the window stops the discovery, while the run loop registration lasts until destruction.
 */
#include "common-lib/WZTDiscoveryWindowController.h"

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "common-lib/WZTConfig.h"
#include "common-lib/WZTConnectionName.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceSelection.h"
#include "common-lib/WZTGridBagLayout.h"
#include "common-lib/WZTLocalization.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gui/Localization.h"

namespace {

QString text(std::string_view key, std::string_view fallback) {
    return QString::fromStdString(com_orvane_ch_localizedStringForKey(key, fallback, {"Interface", "Localizable"}));
}

enum Column { kNameColumn, kModelColumn, kConnectionColumn };

}  // namespace

// Core's reports, on the main run loop; the window clears owner before it goes.
class WZTDiscoveryWindowController::Reporter final : public ADMDiscoveryDelegate {
public:
    explicit Reporter(WZTDiscoveryWindowController* owner) : owner(owner) {}
    unsigned respondsTo() const override {
        // One flag for each of the three callbacks overridden below; the mask and the overrides
        // have to stay in step.
        return kRespondsToDidFindService | kRespondsToDidRemoveService | kRespondsToDidNotDiscover;
    }
    void discoveryDidFindService(const std::shared_ptr<ADMDiscovery>&, const std::shared_ptr<ADMServiceInfo>& s) override {
        if (owner) owner->found(s);
    }
    void discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>&, const std::shared_ptr<ADMServiceInfo>& s) override {
        if (owner) owner->removed(s);
    }
    void discoveryDidNotDiscover(const std::shared_ptr<ADMDiscovery>&, const platform::Dictionary& error) override {
        const platform::Value* description = error.find("DMErrorDescription");
        if (owner) owner->notDiscovered(description ? description->stringOr() : "");
    }
    // Not owning. The factory may hold the reporter longer than the window lives, so the callbacks
    // test this pointer first.
    WZTDiscoveryWindowController* owner;
};

WZTDiscoveryWindowController::WZTDiscoveryWindowController(std::shared_ptr<WZTDeviceSelection> selection,
                                                           std::shared_ptr<ADMDataChannelFactory> factory)
    : selection_(std::move(selection)),
      factory_(factory ? std::move(factory) : ADMDataChannelFactory::create()),
      reporter_(std::make_shared<Reporter>(this)) {
    window_ = new QDialog;
    window_->setObjectName("WZTDiscoveryWindow");
    window_->setWindowTitle(text("WZTDiscoveryWindowTitle", "Add Printers"));
    window_->resize(560, 340);
    auto* layout = new WZTGridBagLayout(window_);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* description = new QLabel(text("WZTDiscoveryDescription", "Select the printers to add to the list."), window_);
    description->setWordWrap(true);
    list_ = new QTreeWidget(window_);
    list_->setObjectName("devices");
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({text("WZTDiscoveryNameColumn", "Name"), text("WZTDiscoveryModelColumn", "Model"),
                            text("WZTDiscoveryConnectionColumn", "Connection")});
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(kNameColumn, 220);
    list_->setColumnWidth(kModelColumn, 120);
    status_ = new QLabel(window_);
    status_->setObjectName("status");
    status_->setTextFormat(Qt::PlainText);  // Core's error text comes from devices
    status_->setWordWrap(true);
    auto* buttons = new QWidget(window_);
    new WZTGridBagLayout(buttons);
    close_ = new QPushButton(text("WZTDiscoveryCloseButton", "Close"), buttons);
    add_ = new QPushButton(text("WZTDiscoveryAddButton", "Add"), buttons);
    add_->setDefault(true);
    add_->setEnabled(false);

    WZTGridBagConstraints c;
    c.fill = kWZTGridBagFillHorizontal, c.weightx = 1, c.insets = {0, 0, 0, 8};
    com_qz_ch_setConstraints(description, c);
    c = c.clone();
    c.gridy = 1, c.fill = kWZTGridBagFillBoth, c.weighty = 1;
    com_qz_ch_setConstraints(list_, c);
    // A clone starts from the values before it, so the status row must put weighty back to 0 or it
    // would share the extra height with the list.
    c = c.clone();
    c.gridy = 2, c.fill = kWZTGridBagFillHorizontal, c.weighty = 0;
    com_qz_ch_setConstraints(status_, c);
    c = c.clone();
    c.gridy = 3, c.fill = kWZTGridBagFillNone, c.anchor = kWZTGridBagAnchorEast, c.weightx = 0, c.insets = kWZTZeroInsets;
    com_qz_ch_setConstraints(buttons, c);
    WZTGridBagConstraints b;
    b.insets = {0, 8, 0, 0};
    com_qz_ch_setConstraints(close_, b);
    b.gridx = 1, b.insets = kWZTZeroInsets;
    com_qz_ch_setConstraints(add_, b);

    // The window is the context object of these connections and is deleted in the destructor, so
    // no lambda outlives the this it captures.
    QObject::connect(add_, &QPushButton::clicked, window_.data(), [this] { addSelectedDevices(); });
    QObject::connect(close_, &QPushButton::clicked, window_.data(), [this] { close(); });
    QObject::connect(list_, &QTreeWidget::itemSelectionChanged, window_.data(),
                     [this] { add_->setEnabled(!list_->selectedItems().isEmpty()); });
    // Escape and the title bar end the dialog too.
    QObject::connect(window_.data(), &QDialog::finished, window_.data(), [this](int) { stopDiscovery(); });
}

WZTDiscoveryWindowController::~WZTDiscoveryWindowController() {
    // The reporter is cut off first, so a report made while the factory is being stopped or
    // unscheduled finds no owner.
    reporter_->owner = nullptr;
    factory_->setDelegate({});
    if (discovering_) factory_->stop();
    if (scheduled_) factory_->removeFromRunLoop(platform::RunLoop::main(), platform::kDefaultRunLoopMode);
    // window_ goes null if Qt has already deleted the dialog, which keeps it from being deleted
    // twice.
    if (window_) delete window_.data();
}

std::shared_ptr<WZTDiscoveryWindowController> WZTDiscoveryWindowController::installInDeviceSelection(
    std::shared_ptr<WZTDeviceSelection> selection) {
    if (!selection) selection = WZTDeviceSelection::currentDeviceSelection();
    auto window = std::make_shared<WZTDiscoveryWindowController>(selection);
    selection->setDiscoveryWindowController(window);
    return window;
}

void WZTDiscoveryWindowController::showWindow() {
    // While a search is running its rows and status are kept and the window is merely brought
    // forward; otherwise the list starts empty.
    if (!discovering_) {
        list_->clear();
        rows_.clear();
        status_->clear();
        factory_->setDelegate(reporter_);
        // The factory is put on the run loop once and stays there across later searches, so
        // scheduled_ guards against a second registration.
        if (!scheduled_) {
            factory_->scheduleInRunLoop(platform::RunLoop::main(), platform::kDefaultRunLoopMode);
            scheduled_ = true;
        }
        // Set before the discovery is scheduled, because found() drops reports while this is
        // false.
        discovering_ = true;
        factory_->scheduleDiscoveryForServiceNames({std::string(kDMPrintChannelName)});
        updateStatus();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WZTDiscoveryWindowController::close() {
    stopDiscovery();
    window_->hide();
}

void WZTDiscoveryWindowController::stopDiscovery() {
    // Closing can lead here more than once, through close() and through the finished signal; the
    // flag makes the later calls do nothing.
    if (!discovering_) return;
    discovering_ = false;
    factory_->stop();
    updateStatus();
}

std::vector<std::shared_ptr<WZTDeviceInfo>> WZTDiscoveryWindowController::listedDevices() const { return rows_; }

int WZTDiscoveryWindowController::rowOf(const WZTDeviceInfo& record) const {
    // Compares by value, because a record is obtained anew for each report and pointer identity
    // cannot be relied on.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (*rows_[i] == record) return static_cast<int>(i);
    return -1;
}

void WZTDiscoveryWindowController::found(const std::shared_ptr<ADMServiceInfo>& service) {
    // A report still on its way when the search stopped must not fill the list.
    if (!discovering_) return;
    auto record = WZTDeviceInfo::deviceInfoWithServiceInfo(service);
    // A device is listed if it has a model and that model has a configuration; others are dropped
    // silently.
    if (!record || record->model().empty() || !WZTConfig::configurationDictionaryForPrinterModel(record->model())) return;
    const auto selection = selection_.lock();
    // A device already in the selection is not offered again. If the selection is gone, this test
    // is skipped and the device can still be listed.
    if (selection)
        for (std::size_t i = 0; i < selection->deviceCount(); ++i)
            if (auto listed = selection->deviceAtIndex(i); listed && *listed == *record) return;
    QTreeWidgetItem* item = nullptr;
    // A device reported twice keeps its row and takes the newest record. The limit applies to new
    // rows, so a full list can still be updated.
    if (const int row = rowOf(*record); row >= 0) {
        rows_[static_cast<std::size_t>(row)] = record;
        item = list_->topLevelItem(row);
    } else {
        if (rows_.size() >= kMaxListedDevices) return;
        rows_.push_back(record);
        item = new QTreeWidgetItem(list_);
    }
    // The model was checked to be non-empty above, so the name column has text even for an unnamed
    // device.
    const std::string name = record->name().empty() ? record->model() : record->name();
    item->setText(kNameColumn, QString::fromStdString(name));
    item->setText(kModelColumn, QString::fromStdString(record->model()));
    item->setText(kConnectionColumn, QString::fromStdString(WZTLocalizedConnectionNameForType(service->connectionType().value_or(""))));
    item->setToolTip(kNameColumn, QString::fromStdString(record->uri()));
    updateStatus();
}

void WZTDiscoveryWindowController::removed(const std::shared_ptr<ADMServiceInfo>& service) {
    auto record = WZTDeviceInfo::deviceInfoWithServiceInfo(service);
    if (!record) return;
    // A device that was not listed, for instance one filtered out by found(), gives row -1 and is
    // ignored.
    if (const int row = rowOf(*record); row >= 0) {
        delete list_->takeTopLevelItem(row);
        rows_.erase(rows_.begin() + row);
        updateStatus();
    }
}

void WZTDiscoveryWindowController::notDiscovered(const std::string& description) {
    status_->setText(description.empty() ? text("WZTDiscoveryFailed", "Printers could not be searched for.")
                                         : QString::fromStdString(description));
}

void WZTDiscoveryWindowController::updateStatus() {
    if (!discovering_) {
        status_->clear();
        return;
    }
    // This replaces whatever notDiscovered() wrote, so an error text lasts until the list or the
    // search state next changes.
    status_->setText(rows_.empty() ? text("WZTDiscoverySearching", "Searching for printers…")
                                   : text("WZTDiscoveryFoundCount", "Printers found: %1").arg(rows_.size()));
}

void WZTDiscoveryWindowController::addSelectedDevices() {
    const auto selection = selection_.lock();
    if (!selection) return;
    std::vector<std::shared_ptr<WZTDeviceInfo>> chosen;
    std::vector<int> taken;
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
        if (list_->topLevelItem(row)->isSelected()) {
            chosen.push_back(rows_[static_cast<std::size_t>(row)]);
            taken.push_back(row);
        }
    if (chosen.empty()) return;
    (void)selection->addDevices(chosen);
    // Goes from the bottom up so that a removal does not shift the rows still to go: with rows 1
    // and 3 taken, 3 goes first and 1 keeps its index.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        delete list_->takeTopLevelItem(*it);
        rows_.erase(rows_.begin() + *it);
    }
    updateStatus();
}
