/*
 * Opens the windows for adding devices and for adding or editing smart groups, and applies their
 * results. The discovery and manual-add windows are installed on the device selection at first use
 * and fetched from there afterwards, while the smart group editor comes from a replaceable factory
 * and is kept by the services object. When the editor posts its finish notification, the observer
 * set up here reads name, rules and match style from it, passes them to the smart groups manager
 * and then tells the delegate.
 */
#include "utility/devicelist/WZTDeviceSelectionUIServices.h"

#include <QApplication>
#include <QDialog>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceSelection.h"
#include "common-lib/WZTDeviceSelectionWindowControllerProtocol.h"
#include "common-lib/WZTDiscoveryWindowController.h"
#include "common-lib/WZTManualAddWindowController.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"
#include "utility/devicelist/WZTSmartGroupEditorAdapter.h"
#include "utility/smartgroup-editor/WZTSmartGroupWindowController.h"

namespace {

// The common library's address sheet as the selection's manual-add window: on the active
// window as a sheet, else on its own (application-modal); an accepted address is added.
class ManualAddWindow final : public WZTDeviceSelectionWindowControllerProtocol {
public:
    explicit ManualAddWindow(std::weak_ptr<WZTDeviceSelection> selection) : selection_(std::move(selection)) {}

    void showWindow() override {
        // A visible window is brought to the front, as making a new controller would discard the
        // one in use. Once it is closed, the next call starts with a fresh controller.
        if (controller_ && controller_->window() && controller_->window()->isVisible()) {
            controller_->window()->raise();
            return;
        }
        controller_ = std::make_unique<WZTManualAddWindowController>();
        if (QWidget* parent = QApplication::activeWindow())
            if (controller_->beginSheetModalFortWindow(parent, [this](int code) { finished(code); })) return;
        // Reached without an active window or when the sheet could not be started. exec() blocks
        // until the dialog closes, and its result takes the same path as the sheet's.
        if (QDialog* dialog = controller_->window()) finished(dialog->exec());
    }

private:
    void finished(int code) {
        auto selection = selection_.lock();
        // The selection may have gone while the window was open, so it is locked only now. Any
        // code other than 1, or missing service info, adds nothing.
        if (code != 1 || !selection || !controller_ || !controller_->serviceInfo()) return;
        if (auto record = WZTDeviceInfo::deviceInfoWithServiceInfo(controller_->serviceInfo()))
            (void)selection->addDevices({record});
    }

    // Weak because the selection is handed this window as its manual-add controller; a strong
    // pointer back could keep both alive for good.
    std::weak_ptr<WZTDeviceSelection> selection_;
    std::unique_ptr<WZTManualAddWindowController> controller_;
};

WZTSmartGroupEditorFactory& processFactory() {
    // The editor window wherever a Qt application can show it; none elsewhere.
    static WZTSmartGroupEditorFactory factory = []() -> std::shared_ptr<WZTSmartGroupEditorProtocol> {
        // The cast also fails when there is no application object or just a QCoreApplication, so a
        // process without widgets gets no editor.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
        return std::make_shared<WZTSmartGroupEditorAdapter>();
    };
    return factory;
}

}  // namespace

WZTSmartGroupEditorProtocol::~WZTSmartGroupEditorProtocol() = default;

void WZTSmartGroupEditorProtocol::postDidFinish() {
    // The sender lets an observer listen to one particular editor.
    platform::NotificationCenter::defaultCenter().post(kWZTSmartGroupWindowDidFinishNotification, notificationSender());
}

// Counts for editors created from now on; a services object that already has its editor keeps it.
void WZTSetSmartGroupEditorFactory(WZTSmartGroupEditorFactory factory) { processFactory() = std::move(factory); }
const WZTSmartGroupEditorFactory& WZTSmartGroupEditorFactoryForProcess() { return processFactory(); }

WZTDeviceSelectionUIServicesDelegate::~WZTDeviceSelectionUIServicesDelegate() = default;
void WZTDeviceSelectionUIServicesDelegate::deviceSelectionUIServicesDidUpdateSmartGroupsManager(
    WZTDeviceSelectionUIServices&) {}

WZTDeviceSelectionUIServices::WZTDeviceSelectionUIServices(WZTDeviceSelectionDataSource* dataSource)
    : dataSource_(dataSource) {}

WZTDeviceSelectionUIServices::~WZTDeviceSelectionUIServices() {
    // The observer captures this, so it goes first: closing the editor can then no longer call
    // back into an object under destruction.
    finishObserver_.reset();
    if (editor_) editor_->closeWindow();
}

void WZTDeviceSelectionUIServices::showDiscoveryUI() {
    auto selection = dataSource_ ? dataSource_->deviceSelection() : nullptr;
    if (!selection) return;
    // Installed only if none is set, so a controller that is already there stays. The lookup is
    // repeated below because installing may leave none.
    if (!selection->discoveryWindowController()) WZTDiscoveryWindowController::installInDeviceSelection(selection);
    if (auto window = selection->discoveryWindowController()) window->showWindow();
}

void WZTDeviceSelectionUIServices::showAddDeviceUI() {
    auto selection = dataSource_ ? dataSource_->deviceSelection() : nullptr;
    if (!selection) return;
    if (!selection->manualAddWindowController())
        selection->setManualAddWindowController(std::make_shared<ManualAddWindow>(selection));
    if (auto window = selection->manualAddWindowController()) window->showWindow();
}

std::shared_ptr<WZTSmartGroupEditorProtocol> WZTDeviceSelectionUIServices::smartGroupController() {
    if (editor_) return editor_;
    // A factory set on this object wins over the one for the process.
    const WZTSmartGroupEditorFactory& factory = factory_ ? factory_ : WZTSmartGroupEditorFactoryForProcess();
    if (!factory) return nullptr;
    editor_ = factory();
    // A failed creation is not remembered, so the next call tries again.
    if (!editor_) return nullptr;
    WZTSmartGroupEditorProtocol* editor = editor_.get();
    // Filtering by sender keeps the finish of another editor from changing this manager.
    finishObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTSmartGroupWindowDidFinishNotification, editor->notificationSender(),
        [this, editor](const platform::Notification&) { smartGroupWindowControllerDidFinish(*editor); });
    return editor_;
}

void WZTDeviceSelectionUIServices::showAddSmartGroupUI() {
    auto editor = smartGroupController();
    if (!editor) return;
    editor->updateWithSmartGroup(nullptr);
    // The editor is reused, so a group from an earlier edit must be cleared: a null represented
    // object is what makes smartGroupWindowControllerDidFinish() add a group instead of updating
    // one.
    editor->setRepresentedObject(nullptr);
    editor->showWindow();
}

void WZTDeviceSelectionUIServices::showEditUIForSmartGroupItem(const WZTDeviceSelectionItemPtr& item) {
    if (!item || !item->smartGroup()) return;
    auto editor = smartGroupController();
    if (!editor) return;
    // Ties the session to this group; on finish it tells the manager which group to update.
    editor->setRepresentedObject(item->smartGroup());
    editor->updateWithSmartGroup(item->smartGroup());
    editor->showWindow();
}

void WZTDeviceSelectionUIServices::smartGroupWindowControllerDidFinish(WZTSmartGroupEditorProtocol& editor) {
    if (!dataSource_) return;
    const auto& manager = dataSource_->smartGroupsManager();
    if (!manager) return;
    std::string name = editor.smartGroupName();
    WZTSmartGroupRules rules = editor.smartGroupRules();
    const long long style = editor.matchStyle();
    if (auto edited = editor.representedObject()) {
        std::optional<std::string> unique = manager->uniqueNameForSmartGroup(*edited, name);
        // The group left the manager while the editor was up: the edit is dropped.
        if (!unique) return;
        manager->updateSmartGroup(*edited, std::move(*unique), std::move(rules), style);
    } else {
        // A new group has no identity to check yet, so the proposed name is just turned into a
        // unique one.
        manager->addSmartGroup(
            WZTSmartGroupsManager::smartGroupWithName(manager->uniqueSmartGroupNameForProposedName(name), std::move(rules), style));
        manager->update();
    }
    // Reached after an add and after an applied edit, but not after a dropped one.
    if (delegate_) delegate_->deviceSelectionUIServicesDidUpdateSmartGroupsManager(*this);
}
