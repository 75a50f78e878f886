/*
 * Drives the utility's main window: it installs a tree of view controllers from a schema, builds
 * toolbar and menus, and moves the window from one printer to another. A requested device passes
 * the checks in startSelectingDevice, the postponed action manager and the launcher, which calls
 * back into selectDevice, where transport, model description and tasks pane are set. The old
 * connection has to be stopped before reset() drops it. Slow Bluetooth stops go on in a background
 * queue, and later Bluetooth selections and the destructor wait for them while the main loop keeps
 * running.
 */
#include "utility/window/WZTUtilityWindowController.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTConfig.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTLinkLaunchController.h"
#include "common-lib/WZTNotDirectDevice.h"
#include "common-lib/WZTTaskController.h"
#include "common-lib/WZTTransport.h"
#include "common-lib/WZTUniversalURITool.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"
#include "platform/printing/PrintQueues.h"
#include "utility/app/WZTApplicationController.h"
#include "utility/app/WZTDeviceSelectionViewControllerProtocol.h"
#include "utility/launch/WZTAppleEventListener.h"
#include "utility/views/WZTUtilityResources.h"
#include "utility/tasks/WZTStatusMonitorControllerProtocol.h"
#include "utility/tasks/WZTTasksHostController.h"
#include "utility/window/WZTUtilityWindow.h"

namespace {

// The private mode the window serves the main loop in while it waits for a Bluetooth stop;
// one of the common modes, so common-mode performs go on.
constexpr std::string_view kWZTBluetoothStopWaitMode = "WZTBluetoothStopWaitMode";

// The line goes in as an argument to "%s", not as the format itself, because device URIs may hold
// percent signs that would be read as conversions.
void logLine(const std::string& line) {
    if (WZTFileLogEnabled()) WZTFileLog("%s", line.c_str());
}

// Makes names comparable whatever their spaces and capitals: "Ink Levels" and "InkLevels" both
// become "inklevels". The cast to unsigned char is needed because tolower() is undefined for
// negative values.
std::string squeezedLower(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "{w, h}" or "{x, y}".
std::optional<std::pair<double, double>> parsePair(const std::string& text) {
    double a = 0, b = 0;
    // A blank in the format matches any run of white space, even none, so "{760, 520}" and
    // "{760,520}" both give 760 and 520. Fewer than two numbers give no pair, and the caller picks
    // its own fallback.
    if (std::sscanf(text.c_str(), " {%lf ,%lf }", &a, &b) == 2) return std::make_pair(a, b);
    return std::nullopt;
}

std::string pairString(double a, double b) {
    char buffer[64];
    // Written so that parsePair reads it back: 100 and 80 become "{100, 80}". %g keeps six
    // significant digits, which is ample for screen coordinates.
    std::snprintf(buffer, sizeof buffer, "{%g, %g}", a, b);
    return buffer;
}

// Actions without data count as tag 0, which validateMenuItem handles in its default case.
int tagOf(const QAction* action) { return action->data().isValid() ? action->data().toInt() : 0; }

}  // namespace

WZTUtilityWindowController::WZTUtilityWindowController() : WZTUtilityWindowController(Options{}) {}

WZTUtilityWindowController::WZTUtilityWindowController(Options options) : options_(std::move(options)) {
    // The settings store comes first because createToolbar, reached through awakeFromNib below,
    // already reads the saved toolbar from it.
    defaults_ = std::make_unique<platform::UserDefaults>(
        options_.defaultsDomain.empty() ? std::string(kWZTUtilityBusName) : options_.defaultsDomain);
    // A serial queue, so Bluetooth stops run one after another and off the main thread.
    lingering_ = platform::DispatchQueue::create("com.orvane.utility.lingering-terminations",
                                                 platform::DispatchQueue::Kind::Serial);
    // The main loop outlives this controller, so a second controller finds the mode already there
    // and does not add it again.
    auto loop = platform::RunLoop::main();
    auto modes = loop->commonModes();
    if (std::find(modes.begin(), modes.end(), kWZTBluetoothStopWaitMode) == modes.end())
        loop->addCommonMode(kWZTBluetoothStopWaitMode);
    window_ = new WZTUtilityWindow(this);
    window_->setWindowTitle(QString::fromStdString(localized("DefaultWindowTitleString")));
    // The preferred size comes from the localized strings, so a language can ask for a wider
    // window; a string that doesn't parse gives 760 by 520.
    auto size = parsePair(localized("UtilityWindowPreferredSize")).value_or(std::make_pair(760.0, 520.0));
    designedSize_ = QSize(static_cast<int>(size.first), static_cast<int>(size.second));
    // Fixed against the user; the program resizes by setting a new fixed size.
    window_->setFixedSize(designedSize_);
    // The handler always refuses the close event. The real closing is left to
    // performCloseWindowAndTerminate, which first passes the postponed action manager and then
    // calls closeWindow, where this handler is taken off for the moment.
    window_->setShouldCloseHandler([this] {
        performCloseWindowAndTerminate();
        return false;
    });
    window_->setKeyHandlers([this] { windowDidBecomeKey(); }, [this] { windowDidResignKey(); });
    // The tasks pane finds this controller through its view's window.
    WZTTasksWindowServices::registerForWindow(window_, this);
    // Hidden tasks show for their Alt-key sequence.
    window_->setUnhideSequenceHandler([this](const std::string& sequence) {
        if (auto host = tasksHost()) host->unhideTaskWithSequence(sequence);
    });
    // Runs last, since the controllers and toolbar it creates need the window, the settings and
    // the registration made above.
    awakeFromNib();
}

void WZTUtilityWindowController::setEventHandler(WZTNonStandardEventHandlerProtocol* handler) {
    if (window_) window_->setEventHandler(handler);
}

void WZTUtilityWindowController::launchAssistantWithPrinterConnection(
    const std::shared_ptr<WZTTransport>& connection, const std::vector<std::shared_ptr<WZTTaskController>>& tasks) {
    if (auto* app = WZTApplicationController::sharedController())
        app->launchAssistantWithPrinterConnection(connection, {}, tasks);
}

// Keeps the focused child for windowDidBecomeKey. Focus on the window itself says nothing about a
// control, so it is stored as null. startSelectingDevice also calls this by hand before it opens
// its alert.
void WZTUtilityWindowController::windowDidResignKey() {
    QWidget* focus = window_->focusWidget();
    savedFirstResponder_ = focus && focus != window_ ? focus : nullptr;
}

// Gives focus back only if no other child has taken it meanwhile and the saved widget is still in
// this window and not hidden. The saved value is cleared first, so it serves for one activation
// only.
void WZTUtilityWindowController::windowDidBecomeKey() {
    QWidget* saved = savedFirstResponder_;
    savedFirstResponder_ = nullptr;
    QWidget* focus = window_->focusWidget();
    if (saved && (!focus || focus == window_) && saved->window() == window_ && saved->isVisibleTo(window_))
        saved->setFocus(Qt::ActiveWindowFocusReason);
    validateControls();
}

// Tears down from the outside in: first the sources of callbacks (observers, launcher, device
// list), then the postponed actions, the connection and, after waiting for pending stops, the
// window. The parts that call into this controller are cut off while its members still exist.
WZTUtilityWindowController::~WZTUtilityWindowController() {
    uriObserver_.reset();
    queueObserver_.reset();
    incompatibleObserver_.reset();
    if (launcher_) launcher_->setDelegate(nullptr);
    if (auto list = deviceList()) list->setDelegate(nullptr);
    // The root is told before its view loses the window, as the counterpart of didInstall() in
    // installSubControllers.
    if (root_) root_->willUninstall();
    actions_.reset();
    reset();
    // Lingering stops finish before the window goes.
    while (pendingStops_->load() > 0) platform::RunLoop::main()->runMode(kWZTBluetoothStopWaitMode, 0.05);
    // These handlers capture this controller, and deleting a window can still send events; they
    // are cleared so that none of them runs against a half-destroyed object.
    if (window_) {
        WZTTasksWindowServices::registerForWindow(window_, nullptr);
        window_->setKeyHandlers(nullptr, nullptr);
        window_->setEventHandler(nullptr);
        window_->setShouldCloseHandler(nullptr);
        // The application's menu bar is not the window's to delete.
        if (QWidget* bar = window_->menuWidget()) bar->setParent(nullptr);
    }
    // The root's controllers go while the window that holds their views still exists; the window
    // is deleted last.
    root_.reset();
    delete window_;
}

// Leaves a function that builds a default-option controller, so the program can create this window
// through the protocol without naming the class.
void WZTUtilityWindowController::registerAsWindowFactory() {
    WZTSetWindowControllerFactory([] { return std::unique_ptr<WZTWindowControllerProtocol>(new WZTUtilityWindowController); });
}

std::string WZTUtilityWindowController::localized(std::string_view key) const { return utility::localizedString(key); }

QWidget* WZTUtilityWindowController::window() { return window_; }

void WZTUtilityWindowController::awakeFromNib() {
    // The observers capture this controller and are held in members; the destructor resets them
    // before anything else.
    auto& center = platform::NotificationCenter::defaultCenter();
    uriObserver_ = center.addObserver(kWZTUriChangedNotification, static_cast<const void*>(this),
                                      [this](const platform::Notification& n) { deviceUriChanged(n.userInfo); });
    queueObserver_ = center.addObserver(kWZTQueueIsCreatedForDeviceNotification, nullptr,
                                        [this](const platform::Notification& n) { queueIsCreatedForDevice(n.userInfo); });
    // Registered for any sender and filtered inside, because connection_ changes with the selected
    // device while the observer stays. Notices from an earlier connection are ignored, and so are
    // those that come while no device is selected.
    incompatibleObserver_ = center.addObserver("IncompatibleTasks", nullptr, [this](const platform::Notification& n) {
        if (!connection_ || n.sender != connection_.get()) return;
        platform::gui::Alert alert;
        alert.setMessageText(QString::fromStdString(localized("IncompatibleTasksTitle")));
        alert.setInformativeText(QString::fromStdString(localized("IncompatibleTasksMessage")));
        alert.addButton(QString::fromStdString(localized("DeviceOKButtonTitle")));
        alert.runModal();
    });
    // Controllers come before the toolbar: makeToolbarItem asks the root for the items it does not
    // build itself, and without a root those would be missing.
    setupControllers();
    createToolbar();
}

void WZTUtilityWindowController::setupControllers() {
    // A schema given in the options wins; otherwise ControllersSchema.plist is read from the
    // resources. If neither gives a dictionary the window stays without a root, which is why
    // methods here test root_ before use.
    std::optional<platform::Dictionary> node = options_.schema;
    if (!node) {
        if (auto bundle = utility::resourceBundle()) {
            std::string path = bundle->resourcePath("ControllersSchema", "plist");
            if (!path.empty())
                if (auto value = platform::PropertyList::readFile(path); value && value->dictionary())
                    node = *value->dictionary();
        }
    }
    if (!node) return;
    installSubControllers(platform::Array{*node});
    updateKeyViewLoop();
}

// Uses the first node only, since the window has room for one root, and returns how many were
// installed: 1, or 0 when the node is no dictionary or its class can't be made.
int WZTUtilityWindowController::installSubControllers(const platform::Array& nodes) {
    if (nodes.empty() || !nodes[0].dictionary()) return 0;
    const platform::Dictionary& node = *nodes[0].dictionary();
    std::string className = node.find(kWZTControllerClassKey) ? node.find(kWZTControllerClassKey)->stringOr() : "";
    const platform::Value* params = node.find(kWZTControllerParametersKey);
    auto root = WZTBaseViewController::controllerWithClassName(
        className, params && params->dictionary() ? *params->dictionary() : platform::Dictionary{});
    if (!root) return 0;
    root_ = root;
    QWidget* old = window_->centralWidget();
    window_->setCentralWidget(root_->view());
    if (old) old->deleteLater();
    if (const platform::Value* sub = node.find(kWZTSubControllersKey); sub && sub->array() && !sub->array()->empty()) {
        // Children are installed after the root's view is in the window and before didInstall(),
        // so the root hears of its installation with the whole tree in place.
        root_->installSubControllers(*sub->array());
        if (auto* host = dynamic_cast<WZTMultiHostControllerProtocol*>(root_.get())) host->updateKeyViewLoop();
    }
    root_->didInstall();
    // The device list tells this window what the user chose.
    if (auto list = deviceList()) list->setDelegate(this);
    return 1;
}

// Asked of the root afresh on each call instead of being cached, so there is no second pointer to
// keep in step with root_. Callers must expect null, both without a root and with a tree that has
// no such controller.
std::shared_ptr<WZTDeviceSelectionViewControllerProtocol> WZTUtilityWindowController::deviceList() {
    return root_ ? root_->implementorForInterface<WZTDeviceSelectionViewControllerProtocol>() : nullptr;
}

std::shared_ptr<WZTTasksHostControllerProtocol> WZTUtilityWindowController::tasksHost() {
    return root_ ? root_->implementorForInterface<WZTTasksHostControllerProtocol>() : nullptr;
}

// Toolbar

const std::vector<std::string>& WZTUtilityWindowController::allowedItemIdentifiers() {
    // Whatever is not named here is dropped from a saved configuration and refused by
    // insertItemWithIdentifier, so a new item has to be added to this list too.
    static const std::vector<std::string> ids = {"Devices", "Support", "Registration", "Halden", "Tasks", "Search",
                                                 std::string(kWZTFlexibleSpaceItemIdentifier),
                                                 std::string(kWZTSpaceItemIdentifier), "Supplies"};
    return ids;
}

const std::vector<std::string>& WZTUtilityWindowController::defaultItemIdentifiers() {
    // The order matters beyond the first start: createToolbar uses it to place missing items, and
    // the customization dialog to find the position of a newly ticked one.
    static const std::vector<std::string> ids = {"Devices", "Tasks", "Support", "Supplies", "Registration", "Halden",
                                                 std::string(kWZTFlexibleSpaceItemIdentifier), "Search"};
    return ids;
}

void WZTUtilityWindowController::createToolbar() {
    toolbar_ = new QToolBar(window_);
    toolbar_->setObjectName(QString::fromUtf8(kWZTToolbarIdentifier.data(), kWZTToolbarIdentifier.size()));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is run on the spot; exec() gives null when it is dismissed, which never equals the
    // action, so nothing happens then.
    QObject::connect(toolbar_, &QToolBar::customContextMenuRequested, [this](const QPoint& at) {
        QMenu menu;
        QAction* customize = menu.addAction(QString::fromStdString(localized("CustomizeToolbarItemTitle")));
        if (menu.exec(toolbar_->mapToGlobal(at)) == customize) runToolbarCustomizationPalette();
    });
    window_->addToolBar(Qt::TopToolBarArea, toolbar_);

    // The saved configuration, else the defaults.
    items_.clear();
    const auto& allowed = allowedItemIdentifiers();
    // A saved list counts even when it is empty: the user then gets an empty toolbar, not the
    // defaults. Identifiers that are no longer allowed are skipped.
    if (auto saved = defaults_->arrayForKey(kWZTToolbarConfigurationKey)) {
        for (const auto& v : *saved) {
            std::string id = v.stringOr();
            if (std::find(allowed.begin(), allowed.end(), id) != allowed.end()) items_.push_back(id);
        }
    } else {
        items_ = defaultItemIdentifiers();
    }
    // Missing default items come back where they belong (a newer version's items).
    if (defaults_->boolForKey(kWZTRestoresToolBarItemsKey)) {
        // Items the user took out are remembered by removeItemAtIndex. They are told apart here
        // from items the saved list merely lacks, and do not come back.
        std::vector<std::string> removed;
        if (auto r = defaults_->arrayForKey(kWZTRemovedToolBarItemsKey))
            for (const auto& v : *r) removed.push_back(v.stringOr());
        auto contains = [](const std::vector<std::string>& list, const std::string& id) {
            return std::find(list.begin(), list.end(), id) != list.end();
        };
        std::vector<std::string> missing;
        for (const auto& id : defaultItemIdentifiers())
            if (!contains(items_, id) && !contains(removed, id)) missing.push_back(id);
        // Walks the defaults along with the toolbar; p is the position up to which both agree.
        // With [Devices, Support, Search], Devices moves p to 1, Tasks is missing and goes in at
        // 1, Support is then found at 2, Supplies goes in at 3, and so on until the order is that
        // of the defaults.
        std::size_t p = 0;
        for (const auto& id : defaultItemIdentifiers()) {
            // A removed item has no place in the comparison, so it is passed over without moving
            // p.
            if (contains(removed, id) && !contains(items_, id)) continue;
            if (!contains(items_, id)) {
                std::size_t before = items_.size();
                items_.insert(items_.begin() + static_cast<long>(std::min(p, items_.size())), id);
                missing.erase(std::find(missing.begin(), missing.end(), id));
                if (items_.size() > before) ++p;
                continue;
            }
            if (p < items_.size() && items_[p] == id) {
                ++p;
                continue;
            }
            // The user's own order starts here, so a default position means nothing any more. With
            // [Search, Devices] this happens at once, as Devices is not at 0.
            break;
        }
        // What could not be placed goes to the front. Walking backwards while inserting at the
        // beginning keeps the default order: Tasks and Support left over end up as Tasks, Support,
        // then the old items.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) items_.insert(items_.begin(), *it);
    }
    rebuildToolbar();
}

// Looks in three places in turn: the table of link and registration items, Halden, then the root
// as provider. Null means that nobody offers the item, and rebuildToolbar leaves it out while its
// identifier stays in items_.
QAction* WZTUtilityWindowController::makeToolbarItem(const std::string& identifier) {
    struct Row {
        const char* id;
        const char* label;
        const char* tooltip;
        int tag;
        void (WZTUtilityWindowController::*action)();
    };
    static const Row rows[] = {
        {"Support", "SupportItemTitleString", "SupportItemTooltipString", 1, &WZTUtilityWindowController::launchQzSupport},
        {"Supplies", "SuppliesItemTitleString", "SuppliesItemTooltipString", 2,
         &WZTUtilityWindowController::launchBrevoSupplies},
        {"Registration", "RegistrationItemTitleString", "RegistrationItemTooltipString", 3,
         &WZTUtilityWindowController::launchQzRegistration},
    };
    for (const Row& row : rows) {
        if (identifier != row.id) continue;
        auto* item = new QAction(QString::fromStdString(localized(row.label)), toolbar_);
        // The object name carries the identifier; validateControls reads it back to decide whether
        // the item is enabled.
        item->setObjectName(row.id);
        item->setToolTip(QString::fromStdString(localized(row.tooltip)));
        item->setData(row.tag);
        auto action = row.action;
        QObject::connect(item, &QAction::triggered, [this, action] { (this->*action)(); });
        return item;
    }
    // Halden only while the global mode is available; every other item is the root's.
    if (identifier == "Halden" && isGlobalModeAvailable()) {
        auto* item = new QAction(QString::fromStdString(localized("HaldenItemTitleString")), toolbar_);
        item->setObjectName("Halden");
        item->setToolTip(QString::fromStdString(localized("HaldenItemTooltipString")));
        item->setData(5);
        QObject::connect(item, &QAction::triggered, [this] { launchGlobalHalden(); });
        return item;
    }
    if (auto* provider = dynamic_cast<WZTToolbarItemProvider*>(root_.get()))
        return provider->toolbarItemForItemIdentifier(identifier, toolbar_);
    return nullptr;
}

// Recreates the whole bar from items_, which is the master copy; changes have to be made there
// first and then shown by this call.
void WZTUtilityWindowController::rebuildToolbar() {
    toolbar_->clear();
    for (const auto& id : items_) {
        if (id == kWZTFlexibleSpaceItemIdentifier) {
            auto* spacer = new QWidget(toolbar_);
            // An expanding spacer takes the free width and so pushes the items after it to the
            // right edge.
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            toolbar_->addWidget(spacer)->setObjectName(QString::fromStdString(id));
        } else if (id == kWZTSpaceItemIdentifier) {
            auto* spacer = new QWidget(toolbar_);
            spacer->setFixedWidth(8);
            toolbar_->addWidget(spacer)->setObjectName(QString::fromStdString(id));
        } else if (QAction* item = makeToolbarItem(id)) {
            // Set here because validateControls may not run until the window next becomes active.
            item->setEnabled(validateToolbarItem(id));
            toolbar_->addAction(item);
        }
    }
}

// Stores identifiers in toolbar order, spaces included, in the form createToolbar reads at the
// next start.
void WZTUtilityWindowController::saveToolbarConfiguration() {
    platform::Array ids;
    for (const auto& id : items_) ids.emplace_back(id);
    defaults_->setObject(kWZTToolbarConfigurationKey, std::move(ids));
}

// Puts the item in at the index, or at the end if the index is too large, and brings the settings
// in line: missing defaults may be restored from now on, and the item no longer counts as removed.
// Unknown identifiers change nothing.
void WZTUtilityWindowController::insertItemWithIdentifier(const std::string& identifier, std::size_t index) {
    const auto& allowed = allowedItemIdentifiers();
    if (std::find(allowed.begin(), allowed.end(), identifier) == allowed.end()) return;
    items_.insert(items_.begin() + static_cast<long>(std::min(index, items_.size())), identifier);
    defaults_->setObject(kWZTRestoresToolBarItemsKey, true);
    platform::Array removed;
    bool taken = false;
    if (auto r = defaults_->arrayForKey(kWZTRemovedToolBarItemsKey))
        for (const auto& v : *r) {
            // One entry is taken out per insertion, because the list gains one per removal:
            // [Tasks, Search, Tasks] becomes [Search, Tasks] when Tasks is put back.
            if (!taken && v.stringOr() == identifier) {
                taken = true;
                continue;
            }
            removed.push_back(v);
        }
    defaults_->setObject(kWZTRemovedToolBarItemsKey, std::move(removed));
    saveToolbarConfiguration();
    rebuildToolbar();
}

// Takes the item out and notes it as removed, so that createToolbar does not bring it back as a
// missing default. An index past the end is ignored.
void WZTUtilityWindowController::removeItemAtIndex(std::size_t index) {
    if (index >= items_.size()) return;
    // Copied before the erase, which would leave a reference into items_ pointing at another item
    // or at none.
    std::string identifier = items_[index];
    items_.erase(items_.begin() + static_cast<long>(index));
    platform::Array removed = defaults_->arrayForKey(kWZTRemovedToolBarItemsKey).value_or(platform::Array{});
    removed.emplace_back(identifier);
    defaults_->setObject(kWZTRemovedToolBarItemsKey, std::move(removed));
    saveToolbarConfiguration();
    rebuildToolbar();
}

void WZTUtilityWindowController::runToolbarCustomizationPalette() {
    // Qt has no toolbar palette: a list of the allowed items to tick.
    QDialog dialog(window_);
    dialog.setWindowTitle(QString::fromStdString(localized("CustomizeToolbarItemTitle")));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    for (const auto& id : allowedItemIdentifiers()) {
        // Spaces can't be ticked, so those already in the toolbar stay untouched by this dialog.
        if (id == kWZTFlexibleSpaceItemIdentifier || id == kWZTSpaceItemIdentifier) continue;
        // The title's key is built from the identifier, as in "Support" giving
        // "SupportItemTitleString"; an allowed item therefore needs a string under that pattern.
        auto* row = new QListWidgetItem(QString::fromStdString(localized(id + "ItemTitleString")), list);
        row->setData(Qt::UserRole, QString::fromStdString(id));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(std::find(items_.begin(), items_.end(), id) != items_.end() ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Nothing has been changed up to this point, so Cancel needs no undoing.
    if (dialog.exec() != QDialog::Accepted) return;
    for (int i = 0; i < list->count(); ++i) {
        std::string id = list->item(i)->data(Qt::UserRole).toString().toStdString();
        // Searched anew for each row, since insertions and removals for earlier rows shift items_
        // and invalidate old iterators. Every change also saves and rebuilds the toolbar by
        // itself.
        auto at = std::find(items_.begin(), items_.end(), id);
        bool wanted = list->item(i)->checkState() == Qt::Checked;
        if (wanted && at == items_.end()) {
            // At its place among the defaults that are there, else at the end.
            std::size_t index = items_.size();
            const auto& defaults = defaultItemIdentifiers();
            auto d = std::find(defaults.begin(), defaults.end(), id);
            // Looks for the nearest later default that is present and inserts before it. With
            // [Devices, Support, Search], ticking Tasks finds Support at 1, so Tasks gets index 1.
            // Items that aren't among the defaults, or have no later neighbour here, go to the
            // end.
            for (auto next = d == defaults.end() ? defaults.end() : d + 1; next != defaults.end(); ++next) {
                auto present = std::find(items_.begin(), items_.end(), *next);
                if (present != items_.end()) {
                    index = static_cast<std::size_t>(present - items_.begin());
                    break;
                }
            }
            insertItemWithIdentifier(id, index);
        } else if (!wanted && at != items_.end()) {
            removeItemAtIndex(static_cast<std::size_t>(at - items_.begin()));
        }
    }
}

// The answer given through the options goes before that of the application controller; with
// neither, the mode counts as unavailable and Halden shows in neither toolbar nor View menu.
bool WZTUtilityWindowController::isGlobalModeAvailable() {
    const std::string task(kWZTProductImprovementStudyTaskName);
    if (options_.isGlobalModeAvailable) return options_.isGlobalModeAvailable(task);
    if (auto* app = WZTApplicationController::sharedController()) {
        const platform::Dictionary parameters{{std::string(kWZTModeTaskNameKey), task}};
        return app->isModeAvailable(kWZTGlobalMode, &parameters);
    }
    return false;
}

void WZTUtilityWindowController::launchGlobalHalden() {
    auto list = deviceList();
    // The mode receives all devices of the list, not just the selected one; without a list it gets
    // an empty set.
    const platform::Dictionary parameters{
        {std::string(kWZTModeTaskNameKey), std::string(kWZTProductImprovementStudyTaskName)},
        {std::string(kWZTModeDevicesKey),
         WZTGlobalModeController::modeDevicesValue(list ? list->deviceItems() : std::vector<std::shared_ptr<WZTDeviceInfo>>{})}};
    if (options_.switchToMode) options_.switchToMode(kWZTGlobalMode, parameters);
    else if (auto* app = WZTApplicationController::sharedController()) app->switchToMode(kWZTGlobalMode, &parameters);
}

// Menus and validation

void WZTUtilityWindowController::setupItemsInDevicesMenu(QMenu* menu) {
    // The root adds its entries first, so that the loop below can go over them.
    if (root_) root_->setupItemsInDevicesMenu(menu);
    // Validation can only switch entries off: one the root has disabled stays disabled even if its
    // tag would be allowed.
    for (QAction* a : menu->actions()) a->setEnabled(a->isEnabled() && validateMenuItem(tagOf(a)));
}

void WZTUtilityWindowController::setupItemsInActionsMenu(QMenu* menu) {
    if (root_) root_->setupItemsInActionsMenu(menu);
}

void WZTUtilityWindowController::setupItemsInHelpMenu(QMenu* menu) {
    auto* item = new QAction(QString::fromStdString(localized("QX90Help")), menu);
    item->setData(kWZTPrinterGuideTag);
    QObject::connect(item, &QAction::triggered, [this] { showQX90Guide(); });
    // The guide goes to the top. In an empty menu there is no first action, and insertAction()
    // with null appends.
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertAction(first, item);
    item->setEnabled(validateMenuItem(kWZTPrinterGuideTag));
}

void WZTUtilityWindowController::setupItemsInViewMenu(QMenu* menu) {
    if (root_) root_->setupItemsInViewMenu(menu);
    // After the search item, else at the top.
    QList<QAction*> actions = menu->actions();
    QAction* before = actions.isEmpty() ? nullptr : actions.first();
    // Ends with the action that follows the search item, or null when search is the last entry,
    // which makes the inserts below append. For [Search, Sort] the new entries go between the two.
    for (int i = 0; i < actions.size(); ++i)
        if (tagOf(actions[i]) == kWZTSearchTag) before = i + 1 < actions.size() ? actions[i + 1] : nullptr;
    // Each entry goes in front of the same fixed action, so entries appear in the order of the
    // calls.
    auto add = [&](const std::string& title, int tag, std::function<void()> action) {
        auto* item = new QAction(QString::fromStdString(title), menu);
        item->setData(tag);
        if (action) QObject::connect(item, &QAction::triggered, std::move(action));
        menu->insertAction(before, item);
        item->setEnabled(validateMenuItem(tag));
        return item;
    };
    QAction* last = nullptr;
    // The title names what a click will do, judged from the state while the menu is being built;
    // the menu has to be set up again after a toggle to show the other wording.
    add(localized(onlineWarningsEnabled() ? "HideOnlineAccessWarningsCommandTitle" : "ShowOnlineAccessWarningsCommandTitle"),
        kWZTOnlineWarningsTag, [this] { toggleOnlineWarnings(); });
    add(localized(toolbar_ && toolbar_->isVisibleTo(window_) ? "HideToolbarItemTitle" : "ShowToolbarItemTitle"),
        kWZTToolbarTag, [this] { toggleToolbarShown(); });
    menu->insertSeparator(before);
    add(localized("SupportItemTooltipString"), kWZTSupportTag, [this] { launchQzSupport(); });
    add(localized("SuppliesItemTooltipString"), kWZTSuppliesTag, [this] { launchBrevoSupplies(); });
    last = add(localized("RegistrationItemTooltipString"), kWZTRegistrationTag, [this] { launchQzRegistration(); });
    // Halden, when present, becomes the last entry of this block, and the separator below has to
    // follow it instead of Registration.
    if (isGlobalModeAvailable())
        last = add(localized("HaldenItemTooltipString"), kWZTStudyTag, [this] { launchGlobalHalden(); });
    // Only with a "show all tasks" entry in the menu is this block closed off by a separator.
    bool hasShowAll = false;
    for (QAction* a : menu->actions()) hasShowAll = hasShowAll || tagOf(a) == kWZTShowAllTasksTag;
    if (hasShowAll && last) {
        // The list is fetched again because the actions read at the start lack the entries added
        // since. If the block ends the menu, the separator is appended.
        QList<QAction*> now = menu->actions();
        int at = static_cast<int>(now.indexOf(last));
        auto* separator = new QAction(menu);
        separator->setSeparator(true);
        menu->insertAction(at + 1 < now.size() ? now[at + 1] : nullptr, separator);
    }
}

// Decides by tag and state: a minimized window disables everything, the guide needs a selected
// device, the study needs at least one listed device, and the two view toggles are always
// possible. Other tags, also 0 for untagged actions, are refused while the window is busy.
bool WZTUtilityWindowController::validateMenuItem(int tag) {
    if (window_->isMinimized()) return false;
    auto list = deviceList();
    switch (tag) {
        case kWZTPrinterGuideTag: return list && list->selectedDeviceInfo() != nullptr;
        case kWZTStudyTag: return list && !list->deviceItems().empty();
        case kWZTOnlineWarningsTag:
        case kWZTToolbarTag: return true;
        default: return !isBusy();
    }
}

// Asked with identifiers, not tags. An open modal dialog disables every item that is checked here;
// otherwise Support and Supplies work even without a device, while Registration needs a selected
// one and Halden a list that is not empty.
bool WZTUtilityWindowController::validateToolbarItem(const std::string& identifier) {
    if (QApplication::activeModalWidget()) return false;
    if (identifier == "Support" || identifier == "Supplies") return true;
    auto list = deviceList();
    if (identifier == "Registration") return list && list->selectedDeviceInfo() != nullptr;
    if (identifier == "Halden") return list && !list->deviceItems().empty();
    if (identifier == "Devices") return !isBusy();
    return true;  // the root's items validate themselves
}

// Refreshes the root's controls and then the toolbar; windowDidBecomeKey calls it on each
// activation. Toolbar actions with neither a target nor an object name are left as they are.
void WZTUtilityWindowController::validateControls() {
    if (root_) root_->validateControls();
    if (!toolbar_) return;
    for (QAction* a : toolbar_->actions()) {
        // The tasks host's items ask their target.
        if (auto* own = dynamic_cast<WZTToolbarItem*>(a); own && own->target())
            own->validate();
        else if (!a->objectName().isEmpty())
            a->setEnabled(validateToolbarItem(a->objectName().toStdString()));
    }
}

// Window

void WZTUtilityWindowController::resizeWindowForContentSize(QSize size) {
    // Sizes with a zero or negative side are ignored, so a view that has no wanted size yet can't
    // collapse the window.
    if (!size.isValid() || size.isEmpty()) return;
    QWidget* content = window_->centralWidget();
    // Laid out now, so the content's size is the window's less its toolbar and menus.
    if (window_->layout()) window_->layout()->activate();
    // Everything around the content, taken as a difference: a 760 by 600 window with 760 by 520
    // content has 0 by 80, so wanted content of 700 by 400 needs a 700 by 480 window.
    QSize chrome = content ? window_->size() - content->size() : QSize(0, 0);
    // A content widget larger than its window means that the layout has not settled; the
    // difference is then useless and counts as nothing.
    if (chrome.width() < 0 || chrome.height() < 0) chrome = QSize(0, 0);
    QSize frame = size + chrome;
    QRect geometry(window_->geometry().topLeft(), frame);  // the top edge stays
    if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // First up, then down, so the top wins when both can't fit. With an area from 0 to 899, a
        // 600 high window at 500 moves to 300; one of 1000 would land at -100 and is put back to
        // 0, with its lower end off the screen.
        if (geometry.bottom() > area.bottom()) geometry.moveBottom(area.bottom());
        if (geometry.top() < area.top()) geometry.moveTop(area.top());
    }
    if (geometry == window_->geometry()) {
        window_->update();
        return;
    }
    // The window's size is fixed, so a plain resize would have no effect; a new fixed size
    // replaces the old minimum and maximum.
    window_->setFixedSize(geometry.size());
    window_->move(geometry.topLeft());
}

// Any child's wish for another size ends here and is treated as the wanted size of the whole
// content area.
void WZTUtilityWindowController::childController(WZTBaseViewController&, QSize size) {
    resizeWindowForContentSize(size);
}

void WZTUtilityWindowController::adjustWindowSize() {
    if (!root_) return;
    resizeWindowForContentSize(root_->wantedViewSize());
}

// Gives the focus to the first control reachable by Tab, but only when no child has it, so it can
// be called after any change of the views without disturbing the user.
void WZTUtilityWindowController::updateKeyViewLoop() {
    if (!window_ || !root_) return;
    QWidget* focus = window_->focusWidget();
    if (focus && focus != window_) return;
    QWidget* view = root_->view();
    QWidget* next = view;
    // Follows the focus chain for at most 30 steps. Back at the root view means that all widgets
    // were tried and none fits, so the focus stays unset.
    for (int i = 0; i < 30 && next; ++i) {
        next = next->nextInFocusChain();
        if (!next || next == view) return;
        if (next->window() == window_ && next->isVisibleTo(window_) && (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // Reached when 30 steps found no suitable control in a longer chain; the widget where the walk
    // stopped is taken instead.
    if (next) next->setFocus(Qt::OtherFocusReason);
}

void WZTUtilityWindowController::closeAttachedSheetIfNeeded() {
    // Collected up front in guarded pointers, because ending one sheet runs handlers that may
    // delete other dialogs or open new ones while the loop is going.
    std::vector<QPointer<QDialog>> shown;
    for (QObject* child : window_->children())
        if (auto* dialog = qobject_cast<QDialog*>(child); dialog && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            shown.emplace_back(dialog);
    // The sheet host's sheet ends with -1000, which its handler reads as "ended by the utility"
    // (a rejection would read as its cancel button); a sheet that handler begins stays.
    auto* host = platform::gui::SheetHost::forWindow(window_);
    QDialog* attached = host ? host->attachedSheet() : nullptr;
    if (attached) host->closeAttachedSheet();
    for (const QPointer<QDialog>& dialog : shown)
        if (dialog && dialog != attached && dialog->isVisible() && (!host || dialog != host->attachedSheet()))
            dialog->reject();
}

// True while the current task says so, while a window-modal sheet is open, or while an assistant
// is running. startSelectingDevice turns device requests away during that time, and several menu
// and toolbar items are disabled.
bool WZTUtilityWindowController::isBusy() {
    if (currentTask_ && currentTask_->isBusy()) return true;
    for (QObject* child : window_->children())
        if (auto* dialog = qobject_cast<QDialog*>(child); dialog && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            return true;
    if (assistantManager_)
        if (auto assistant = assistantManager_->assistantController(); assistant && assistant->isRunning()) return true;
    return false;
}

bool WZTUtilityWindowController::isChanged() { return currentTask_ && currentTask_->isChanged(); }

bool WZTUtilityWindowController::isWindowVisible() { return window_->isVisible(); }

// Brings forward whatever the user is working with. A running assistant or the global mode takes
// precedence: its window is at most restored from the minimized state, and this window stays where
// it is.
void WZTUtilityWindowController::activateWindow() {
    if (assistantManager_)
        if (auto assistant = assistantManager_->assistantController(); assistant && assistant->isRunning()) {
            if (QWidget* w = assistant->window(); w && w->isMinimized()) w->showNormal();
            return;
        }
    auto* app = WZTApplicationController::sharedController();
    if (app && app->mode() == kWZTGlobalMode) {
        if (WZTWindowControllerBase* current = app->currentWindowController())
            if (QWidget* w = current->window(); w && w->isMinimized()) w->showNormal();
        return;
    }
    // A task may have a window of its own, which then comes to the front in place of the main one.
    QWidget* target = currentTask_ && currentTask_->attachedWindow() ? currentTask_->attachedWindow() : window_;
    if (target == window_) window_->orderFront();
    else {
        target->raise();
        target->activateWindow();
    }
    target->update();
    updateKeyViewLoop();
    // Done only on this path, so the assistant and the global mode do not lose their place to this
    // controller.
    if (app) app->setCurrentWindowController(this);
}

void WZTUtilityWindowController::closeWindow() {
    // The usual handler refuses every close and starts performCloseWindowAndTerminate, which calls
    // this method again; without it the window closes directly. It is put back afterwards for the
    // next time the window is shown.
    window_->setShouldCloseHandler(nullptr);
    window_->close();
    window_->setShouldCloseHandler([this] {
        performCloseWindowAndTerminate();
        return false;
    });
}

void WZTUtilityWindowController::performCloseWindowAndTerminate() {
    // The manager decides when this runs, as with a change of device, so a task with pending
    // changes can be asked before the window is gone.
    actionManager().performPostponedAction({"performCloseWindowAndTerminate:", [this](const std::any&) {
                                                closeWindow();
                                                currentTask_.reset();
                                                std::weak_ptr<int> alive = alive_;
                                                // Quitting waits for a later turn of the main loop,
                                                // after the close and the manager's own call have
                                                // returned. The weak pointer expires with this
                                                // controller, and the step is then skipped.
                                                platform::RunLoop::main()->perform([alive] {
                                                    if (alive.expired()) return;
                                                    if (auto* app = WZTApplication::sharedApplication()) app->terminate();
                                                });
                                            }});
}

// Empty without a task or bundle; startSelectingDevice relies on that to tell "no task" from a
// match.
std::string WZTUtilityWindowController::currentTaskBundleName() {
    if (!currentTask_) return {};
    auto bundle = currentTask_->taskBundle();
    return bundle ? bundle->name() : std::string();
}

// Settings

platform::Dictionary WZTUtilityWindowController::settingDictionary() {
    platform::Dictionary settings;
    QPoint topLeft = window_->geometry().topLeft();
    settings.set("frameTopLeftPoint", pairString(topLeft.x(), topLeft.y()));
    // isHidden() is asked, not isVisible(), since a toolbar in a window that is not on screen is
    // invisible without having been hidden by the user.
    settings.set("isToolbarVisible", toolbar_ && !toolbar_->isHidden());
    // The root's state is stored under its own identifier, beside the window's keys, and left out
    // when there is nothing to store.
    if (root_ && !root_->persistenceIdentifier().empty()) {
        platform::Dictionary state;
        root_->storeStateTo(state);
        if (!state.empty()) settings.set(root_->persistenceIdentifier(), std::move(state));
    }
    return settings;
}

// The counterpart of settingDictionary. Each key may be missing, and the window then keeps its
// present position or toolbar state.
void WZTUtilityWindowController::applySettings(const platform::Dictionary& settings) {
    if (const platform::Value* point = settings.find("frameTopLeftPoint"))
        if (auto xy = parsePair(point->stringOr())) window_->move(static_cast<int>(xy->first), static_cast<int>(xy->second));
    if (const platform::Value* visible = settings.find("isToolbarVisible"); visible && toolbar_)
        toolbar_->setVisible(visible->toBool(true));
    updateKeyViewLoop();
    if (root_) {
        // The root is called even when nothing was stored for it, with null, so that it can fall
        // back to its own initial state.
        const platform::Dictionary* state = nullptr;
        if (const platform::Value* v = settings.find(root_->persistenceIdentifier())) state = v->dictionary();
        root_->restoreStateFrom(state);
    }
}

// Postponed actions

WZTPostponedActionManager& WZTUtilityWindowController::actionManager() {
    // Made at the first use, with this controller as the one to ask; the destructor drops it
    // before reset().
    if (!actions_) actions_ = std::make_unique<WZTPostponedActionManager>(this);
    return *actions_;
}

// The question is passed on to the root, which knows its tasks; a window without a root answers 0.
int WZTUtilityWindowController::shouldAllowChangesFor(const void*, const platform::Dictionary* parameters) {
    return root_ ? root_->shouldAllowChangesFor(root_.get(), parameters) : 0;
}

// The device road

WZTUtilityLauncher& WZTUtilityWindowController::launcher() {
    // The delegate is set once, together with the object, so every launch reports back to this
    // controller.
    if (!launcher_) {
        launcher_ = std::make_unique<WZTUtilityLauncher>();
        launcher_->setDelegate(this);
    }
    return *launcher_;
}

// Keeps a single request: a newer one replaces the older, so after a launch only the user's latest
// wish is carried out. The options are copied because the caller's dictionary may be gone by then.
void WZTUtilityWindowController::setDelayedSelector(std::shared_ptr<WZTDeviceInfo> device,
                                                    const platform::Dictionary& options) {
    platform::Dictionary copy = options;
    delayed_ = [this, device, copy] { startSelectingDevice(device, copy); };
}

void WZTUtilityWindowController::performDelayedSelector() {
    if (!delayed_) return;
    // Taken out and cleared before the call, since startSelectingDevice may find another launch
    // going on and store a new request, which must not be wiped afterwards.
    auto run = std::move(delayed_);
    delayed_ = nullptr;
    run();
}

// The gate for device requests. Null deselects, a launch in progress puts the request off, a busy
// window drops it, a device that is not directly connected gets an alert, and the device already
// shown just receives its launch options. Only what remains goes on to the launcher.
void WZTUtilityWindowController::startSelectingDevice(std::shared_ptr<WZTDeviceInfo> device,
                                                      const platform::Dictionary& options) {
    if (!device) {
        performDeselectDevice();
        return;
    }
    auto list = deviceList();
    if ((launcher_ && launcher_->isLaunchingInProgressForWindow(window_)) || (list && list->isLaunchingDevice())) {
        setDelayedSelector(device, options);
        return;
    }
    // Unlike a request made during a launch, this one is not kept for later.
    if (isBusy()) return;
    int notDirect = options_.checkNotDirect ? options_.checkNotDirect(*device) : checkNotDirectDeviceWithInfo(*device);
    if (notDirect == 1 || notDirect == 2) {
        auto* alert = new platform::gui::Alert;
        alert->setAlertStyle(platform::gui::AlertStyle::Critical);
        alert->setMessageText(QString::fromStdString(localized(notDirect == 1 ? "AirPortDeviceErrorTitle" : "SharedDeviceErrorTitle")));
        alert->setInformativeText(QString::fromStdString(localized("NotDirectDeviceErrorDescription")));
        alert->addButton(QString::fromStdString(localized("DeviceOKButtonTitle")));
        alert->panel()->setParent(window_, Qt::Sheet);
        alert->panel()->setWindowModality(Qt::WindowModal);
        // Has to come before open(), which moves the focus into the sheet.
        windowDidResignKey();  // a sheet begins: the first responder is kept
        alert->panel()->open();
        // open() returns at once, so the member has to keep the alert alive while the sheet is up;
        // a later alert replaces it.
        notDirectAlert_.reset(alert);
        performDeselectDevice();
        return;
    }
    if (device_ && *device == *device_) {
        std::string action = options.find(kWZTLaunchOptionActionKey) ? options.find(kWZTLaunchOptionActionKey)->stringOr() : "";
        std::string task = squeezedLower(currentTaskBundleName());
        // If the action's name contains that of the current task, the action goes straight to it,
        // without the postponed action manager. For a task "Ink Levels" the action "showInkLevels"
        // matches, as "inklevels" is part of "showinklevels". The test for an empty name is needed
        // because an empty string is found in every text.
        if (!task.empty() && squeezedLower(action).find(task) != std::string::npos) {
            performTaskActionWithLaunchOptions(options);
        } else {
            applyLaunchOptions(options);
        }
        return;
    }
    platform::Dictionary parameters;
    if (!options.empty()) parameters.set("LaunchOptions", options);
    // Leaving the present device may need the current task's consent, so the change goes through
    // the manager and may happen later; the lambda holds copies of device and parameters for that
    // reason.
    actionManager().performPostponedAction(
        {"performSelectDeviceWithParameters:",
         [this, device, parameters](const std::any&) { performSelectDeviceWithParameters(parameters, device); }});
}

void WZTUtilityWindowController::performSelectDeviceWithParameters(const platform::Dictionary& parameters,
                                                                   std::shared_ptr<WZTDeviceInfo> device) {
    if (!device) return;
    // Stopped here, while connection_ still names the old printer; selectDevice will clear it.
    stopActivitiesExceptBluetooth();
    const platform::Value* options = parameters.find("LaunchOptions");
    performSelectDevice(device, options && options->dictionary() ? *options->dictionary() : platform::Dictionary{});
}

void WZTUtilityWindowController::performSelectDevice(std::shared_ptr<WZTDeviceInfo> device,
                                                     const platform::Dictionary& options) {
    // The serial number lets deviceInfoForLauncherWithDeviceInfo find the same printer under
    // another URI.
    std::string serial = options.find(kWZTLaunchOptionSerialNumberKey) ? options.find(kWZTLaunchOptionSerialNumberKey)->stringOr() : "";
    auto target = deviceInfoForLauncherWithDeviceInfo(device, serial);
    if (!target) return;
    // Open sheets belong to the device being left, and they would also keep isBusy() true.
    closeAttachedSheetIfNeeded();
    // Announced before the launch; utilityLauncherFinishedLaunchingForDevice posts the matching
    // end when the launch is replaced, cancelled or loses its window.
    platform::NotificationCenter::defaultCenter().post(kWZTCriticalTaskWillStartNotification, static_cast<const void*>(this));
    launcher().launchUtilityWithDevice(target, options, window_);
}

int WZTUtilityWindowController::utilityLauncherRequestsToLaunchDevice(WZTUtilityLauncher&,
                                                                      const std::shared_ptr<WZTDeviceInfo>& device,
                                                                      const platform::Dictionary& launchOptions) {
    // The launcher's call to show the device. The result goes back to it, so a failed selection
    // reaches the "unavailable" branch of the finishing method only through the launcher.
    if (!selectDevice(device, launchOptions)) return kWZTUtilityLaunchUnavailable;
    if (auto list = deviceList()) list->selectDevice(device);
    activateWindow();
    return kWZTUtilityLaunchOpened;
}

void WZTUtilityWindowController::utilityLauncherFinishedLaunchingForDevice(WZTUtilityLauncher& launcher,
                                                                           const std::shared_ptr<WZTDeviceInfo>& device,
                                                                           const platform::Dictionary& launchOptions,
                                                                           int result) {
    switch (result) {
        case kWZTUtilityLaunchOpened:
            // The options are applied only if the launcher says that this controller opened the
            // device.
            if (device && launcher.hasDelegateLaunchedDevice(*device)) applyLaunchOptions(launchOptions);
            performDelayedSelector();
            break;
        case kWZTUtilityLaunchNotReachable:
        case kWZTUtilityLaunchNoConnection:
        // A printer that can't be reached is still shown: a copy of its record marked as
        // unavailable is selected without launch options, in the tasks pane as well as in the
        // list.
        case kWZTUtilityLaunchUnavailable: {
            if (!device) break;
            platform::Dictionary fields = device->infoDictionary();
            fields.set(std::string(kWZTDeviceInfoAvailableKey), false);
            auto unavailable = WZTDeviceInfo::deviceInfoWithDictionary(fields);
            selectDevice(unavailable, {});
            if (auto list = deviceList()) list->selectDevice(unavailable);
            activateWindow();
            break;
        }
        case kWZTUtilityLaunchReplaced:
        case kWZTUtilityLaunchWindowClosed:
        case kWZTUtilityLaunchCancelled:
            platform::NotificationCenter::defaultCenter().post(kWZTCriticalTaskDidFinishNotification,
                                                               static_cast<const void*>(this));
            break;
        default:
            break;
    }
}

// Called when the user picks something in the list, so the list needs no selection from here and
// the launcher is not involved. Null means that nothing is chosen any more.
bool WZTUtilityWindowController::deviceSelectionViewControllerDidSelectDevice(std::shared_ptr<WZTDeviceInfo> device,
                                                                             const platform::Dictionary& options) {
    bool answer = true;
    if (device) {
        stopActivitiesExceptBluetooth();
        answer = selectDevice(device, options);
        if (answer) activateWindow();
    } else {
        deselectDevice();
    }
    std::weak_ptr<int> alive = alive_;
    // Put off to a later loop turn so that the list can finish its own handling first;
    // startSelectingDevice would store the request again if the list still reported a launch.
    platform::RunLoop::main()->perform([this, alive] {
        if (!alive.expired()) performDelayedSelector();
    });
    return answer;
}

// Maps a device's URI to the connection names that deviceInfoForLauncherWithDeviceInfo ranks. The
// scheme decides if it is a known one; otherwise the URI tool is asked, and an unknown type gives
// an empty string.
std::string WZTUtilityWindowController::DMConnectionTypeForDevice(const WZTDeviceInfo* device) {
    if (!device || device->uri().empty()) {
        logLine("Device w/o URI is not expected: " + std::string(device ? device->uri() : ""));
        return {};
    }
    const std::string& uri = device->uri();
    // The part before the first colon, in lower case below because schemes ignore case; a URI
    // without a colon is taken whole.
    std::string scheme = uri.substr(0, uri.find(':'));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A test of the beginning, not of equality, so longer schemes that start with the USB one
    // count as USB as well.
    if (scheme.rfind(kWZTUSBScheme, 0) == 0) return std::string(kUSBConnectionType);
    if (scheme == kWZTDNSSDScheme || scheme == kWZTMDNSScheme) return std::string(kRendezvousConnectionType);
    if (scheme == kWZTSocketScheme) return std::string(kSocketConnectionType);
    if (scheme == kWZTIPPScheme) return std::string(kIPPConnectionType);
    if (scheme == kWZTLPDScheme) return std::string(kLPDConnectionType);
    switch (WZTUniversalURITool(uri).connectionType()) {
        case kWZTUniversalURIConnectionTypeUSB: return std::string(kUSBConnectionType);
        case kWZTUniversalURIConnectionTypeDNSSD: return std::string(kRendezvousConnectionType);
        case kWZTUniversalURIConnectionTypeSocket: return std::string(kSocketConnectionType);
        case kWZTUniversalURIConnectionTypeIPP: return std::string(kIPPConnectionType);
        case kWZTUniversalURIConnectionTypeLPD: return std::string(kLPDConnectionType);
        default: return {};
    }
}

// Finds the record to launch with: the list's own entry for the device, else an entry with the
// same serial number, else the device newly added to the list. Without a list the device itself
// serves. The result is a copy, so the list's record stays as it was.
std::shared_ptr<WZTDeviceInfo> WZTUtilityWindowController::deviceInfoForLauncherWithDeviceInfo(
    const std::shared_ptr<WZTDeviceInfo>& device, const std::string& serialNumber) {
    if (!device) return nullptr;
    auto list = deviceList();
    std::shared_ptr<WZTDeviceInfo> chosen = list ? list->itemWithDeviceInfo(device) : nullptr;
    if (!chosen && !serialNumber.empty() && list) {
        static const std::string_view order[] = {kUSBConnectionType, kRendezvousConnectionType, kSocketConnectionType,
                                                 kIPPConnectionType, kLPDConnectionType};
        // One past the last rank, so the first record with a known type always beats it.
        std::size_t best = std::size(order);
        for (const auto& record : list->deviceItems()) {
            if (!record || record->serialNumber() != serialNumber) continue;
            std::string type = DMConnectionTypeForDevice(record.get());
            auto at = std::find(std::begin(order), std::end(order), type);
            if (at == std::end(order)) continue;
            auto rank = static_cast<std::size_t>(at - std::begin(order));
            // Lower ranks win and equals keep the earlier record. If a socket entry (2) comes
            // first and a Rendezvous entry (1) later, the second is chosen; a USB entry (0) can't
            // be beaten and ends the search.
            if (rank < best) {
                best = rank;
                chosen = record;
            }
            if (best == 0) break;
        }
    }
    if (!chosen) chosen = list ? list->addItemWithDeviceInfo(device) : device;
    if (!chosen) return nullptr;
    platform::Dictionary fields = chosen->infoDictionary();
    // Undoes the mark that an earlier failed launch may have left, so the new attempt does not
    // start from an unavailable device.
    fields.set(std::string(kWZTDeviceInfoAvailableKey), true);
    return WZTDeviceInfo::deviceInfoWithDictionary(fields);
}

// Blocks the caller but not the program: the main loop runs in slices of 0.05 seconds, so
// common-mode work goes on. There is no time limit; a line is logged every 5 seconds. Work
// performed meanwhile can call into this controller, so callers must not rely on state read before
// the wait.
void WZTUtilityWindowController::waitForBluetoothStop() {
    auto loop = platform::RunLoop::main();
    auto started = std::chrono::steady_clock::now();
    auto lastLog = started;
    while (bluetoothStopPending_->load()) {
        loop->runMode(kWZTBluetoothStopWaitMode, 0.05);
        auto now = std::chrono::steady_clock::now();
        if (now - lastLog >= std::chrono::seconds(5)) {
            lastLog = now;
            logLine("Waiting for the Bluetooth connection to stop (" +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - started).count()) + " s)");
        }
    }
}

// Makes the device current. All steps that can fail come before reset(), so a false answer leaves
// the previous device, connection and title in place.
bool WZTUtilityWindowController::selectDevice(std::shared_ptr<WZTDeviceInfo> device, const platform::Dictionary& options) {
    if (!device) return false;
    // A new Bluetooth connection must not start while the old one is still being stopped; other
    // connection types need no wait.
    if (device->connectionType() == kWZTConnectionTypeBluetooth) waitForBluetoothStop();
    auto connection = WZTTransport::transportWithDeviceInfo(device);
    if (!connection) {
        logLine("Can't create transport for device: " + device->uri());
        return false;
    }
    // A record without a print queue borrows one from the system, the last that is registered for
    // its URI, but only if that queue is for the same model.
    if (!device->queueID()) {
        std::vector<std::string> queues = QueueIDsForSystemURI(device->uri());
        if (!queues.empty() && PrinterModelWithQueueID(queues.back()) == device->model())
            connection->setPrintQueueID(queues.back());
    }
    auto description = WZTConfig::configurationDictionaryForPrinterModel(connection->modelName());
    if (!description) {
        logLine("Can't find model description for device: " + device->uri() + " model: " + connection->modelName());
        return false;
    }
    reset();
    std::shared_ptr<WZTDeviceInfo> shown = device;
    if (auto list = deviceList())
        if (auto own = list->itemWithDeviceInfo(device)) {
            shown = own;
            if (const platform::Value* ip = device->infoDictionary().find(kWZTDeviceInfoIPAddressKey)) {
                platform::Dictionary fields = own->infoDictionary();
                fields.set(std::string(kWZTDeviceInfoIPAddressKey), *ip);
                shown = WZTDeviceInfo::deviceInfoWithDictionary(fields);
            }
        }
    device_ = shown;
    // 0 means not asked yet, 1 supported and 2 not supported. Storing 2 instead of leaving 0 keeps
    // a printer without the service from being queried again, and launchBrevoSupplies depends on
    // 1.
    if (connection->cachedFeatureForKey(kWZTDeviceSuportsXDMKey) == 0)
        connection->setCachedFeature(kWZTDeviceSuportsXDMKey, connection->getServiceConfigInfo() ? 1 : 2);
    connection_ = connection;
    // Comes last, so that anything the tasks pane asks of this controller while it loads already
    // finds the new device and connection.
    if (auto host = tasksHost()) host->selectDevice(device_, options, connection_, description);
    return true;
}

void WZTUtilityWindowController::applyLaunchOptions(const platform::Dictionary& options) {
    // Options without an action have nothing to run, so no postponed action is started for them.
    if (!options.find(kWZTLaunchOptionActionKey)) return;
    platform::Dictionary copy = options;
    actionManager().performPostponedAction(
        {"performTaskActionWithLaunchOptions:", [this, copy](const std::any&) { performTaskActionWithLaunchOptions(copy); }});
}

// Unpacks the options for the tasks host. Arguments that are missing or are no array give an empty
// list, and without a tasks host the call does nothing.
void WZTUtilityWindowController::performTaskActionWithLaunchOptions(const platform::Dictionary& options) {
    auto host = tasksHost();
    if (!host) return;
    std::string action = options.find(kWZTLaunchOptionActionKey) ? options.find(kWZTLaunchOptionActionKey)->stringOr() : "";
    std::vector<std::string> arguments;
    if (const platform::Value* a = options.find(kWZTLaunchOptionActionArgumentsKey); a && a->array())
        for (const auto& v : *a->array()) arguments.push_back(v.stringOr());
    host->performTaskAction(action, arguments);
}

void WZTUtilityWindowController::deselectDevice() {
    // Has to precede reset(), which clears the connection that is to be stopped.
    stopActivitiesExceptBluetooth();
    reset();
    if (auto host = tasksHost()) host->selectDevice(nullptr, {}, nullptr, std::nullopt);
}

// For deselection started by the program: it also clears the list's selection. deselectDevice
// alone serves when the list itself reported the change.
void WZTUtilityWindowController::performDeselectDevice() {
    deselectDevice();
    if (auto list = deviceList()) list->selectDevice(nullptr);
}

// Forgets the device without stopping anything; callers that leave a live connection stop it
// first. The test for the window lets the destructor and early calls share this method.
void WZTUtilityWindowController::reset() {
    if (window_) window_->setWindowTitle(QString::fromStdString(localized("DefaultWindowTitleString")));
    connection_.reset();
    device_.reset();
    currentTask_.reset();
}

void WZTUtilityWindowController::stopActivitiesExceptBluetooth() {
    // Status polling ends before the connection does, so that it does not ask a printer that is
    // being disconnected.
    if (auto host = root_ ? root_->implementorForInterface<WZTTasksHostController>() : nullptr)
        if (auto status = std::dynamic_pointer_cast<WZTStatusMonitorControllerProtocol>(host->monitorController()))
            status->stopStatusMonitor();
    if (!connection_) return;
    // A reference of its own: the background stop needs the connection after reset() has cleared
    // the member.
    auto connection = connection_;
    if (connection->connectionType() == kWZTConnectionTypeBluetooth && connection->isOnline()) {
        // Stopping a Bluetooth link can take long: it runs after the device was left.
        bluetoothStopPending_->store(true);
        // Raised before the job is queued, so a wait that starts right after this call can't miss
        // it. selectDevice waits for the flag, the destructor and stopAllActivities for the count.
        ++*pendingStops_;
        auto pending = bluetoothStopPending_;
        auto count = pendingStops_;
        // Captures the connection and the two shared counters but not this controller, because the
        // job runs on the queue's thread.
        lingering_->async([connection, pending, count] {
            connection->stop();
            pending->store(false);
            --*count;
        });
    } else {
        // Other connections, and Bluetooth ones that are not online, are stopped right here before
        // the method returns.
        connection->stop();
    }
}

void WZTUtilityWindowController::stopAllActivities() {
    // Unlike the plain call, this method returns only when the queued Bluetooth stops are done as
    // well; the main loop keeps running in its wait mode until then.
    stopActivitiesExceptBluetooth();
    while (pendingStops_->load() > 0) platform::RunLoop::main()->runMode(kWZTBluetoothStopWaitMode, 0.05);
}

// Device notices

void WZTUtilityWindowController::deviceUriChanged(const platform::Dictionary& userInfo) {
    // A printer has got a new address, for instance after a network change. Missing or unsupported
    // URIs are ignored; otherwise the device is launched again under the new one.
    const platform::Value* uri = userInfo.find(kWZTNewUriKey);
    if (!uri || !uri->string() || !WZTTransport::isURISupported(*uri->string())) return;
    auto device = WZTDeviceInfo::deviceInfoWithURI(*uri->string());
    if (!device) return;
    platform::Dictionary options;
    // Picks the task to reopen: a name in the notice is used as it is, an empty name asks for
    // none, and a notice without the key brings back the current task. With no task open, neither
    // action nor timeout is passed on.
    if (currentTask_) {
        const platform::Value* task = userInfo.find(kWZTSelectedTaskByMenuItemParameterKey);
        if (task && task->string()) {
            if (!task->string()->empty()) options.set(std::string(kWZTLaunchOptionActionKey), *task->string());
        } else if (!task) {
            options.set(std::string(kWZTLaunchOptionActionKey), currentTaskBundleName());
        }
        if (const platform::Value* timeout = userInfo.find(kWZTReconnectionTimeoutParameterKey))
            options.set(std::string(kWZTLaunchOptionReconnectionTimeoutKey), *timeout);
    }
    // Goes directly to the launcher step, without the checks of startSelectingDevice.
    performSelectDevice(device, options);
}

// Hands a newly created print queue to the open connection, so the device need not be selected
// again. Notices about other devices, or without a queue, are ignored.
void WZTUtilityWindowController::queueIsCreatedForDevice(const platform::Dictionary& userInfo) {
    if (!device_ || !connection_) return;
    const platform::Value* record = userInfo.find(kWZTDeviceUserInfoKey);
    if (!record || !record->dictionary()) return;
    auto other = WZTDeviceInfo::deviceInfoWithDictionary(*record->dictionary());
    if (other && *other == *device_ && other->queueID()) connection_->setPrintQueueID(other->queueID());
}

// Actions

void WZTUtilityWindowController::launchQzSupport() {
    if (!links_) links_ = std::make_unique<WZTLinkLaunchController>();
    // Works without a device too, in which case the pointer is null.
    links_->launchQzSupportWithPrinterConnection(connection_.get());
}

void WZTUtilityWindowController::launchBrevoSupplies() {
    if (!links_) links_ = std::make_unique<WZTLinkLaunchController>();
    auto connection = connection_;
    // Only a printer known to support XDM is asked about a subscription; without a connection, or
    // with the feature unknown or missing, the store opens at once.
    if (!connection || connection->cachedFeatureForKey(kWZTDeviceSuportsXDMKey) != 1) {
        links_->launchBrevoSuppliesWithPrinterConnection(connection.get());
        return;
    }
    // A subscribed printer gets its supplies by itself: say so before opening the store.
    std::weak_ptr<int> alive = alive_;
    connection->featureWithName(
        std::string(kDMInkSubscriptionFeature), 20.0,
        [this, alive, connection](const std::optional<IDMFeatureSettings>& settings, const platform::Error&) {
            // The answer comes later, when this controller may be gone. The lambda holds the
            // connection itself, so that one stays valid even if another device was selected
            // meanwhile.
            if (alive.expired()) return;
            // A failed query counts as "not subscribed": it gives no settings, and the user gets
            // to the store without a notice.
            if (!settings || !settings->isSupported() || !settings->isEnabled()) {
                links_->launchBrevoSuppliesWithPrinterConnection(connection.get());
                return;
            }
            // Held in a member because the sheet outlives this callback.
            suppliesAlert_ = std::make_unique<platform::gui::Alert>();
            suppliesAlert_->setAlertStyle(platform::gui::AlertStyle::Informational);
            suppliesAlert_->setMessageText(QString::fromStdString(localized("SubscribedSuppliesTitle")));
            suppliesAlert_->setInformativeText(QString::fromStdString(localized("SubscribedSuppliesMessage")));
            suppliesAlert_->addButton(QString::fromStdString(localized("GoToStoreButtonTitle")));
            QPushButton* cancel = suppliesAlert_->addButton(QString::fromStdString(localized("CancelButtonTitleKey")));
            // Lets Escape dismiss the sheet as Cancel; the handler acts on the first button alone,
            // so any other ending opens nothing.
            suppliesAlert_->setKeyEquivalent(cancel, platform::gui::kEscapeKeyEquivalent);
            (void)suppliesAlert_->beginSheetModalForWindow(window_, [this, alive](int code) {
                if (alive.expired()) return;
                if (code == platform::gui::kAlertFirstButtonReturn) links_->launchBrevoSuppliesWithPrinterConnection(nullptr);
            });
        });
}

// Registration is a task action and not a link, so it goes to the tasks host with the same kind of
// options a launch would bring; without a tasks host nothing happens.
void WZTUtilityWindowController::launchQzRegistration() {
    performTaskActionWithLaunchOptions({{std::string(kWZTLaunchOptionActionKey), "OrvaneRegistrationAssistant"}});
}

void WZTUtilityWindowController::showQX90Guide() {
    if (!links_) links_ = std::make_unique<WZTLinkLaunchController>();
    links_->showQX90Guide();
}

void WZTUtilityWindowController::toggleToolbarShown() {
    if (!toolbar_) return;
    // Passing on the hidden state flips it: a hidden toolbar is shown, a shown one is hidden.
    toolbar_->setVisible(toolbar_->isHidden());
    // Hiding the bar can take away the focused control, so a new one is looked for if none is
    // left.
    updateKeyViewLoop();
}

bool WZTUtilityWindowController::onlineWarningsEnabled() {
    // The second argument is the answer for a user who never made a choice: warnings are on until
    // switched off.
    return defaults_->boolForKey(kWZTWarnAboutGoingOnlineFeatureKey, true);
}

void WZTUtilityWindowController::toggleOnlineWarnings() {
    // Written straight to the settings, which onlineWarningsEnabled reads each time, so there is
    // no copy to keep in step.
    defaults_->setObject(kWZTWarnAboutGoingOnlineFeatureKey, !onlineWarningsEnabled());
}

namespace {
// The program (which links this library whole) gets this window.
const bool kRegisteredAsFactory = [] {
    // Runs while the program's static objects are being initialized, so the factory is set before
    // main() asks for a window; the constant exists only to cause this call.
    WZTUtilityWindowController::registerAsWindowFactory();
    return true;
}();
}  // namespace
