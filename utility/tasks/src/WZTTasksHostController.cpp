/*
 * Runs a pane with two holders, a status monitor strip on top and below it a message, a grid of
 * tasks or one open task. selectDevice builds the task selection for a connection and then opens a
 * task or the grid; without usable tasks the message comes back. Content changes pass through
 * replaceController, which retires the old controller, records the new one and has
 * installControllerView lay out its view and ask the parent for a fitting size. User commands that
 * leave a task go through performPostponedAction, while the perform methods switch at once.
 * Search, menus and toolbar items act on the current selection.
 */
#include "utility/tasks/WZTTasksHostController.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QToolBar>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTInfo.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gui/Alert.h"
#include "platform/gui/Application.h"
#include "platform/gui/Images.h"
#include "utility/tasks/WZTStatusMonitorControllerProtocol.h"
#include "utility/tasks/WZTTaskViewController.h"
#include "utility/tasks/WZTTasksConstants.h"
#include "utility/tasks/WZTTasksWindowServices.h"
#include "utility/views/WZTMessageViewController.h"
#include "utility/views/WZTUtilityResources.h"

PLATFORM_REGISTER_CLASS(WZTTasksHostController, "WZTBaseViewController");

namespace {

constexpr const char* kTagProperty = "tag";

QString text(std::string_view key) { return QString::fromStdString(utility::localizedString(key)); }

// One factory shared by all hosts, held in a function-local static so that it exists whenever it
// is first asked for. It is empty until set, and selectDevice then shows no monitor.
WZTTasksHostController::MonitorFactory& monitorFactory() {
    static WZTTasksHostController::MonitorFactory factory;
    return factory;
}

// The task name without its line-break hints.
QString menuTitle(std::string name) {
    // The hyphenated hint must go first: "Main-\ntenance" becomes "Maintenance", whereas removing
    // the bare line break first would leave "Main-tenance".
    for (const char* hint : {"-\n", "\n"}) {
        for (auto at = name.find(hint); at != std::string::npos; at = name.find(hint)) name.erase(at, std::strlen(hint));
    }
    return QString::fromStdString(name);
}

QAction* addItem(QMenu* menu, const QString& title, int tag, std::function<void()> action) {
    QAction* item = menu->addAction(title);
    item->setProperty(kTagProperty, tag);
    item->setData(tag);  // where the window reads its menus' tags
    // The item is also the context object of the connection, so the stored action is dropped
    // together with the item when the menu deletes it.
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
    return item;
}

// The pane: its holders follow its width, the task holder takes the height left.
class TasksHostView final : public QWidget {
public:
    // Guarded pointers, which turn null if a holder is deleted before the pane.
    QPointer<QWidget> monitorHolder;
    QPointer<QWidget> taskHolder;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The holders are assigned after the pane is built, so a resize that comes before that has
        // nothing to lay out.
        if (!monitorHolder || !taskHolder) return;
        // A hidden monitor gives up its space. In a pane 500 high, a monitor of 60 puts the task
        // holder at 60 with a height of 440; with the monitor hidden it starts at 0 and gets the
        // full 500.
        const int top = monitorHolder->isHidden() ? 0 : monitorHolder->height();
        monitorHolder->setGeometry(0, 0, width(), monitorHolder->height());
        taskHolder->setGeometry(0, top, width(), height() - top);
    }
};

}  // namespace

WZTTasksHostController::WZTTasksHostController() = default;

WZTTasksHostController::~WZTTasksHostController() {
    exitObserver_.reset();
    // Inside a destructor this runs the version of this class, which clears the toolbar items'
    // targets. The held controllers are uninstalled next, while the pane's other members still
    // exist.
    willUninstall();
    if (monitor_) monitor_->willUninstall();
    if (taskHolderController_) taskHolderController_->willUninstall();
    // The selection, the search window and the search field hold this host as a plain delegate,
    // and the selection and the field may outlive it, so the links are cut here.
    if (selection_) selection_->setDelegate(nullptr);
    searchWindow_.setDelegate(nullptr);
    if (searchField_) searchField_->setSearchDelegate(nullptr);
}

void WZTTasksHostController::setMonitorControllerFactory(MonitorFactory factory) { monitorFactory() = std::move(factory); }

// Works only while a shared pointer owns the host, so it must not be called from the constructor
// or the destructor.
std::shared_ptr<WZTTasksHostController> WZTTasksHostController::self() {
    return std::static_pointer_cast<WZTTasksHostController>(shared_from_this());
}

bool WZTTasksHostController::initWithParameters(const platform::Dictionary& parameters) {
    if (!WZTBaseViewController::initWithParameters(parameters)) return false;
    searchWindow_.setDelegate(this);
    message_ = std::dynamic_pointer_cast<WZTMessageViewController>(WZTBaseViewController::controllerWithClassName(
        "WZTMessageViewController",
        {{"Message", utility::localizedString("DeviceNotSelectedMessageString")}}));
    // Forces loadView to run, because replaceController returns at once for a null holder and the
    // message would not be installed.
    view();
    hideMonitorHolderIfNeeded();
    if (message_) {
        message_->setParent(shared_from_this());
        replaceController(nullptr, message_, taskHolder_);
    }
    std::weak_ptr<WZTBaseViewController> weak = shared_from_this();
    // No sender is named, so the notice is accepted from whichever object posts it.
    exitObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTExitToTaskSelectionNotification, nullptr, [weak](const platform::Notification&) {
            if (auto host = std::static_pointer_cast<WZTTasksHostController>(weak.lock())) host->showAllTasks();
        });
    return true;
}

// The holders are children of the pane, and Qt deletes them with it. The sizes are starting
// values; resizeEvent takes over once the pane has been given its two holders.
QWidget* WZTTasksHostController::loadView() {
    auto* pane = new TasksHostView;
    pane->setObjectName(QStringLiteral("TasksHostView"));
    pane->resize(WZTTaskSelectionViewController::kMinimumWidth, 500);
    monitorHolder_ = new QWidget(pane);
    monitorHolder_->setObjectName(QStringLiteral("monitorHolder"));
    monitorHolder_->setGeometry(0, 0, pane->width(), kMonitorHolderHeight);
    taskHolder_ = new QWidget(pane);
    taskHolder_->setObjectName(QStringLiteral("taskHolder"));
    taskHolder_->setGeometry(0, kMonitorHolderHeight, pane->width(), pane->height() - kMonitorHolderHeight);
    pane->monitorHolder = monitorHolder_;
    pane->taskHolder = taskHolder_;
    return pane;
}

// Checks that the view is loaded first, so that asking for the services does not create the view.
// Callers must expect null, for example before the pane is in a window.
WZTTasksWindowServices* WZTTasksHostController::services() const {
    return isViewLoaded() ? WZTTasksWindowServices::forWidget(monitorHolder_ ? monitorHolder_->window() : nullptr)
                          : nullptr;
}

void WZTTasksHostController::willUninstall() {
    for (auto& item : toolbarItems_)
        if (item && item->target() == this) item->setTarget(nullptr);
    WZTBaseViewController::willUninstall();
}

void WZTTasksHostController::hideMonitorHolderIfNeeded() {
    // isHidden reports an explicit hide, unlike isVisible, which is also false while the whole
    // pane is off screen. The test therefore works before the window is shown.
    if (!monitorHolder_ || monitorHolder_->isHidden()) return;
    monitorHolder_->hide();
    taskHolder_->setGeometry(view()->rect());
}

void WZTTasksHostController::showMonitorHolderIfNeeded() {
    if (!monitorHolder_ || !monitorHolder_->isHidden()) return;
    const QRect bounds = view()->rect();
    // Only the top edge moves down, by the monitor's height; the other three stay at the pane's
    // borders.
    taskHolder_->setGeometry(bounds.adjusted(0, kMonitorHolderHeight, 0, 0));
    monitorHolder_->setGeometry(0, 0, bounds.width(), kMonitorHolderHeight);
    monitorHolder_->show();
}

// Brings back the message. A null device reads as nothing selected, a given one as not available.
// The task holder is emptied before selection_ is released, so a grid on screen is uninstalled in
// the normal way first.
void WZTTasksHostController::resetWithDevice(const std::shared_ptr<WZTDeviceInfo>& device) {
    replaceController(monitor_, nullptr, monitorHolder_);
    hideMonitorHolderIfNeeded();
    if (message_)
        message_->setStatusText(
            utility::localizedString(device ? "DeviceNotAvailableMessageString" : "DeviceNotSelectedMessageString"));
    replaceController(taskHolderController_, message_, taskHolder_);
    if (selection_) selection_->setDelegate(nullptr);
    selection_.reset();
}

// Both the connection and the model description are needed, and the resulting selection must
// contain at least one task; otherwise the pane falls back to the message.
void WZTTasksHostController::selectDevice(const std::shared_ptr<WZTDeviceInfo>& device,
                                          const platform::Dictionary& launchOptions,
                                          const std::shared_ptr<WZTTransport>& connection,
                                          const std::optional<platform::Dictionary>& modelDescription) {
    if (connection && modelDescription) {
        // The old selection may still be on screen and so stay alive for a while; without its
        // delegate it can no longer open tasks here.
        if (selection_) selection_->setDelegate(nullptr);
        selection_ = WZTTaskSelectionViewController::create(*modelDescription, connection);
        if (selection_) {
            selection_->setParent(shared_from_this());
            selection_->setDelegate(this);
            selection_->update();
        }
        if (selection_ && !selection_->tasks().empty()) {
            auto monitor = monitorFactory() ? monitorFactory()(connection) : nullptr;
            if (monitor) {
                monitor->setParent(shared_from_this());
                // The strip is shown before the task or grid is installed, because
                // installControllerView adds its height to the requested size only when it is not
                // hidden.
                showMonitorHolderIfNeeded();
            }
            replaceController(monitor_, monitor, monitorHolder_);
            if (launchOptions.contains(kWZTLaunchOptionActionKey))
                replaceController(taskHolderController_, nullptr, taskHolder_);  // the window runs the action
            else
                selectTaskSelectionOrTaskIfNeeded();
            // Started after replaceController has stored and installed the monitor. A monitor
            // without this protocol is simply left as it is.
            if (auto status = std::dynamic_pointer_cast<WZTStatusMonitorControllerProtocol>(monitor_))
                status->startStatusMonitor();
        } else {
            resetWithDevice(device);
        }
    } else {
        resetWithDevice(device);
    }
    // A keyword typed for the previous device would not fit the new tasks. It comes last so that
    // the empty search reaches the new selection.
    clearSearchField();
    for (auto& item : toolbarItems_)
        if (item) item->validate();
    // Device records here carry no service-info refresh of their own (updateFromServiceInfo).
}

// A single task opens directly, since a grid with one entry offers no choice; with none, nothing
// changes. For two or more, the first task marked to open by default wins if the connection's
// cached feature value is not 0, and otherwise the grid appears.
void WZTTasksHostController::selectTaskSelectionOrTaskIfNeeded() {
    if (!selection_) return;
    const auto& tasks = selection_->tasks();
    if (tasks.size() < 2) {
        if (!tasks.empty()) performSelectTask(tasks.front());
        return;
    }
    auto connection = tasks.front()->taskController()->printerConnection();
    if (connection && connection->cachedFeatureForKey(kShouldOpenByDefaultPluginNameKey) != 0) {
        for (const auto& task : tasks)
            if (task->taskController()->isShouldOpenByDefault()) {
                performSelectTask(task);
                return;
            }
    }
    performShowAllTasks();
}

// Opens a task at once, without asking the one on screen about its changes. Refused means nothing
// was opened, InAssistant that the task belongs in an assistant and the pane keeps its content,
// Opened that the task is in the holder, including when it was there already.
WZTTasksHostController::Opening WZTTasksHostController::performSelectTask(const std::shared_ptr<WZTTaskViewController>& task) {
    if (!task) return Opening::Refused;
    auto& controller = task->taskController();
    // Tasks with this entry need a print queue. Without one the user is told so in a modal alert
    // and the pane stays as it was.
    if (auto config = controller->taskInfoConfig(); config && config->infoNamed("NollardDriverWarn")) {
        auto connection = controller->printerConnection();
        if (!connection || !connection->printQueueID()) {
            auto alert = platform::gui::Alert::alertWithMessageText(text("NoComponentsTitle"), text("DeviceOKButtonTitle"),
                                                                  {}, {}, text("NoUtilityMessage"));
            alert->setAlertStyle(platform::gui::AlertStyle::Critical);
            alert->runModal();
            return Opening::Refused;
        }
    }
    if (!controller->isAccessGranted()) return Opening::Refused;
    if (controller->isAssistantModeOnly()) {
        if (auto* window = services()) window->launchAssistantWithPrinterConnection(controller->printerConnection(), {controller});
        return Opening::InAssistant;
    }
    if (taskHolderController_ != task) {
        clearSearchField();
        task->setParent(shared_from_this());
        // Fetching the view first loads it and records its initial size before the task becomes
        // active and can change it. installControllerView bases the width on that size.
        task->currentView();
        // replaceController calls didInstall but not willInstall, so this call has to be made
        // here, ahead of it.
        task->willInstall();
        replaceController(taskHolderController_, task, taskHolder_);
    }
    return Opening::Opened;
}

void WZTTasksHostController::performShowAllTasks() {
    if (selection_ && taskHolderController_ != selection_) replaceController(taskHolderController_, selection_, taskHolder_);
}

// Null while the grid, the message or nothing is in the holder, since those are not task view
// controllers.
std::shared_ptr<WZTTaskViewController> WZTTasksHostController::shownTask() const {
    return std::dynamic_pointer_cast<WZTTaskViewController>(taskHolderController_);
}

bool WZTTasksHostController::isTaskShown() const { return shownTask() != nullptr; }
bool WZTTasksHostController::isGridShown() const { return selection_ && taskHolderController_ == selection_; }

void WZTTasksHostController::performTaskAction(const std::string& action, const std::vector<std::string>& arguments) {
    std::shared_ptr<WZTTaskViewController> task;
    // Supported actions are searched before bundle names, so a string that is both goes to the
    // task that supports it as an action. With neither match the string may still ask for the
    // grid; anything else falls back to the usual first choice.
    if (selection_) {
        task = selection_->taskViewControllerForTaskWithSupportedAction(action);
        if (!task) task = selection_->taskViewControllerForTaskWithBundleName(action);
    }
    if (task) {
        // A task that refused to open (no print queue, access refused) gets no action.
        if (performSelectTask(task) != Opening::Refused) task->taskController()->performTaskAction(action, arguments);
        return;
    }
    if (action == kWZTLaunchOptionShowAllTasksAction)
        performShowAllTasks();
    else
        selectTaskSelectionOrTaskIfNeeded();
}

bool WZTTasksHostController::unhideTaskWithSequence(const std::string& sequence) {
    const bool unhid = selection_ && selection_->unhideTaskWithSequence(sequence);
    // The grid may need another size with the new task in it. It is laid out again directly,
    // without the uninstall and install calls that replaceController would make.
    if (unhid && isGridShown()) installControllerView(selection_->view(), taskHolder_);
    return unhid;
}

bool WZTTasksHostController::updateCollectionOfAvailableTasksForPrinterConnection(
    const std::shared_ptr<WZTTransport>& connection) {
    if (!selection_) return false;
    const bool changed = selection_->updateCollectionOfAvailableTasksForPrinterConnection(connection);
    if (changed) {
        // A task that no longer applies leaves the holder for the grid or the next task.
        if (auto shown = shownTask();
            shown && std::find(selection_->tasks().begin(), selection_->tasks().end(), shown) == selection_->tasks().end())
            replaceController(taskHolderController_, nullptr, taskHolder_);
        selection_->update();
        selectTaskSelectionOrTaskIfNeeded();
    }
    return changed;
}

// Swaps the content of a holder. The old controller is uninstalled first, then the new one is
// recorded, its view is laid out, didInstall is called and the view is shown. A null replacement
// empties the holder.
void WZTTasksHostController::replaceController(const std::shared_ptr<WZTBaseViewController>& old,
                                               const std::shared_ptr<WZTBaseViewController>& replacement, QWidget* holder) {
    if (!holder) return;
    // Sampled now, because taking the old view out of the holder also takes the focus from it.
    QWidget* focus = QApplication::focusWidget();
    const bool focusInside = focus && holder->isAncestorOf(focus);
    if (old) {
        // Cut before willUninstall, so a size request the task makes on its way out no longer
        // reaches this host. The grid and the message keep their parent because they are put back
        // later.
        if (std::dynamic_pointer_cast<WZTTaskViewController>(old)) old->setParent(nullptr);
        // Kept until the current pass ends: the change may run inside one of its own calls.
        retired_.push_back(old);
        std::weak_ptr<WZTBaseViewController> weak = shared_from_this();
        // The view is the timer's context, so the call is dropped if the view goes first. Several
        // swaps in one pass are cleared together by the first timer that fires.
        QTimer::singleShot(0, view(), [weak] {
            if (auto host = std::static_pointer_cast<WZTTasksHostController>(weak.lock())) host->retired_.clear();
        });
        old->willUninstall();
    }
    QWidget* newView = nullptr;
    if (replacement) {
        auto task = std::dynamic_pointer_cast<WZTTaskViewController>(replacement);
        newView = task ? task->currentView() : replacement->view();
        // Kept hidden until didInstall has returned, so the user does not see a view that is still
        // being set up.
        if (newView) newView->hide();
    }
    // Recorded before the layout, which asks shownTask for the initial size. Callers often pass
    // the member itself as old, by reference, so after this assignment old names the new
    // controller; work on the old one has to stay above this line.
    if (holder == monitorHolder_)
        monitor_ = replacement;
    else if (holder == taskHolder_)
        taskHolderController_ = replacement;
    installControllerView(newView, holder);
    if (QWidget* window = holder->window()) window->setWindowModified(false);
    if (replacement) {
        // The view is in the holder by now, which a task relies on to find the services of its
        // window.
        replacement->didInstall();
        if (newView) newView->show();
    }
    // Focus moves to the new view only if it was in this holder before, so a swap does not take it
    // from a search field or another pane. It follows show, since a hidden widget cannot hold the
    // focus.
    if (holder == taskHolder_ && focusInside && newView) newView->setFocus(Qt::TabFocusReason);
}

void WZTTasksHostController::installControllerView(QWidget* newView, QWidget* holder) {
    if (!holder) return;
    // Earlier views are detached and not deleted, because their controllers may show them again. A
    // view that is already in the holder stays, which lets the grid be laid out anew in place.
    for (QWidget* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == newView) continue;
        child->hide();
        child->setParent(nullptr);
    }
    if (!newView) {
        holder->update();
        return;
    }
    // The monitor and the message fit themselves to the holder. Grid and task views work the other
    // way round: they decide the size that the parent is asked for.
    const bool isMessage = message_ && newView == message_->view();
    if (holder == monitorHolder_ || isMessage) {
        newView->setParent(holder);
        newView->setGeometry(holder->rect());
    } else {
        int w = newView->width(), h = newView->height();
        QWidget* window = holder->window();
        auto* windowServices = services();
        const int maxWidth = windowServices ? windowServices->maximumWindowSize().width() : window->width();
        // The width beside the holder tells whether the device pane is showing. Suppose that pane
        // takes 200 and the window may be 1000 wide, so taskMax is 800. With the pane showing, a
        // task of initial width 700 gets 800; without it, the task gets 1000.
        const int free = window->width() - holder->width();
        const int taskMax = maxWidth - kDevicePaneWidth;
        int width = w;
        if (selection_ && newView == selection_->view()) {
            if (w != holder->width()) {
                // The grid is first given the largest width that applies, then adjusts itself, and
                // its size is read back. A grid already as wide as the holder skips this.
                newView->setGeometry(0, 0, free < kDevicePaneWidth ? maxWidth : taskMax, h);
                selection_->adjustViewSize();
                w = newView->width();
                h = newView->height();
            }
            width = w;
        } else {
            auto task = shownTask();
            // The recorded initial width is used because the view's current width may come from an
            // earlier installation, where it was stretched to fit.
            const int initial = task ? task->initialTaskViewSize().width() : w;
            if (free >= kDevicePaneWidth)
                width = initial > taskMax ? std::min(initial, w) : taskMax;
            else
                width = initial > taskMax ? initial + kDevicePaneWidth : maxWidth;
            newView->setGeometry(0, 0, width, h);
        }
        // The parent sizes the whole pane, so a view 400 high under a visible monitor of 60 asks
        // for 460.
        const int monitorHeight = monitorHolder_ && !monitorHolder_->isHidden() ? monitorHolder_->height() : 0;
        if (auto* host = dynamic_cast<WZTAutosizingHostControllerProtocol*>(parent().get()))
            host->childController(*this, QSize(width, h + monitorHeight));
        // Qt hides a widget when its parent changes, so a newly placed view needs the show call in
        // replaceController. A grid that is already in this holder keeps its parent and stays
        // visible.
        newView->setParent(holder);
        newView->move(0, 0);
    }
    holder->update();
}

// A child knows only its own size. The visible monitor's height is added before the request goes
// up, so a task asking for 600 by 400 under a monitor of 60 becomes 600 by 460.
void WZTTasksHostController::childController(WZTBaseViewController&, QSize size) {
    const int monitorHeight = monitorHolder_ && !monitorHolder_->isHidden() ? monitorHolder_->height() : 0;
    if (auto* host = dynamic_cast<WZTAutosizingHostControllerProtocol*>(parent().get()))
        host->childController(*this, QSize(size.width(), size.height() + monitorHeight));
}

QSize WZTTasksHostController::maxAllowedViewSizeForTaskSelectionViewController(WZTTaskSelectionViewController&) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Falls back to 1280 by 800 when there is no screen to ask. The monitor's height is taken off
    // whether or not the strip is showing.
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    return QSize(visible.width(), visible.height() - (monitorHolder_ ? monitorHolder_->height() : 0));
}

void WZTTasksHostController::taskSelectionViewController(WZTTaskSelectionViewController&,
                                                         const std::shared_ptr<WZTTaskViewController>& task) {
    performSelectTask(task);
}

// Asks the content of both holders. A denial from either ends the matter at once; a postponement
// is remembered while the other is asked, so a task that postpones and a monitor that allows give
// a postponement.
int WZTTasksHostController::shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) {
    int answer = WZTBaseViewController::shouldAllowChangesFor(requester, parameters);
    for (auto* held : {taskHolderController_.get(), monitor_.get()}) {
        if (!held) continue;
        const int heldAnswer = held->shouldAllowChangesFor(requester, parameters);
        if (heldAnswer == kWZTDenyChanges) return kWZTDenyChanges;
        if (heldAnswer == kWZTPostponeChanges) answer = kWZTPostponeChanges;
    }
    return answer;
}

std::vector<QWidget*> WZTTasksHostController::validatableControls() {
    return taskHolderController_ ? taskHolderController_->validatableControls() : std::vector<QWidget*>{};
}

// The route for user commands: performPostponedAction decides when the closure runs, while
// performShowAllTasks switches immediately. The empty task name in the parameters stands for the
// grid, where selectTaskByMenuItem passes a bundle name.
void WZTTasksHostController::showAllTasks() {
    std::weak_ptr<WZTTasksHostController> weak = self();
    const platform::Dictionary parameters{{std::string(kWZTSelectedTaskByMenuItemParameterKey), std::string()}};
    performPostponedAction({"performShowAllTasks:",
                            [weak](const platform::Value&, const platform::Dictionary*) {
                                if (auto host = weak.lock()) host->performShowAllTasks();
                            }},
                           {}, &parameters);
}

void WZTTasksHostController::selectTaskByMenuItem(const std::shared_ptr<WZTTaskViewController>& task) {
    if (!task) return;
    auto* window = services();
    auto current = window ? window->currentTask() : nullptr;
    // Compared by bundle, because the window's current task may be a different object than the one
    // chosen in the menu. Choosing a task that is already open does nothing.
    if (current && current->taskBundle() && current->taskBundle() == task->taskController()->taskBundle()) return;
    if (task == shownTask()) return;
    std::weak_ptr<WZTTasksHostController> weak = self();
    // The selection may be rebuilt before the action runs. A task released by then is not opened.
    std::weak_ptr<WZTTaskViewController> weakTask = task;
    const platform::Dictionary parameters{{std::string(kWZTSelectedTaskByMenuItemParameterKey), task->taskBundleName()}};
    performPostponedAction({"performTaskSelectionByMenuItem:",
                            [weak, weakTask](const platform::Value&, const platform::Dictionary*) {
                                auto host = weak.lock();
                                auto chosen = weakTask.lock();
                                if (host && chosen) host->performSelectTask(chosen);
                            }},
                           {}, &parameters);
}

void WZTTasksHostController::performAdvancedModeToggle(bool showAll) {
    if (!selection_) return;
    selection_->setAdvancedMode(!selection_->advancedMode());
    clearSearchField();
    if (showAll) performShowAllTasks();
}

void WZTTasksHostController::toggleAdvancedMode() {
    auto task = shownTask();
    // An advanced task on screen depends on the mode being switched, so it has to be left first,
    // and the grid follows. In the other cases the mode changes right away, and the grid is laid
    // out again if it is showing.
    if (task && task->taskController()->isAdvanced()) {
        std::weak_ptr<WZTTasksHostController> weak = self();
        performPostponedAction({"performAdvancedModeToggle:",
                                [weak](const platform::Value&, const platform::Dictionary*) {
                                    if (auto host = weak.lock()) host->performAdvancedModeToggle(true);
                                }},
                               platform::Value(true), nullptr);
        return;
    }
    performAdvancedModeToggle(false);
    if (isGridShown()) installControllerView(selection_->view(), taskHolder_);
}

void WZTTasksHostController::showSearch() {
    auto* window = services();
    QToolBar* toolbar = window ? window->toolbar() : nullptr;
    // The toolbar field is used only if the user can see it: in text-only style, or with the
    // toolbar hidden, the separate search window opens instead.
    const bool fieldUsable = toolbar && toolbar->isVisible() && toolbar->toolButtonStyle() != Qt::ToolButtonTextOnly &&
                             searchField_ && searchField_->isVisible();
    if (fieldUsable) {
        searchField_->window()->raise();
        searchField_->window()->activateWindow();
        searchField_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    searchWindow_.showWindowModalForWindow(view()->window());
}

bool WZTTasksHostController::validateMenuItem(const QAction& item) const {
    auto* window = services();
    // A busy window disables these items, whatever their tag, so that a running task is not left
    // through the menu.
    if (window && window->isBusy()) return false;
    if (isViewLoaded() && taskHolder_ && taskHolder_->window()->isMinimized()) return false;
    const int tag = item.property(kTagProperty).toInt();
    if (tag == kShowAllTasksMenuTag) return isTaskShown();
    if (tag == kSearchMenuTag) return selection_ != nullptr;
    return true;
}

bool WZTTasksHostController::validateToolbarItem(const WZTToolbarItem& item) {
    auto* window = services();
    if (window && window->isBusy()) return false;
    // While a modal panel runs, the toolbar items are disabled, even where the window is not busy.
    if (platform::gui::Application::currentMode() == platform::kModalPanelRunLoopMode) return false;
    if (item.identifier() == "Tasks") return isTaskShown();
    if (item.identifier() == "Search") return selection_ != nullptr;
    return true;
}

std::vector<std::string> WZTTasksHostController::performSearchWithKeyword(const std::string& keyword) {
    if (!selection_) return {};
    auto answer = selection_->searchKeyword(keyword);
    // Matches are marked in the grid, so an open task is left when there are some. An empty
    // keyword is excluded because clearSearchField searches for one while a task is being opened,
    // and that must not lead back to the grid.
    if (answer && !answer->empty() && isTaskShown() && !keyword.empty()) showAllTasks();
    return answer ? *answer : std::vector<std::string>{};
}

// Also copies the text to the search window, so that it opens with what was typed in the field.
std::vector<std::string> WZTTasksHostController::searchStringsForKey(const std::string& key) {
    searchWindow_.setSearchString(key);
    return performSearchWithKeyword(key);
}

void WZTTasksHostController::highlightSelectedString(const std::string& string) {
    if (selection_) selection_->highlightTasksForString(string);
}

void WZTTasksHostController::goToHighlightedSelection() {
    if (selection_) selection_->goToHighlightedSelection();
}

// Other closing codes leave the current search as it is. The text is copied to the toolbar field
// to keep both places the same.
void WZTTasksHostController::searchWindowController(WZTSearchWindowController& controller, int code) {
    if (code != WZTSearchWindowController::kSearchCode) return;
    const std::string string = controller.searchString();
    performSearchWithKeyword(string);
    if (searchField_) searchField_->setText(QString::fromStdString(string));
}

void WZTTasksHostController::clearSearchField() {
    if (searchField_) {
        searchField_->clear();
        // Searching for the empty string resets the matches in the selection, which clearing the
        // field's text alone is not relied on to do.
        performSearchWithKeyword(std::string());
    }
    searchWindow_.setSearchString(std::string());
}

void WZTTasksHostController::setupItemsInViewMenu(QMenu* menu) {
    if (!menu) return;
    std::weak_ptr<WZTTasksHostController> weak = self();
    QAction* search = addItem(menu, text("SearchItemTitleString"), kSearchMenuTag, [weak] {
        if (auto host = weak.lock()) host->showSearch();
    });
    search->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));
    // Without a device's selection the menu ends with the search item, which validateMenuItem then
    // disables.
    if (!selection_) return;
    QAction* all = addItem(menu, text("TasksItemTooltipString"), kShowAllTasksMenuTag, [weak] {
        if (auto host = weak.lock()) host->showAllTasks();
    });
    all->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    menu->addSeparator();
    if (selection_->hasAdvancedTasks()) {
        QAction* advanced = addItem(menu, text("ShowAdvanced"), kAdvancedTasksMenuTag, [weak] {
            if (auto host = weak.lock()) host->toggleAdvancedMode();
        });
        advanced->setCheckable(true);
        advanced->setChecked(selection_->advancedMode());
        menu->addSeparator();
    }
    std::vector<std::shared_ptr<WZTTaskViewController>> visible;
    for (const auto& task : selection_->tasks())
        if (selection_->isVisible(*task)) visible.push_back(task);
    // A stable sort, so tasks with equal names keep the order they have in the selection.
    std::stable_sort(visible.begin(), visible.end(), [](const auto& a, const auto& b) {
        return a->taskController()->taskName() < b->taskController()->taskName();
    });
    // The map is keyed by the address of the menu items, so entries from an earlier menu must go
    // before new items are added.
    menuTasks_.clear();
    for (const auto& task : visible) {
        // Held weakly, so a menu left over from an earlier device does not keep its tasks alive;
        // selectTaskByMenuItem ignores the null it then gets.
        std::weak_ptr<WZTTaskViewController> weakTask = task;
        QAction* item = addItem(menu, menuTitle(task->taskController()->taskName()), kTaskMenuTag, [weak, weakTask] {
            auto host = weak.lock();
            if (host) host->selectTaskByMenuItem(weakTask.lock());
        });
        item->setCheckable(true);
        item->setChecked(taskHolderController_ == task);
        item->setIcon(QIcon(QPixmap::fromImage(task->taskController()->taskIcon())
                                .scaled(17, 17, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        menuTasks_[item] = task;
    }
}

// Null for an item that does not stand for a task, and also when its task has been released since
// the menu was built.
std::shared_ptr<WZTTaskViewController> WZTTasksHostController::taskForMenuItem(const QAction* item) const {
    auto found = menuTasks_.find(item);
    return found == menuTasks_.end() ? nullptr : found->second.lock();
}

void WZTTasksHostController::setupItemsInActionsMenu(QMenu* menu) {
    if (!menu || !selection_) return;
    std::vector<std::shared_ptr<WZTTaskViewController>> shown;
    // Leaves out just the hidden tasks, while the View menu asks isVisible. The order also
    // differs: here it follows the bundle name, there the task name.
    for (const auto& task : selection_->tasks())
        if (std::find(selection_->hiddenTasks().begin(), selection_->hiddenTasks().end(), task) ==
            selection_->hiddenTasks().end())
            shown.push_back(task);
    std::stable_sort(shown.begin(), shown.end(),
                     [](const auto& a, const auto& b) { return a->taskBundleName() < b->taskBundleName(); });
    std::weak_ptr<WZTTasksHostController> weak = self();
    // The title is both the label and the string given to performTaskAction. A task's bundle name
    // therefore opens the task, and an action's name opens its task and runs the action.
    auto leaf = [weak](QMenu* into, const std::string& title) {
        addItem(into, QString::fromStdString(title), 0, [weak, title] {
            if (auto host = weak.lock()) host->performTaskAction(title, {});
        });
    };
    for (const auto& task : shown) {
        const std::string name = task->taskBundleName();
        const auto actions = task->taskController()->supportedActions();
        if (actions.empty()) {
            leaf(menu, name);
            continue;
        }
        QMenu* sub = menu->addMenu(QString::fromStdString(name));
        // The submenu repeats the task's name as its first entry, because a menu title that opens
        // a submenu cannot itself open the task.
        leaf(sub, name);
        for (const auto& action : actions) leaf(sub, action);
    }
}

WZTToolbarItem* WZTTasksHostController::toolbarItemForItemIdentifier(const std::string& identifier) {
    std::weak_ptr<WZTTasksHostController> weak = self();
    if (identifier == "Tasks") {
        // Owned by the host's view: a toolbar showing an action does not own it.
        auto* item = new WZTToolbarItem("Tasks", kTasksToolbarTag, view());
        item->setText(text("TasksItemTitleString"));
        item->setIconText(text("TasksItemTitleString"));
        item->setToolTip(text("TasksItemTooltipString"));
        if (auto bundle = utility::resourceBundle()) item->setIcon(platform::gui::Images::named(*bundle, "AllSettings"));
        item->setTarget(this);
        QObject::connect(item, &QAction::triggered, item, [weak, item] {
            auto host = weak.lock();
            // After willUninstall the target is null, so an item still sitting in a toolbar no
            // longer acts on this host.
            if (host && item->target() == host.get()) host->showAllTasks();
        });
        toolbarItems_.emplace_back(item);
        return item;
    }
    if (identifier == "Search") {
        auto* item = new WZTSearchToolbarItem("Search", kSearchToolbarTag, view());
        item->setText(text("SearchItemTitleString"));
        item->setIconText(text("SearchItemTitleString"));
        item->setToolTip(text("SearchItemTooltipString"));
        auto* field = new WZTSearchFieldWithSheet;
        field->resize(100, 22);
        field->setMinimumWidth(100);
        field->setMaximumWidth(200);
        // A new field starts with the text of the search window, so rebuilding the toolbar does
        // not lose the current search.
        field->setText(QString::fromStdString(searchWindow_.searchString()));
        field->setSearchDelegate(this);
        field->setTag(kSearchToolbarTag);
        item->setDefaultWidget(field);
        item->setTarget(this);
        // The latest field replaces an earlier one here, so clearing, focusing and copying text
        // apply to the item created last.
        searchField_ = field;
        if (auto* window = services()) window->setEventHandler(field);
        QObject::connect(item, &QAction::triggered, item, [weak, item] {
            auto host = weak.lock();
            if (host && item->target() == host.get()) host->showSearch();
        });
        toolbarItems_.emplace_back(item);
        return item;
    }
    // Null tells the caller that this identifier is not one of the host's items.
    return nullptr;
}
