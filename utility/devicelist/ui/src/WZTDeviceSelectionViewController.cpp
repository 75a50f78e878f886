// The device list pane.
#include "utility/devicelist/WZTDeviceSelectionViewController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceDataSourceProtocol.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTNotDirectDevice.h"
#include "common-lib/WZTTransport.h"
#include "common-lib/WZTWiFi.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"
#include "utility/app/WZTApplicationController.h"
#include "utility/app/WZTWindowControllerProtocol.h"
#include "utility/devicelist/WZTButtonsHolderView.h"
#include "utility/devicelist/WZTDeviceGroupsOutlineView.h"
#include "utility/devicelist/WZTDeviceListConstants.h"
#include "utility/devicelist/WZTOutlineRepresentationController.h"
#include "utility/devicelist/WZTPullDownMenuButton.h"
#include "utility/views/WZTUtilityResources.h"

// Runs the device list pane: it builds the outline and its button bar, turns choices and menu
// commands into launches or removals, and stores the open device. A user's choice passes through
// chooseItem as a postponed action, then performLaunchUtilityForDevice, and the result returns to
// launchFinished. selectedItem_ is the settled row and may differ from the outline's own selection
// while a choice is pending, which lets restoreSelectedItem go back. An unavailable device is
// checked again by a repeating timer with one verifier at a time. didInstall connects
// representation and model; willUninstall parts them.
PLATFORM_REGISTER_CLASS(WZTDeviceSelectionViewController, "WZTBaseViewController");

namespace {

// Keeps the selected row in view when the pane changes size (the design's frame notice).
class FrameWatcher : public QObject {
public:
    // Being a child of the pane, the watcher is deleted with it and needs no owner of its own.
    FrameWatcher(QWidget* pane, std::function<void()> changed) : QObject(pane), changed_(std::move(changed)) {
        pane->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize && changed_) changed_();
        // False lets the resize go on to the pane itself; true would stop its layout from
        // following.
        return false;
    }

private:
    std::function<void()> changed_;
};

WZTDeviceSelectionViewController::Environment& sharedEnvironment() {
    static WZTDeviceSelectionViewController::Environment environment;
    return environment;
}

WZTWindowControllerProtocol* utilityWindow() {
    auto* app = WZTApplicationController::sharedController();
    return app ? app->utilityWindowController() : nullptr;
}

QString localized(std::string_view key) { return QString::fromStdString(utility::localizedString(key)); }

// A "…Format" text with the row's title for its one %@.
QString localizedWithTitle(std::string_view key, const std::string& title) {
    // The first %@ is replaced, and the title is not searched again, so one that itself contains
    // %@ stays intact. "Remove %@" with the title Lab gives "Remove Lab"; a text without the mark
    // comes back unchanged.
    QString format = localized(key);
    const qsizetype at = format.indexOf(QStringLiteral("%@"));
    if (at >= 0) format.replace(at, 2, QString::fromStdString(title));
    return format;
}

// These results lead launchFinished to keep the row and show the device as unavailable, while the
// given-up results below send the selection back to the settled row.
bool isUnavailableResult(int result) {
    return result == kWZTUtilityLaunchNotReachable || result == kWZTUtilityLaunchNoConnection ||
           result == kWZTUtilityLaunchUnavailable;
}
bool isGivenUpResult(int result) {
    return result == kWZTUtilityLaunchReplaced || result == kWZTUtilityLaunchWindowClosed ||
           result == kWZTUtilityLaunchCancelled;
}

platform::Dictionary selectedDeviceParameters(const std::string& uri) {
    platform::Dictionary parameters;
    parameters.set(std::string(kWZTSelectedDeviceParameterKey), uri);
    return parameters;
}

}  // namespace

// The constructor copies the shared environment, so a change here reaches panes made afterwards
// and leaves existing ones as they are.
void WZTDeviceSelectionViewController::setEnvironment(Environment environment) {
    sharedEnvironment() = std::move(environment);
}
void WZTDeviceSelectionViewController::resetEnvironment() { sharedEnvironment() = Environment{}; }

WZTDeviceSelectionViewController::WZTDeviceSelectionViewController() : env_(sharedEnvironment()) {
    defaults_ = env_.defaults;
}

// The order matters: the launcher and the representation hold plain pointers to this pane, so they
// are detached before they are released. The representation goes before the data source because it
// refers to the model without owning it.
WZTDeviceSelectionViewController::~WZTDeviceSelectionViewController() {
    if (installed_) willUninstall();
    invalidateReachabilityChecking();
    if (launcher_) launcher_->setDelegate(nullptr);
    launcher_.reset();
    if (representation_) {
        representation_->setDelegate(nullptr);
        representation_->setDataSource(nullptr);
    }
    representation_.reset();
    if (dataSource_) dataSource_->setDelegate(nullptr);
    dataSource_.reset();
}

platform::UserDefaults& WZTDeviceSelectionViewController::defaults() {
    // Made on first use unless the environment supplied one, so the pane and its outline read and
    // write the same defaults object.
    if (!defaults_) defaults_ = std::make_shared<platform::UserDefaults>(std::string(kWZTDeviceListDefaultsDomain));
    return *defaults_;
}

WZTDeviceSelectionDataSource& WZTDeviceSelectionViewController::dataSource() {
    if (!dataSource_) {
        // The model is made on first need. A factory in the environment must return an object,
        // since the result is used without a check. The pane becomes its delegate straight away,
        // so changes reach updateItem.
        dataSource_ = env_.makeDataSource ? env_.makeDataSource() : std::make_unique<WZTDeviceSelectionDataSource>();
        dataSource_->setDelegate(this);
    }
    return *dataSource_;
}

WZTOutlineRepresentationController* WZTDeviceSelectionViewController::outlineRepresentation() {
    // Asking for the view runs loadView when needed, and that is where representation_ is made.
    // Callers use this method to be sure both exist.
    view();
    return representation_.get();
}

// The pane's view: the outline over a bar with the action pull-down and the remove button.
QWidget* WZTDeviceSelectionViewController::loadView() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("DeviceSelectionView"));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* outline = new WZTDeviceGroupsOutlineView(pane);
    outline->setObjectName(QStringLiteral("deviceOutline"));
    outline->setMinimumWidth(170);
    layout->addWidget(outline, 1);
    auto* bar = new WZTButtonsHolderView(pane);
    bar->setFixedHeight(23);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(2, 0, 2, 0);
    barLayout->setSpacing(0);
    auto* action = new WZTPullDownMenuButton(bar);
    action->setObjectName(QStringLiteral("actionButton"));
    action->setText(QStringLiteral("\u2699"));
    action->setFlat(true);
    action->setFixedSize(30, 21);
    auto* remove = new QPushButton(QStringLiteral("\u2212"), bar);
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setFlat(true);
    remove->setFixedSize(26, 21);
    barLayout->addWidget(action);
    barLayout->addWidget(remove);
    barLayout->addStretch(1);
    layout->addWidget(bar);

    actionMenu_ = new QMenu(pane);
    // The menu is filled again each time it opens, so the edit entry reflects the selection of
    // that moment. Clearing first keeps the entries from piling up.
    QObject::connect(actionMenu_, &QMenu::aboutToShow, pane, [this] {
        actionMenu_->clear();
        addMenuItem(actionMenu_, "DevicesMenuNewSmartGroupItemTitle", [this] { newSmartGroup(); });
        QAction* edit = addMenuItem(actionMenu_, "DevicesMenuEditSmartGroupItemTitle", [this] { editSelectedSmartGroup(); });
        edit->setEnabled(validateMenuItem("editSelectedSmartGroup:", 0));
        actionMenu_->addSeparator();
        addMenuItem(actionMenu_, "DevicesMenuAddDevicesItemTitle", [this] { addDevicesUsingDiscoveryWindow(); });
        addMenuItem(actionMenu_, "DevicesMenuAddDeviceManuallyItemTitle", [this] { addDeviceManually(); });
    });
    action->setPullDownMenu(actionMenu_);
    QObject::connect(remove, &QPushButton::clicked, pane, [this] { removeSelectedItem(); });

    // Alt-click is often the window manager's, so Alt+Return on a row opens it as an
    // Alt-click does.
    outline->setExtraKeyHandler([this](QKeyEvent* event) {
        // True tells the outline that the key is used up. Without a selected row the answer is
        // false, and Return keeps its usual meaning in the tree.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & Qt::AltModifier)) {
            if (representation_) {
                if (auto item = representation_->selectedItem()) {
                    chooseItem(item, true);
                    return true;
                }
            }
        }
        return false;
    });

    // A resize can push the settled row out of sight, so it is scrolled back; the pane owns the
    // watcher.
    new FrameWatcher(pane, [this] {
        if (representation_ && selectedItem_) representation_->scrollItemToVisible(selectedItem_);
    });

    outline_ = outline;
    removeButton_ = remove;
    actionButton_ = action;
    // Called for its effect: it fills defaults_, which the next line passes on. An empty pointer
    // there would make the representation pick defaults of its own.
    defaults();
    representation_ = std::make_unique<WZTOutlineRepresentationController>(outline, defaults_);
    return pane;
}

QWidget* WZTDeviceSelectionViewController::paneWindow() {
    // A widget without a parent is its own window(), so this test tells a pane placed in a window
    // from a loose one. A loose pane falls back to its parent controller's window, then to itself;
    // null comes back when no view has been loaded. The method itself loads nothing.
    if (isViewLoaded() && view()->window() != view()) return view()->window();
    if (auto up = parent(); up && up->isViewLoaded()) return up->view()->window();
    return isViewLoaded() ? view()->window() : nullptr;
}

bool WZTDeviceSelectionViewController::hasAttachedSheet() {
    QWidget* window = paneWindow();
    auto* host = window ? platform::gui::SheetHost::forWindow(window) : nullptr;
    return host && host->hasAttachedSheet();
}

void WZTDeviceSelectionViewController::didInstall() {
    // Set before anything else, since representationSelectItem and updateItem reconnect the
    // delegate only while this is true.
    installed_ = true;
    view();
    auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
    // The observer holds the pane weakly, so a notification that arrives late finds nothing and
    // does no harm. It removes the outline's selected row at once, without a postponed action.
    removeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTNeedToRemoveSelectedDeviceNotification, nullptr, [self](const platform::Notification&) {
            auto pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(self.lock());
            if (pane && pane->representation_) pane->dataSource().removeItem(pane->representation_->selectedItem());
        });
    // The data source must be in place before the saved expansion is restored, because restoring
    // reloads the rows from it. validateControls comes last, when there is a selection to judge.
    representation_->setDelegate(this);
    representation_->setDataSource(&dataSource());
    representation_->restoreRepresentationState();
    validateControls();
}

void WZTDeviceSelectionViewController::willUninstall() {
    // With the flag down, a later selection by program leaves the delegate null. The view,
    // representation and model stay alive; they are merely disconnected. dataSource_ is tested
    // directly so that no model is made just to be detached.
    installed_ = false;
    if (dataSource_) dataSource_->setDelegate(nullptr);
    if (representation_) {
        representation_->setDelegate(nullptr);
        representation_->setDataSource(nullptr);
    }
    removeObserver_ = {};
    invalidateReachabilityChecking();
}

std::vector<QWidget*> WZTDeviceSelectionViewController::validatableControls() {
    std::vector<QWidget*> controls;
    if (removeButton_) controls.push_back(removeButton_);
    return controls;
}

void WZTDeviceSelectionViewController::validateControls() {
    if (removeButton_) removeButton_->setEnabled(validateRemoveButton());
}

// These are the names this class gives to performPostponedAction; a new postponed action needs its
// name here as well.
bool WZTDeviceSelectionViewController::answersAction(std::string_view name) const {
    return name == "performSelectDevice:" || name == "performLaunchUtilityWithUserInfo:" ||
           name == "performRemoveItemAndClearSelection:";
}

void WZTDeviceSelectionViewController::couldNotPerformPostponedAction(const std::string& name, const platform::Value&) {
    // A refused choice has already moved the outline's selection, so it is put back. A refused
    // removal has changed nothing yet and needs no undoing.
    if (name == "performSelectDevice:" || name == "performLaunchUtilityWithUserInfo:") restoreSelectedItem();
}

// --- the protocol of the shell and the window ---

std::size_t WZTDeviceSelectionViewController::numberOfDeviceItems() {
    auto printers = dataSource().printersGroupItem();
    return printers ? printers->numberOfItems() : 0;
}

std::vector<std::shared_ptr<WZTDeviceInfo>> WZTDeviceSelectionViewController::deviceItems() {
    std::vector<std::shared_ptr<WZTDeviceInfo>> devices;
    if (auto printers = dataSource().printersGroupItem())
        for (const auto& item : printers->items())
            if (item && item->deviceInfo()) devices.push_back(item->deviceInfo());
    return devices;
}

std::shared_ptr<WZTDeviceInfo> WZTDeviceSelectionViewController::selectedDeviceInfo() {
    return selectedItem_ ? selectedItem_->deviceInfo() : nullptr;
}

// The device is built anew from the remembered dictionary on each call, so two calls give separate
// objects. Null means that no device record is remembered.
std::shared_ptr<WZTDeviceInfo> WZTDeviceSelectionViewController::recentDeviceInfo() {
    if (!recentDeviceInfo_) return nullptr;
    const platform::Value* device = recentDeviceInfo_->find(kWZTWindowDeviceKey);
    if (!device || !device->dictionary()) return nullptr;
    return WZTDeviceInfo::deviceInfoWithDictionary(*device->dictionary());
}

WZTDeviceSelectionItemPtr WZTDeviceSelectionViewController::itemWithDeviceInfo(
    const std::shared_ptr<WZTDeviceInfo>& device, const std::optional<std::string>& smartGroup) {
    return device ? dataSource().itemWithDeviceInfo(device, smartGroup) : nullptr;
}

std::shared_ptr<WZTDeviceInfo> WZTDeviceSelectionViewController::itemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) {
    auto item = itemWithDeviceInfo(device, std::nullopt);
    // This overload looks in no particular smart group and answers the device object the list
    // holds, which need not be the one passed in.
    return item ? item->deviceInfo() : nullptr;
}

std::shared_ptr<WZTDeviceInfo> WZTDeviceSelectionViewController::addItemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) {
    auto item = device ? dataSource().addItemWithDeviceInfo(device) : nullptr;
    return item ? item->deviceInfo() : nullptr;
}

void WZTDeviceSelectionViewController::selectDevice(const std::shared_ptr<WZTDeviceInfo>& device) {
    selectDevice(device, std::nullopt);
}

void WZTDeviceSelectionViewController::selectDevice(const std::shared_ptr<WZTDeviceInfo>& device,
                                                    const std::optional<std::string>& smartGroup) {
    auto item = itemWithDeviceInfo(device, smartGroup);
    // A device without a row gives a null item, which makes the outline select its first row. No
    // launch follows. The timer has to be started after this call, because selectItem stops a
    // running check.
    selectItem(item);
    invalidateReachabilityChecking();
    if (item && device && !device->isAvailable()) scheduleReachabilityTimer(device);
}

void WZTDeviceSelectionViewController::selectItem(const WZTDeviceSelectionItemPtr& item) {
    if (!outlineRepresentation()) return;
    representationSelectItem(item);
    // Read back instead of copied from item: a null item selects the first row, and an item
    // without a row changes nothing, so the outline alone knows the outcome.
    selectedItem_ = representation_->selectedItem();
    invalidateReachabilityChecking();
}

bool WZTDeviceSelectionViewController::isLaunchingDevice() {
    QWidget* window = paneWindow();
    // The question is about this pane's window: a launch under way for another window does not
    // lock the selection here.
    if (env_.isLaunching) return env_.isLaunching(window);
    return launcher_ && launcher_->isLaunchingInProgressForWindow(window);
}

void WZTDeviceSelectionViewController::representationSelectItem(const WZTDeviceSelectionItemPtr& item) {
    // A selection by program is not the user's: no callback reaches the pane.
    representation_->setDelegate(nullptr);
    representation_->selectItem(item);
    // An uninstalled pane stays disconnected. The controls are validated by hand, since no
    // callback arrives to do it.
    representation_->setDelegate(installed_ ? this : nullptr);
    validateControls();
}

void WZTDeviceSelectionViewController::updateItem(const WZTDeviceSelectionItemPtr& item) {
    if (!representation_) return;
    // A reload may move the selection; with the delegate held back that is not mistaken for a
    // choice by the user. A null item reloads all rows.
    representation_->setDelegate(nullptr);
    if (item) representation_->updateItem(item);
    else representation_->updateAllItems();
    representation_->setDelegate(installed_ ? this : nullptr);
    validateControls();
}

// Puts the outline back on the settled row and leaves selectedItem_ itself untouched. With no
// settled row the outline goes to its first row.
void WZTDeviceSelectionViewController::restoreSelectedItem() {
    if (!representation_) return;
    representationSelectItem(selectedItem_);
}

std::shared_ptr<WZTDeviceInfo> WZTDeviceSelectionViewController::availableCopy(const std::shared_ptr<WZTDeviceInfo>& device,
                                                                               bool available) const {
    if (!device) return nullptr;
    // The flag is changed in a copy of the fields, so the device object shared with the list keeps
    // its own state. Launches pass true here, and a failed one passes false to show the device as
    // unavailable.
    platform::Dictionary fields = device->infoDictionary();
    fields.set(std::string(kWZTDeviceInfoAvailableKey), available);
    return WZTDeviceInfo::deviceInfoWithDictionary(fields);
}

bool WZTDeviceSelectionViewController::isSmartGroupRow(const WZTDeviceSelectionItemPtr& item) const {
    return item && item->type() == kWZTDeviceSelectionItemTypeSmartGroup;
}
bool WZTDeviceSelectionViewController::isDeviceRow(const WZTDeviceSelectionItemPtr& item) const {
    return item && item->type() == kWZTDeviceSelectionItemTypeDevice;
}
// True when the outline shows the settled row. While a new choice is still pending the two differ,
// and the commands on the selected row stay disabled.
bool WZTDeviceSelectionViewController::isCurrent() const {
    return representation_ && selectedItem_ && representation_->selectedItem() == selectedItem_;
}

void WZTDeviceSelectionViewController::postCritical(std::string_view name) {
    platform::NotificationCenter::defaultCenter().post(name, static_cast<const void*>(utilityWindow()));
}

// --- the device road ---

void WZTDeviceSelectionViewController::representationControllerDidSelectItem(WZTRepsesentationController&,
                                                                             const WZTDeviceSelectionItemPtr& item) {
    validateControls();
    // The keyboard is asked for its present state, because the selection may change outside a
    // mouse event that would carry the modifiers.
    const bool alt = env_.optionKeyHeld ? env_.optionKeyHeld()
                                        : (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) != 0;
    chooseItem(item, alt);
}

void WZTDeviceSelectionViewController::chooseItem(const WZTDeviceSelectionItemPtr& item, bool regionUnlock) {
    auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
    const auto device = item ? item->deviceInfo() : nullptr;
    const platform::Dictionary parameters = selectedDeviceParameters(device ? device->uri() : std::string());
    // The launch gets a copy marked available, so a device last seen as unreachable is tried
    // again. Holding Alt adds the region unlock action to the options.
    if (device) {
        const auto copy = availableCopy(device, true);
        platform::Dictionary options;
        if (regionUnlock) options.set(std::string(kWZTLaunchOptionActionKey), std::string(kWZTRegionUnlockAction));
        // The action may run later, so it holds the pane weakly and carries its own copy of the
        // device and options. It does not depend on the row still being there.
        performPostponedAction({"performLaunchUtilityWithUserInfo:",
                                [self, copy, options](const platform::Value&, const platform::Dictionary*) {
                                    if (auto pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(self.lock()))
                                        pane->performLaunchUtilityForDevice(copy, options);
                                }},
                               platform::Value(), &parameters);
    } else {
        // A group, a smart group or no row at all has no device to launch, so the pane settles on
        // "no device".
        performPostponedAction({"performSelectDevice:",
                                [self](const platform::Value&, const platform::Dictionary*) {
                                    if (auto pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(self.lock()))
                                        pane->performSelectDevice(nullptr);
                                }},
                               platform::Value(), &parameters);
    }
}

void WZTDeviceSelectionViewController::connect(const WZTDeviceSelectionItemPtr& item) { chooseItem(item, false); }

void WZTDeviceSelectionViewController::performLaunchUtilityForDevice(const std::shared_ptr<WZTDeviceInfo>& device,
                                                                     const platform::Dictionary& options) {
    if (!device) return;
    // Announces the task before it starts; for a launch that is given up, launchFinished posts the
    // matching end.
    postCritical(kWZTCriticalTaskWillStartNotification);
    QWidget* window = paneWindow();
    if (env_.launch) {
        env_.launch(device, options, window);
        return;
    }
    // The launcher is made at the first launch and kept, so isLaunchingDevice can ask it about the
    // window. When the environment supplies launch, none is made here.
    if (!launcher_) {
        launcher_ = std::make_unique<WZTUtilityLauncher>();
        launcher_->setDelegate(this);
    }
    launcher_->launchUtilityWithDevice(device, options, window);
}

int WZTDeviceSelectionViewController::utilityLauncherRequestsToLaunchDevice(WZTUtilityLauncher&,
                                                                            const std::shared_ptr<WZTDeviceInfo>& device,
                                                                            const platform::Dictionary& launchOptions) {
    // With no delegate, or when it declines, the launch counts as unavailable, and that result
    // selects the device in its unavailable state.
    if (!delegate_ || !delegate_->deviceSelectionViewControllerDidSelectDevice(device, launchOptions))
        return kWZTUtilityLaunchUnavailable;
    return kWZTUtilityLaunchOpened;
}

void WZTDeviceSelectionViewController::utilityLauncherFinishedLaunchingForDevice(
    WZTUtilityLauncher& launcher, const std::shared_ptr<WZTDeviceInfo>& device, const platform::Dictionary& launchOptions,
    int result) {
    launchFinished(device, launchOptions, result, device && launcher.hasDelegateLaunchedDevice(*device));
}

void WZTDeviceSelectionViewController::launchFinished(const std::shared_ptr<WZTDeviceInfo>& device,
                                                      const platform::Dictionary& launchOptions, int result,
                                                      bool delegateLaunchedDevice) {
    // A result may arrive without a device or before the view exists; neither leaves a row to
    // update.
    if (!representation_ || !device) return;
    if (isUnavailableResult(result)) {
        // The copy marked unavailable makes performSelectDevice tell the delegate and start the
        // reachability timer, so the launch can be repeated once the device answers.
        performSelectDevice(availableCopy(device, false));
        selectedItem_ = representation_->selectedItem();
    } else if (isGivenUpResult(result)) {
        // The choice is dropped: the outline returns to the settled row, the end of the task is
        // announced, and the name check below is skipped.
        restoreSelectedItem();
        postCritical(kWZTCriticalTaskDidFinishNotification);
        return;
    } else if (result == kWZTUtilityLaunchOpened) {
        // The device is open, so there is nothing left to check, and the row chosen in the outline
        // becomes the settled one. The options go to the window only if the delegate has launched
        // this device.
        invalidateReachabilityChecking();
        selectedItem_ = representation_->selectedItem();
        if (delegateLaunchedDevice)
            if (auto* window = utilityWindow()) window->applyLaunchOptions(launchOptions);
    }
    // A device whose name changed gets a fresh row.
    if (isDeviceRow(representation_->selectedItem())) {
        auto printersItem = dataSource().itemWithDeviceInfo(device, std::nullopt);
        if (printersItem && device->name() != printersItem->title()) {
            dataSource().removeItem(selectedItem_);
            dataSource().addItemWithDeviceInfo(device);
            selectItem(printersItem);
        }
    }
}

// Settles the pane on device without launching it. Null means that no device is open.
void WZTDeviceSelectionViewController::performSelectDevice(const std::shared_ptr<WZTDeviceInfo>& device) {
    if (!representation_) return;
    if (device) {
        const int kind = env_.checkNotDirect ? env_.checkNotDirect(*device) : checkNotDirectDeviceWithInfo(*device);
        // Kinds 1 and 2 are devices not reached directly; they get an alert, titled by kind, and
        // are not selected. Other kinds pass on to the ordinary selection below.
        if (kind == 1 || kind == 2) {
            notDirectAlert_ = platform::gui::Alert::alertWithMessageText(
                localized(kind == 1 ? "AirPortDeviceErrorTitle" : "SharedDeviceErrorTitle"), QString(), QString(),
                QString(), localized("NotDirectDeviceErrorDescription"));
            if (notDirectAlert_) {
                notDirectAlert_->setAlertStyle(platform::gui::AlertStyle::Critical);
                auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
                QWidget* window = paneWindow();
                // With no window, or if the sheet cannot begin, the selection is restored at once,
                // because the sheet's completion is what would otherwise do it. The alert is a
                // member so that it outlives this call while the sheet is up.
                if (!window || !notDirectAlert_->beginSheetModalForWindow(window, [self](int) {
                        if (auto pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(self.lock()))
                            pane->restoreSelectedItem();
                    }))
                    restoreSelectedItem();
            }
            // The recursion ends after one step, because a null device skips this block.
            performSelectDevice(nullptr);
            representationSelectItem(nullptr);
            return;
        }
    }
    // The settled row is updated before the delegate is told, so a delegate that asks for
    // selectedDeviceInfo gets the new one. The timer comes last, after the check for the former
    // device has been stopped.
    selectedItem_ = representation_->selectedItem();
    if (delegate_) delegate_->deviceSelectionViewControllerDidSelectDevice(device, {});
    invalidateReachabilityChecking();
    if (device && !device->isAvailable()) scheduleReachabilityTimer(device);
}

// --- the reachability check ---

void WZTDeviceSelectionViewController::scheduleReachabilityTimer(const std::shared_ptr<WZTDeviceInfo>& device) {
    // Stops the former timer first, so one device is watched at a time.
    invalidateReachabilityChecking();
    if (!device) return;
    auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
    const auto interval = platform::TestClock::scaled(std::chrono::duration_cast<platform::Clock::duration>(
        std::chrono::duration<double>(kReachabilityInterval)));
    // The timer repeats until it is invalidated, and it holds the device it was started for, to
    // compare with the selection at each firing. The weak reference keeps it from holding the pane
    // alive.
    reachabilityTimer_ = platform::Timer::createWithDelay(interval, true, [self, device](platform::Timer&) {
        if (auto pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(self.lock()))
            pane->reachabilityTimerFired(device);
    });
    platform::RunLoop::main()->addTimer(reachabilityTimer_, platform::kDefaultRunLoopMode);
}

void WZTDeviceSelectionViewController::reachabilityTimerFired(const std::shared_ptr<WZTDeviceInfo>& device) {
    const bool assistant = env_.assistantIsRunning
                               ? env_.assistantIsRunning()
                               : (WZTApplication::sharedApplication() && WZTApplication::sharedApplication()->assistantController());
    // While an assistant, a launch, a sheet or a running check is in the way, this firing is
    // skipped; the timer goes on and tries again at the next one.
    if (assistant || isLaunchingDevice() || hasAttachedSheet() || verifying_) return;
    const auto selected = selectedItem_ ? selectedItem_->deviceInfo() : nullptr;
    // Compared by value, so a rebuilt row with an equal device still counts as the same selection.
    if (!selected || !device || !(*selected == *device)) {
        // The selection has moved on.
        if (reachabilityTimer_) reachabilityTimer_->invalidate();
        reachabilityTimer_.reset();
        return;
    }
    // The environment's verifier makes no verifier_ object; verifying_ alone then records that a
    // check is running.
    if (env_.startVerifier) {
        verifying_ = env_.startVerifier(selected->uri(), selected->model());
        return;
    }
    verifier_ = std::make_shared<WZTReachabilityVerifier>();
    auto self = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(shared_from_this());
    // Delegate, run loop and model name are set before the check starts, so an early answer finds
    // everything in place. The delegate is held weakly, so the verifier does not keep the pane
    // alive.
    verifier_->setDelegate(std::weak_ptr<WZTReachabilityVerifierDelegate>(
        std::static_pointer_cast<WZTReachabilityVerifierDelegate>(self)));
    verifier_->scheduleInRunLoop(platform::RunLoop::main(), std::string(platform::kDefaultRunLoopMode));
    verifier_->setModelName(selected->model());
    verifier_->startVerifyDeviceReachability(selected->uri());
    verifying_ = true;
}

void WZTDeviceSelectionViewController::dropVerifier() {
    // Cleared before the early return, because a check started through the environment sets this
    // flag without a verifier_. A flag left standing would block every later check.
    verifying_ = false;
    if (!verifier_) return;
    auto old = std::move(verifier_);
    // With the delegate gone, an answer from the old verifier no longer reaches the pane.
    old->setDelegate({});
    old->removeFromRunLoop();
    // Released on the next pass: this may run inside the verifier's own callback.
    platform::RunLoop::main()->perform([old] {});
}

void WZTDeviceSelectionViewController::reachabilityVerifierDeviceIsReachable(WZTReachabilityVerifier&,
                                                                             const std::string& uri) {
    deviceIsReachable(uri);
}
void WZTDeviceSelectionViewController::reachabilityVerifierDeviceIsNotReachable(WZTReachabilityVerifier&,
                                                                                const std::string&) {
    deviceIsNotReachable();
}

void WZTDeviceSelectionViewController::deviceIsReachable(const std::string& uri) {
    const auto selected = selectedItem_ ? selectedItem_->deviceInfo() : nullptr;
    const unsigned mode = env_.applicationMode ? env_.applicationMode()
                          : WZTApplicationController::sharedController()
                              ? WZTApplicationController::sharedController()->mode()
                              : 1u;
    // The answer counts only if the same address is still selected, the application is in mode 1,
    // and neither a launch nor a sheet is in the way. Without an application controller the mode
    // is taken as 1.
    const bool launch = !isLaunchingDevice() && !hasAttachedSheet() && mode == 1 && selected && selected->uri() == uri;
    dropVerifier();
    // The timer is not stopped here. It skips its turns while the launch runs, and launchFinished
    // ends it once the device has opened.
    if (launch) performLaunchUtilityForDevice(availableCopy(selected, true), {});
}

// Dropping the verifier frees the way for the next firing of the timer, which starts a new check.
void WZTDeviceSelectionViewController::deviceIsNotReachable() { dropVerifier(); }

// Stops both halves of the watch: the check in progress and the timer that would start the next
// one. Calling it with nothing running is harmless.
void WZTDeviceSelectionViewController::invalidateReachabilityChecking() {
    dropVerifier();
    if (reachabilityTimer_) reachabilityTimer_->invalidate();
    reachabilityTimer_.reset();
}

// --- state ---

void WZTDeviceSelectionViewController::storeStateTo(platform::Dictionary& state) {
    const auto device = isDeviceRow(selectedItem_) ? selectedItem_->deviceInfo() : nullptr;
    if (!device) {
        // With no device row selected an empty list is stored, so that an earlier device is not
        // restored at the next start.
        defaults().setObject(kWZTOpenedWindowsKey, platform::Value(platform::Array{}));
        return;
    }
    platform::Dictionary record;
    // The device and icon entries are left out of the saved record; the other fields are kept to
    // rebuild the device in recentDeviceInfo.
    for (const auto& [key, value] : device->infoDictionary())
        if (key != kWZTICDeviceKey && key != kWZTDeviceInfoIconKey) record.set(key, value);
    platform::Dictionary entry;
    entry.set(std::string(kWZTWindowDeviceKey), platform::Value(record));
    auto parent = selectedItem_->parentItem();
    // A device can have rows both under Printers and in smart groups. The group's title is saved
    // so that the same row can be found again.
    if (parent && parent->type() == kWZTDeviceSelectionItemTypeSmartGroup)
        entry.set(std::string(kWZTWindowDeviceSmartGroupKey), parent->title());
    // The same entry goes to the caller's state and to the defaults, so restoreStateFrom can work
    // from either.
    for (const auto& [key, value] : entry) state.set(key, value);
    defaults().setObject(kWZTOpenedWindowsKey, platform::Value(platform::Array{platform::Value(entry)}));
}

void WZTDeviceSelectionViewController::restoreStateFrom(const platform::Dictionary* state) {
    recentDeviceInfo_.reset();
    // A given state wins if it names a device. Otherwise the last entry of the saved list is used,
    // and if that is missing or empty nothing is remembered.
    if (state && state->find(kWZTWindowDeviceKey)) {
        recentDeviceInfo_ = *state;
        return;
    }
    if (auto opened = defaults().arrayForKey(kWZTOpenedWindowsKey); opened && !opened->empty() && opened->back().dictionary())
        recentDeviceInfo_ = *opened->back().dictionary();
}

void WZTDeviceSelectionViewController::restoreRecentSelectedDeviceItem() {
    if (!outlineRepresentation()) return;
    const auto recent = recentDeviceInfo();
    std::optional<std::string> group;
    if (recentDeviceInfo_)
        if (const platform::Value* g = recentDeviceInfo_->find(kWZTWindowDeviceSmartGroupKey); g && g->isString())
            group = g->stringOr();
    WZTDeviceSelectionItemPtr item;
    if (recent) {
        // The list is told about the device before the lookup that follows.
        if (auto list = dataSource().deviceDataSource()) list->informAboutSelectedDevice(recent);
        item = dataSource().itemWithDeviceInfo(recent, group);
        if (!item && WZTFileLogEnabled()) WZTFileLog("Device not found in the device selection: %s", recent->uri().c_str());
    }
    if (!item) {
        auto printers = dataSource().printersGroupItem();
        // When the remembered device has no row, a lone printer is chosen in its place. With none,
        // or with two or more, the choice is left to the user: the first row is selected and
        // nothing is launched.
        if (printers && printers->numberOfItems() == 1) {
            item = printers->itemAtIndex(0);
        } else {
            representationSelectItem(nullptr);
            return;
        }
    }
    // The row is selected without a callback, so the launch has to be asked for explicitly. It
    // goes ahead directly, not as a postponed action.
    representationSelectItem(item);
    if (item && item->deviceInfo()) performLaunchUtilityForDevice(availableCopy(item->deviceInfo(), true), {});
}

// --- removals ---

void WZTDeviceSelectionViewController::removeSelectedItem(int) {
    if (!outlineRepresentation()) return;
    const auto item = representation_->selectedItem();
    if (isSmartGroupRow(item)) {
        dataSource().removeItem(item);
    } else if (isDeviceRow(item)) {
        auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
        const platform::Dictionary parameters = selectedDeviceParameters("");
        performPostponedAction({"performRemoveItemAndClearSelection:",
                                [self, item](const platform::Value&, const platform::Dictionary*) {
                                    if (auto pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(self.lock()))
                                        pane->performRemoveItemAndClearSelection(item);
                                }},
                               platform::Value(), &parameters);
    }
    if (outline_) outline_->update();
}

void WZTDeviceSelectionViewController::removeItem(const WZTDeviceSelectionItemPtr& item) { performRemoveItem(item); }

void WZTDeviceSelectionViewController::performRemoveItem(const WZTDeviceSelectionItemPtr& item) {
    if (!item || !outlineRepresentation()) return;
    const auto selected = representation_->selectedItem();
    bool open = false;
    // "Open" means that the removal would take away the selected device. For a smart group that is
    // a selected row inside it. For a device it is the same row, or another row sharing the same
    // device object, such as one in a smart group.
    if (isSmartGroupRow(item)) {
        open = selected && selected->parentItem() == item;
    } else if (isDeviceRow(item)) {
        open = selected && (selected == item || (selected->deviceInfo() && selected->deviceInfo() == item->deviceInfo()));
    } else {
        return;
    }
    // Removing a row that is not in use does not disturb the window, so it needs no postponed
    // action.
    if (!open) {
        dataSource().removeItem(item);
        return;
    }
    auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
    const platform::Dictionary parameters = selectedDeviceParameters("");
    performPostponedAction({"performRemoveItemAndClearSelection:",
                            [self, item](const platform::Value&, const platform::Dictionary*) {
                                if (auto pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(self.lock()))
                                    pane->performRemoveItemAndClearSelection(item);
                            }},
                           platform::Value(), &parameters);
}

void WZTDeviceSelectionViewController::performRemoveItemAndClearSelection(const WZTDeviceSelectionItemPtr& item) {
    dataSource().removeItem(item);
    // After the removal the outline's present selection is adopted as the settled row, so
    // selectedItem_ does not go on holding the removed one. The delegate is then told that no
    // device is open.
    if (representation_) selectItem(representation_->selectedItem());
    if (delegate_) delegate_->deviceSelectionViewControllerDidSelectDevice(nullptr, {});
}

void WZTDeviceSelectionViewController::representationControllerWantsToRemoveItem(WZTRepsesentationController&,
                                                                                 const WZTDeviceSelectionItemPtr& item) {
    if (item) performRemoveItem(item);
}

void WZTDeviceSelectionViewController::deviceSelectionDataSourceDidChangeItem(WZTDeviceSelectionDataSource&,
                                                                             const WZTDeviceSelectionItemPtr& item) {
    // A null item from the model means that everything changed, and updateItem then reloads all
    // rows.
    updateItem(item);
}

void WZTDeviceSelectionViewController::deviceSelectionDataSourceDidAddDeviceItems(WZTDeviceSelectionDataSource&,
                                                                                 const WZTDeviceSelectionItems& items) {
    if (representation_) representation_->startAnimateAddedDeviceItems(items);
}

// --- smart group and set-up commands ---

void WZTDeviceSelectionViewController::newSmartGroup() {
    auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
    // On the next pass, so the menu that asked has closed.
    QTimer::singleShot(0, [self] {
        if (auto pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(self.lock()))
            pane->dataSource().UIServices().showAddSmartGroupUI();
    });
}

void WZTDeviceSelectionViewController::editSelectedSmartGroup() {
    // Passes the outline's selected row, unlike editSmartGroup, which takes the row whose context
    // menu was used.
    if (outlineRepresentation()) dataSource().UIServices().showEditUIForSmartGroupItem(representation_->selectedItem());
}

void WZTDeviceSelectionViewController::editSmartGroup(const WZTDeviceSelectionItemPtr& item) {
    dataSource().UIServices().showEditUIForSmartGroupItem(item);
}

void WZTDeviceSelectionViewController::addDevicesUsingDiscoveryWindow() { dataSource().UIServices().showDiscoveryUI(); }
void WZTDeviceSelectionViewController::addDeviceManually() { dataSource().UIServices().showAddDeviceUI(); }

void WZTDeviceSelectionViewController::setupDevice() {
    platform::Dictionary options;
    // A null device with the set-up action asks for the assistant without naming a printer;
    // setupSelectedDevice sends the same action with the settled device.
    options.set(std::string(kWZTLaunchOptionActionKey), std::string(kWZTSetupAssistantAction));
    if (env_.launchRequest) env_.launchRequest(nullptr, options);
    else if (auto* app = WZTApplicationController::sharedController()) app->launchUtilityForDevice(nullptr, options);
}

void WZTDeviceSelectionViewController::setupSelectedDevice() {
    platform::Dictionary options;
    options.set(std::string(kWZTLaunchOptionActionKey), std::string(kWZTSetupAssistantAction));
    const auto device = selectedItem_ ? selectedItem_->deviceInfo() : nullptr;
    if (env_.launchRequest) env_.launchRequest(device, options);
    else if (auto* app = WZTApplicationController::sharedController()) app->launchUtilityForDevice(device, options);
}

void WZTDeviceSelectionViewController::setupWirelessDevice() {
    platform::Dictionary options;
    options.set(std::string(kWZTLaunchOptionActionKey), std::string(kWZTSetupAssistantAction));
    // The same request as setupDevice, with one argument more that asks for the wireless road.
    options.set(std::string(kWZTLaunchOptionActionArgumentsKey),
                platform::Value(platform::Array{platform::Value(std::string(kWZTWirelessSetupArgument))}));
    if (env_.launchRequest) env_.launchRequest(nullptr, options);
    else if (auto* app = WZTApplicationController::sharedController()) app->launchUtilityForDevice(nullptr, options);
}

// --- menus ---

QAction* WZTDeviceSelectionViewController::addMenuItem(QMenu* menu, std::string_view titleKey, std::function<void()> action,
                                                       const WZTDeviceSelectionItemPtr& represented, bool formatWithTitle) {
    // The title is filled in only when both a row and the flag are given; otherwise the text is
    // used as it stands.
    const QString title = formatWithTitle && represented ? localizedWithTitle(titleKey, represented->title()) : localized(titleKey);
    QAction* item = menu->addAction(title);
    auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
    // The actions passed in hold the pane as a plain pointer, so the weak reference is tested
    // before they run. The menu is the connection's context, which ends the connection when the
    // menu is deleted.
    QObject::connect(item, &QAction::triggered, menu, [self, action = std::move(action)] {
        if (self.lock()) action();
    });
    return item;
}

void WZTDeviceSelectionViewController::setupItemsInDevicesMenu(QMenu* menu) {
    if (!menu) return;
    auto add = [&](std::string_view key, std::string_view selector, std::function<void()> action, int tag = 0,
                   QKeySequence shortcut = {}) {
        QAction* item = addMenuItem(menu, key, std::move(action));
        if (tag) item->setData(tag);
        if (!shortcut.isEmpty()) item->setShortcut(shortcut);
        // Enabled states are worked out while the menu is filled and do not follow later changes,
        // so the menu has to be filled again to be current.
        item->setEnabled(validateMenuItem(selector, tag));
        return item;
    };
    add("DevicesMenuSetupDeviceItemTitle", "setupDevice:", [this] { setupDevice(); });
    menu->addSeparator();
    add("DevicesMenuSetupSelectedDeviceItemTitle", "setupSelectedDevice:", [this] { setupSelectedDevice(); });
    menu->addSeparator();
    add("DevicesMenuAddDevicesItemTitle", "addDevicesUsingDiscoveryWindow:", [this] { addDevicesUsingDiscoveryWindow(); }, 0,
        QKeySequence(Qt::CTRL | Qt::Key_N));
    add("DevicesMenuAddDeviceManuallyItemTitle", "addDeviceManually:", [this] { addDeviceManually(); }, 0,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    add("DevicesMenuRemoveDeviceItemTitle", "removeSelectedItem:", [this] { removeSelectedItem(kWZTRemoveDeviceItemTag); },
        kWZTRemoveDeviceItemTag, QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    menu->addSeparator();
    add("DevicesMenuNewSmartGroupItemTitle", "newSmartGroup:", [this] { newSmartGroup(); });
    add("DevicesMenuEditSmartGroupItemTitle", "editSelectedSmartGroup:", [this] { editSelectedSmartGroup(); });
    // The two removal entries share one action name; the tag tells validateMenuItem which kind of
    // row must be selected, so at most one of them is enabled.
    add("DevicesMenuRemoveSmartGroupItemTitle", "removeSelectedItem:",
        [this] { removeSelectedItem(kWZTRemoveSmartGroupItemTag); }, kWZTRemoveSmartGroupItemTag);
    menu->addSeparator();
    QAction* printers = menu->addAction(localized("DevicesMenuPrintersMenuTitle"));
    printers->setData(kWZTPrintersMenuItemTag);
    auto* submenu = new QMenu(menu);
    printers->setMenu(submenu);
    // The submenu is refilled on each opening, because printers come and go. It is also filled
    // now, so that it has content before it is first opened.
    QObject::connect(submenu, &QMenu::aboutToShow, menu, [this, submenu] { setupItemsInPrintersSubmenu(submenu); });
    setupItemsInPrintersSubmenu(submenu);
}

void WZTDeviceSelectionViewController::setupItemsInPrintersSubmenu(QMenu* menu) {
    menu->clear();
    auto printers = dataSource().printersGroupItem();
    if (!printers || printers->numberOfItems() == 0) {
        // A disabled entry stands in for an empty list, so the submenu still opens and says why
        // there is nothing to choose.
        QAction* none = menu->addAction(localized("NoItemsMenuTitle"));
        none->setEnabled(false);
        return;
    }
    const auto selected = selectedItem_ ? selectedItem_->deviceInfo() : nullptr;
    for (const auto& row : printers->items()) {
        if (!row) continue;
        QAction* item = menu->addAction(QString::fromStdString(row->title()));
        item->setData(kWZTPrintersSubmenuItemTag);
        item->setCheckable(true);
        // Compared by value, so the mark also appears when the settled row is the same printer
        // inside a smart group.
        item->setChecked(selected && row->deviceInfo() && *row->deviceInfo() == *selected);
        auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
        // The row may be removed while the menu is open, so it is held weakly and a choice of a
        // vanished row does nothing.
        std::weak_ptr<WZTDeviceSelectionItem> weakRow = row;
        QObject::connect(item, &QAction::triggered, menu, [self, weakRow] {
            auto pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(self.lock());
            if (auto r = weakRow.lock(); pane && r) pane->connect(r);
        });
    }
}

QMenu* WZTDeviceSelectionViewController::contextMenuForItem(const WZTDeviceSelectionItemPtr& item) {
    if (!item || !isViewLoaded()) return nullptr;
    // Deleted later, not at once, since the former menu may still be on the call stack. A loaded
    // view is required because it becomes the new menu's parent.
    if (contextMenu_) contextMenu_->deleteLater();
    contextMenu_ = new QMenu(view());
    QMenu* menu = contextMenu_;
    std::weak_ptr<WZTDeviceSelectionItem> weakItem = item;
    // Binds a method of the pane to the row, held weakly, so a row that has gone by the time of
    // the click is ignored.
    auto withItem = [this, weakItem](void (WZTDeviceSelectionViewController::*call)(const WZTDeviceSelectionItemPtr&)) {
        return [this, weakItem, call] {
            if (auto i = weakItem.lock()) (this->*call)(i);
        };
    };
    auto* source = &dataSource();
    // The two fixed groups are recognised by object, devices and smart groups by type.
    if (item == source->printersGroupItem()) {
        addMenuItem(menu, "DevicesMenuAddDevicesItemTitle", [this] { addDevicesUsingDiscoveryWindow(); });
        addMenuItem(menu, "DevicesMenuAddDeviceManuallyItemTitle", [this] { addDeviceManually(); });
    } else if (isDeviceRow(item)) {
        addMenuItem(menu, "ConnectMenuItemTitleFormat", withItem(&WZTDeviceSelectionViewController::connect), item, true);
        // Removal is offered for a device under Printers, not for its row inside a smart group.
        if (item->parentItem() == source->printersGroupItem()) {
            menu->addSeparator();
            QAction* remove = addMenuItem(menu, "RemoveMenuItemTitleFormat",
                                          withItem(&WZTDeviceSelectionViewController::removeItem), item, true);
            remove->setEnabled(validateMenuItem("removeItem:", 0, item));
        }
    } else if (item == source->smartGroupsGroupItem()) {
        addMenuItem(menu, "DevicesMenuNewSmartGroupItemTitle", [this] { newSmartGroup(); });
    } else if (isSmartGroupRow(item)) {
        addMenuItem(menu, "EditMenuItemTitleFormat", withItem(&WZTDeviceSelectionViewController::editSmartGroup), item, true);
        menu->addSeparator();
        addMenuItem(menu, "RemoveMenuItemTitleFormat", withItem(&WZTDeviceSelectionViewController::removeItem), item, true);
    } else {
        contextMenu_ = nullptr;
        // A row of another kind gets no menu, so the one just made is discarded and null is
        // returned.
        menu->deleteLater();
        return nullptr;
    }
    // Done last, so that it overrides whatever each entry was given above.
    if (windowIsBusy())
        for (QAction* action : menu->actions()) action->setEnabled(false);
    return menu;
}

QMenu* WZTDeviceSelectionViewController::representationControllerMenuForItem(WZTRepsesentationController&,
                                                                             const WZTDeviceSelectionItemPtr& item) {
    return contextMenuForItem(item);
}

bool WZTDeviceSelectionViewController::windowIsBusy() {
    if (env_.windowIsBusy) return env_.windowIsBusy();
    auto* window = utilityWindow();
    return window && window->isBusy();
}

bool WZTDeviceSelectionViewController::validateMenuItem(std::string_view action, int tag,
                                                        const WZTDeviceSelectionItemPtr& represented) {
    if (windowIsBusy()) return false;
    // The settled row must be a smart group and also be the one the outline shows, so a pending
    // choice disables the command.
    if (action == "editSelectedSmartGroup:") return isSmartGroupRow(selectedItem_) && isCurrent();
    if (action == "removeSelectedItem:") {
        QWidget* focus = QApplication::focusWidget();
        // While a text field has the focus, Ctrl+Backspace belongs to text editing, so the removal
        // entries are disabled.
        if (qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QLineEdit*>(focus))
            return false;
        if (!selectedItem_ || !dataSource().canRemoveItem(selectedItem_)) return false;
        // A tag demands a row of its kind: with a device selected, the smart group entry is off
        // and the device entry is on. Without a tag, being removable is enough.
        if (tag == kWZTRemoveSmartGroupItemTag) return isSmartGroupRow(selectedItem_) && isCurrent();
        if (tag == kWZTRemoveDeviceItemTag) return isDeviceRow(selectedItem_) && isCurrent();
        return true;
    }
    if (action == "setupWirelessDevice:") return env_.wifiIsOn ? env_.wifiIsOn() : IsEnabledTheComputersWifiInterface();
    if (action == "setupSelectedDevice:") {
        if (env_.isOnline) return env_.isOnline();
        auto* window = utilityWindow();
        auto connection = window ? window->printerConnection() : nullptr;
        return connection && connection->isOnline();
    }
    // A smart group cannot be edited while the settled row is one of its own devices.
    if (action == "editSmartGroup:") return !(selectedItem_ && represented && selectedItem_->parentItem() == represented);
    if (action == "removeItem:") return represented && dataSource().canRemoveItem(represented);
    // Actions not named above are allowed whenever the window is not busy.
    return true;
}

bool WZTDeviceSelectionViewController::validateRemoveButton() {
    // The member is tested rather than calling dataSource(), which would make a model just to
    // answer this. The outline's selection counts here, so the button follows a choice at once,
    // even while it is pending.
    if (!representation_ || !dataSource_) return false;
    const auto item = representation_->selectedItem();
    return item && dataSource_->canRemoveItem(item);
}
