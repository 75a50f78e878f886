/*
 * Wraps one task plug-in in a controller that a host pane can show, size and close. loadTask turns
 * a plug-in description into such a controller, or into null when the code does not load or the
 * task does not suit the connection. The host calls willInstall before the view goes in and
 * didInstall after it; willUninstall drops the observers that didInstall registered. A request to
 * leave the task arrives at shouldAllowChangesFor, which may postpone it while an alert asks about
 * unsaved changes, and replyToShouldAllowChanges then carries the late answer. The
 * reconnect-forcing variant also hands the postponed request's parameters to the task.
 */
#include "utility/tasks/WZTTaskViewController.h"

#include <map>

#include <QTimer>
#include <QWidget>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTInfo.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/gui/Alert.h"
#include "platform/gui/NotificationQueue.h"
#include "utility/tasks/WZTAutosizingHostControllerProtocol.h"
#include "utility/tasks/WZTLockedFeatureViewController.h"
#include "utility/tasks/WZTReconnectForcingTaskProtocol.h"
#include "utility/tasks/WZTTasksConstants.h"
#include "utility/tasks/WZTTasksWindowServices.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

QString text(std::string_view key) { return QString::fromStdString(utility::localizedString(key)); }

// "{w, h}" as the base class posts it.
QSize sizeFromString(const std::string& s) {
    // Spaces in the format match any run of whitespace, so "{300, 200}" and "{ 300 , 200 }" both
    // give 300 by 200. With fewer than two numbers the result is a default QSize, which is invalid
    // and counts as empty. Fractions are cut off: 300.9 becomes 300.
    double w = 0, h = 0;
    if (std::sscanf(s.c_str(), " { %lf , %lf }", &w, &h) != 2) return {};
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

// The notice is queued rather than posted directly, so loadTask finishes before observers react.
// It coalesces on the name and not on the sender, so that several bundles failing in one pass need
// not raise one notice apiece.
void queueIncompatibleTasks(const std::shared_ptr<WZTTransport>& connection) {
    platform::Notification notice;
    notice.name = std::string(kWZTIncompatibleTasksNotification);
    notice.object = connection;
    notice.sender = connection.get();
    platform::gui::NotificationQueue::defaultQueue().enqueue(std::move(notice), platform::gui::PostingStyle::WhenIdle,
                                                            platform::gui::kCoalescingOnName);
}

// The principal classes of the task bundles whose code loaded, by plug-in name: a loaded
// bundle stays loaded, so its class is looked up once, not once per device shown.
std::map<std::string, platform::ClassRef>& principalClasses() {
    static std::map<std::string, platform::ClassRef> classes;
    return classes;
}

// Uses find, because indexing the map would insert an empty entry for a name that has not been
// loaded. Null tells loadTask to go and open the bundle.
platform::ClassRef loadedPrincipalClass(const std::string& name) {
    auto found = principalClasses().find(name);
    return found == principalClasses().end() ? nullptr : found->second;
}

void rememberPrincipalClass(const std::string& name, platform::ClassRef cls) { principalClasses()[name] = std::move(cls); }

}  // namespace

WZTTaskViewController::WZTTaskViewController() = default;

// The observers go first: they are bound to the address of task_, which is released only after
// this body has run.
WZTTaskViewController::~WZTTaskViewController() {
    sizeObserver_.reset();
    lockedObserver_.reset();
}

// Gives null at the first step that fails, so a caller can skip the plug-in without knowing why. A
// class found in the cache bypasses the path lookup and the bundle load, but the checks on the new
// task instance still run for every connection.
std::shared_ptr<WZTTaskViewController> WZTTaskViewController::loadTask(const platform::Dictionary& pluginDescription,
                                                                       const std::shared_ptr<WZTTransport>& connection) {
    auto controller = std::make_shared<WZTTaskViewController>();
    if (!controller->initWithParameters({{std::string(kWZTPluginDescriptionParameterKey), pluginDescription}}))
        return nullptr;
    const platform::Value* name = pluginDescription.find(kDeviceConfigPluginNameKey);
    const std::string pluginName = name ? name->stringOr() : std::string();
    platform::ClassRef cls = loadedPrincipalClass(pluginName);
    if (!cls) {
        const auto path = pluginLocationForTaskWithName(pluginName);
        if (!path) return nullptr;
        auto bundle = platform::Bundle::open(*path);
        if (!bundle) return nullptr;
        // Asking for the principal class loads the code.
        const std::string principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr();
        platform::Error loadError;
        if (!bundle->load(&loadError) || !bundle->isLoaded()) {
            // A load failure is reported as an incompatibility only when the compatibility values
            // suggest one. Own value 5 against 4, or against a missing value, queues the notice; 5
            // against 5 means the load failed for another reason and is just logged. Without an
            // own value there is nothing to compare, so the notice is queued.
            auto own = utility::resourceBundle();
            const platform::Value mine = own ? own->objectForInfoDictionaryKey(kWZTCoreCompatibilityKey) : platform::Value();
            const platform::Value theirs = bundle->objectForInfoDictionaryKey(kWZTCoreCompatibilityKey);
            WZTLogLine("WZTTaskViewController: the code of " + bundle->path() + " did not load: " +
                       loadError.localizedDescription());
            if (mine.isNull() || !(mine == theirs)) queueIncompatibleTasks(connection);
            return nullptr;
        }
        // Different bundles may register classes under the same name, so the name alone is not
        // enough: the class must also belong to the bundle just loaded.
        for (const auto& candidate : platform::ClassRegistry::shared().classesNamed(principal))
            if (candidate->bundle == bundle) cls = candidate;
        if (principal.empty() || !cls) return nullptr;
        // Cached only once the class is resolved, so a plug-in that failed above is tried again on
        // the next call.
        rememberPrincipalClass(pluginName, cls);
    }
    auto task = WZTTaskController::allocWithClass(cls);
    if (!task || !task->initWithPrinterConnection(connection)) return nullptr;
    // A null connection counts as offline. An offline task is kept only if it supports that state
    // and is applicable; an online one needs just to be applicable.
    const bool online = connection && connection->isOnline();
    if ((!online && !task->isOfflineSupported()) || !task->isApplicable()) return nullptr;
    // A task that forces a reconnect needs the subclass controller. The first controller then
    // serves only as the source of the parameters, which have to be passed on here because the
    // subclass's withTaskController does not initialize any.
    if (dynamic_cast<WZTReconnectForcingTaskProtocol*>(task.get())) {
        auto forcing = WZTReconnectForcingTaskViewController::withTaskController(std::move(task));
        forcing->initWithParameters(controller->parameters());
        return forcing;
    }
    controller->setTaskController(std::move(task));
    return controller;
}

std::shared_ptr<WZTTaskViewController> WZTTaskViewController::withTaskController(std::shared_ptr<WZTTaskController> task) {
    auto controller = std::make_shared<WZTTaskViewController>();
    controller->initWithParameters({});
    controller->task_ = std::move(task);
    return controller;
}

std::string WZTTaskViewController::taskBundleName() const {
    auto bundle = task_ ? task_->taskBundle() : nullptr;
    return bundle ? bundle->name() : std::string();
}

// The view belongs to the task and is not created here. Its first non-empty size is recorded once
// in initialSize_, which later restores the layout after a locked-feature panel has changed it.
QWidget* WZTTaskViewController::loadView() {
    QWidget* view = task_ ? task_->taskView() : nullptr;
    if (view && initialSize_.isEmpty() && !view->size().isEmpty()) initialSize_ = view->size();
    return view;
}

// The locked panel stands in only while the task's own view is hidden. Hosts should ask here and
// not view() when they place a task, or they would install the hidden view in place of the panel.
QWidget* WZTTaskViewController::currentView() {
    QWidget* taskView = task_ ? task_->taskView() : nullptr;
    if (locked_ && taskView && taskView->isHidden()) return locked_->view();
    if (taskView && initialSize_.isEmpty() && !taskView->size().isEmpty()) initialSize_ = taskView->size();
    return taskView;
}

void WZTTaskViewController::willInstall() {
    if (task_) task_->taskWillBecameActive();
}

void WZTTaskViewController::didInstall() {
    if (!task_) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers capture a weak pointer, so a registration does not keep the controller alive,
    // and a notice that comes after its release does nothing.
    std::weak_ptr<WZTBaseViewController> weak = shared_from_this();
    sizeObserver_ = center.addObserver(kWZTTaskControllerWantsChangeViewSizeNotification, task_.get(),
                                       [weak](const platform::Notification& n) {
                                           if (auto self = std::static_pointer_cast<WZTTaskViewController>(weak.lock()))
                                               self->taskControllerWantsChangeViewSizeTo(n);
                                       });
    lockedObserver_ = center.addObserver(kWZTTaskControllerWantsShowLockedFeatureView, task_.get(),
                                         [weak](const platform::Notification& n) {
                                             if (auto self = std::static_pointer_cast<WZTTaskViewController>(weak.lock()))
                                                 self->taskControllerWantsShowLockedFeatureView(n);
                                         });
    // Runs after both observers are in place, so a size or locked-view notice the task posts while
    // becoming active is already handled.
    task_->taskDidBecameActive();
    task_->validateControls();
    if (auto* services = WZTTasksWindowServices::forWidget(task_->taskView())) services->setCurrentTask(task_);
    WZTBaseViewController::didInstall();
}

void WZTTaskViewController::willUninstall() {
    if (task_) {
        // The locked panel may have left the task view hidden. It is made visible again so that
        // the next installation starts with the task and not with an empty holder.
        if (QWidget* taskView = task_->taskView()) taskView->setVisible(true);
        if (locked_) {
            if (QWidget* panel = locked_->view()) panel->setParent(nullptr);
            locked_.reset();
        }
        // The task resigns while the window still has it as the current task and the observers
        // still listen; both are released afterwards.
        task_->taskWillResignActive();
        if (auto* services = WZTTasksWindowServices::forWidget(task_->taskView())) services->setCurrentTask(nullptr);
    }
    sizeObserver_.reset();
    lockedObserver_.reset();
    WZTBaseViewController::willUninstall();
}

// The order of the tests matters. A busy task denies even when its changes are being discarded; a
// task without changes, or one whose changes are being discarded, allows; anything else opens the
// alert and postpones. After a postponement the requester waits for replyToShouldAllowChanges.
int WZTTaskViewController::shouldAllowChangesFor(const void*, const platform::Dictionary*) {
    if (!task_) return kWZTAllowChanges;
    if (task_->isBusy()) return kWZTDenyChanges;
    if (discardChanges_ || !task_->isChanged()) return kWZTAllowChanges;
    showChangesAlert();
    return kWZTPostponeChanges;
}

void WZTTaskViewController::showChangesAlert() {
    // A second request while the question is open is postponed too, but shares the alert already
    // shown.
    if (alertShown_) return;
    alertShown_ = true;
    QWidget* anchor = task_ ? task_->taskView() : nullptr;
    // A sheet already attached to the window is closed first to make room for this one.
    if (auto* services = WZTTasksWindowServices::forWidget(anchor)) services->closeAttachedSheetIfNeeded();
    alert_ = platform::gui::Alert::alertWithMessageText(
        text("AskSaveChangesAlertTitle"), text("AskSaveCahngesApplyButtonTitle"), text("AskSaveChangesDontApplyButtonTitle"),
        text("CancelButtonTitleKey"), text("AskSaveChangesAlertMsg"));
    alert_->setAlertStyle(platform::gui::AlertStyle::Critical);
    std::weak_ptr<WZTBaseViewController> weak = shared_from_this();
    auto handler = [weak](int code) {
        // Answered after the current event, so the sheet's own handler has returned.
        QTimer::singleShot(0, [weak, code] {
            if (auto self = std::static_pointer_cast<WZTTaskViewController>(weak.lock())) self->checkChangesDidEnd(code);
        });
    };
    QWidget* window = anchor && anchor->isVisible() ? anchor->window() : nullptr;
    if (window && alert_->beginSheetModalForWindow(window, handler)) return;
    // No window to attach to: the same question, application-modal, once the caller has its answer.
    platform::gui::Alert* alert = alert_.get();
    // Deferred so that shouldAllowChangesFor can return its postponement before the modal loop
    // starts. The raw pointer is compared with alert_ before use, so an alert that has been
    // released or replaced by then is not run.
    QTimer::singleShot(0, [weak, alert, handler] {
        auto self = std::static_pointer_cast<WZTTaskViewController>(weak.lock());
        if (self && self->alert_.get() == alert) handler(alert->runModal());
    });
}

void WZTTaskViewController::checkChangesDidEnd(int returnCode) {
    if (!alertShown_) return;
    // Cleared before the answer is acted on, because the reply may set off a new request that has
    // to be able to show the alert again. The test above drops a second answer to the same
    // question.
    alertShown_ = false;
    switch (returnCode) {
    case kApplyReturn:
        applyChanges();
        break;
    case kDontApplyReturn:
        discardChanges();
        break;
    case kCancelReturn:
    case kClosedBySheetHostReturn:  // the window closed the sheet: nothing may wait for it
        cancelChanges();
        break;
    default:
        break;
    }
}

void WZTTaskViewController::applyChanges() {
    if (!task_) return;
    std::weak_ptr<WZTBaseViewController> weak = shared_from_this();
    // The task may finish applying later, so the reply waits for its callback. A failed apply
    // answers false, which keeps the task open with its changes.
    task_->apply(this, [weak](bool applied, QWidget*) {
        if (auto self = weak.lock()) self->replyToShouldAllowChanges(applied);
    });
}

void WZTTaskViewController::cancelChanges() { replyToShouldAllowChanges(false); }

// The flag is up only for the length of the reply. If the waiting change asks
// shouldAllowChangesFor again in that time, it is allowed through although the task still counts
// as changed.
void WZTTaskViewController::discardChanges() {
    discardChanges_ = true;
    replyToShouldAllowChanges(true);
    discardChanges_ = false;
}

// Without a parent that takes size requests this does nothing, which is also what happens once the
// host has cut the parent link of a task it is replacing.
void WZTTaskViewController::changeTaskViewSize(QSize size) {
    if (auto* host = dynamic_cast<WZTAutosizingHostControllerProtocol*>(parent().get())) host->childController(*this, size);
}

void WZTTaskViewController::taskControllerWantsChangeViewSizeTo(const platform::Notification& notification) {
    const platform::Value* size = notification.userInfo.find(kWZTWantedTaskViewSize);
    if (!size || !size->isString()) return;
    changeTaskViewSize(sizeFromString(*size->string()));
}

void WZTTaskViewController::taskControllerWantsShowLockedFeatureView(const platform::Notification& notification) {
    const platform::Value* flag = notification.userInfo.find(kWZTShowLockedViewFlagKey);
    if (!flag || !task_) return;
    const bool show = flag->toBool();
    QWidget* taskView = task_->taskView();
    if (!show || locked_) {
        if (locked_) {
            if (QWidget* panel = locked_->view()) panel->setParent(nullptr);
            locked_.reset();
        }
        changeTaskViewSize(initialSize_);
        if (taskView) taskView->setHidden(show);
        return;
    }
    locked_ = std::make_unique<WZTLockedFeatureViewController>();
    // Stays unset when the task has no configuration or no link entry, so the panel is told that
    // there is no link.
    std::optional<std::string> link;
    if (auto config = task_->taskInfoConfig())
        if (auto info = config->infoNamed("FeatureUnlockLink")) link = info->stringValue();
    locked_->setFeatureUnlockLink(link);
    // From here on currentView returns the panel, since locked_ is set and the task view is
    // hidden.
    if (taskView) taskView->setHidden(true);
    changeTaskViewSize(locked_->preferredLayoutSize());
    QWidget* panel = locked_->view();
    // Read after the size request above, because the host may have given the task view a new width
    // in answer to it.
    const int width = taskView ? taskView->width() : panel->width();
    panel->setGeometry(0, 0, width, locked_->preferredLayoutSize().height());
    if (taskView && taskView->parentWidget()) {
        panel->setParent(taskView->parentWidget());
        panel->show();
        panel->raise();
    }
}

std::shared_ptr<WZTReconnectForcingTaskViewController> WZTReconnectForcingTaskViewController::withTaskController(
    std::shared_ptr<WZTTaskController> task) {
    auto controller = std::make_shared<WZTReconnectForcingTaskViewController>();
    controller->setTaskController(std::move(task));
    return controller;
}

int WZTReconnectForcingTaskViewController::shouldAllowChangesFor(const void* requester,
                                                                 const platform::Dictionary* parameters) {
    const int answer = WZTTaskViewController::shouldAllowChangesFor(requester, parameters);
    // Handed over only on a postponement: an immediate yes or no leaves nothing waiting that the
    // task would need the parameters for.
    if (answer == kWZTPostponeChanges)
        if (auto* forcing = dynamic_cast<WZTReconnectForcingTaskProtocol*>(taskController().get()))
            forcing->setReconnectParameters(parameters);
    return answer;
}

void WZTReconnectForcingTaskViewController::replyToShouldAllowChanges(bool allow) {
    auto keep = shared_from_this();  // the waiting change may release the task selection
    WZTTaskViewController::replyToShouldAllowChanges(allow);
    // Cleared after the reply, so the parameters are still set while the waiting change runs.
    if (auto* forcing = dynamic_cast<WZTReconnectForcingTaskProtocol*>(taskController().get()))
        forcing->setReconnectParameters(nullptr);
}
