/*
 * Drives a set-up assistant, a window that leads through steps, each of them a task controller
 * with its own view. A launch picks the mode and the task names, makeSteps loads and joins the
 * tasks, and advanceFrom asks step after step whether it applies until show() can put one up. The
 * buttons consult the blocks held by the workflow manager before they move. waiting_ and request_
 * keep late applicability answers from acting on a later state. Finishing and cancelling both end
 * in close(), which takes the tasks out again and posts the closing notification.
 */
#include "common-lib/WZTAssistantController.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "common-lib/WZTAssistantNavigationProgressPanel.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTPostponedSetupOptions.h"
#include "common-lib/WZTTaskController.h"
#include "common-lib/WZTTransport.h"
#include "monitor-link/DMMDeviceMonitorLink.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"

#include <QApplication>

namespace {

// Held weakly, so this entry does not keep an assistant alive; once it is destroyed, lock() gives
// null.
std::weak_ptr<WZTAssistantController>& running() {
    static std::weak_ptr<WZTAssistantController> assistant;
    return assistant;
}

QString text(std::string_view key, std::string_view fallback) {
    return QString::fromStdString(com_orvane_ch_localizedStringForKey(key, fallback));
}

// A value that is not an array gives an empty list, and items that are not strings are left out.
std::vector<std::string> stringsOf(const platform::Value& value) {
    std::vector<std::string> out;
    const auto* array = value.array();
    if (!array) return out;
    for (const auto& item : *array)
        if (const auto* string = item.string()) out.push_back(*string);
    return out;
}

void tellMonitor(bool isRunning) {
    if (auto manager = DMMDeviceMonitorManagerFromLibrary()) manager->noteSetupAssistantIsRunning(isRunning);
}

std::string deviceURI(const std::shared_ptr<WZTTransport>& connection) {
    if (!connection || !connection->deviceInfo()) return {};
    return connection->deviceInfo()->uri();
}

}  // namespace

// The manager gets a plain pointer back to the assistant, which is why the destructor detaches it.
std::shared_ptr<WZTAssistantController> WZTAssistantController::create() {
    std::shared_ptr<WZTAssistantController> assistant(new WZTAssistantController);
    assistant->workflow_ = std::make_shared<WZTAssistantWorkflowManager>(assistant.get());
    return assistant;
}

WZTAssistantController::WZTAssistantController() = default;

WZTAssistantController::~WZTAssistantController() {
    if (workflow_) {
        // workflow_ is shared and may outlive this object, so it is stopped and detached while the
        // pointer it was given is still good.
        workflow_->stopMonitoringConnection();
        workflow_->detach();
    }
    lostAlert_.reset();
    // The tasks own their views again; the window goes without them.
    for (const auto& step : steps_)
        if (QWidget* view = step.task ? step.task->taskView() : nullptr; view && stack_ && view->parent() == stack_)
            view->setParent(nullptr);
    delete window_.data();
}

std::shared_ptr<WZTAssistantController> WZTAssistantController::runningAssistant() { return running().lock(); }

// Loads the plug-in bundle for a task name and makes an instance of its principal class. Null
// stands for every failure, from an unknown name to a task that refuses the connection, and
// makeSteps then leaves the step out.
std::shared_ptr<WZTTaskController> WZTAssistantController::makeTask(const std::string& name) const {
    const auto location = pluginLocationForTaskWithName(name);
    if (!location) return nullptr;
    auto bundle = platform::Bundle::open(*location);
    if (!bundle || !bundle->load()) return nullptr;
    const auto principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass");
    if (!principal.string()) return nullptr;
    // The class of that very bundle, never one of the same name from elsewhere.
    for (const auto& cls : platform::ClassRegistry::shared().classesNamed(*principal.string())) {
        // Bundles match by object or by path, so a second Bundle object opened at the same place
        // still counts as this one.
        if (cls->bundle != bundle && !(cls->bundle && cls->bundle->path() == bundle->path())) continue;
        auto task = WZTTaskController::allocWithClass(cls);
        if (task && task->initWithPrinterConnection(connection_)) return task;
        return nullptr;
    }
    return nullptr;
}

// Turns one task into its steps. The task joins first and adds nothing when it refuses. Its
// subtasks become the steps, all with the same group number, so that moveForward can pass over the
// rest of a task. joined_ also keeps a task that is not a step itself, because it has to leave the
// assistant at the end as well.
void WZTAssistantController::appendExpanded(const std::shared_ptr<WZTTaskController>& task, std::size_t group) {
    auto self = shared_from_this();
    // Starts as true, so a task that gives no answer counts as joined and a single false refuses
    // it. The callback refers to this local variable, so a task must answer before the call
    // returns.
    bool joined = true;
    task->joinAssistantWithController(self, [&joined](bool ok) { joined = joined && ok; });
    if (!joined) return;
    joined_.push_back(task);
    auto subtasks = task->allSubtaskControllersForAssistantWithController(self);
    std::erase(subtasks, nullptr);
    if (subtasks.size() == 1 && subtasks.front() == task) {  // a step of its own
        steps_.push_back(Step{task, group, nullptr});
        return;
    }
    for (const auto& sub : subtasks) {
        // A task may list itself among its subtasks; it has joined already and must not join
        // twice.
        if (sub != task) {
            bool subJoined = true;
            sub->joinAssistantWithController(self, [&subJoined](bool ok) { subJoined = subJoined && ok; });
            if (!subJoined) continue;
            joined_.push_back(sub);
        }
        task->taskDidProgressSubtaskControllersInitializationWithTitle(sub->taskTOCTitle());
        steps_.push_back(Step{sub, group, nullptr});
    }
    task->taskDidCompleteSubtaskControllersInitialization();
}

// Builds steps_ from the named tasks first and the ready-made ones after them. Names listed as
// dropped in the device's postponed options are passed over before their bundle is loaded; the
// ready-made tasks are not filtered. A task that refuses to join still uses up a group number,
// which is harmless because groups are only compared for equality.
bool WZTAssistantController::makeSteps(const std::vector<std::string>& names,
                                       const std::vector<std::shared_ptr<WZTTaskController>>& objects) {
    std::vector<std::string> dropped;
    if (postponedDefaults_ && connection_) {
        const auto options = com_orvane_ch_postponedSetupOptionsForDevice(*postponedDefaults_, deviceURI(connection_));
        if (const auto* value = options.find(kKVRPostponedSetupOptionsDroppedTasksKey)) dropped = stringsOf(*value);
    }
    std::size_t group = 0;
    for (const auto& name : names) {
        if (std::find(dropped.begin(), dropped.end(), name) != dropped.end()) continue;
        if (auto task = makeTask(name)) appendExpanded(task, group++);
    }
    for (const auto& task : objects)
        if (task) appendExpanded(task, group++);
    return !steps_.empty();
}

// One assistant serves one successful launch: closing_ and steps_ stay set after close(), so a
// further call returns false. A launch that yields no step is rolled back and may be tried again.
bool WZTAssistantController::launchAssistantWithPrinterConnection(
    std::shared_ptr<WZTTransport> connection, const platform::Dictionary& parameters,
    std::vector<std::shared_ptr<WZTTaskController>> taskControllers) {
    if (isRunning() || closing_ || !steps_.empty()) return false;
    if (auto other = running().lock(); other && other->isRunning()) return false;

    connection_ = std::move(connection);
    options_ = parameters;
    std::vector<std::string> arguments;
    if (const auto* value = options_.find(kWZTLaunchOptionActionArgumentsKey)) arguments = stringsOf(*value);
    std::vector<std::string> names;
    int mode;
    const auto* given = options_.find(kWZTLaunchOptionTaskControllersKey);
    // Explicit tasks win over the action arguments. An array under the key is enough, even an
    // empty one.
    if ((given && given->isArray()) || !taskControllers.empty()) {
        mode = WZTAssistantModeTaskControllers;
        if (given) names = stringsOf(*given);
    } else {
        // With a connection, the guide argument followed by "A" sets up the device with task A,
        // and the guide argument alone serves as the task name itself. Without a connection, the
        // same two arguments start a search with task A. "A" by itself is a search with A, and no
        // arguments give the default search task.
        const bool hwGuide = !arguments.empty() && arguments.front() == kWZTAssistantHWGuideArgument;
        const std::size_t first = hwGuide ? 1 : 0;
        const std::string named = arguments.size() > first ? arguments[first] : std::string();
        if (hwGuide && connection_) {
            mode = WZTAssistantModeDeviceSetup;
            names.push_back(named.empty() ? std::string(kWZTAssistantHWGuideArgument) : named);
        } else {
            mode = WZTAssistantModeSearchAndSetup;
            names.push_back(named.empty() ? std::string(kWZTAssistantDefaultSearchTaskName) : named);
        }
    }
    // Steps ask the mode while they join and answer their applicability.
    mode_ = mode;
    // Stored before makeSteps, so the cache holds the connection by the time the tasks join.
    if (connection_) cache_.setCachedObject(connection_, kWZTActivePrinterConnectionKey);
    if (!makeSteps(names, taskControllers)) {
        // joined_ can hold tasks even though there are no steps, for instance one that joined and
        // then listed no subtasks.
        for (const auto& task : joined_) task->leaveAssistant();
        joined_.clear();
        steps_.clear();
        cache_.removeAllCachedObjects();
        mode_ = WZTAssistantModeNotRunning;
        return false;
    }
    // Registered only once there are steps, so a failed launch does not show up in
    // runningAssistant().
    running() = shared_from_this();
    buildWindow();
    tellMonitor(true);
    window_->show();
    // Comes after buildWindow, because a step that answers at once leads straight to show(), which
    // uses stack_ and toc_.
    advanceFrom(0, +1);
    return true;
}

void WZTAssistantController::buildWindow() {
    window_ = new QWidget;
    window_->setObjectName("WZTAssistantWindow");
    window_->setWindowTitle(text(kWZTAssistantWindowTitle, "Printer Set-up"));
    toc_ = new QListWidget(window_);
    toc_->setObjectName("WZTAssistantContents");
    toc_->setSelectionMode(QAbstractItemView::NoSelection);
    toc_->setFocusPolicy(Qt::NoFocus);
    toc_->setFixedWidth(180);
    // One row per step in the order of steps_, so a row number is also a step index; show() relies
    // on this.
    for (const auto& step : steps_) toc_->addItem(QString::fromStdString(step.task->taskTOCTitle()));
    stack_ = new QStackedWidget(window_);
    stack_->setMinimumSize(480, 320);

    buttonBar_ = new QWidget(window_);
    back_ = new QPushButton(text(kWZTGoBackButtonTitle, "Go Back"), buttonBar_);
    skip_ = new QPushButton(text(kWZTSkipButtonTitle, "Skip"), buttonBar_);
    cancel_ = new QPushButton(text(kWZTCancelButtonTitle, "Cancel"), buttonBar_);
    continue_ = new QPushButton(text(kWZTContinueButtonTitle, "Continue"), buttonBar_);
    continue_->setDefault(true);
    auto* buttons = new QHBoxLayout(buttonBar_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(back_);
    buttons->addWidget(skip_);
    buttons->addWidget(continue_);
    progress_ = new WZTAssistantNavigationProgressPanel(window_);

    auto* right = new QVBoxLayout;
    right->addWidget(stack_, 1);
    right->addWidget(buttonBar_);
    right->addWidget(progress_);
    auto* layout = new QHBoxLayout(window_);
    layout->addWidget(toc_);
    layout->addLayout(right, 1);

    // Guarded: a button may outlive the assistant by a queued click.
    std::weak_ptr<WZTAssistantController> weak = shared_from_this();
    // The weak pointer also avoids a cycle: the window is deleted in the assistant's destructor,
    // and a strong pointer in its connections would keep that from running. The locked pointer
    // keeps the assistant alive until the handler returns.
    auto on = [weak](void (WZTAssistantController::*press)()) {
        return [weak, press] {
            if (auto self = weak.lock()) (self.get()->*press)();
        };
    };
    QObject::connect(back_, &QPushButton::clicked, window_, on(&WZTAssistantController::goBack));
    QObject::connect(skip_, &QPushButton::clicked, window_, on(&WZTAssistantController::skip));
    QObject::connect(continue_, &QPushButton::clicked, window_, on(&WZTAssistantController::continueToNext));
    QObject::connect(cancel_, &QPushButton::clicked, window_, on(&WZTAssistantController::cancel));
    updateButtons();
}

std::vector<std::string> WZTAssistantController::discoverableDeviceModelNames() const {
    const auto* value = options_.find(kWZTLaunchOptionDiscoverableDeviceModelNamesKey);
    return value ? stringsOf(*value) : std::vector<std::string>{};
}

// Null before the first step is shown and again after close(), when current_ is -1.
std::shared_ptr<WZTTaskController> WZTAssistantController::currentTask() const {
    return current_ >= 0 && static_cast<std::size_t>(current_) < steps_.size() ? steps_[current_].task : nullptr;
}

std::shared_ptr<WZTTaskController> WZTAssistantController::stepAt(std::size_t index) const {
    return index < steps_.size() ? steps_[index].task : nullptr;
}

// With three steps, index 3 is past the end and closes the assistant as finished. An index below 0
// leaves everything as it is.
void WZTAssistantController::advanceFrom(int index, int direction) {
    if (!isRunning() || closing_) return;
    if (index >= static_cast<int>(steps_.size())) {
        close(opensTask_ ? WZTAssistantLaunchedStatusFinishedOpeningTask : WZTAssistantLaunchedStatusFinished);
        return;
    }
    if (index < 0) return;
    askApplicability(index, direction);
}

// Asks one step whether it applies. An answer without a reason means yes and shows it; a reason
// passes over it and asks the next step in the same direction. The answer may come inside the call
// or later, and until then waiting_ holds the index and keeps the navigation buttons disabled.
void WZTAssistantController::askApplicability(int index, int direction) {
    auto task = steps_[index].task;
    waiting_ = index;
    // Ties an answer to its question. If this is request 5, the first answer raises the number to
    // 6, and a second answer still carrying 5 is dropped. Cancelling and close() raise it too.
    const auto request = ++request_;
    updateButtons();
    // Shared with the callback, which may run after this method has returned.
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<WZTAssistantController> weak = shared_from_this();
    task->getApplicabilityForAssistantController(
        shared_from_this(), [](double) {},
        [weak, request, index, direction, answered](const std::optional<std::string>& reason) {
            auto self = weak.lock();
            if (!self || self->request_ != request || self->waiting_ != index || !self->isRunning()) return;
            *answered = true;
            // Reset before moving on, since advanceFrom may set it for the next step and show()
            // enables the buttons only while it is negative.
            self->waiting_ = -1;
            self->request_++;  // later answers of the same request are dropped
            if (self->progress_ && self->progress_->isRunning()) self->progress_->stop();
            if (reason) self->advanceFrom(index + direction, direction);
            else self->show(index);
        });
    // The reply may have come already (and even closed the assistant).
    if (*answered || waiting_ != index || request_ != request) return;
    // Reached only when no answer has come yet, so steps that reply at once show no panel.
    // Cancelling the panel withdraws the question and stays on the current step.
    startNavigationProgressPanelWithTitle(task->applicabilityProgressTitle(), [weak, request, index] {
        auto self = weak.lock();
        if (!self || self->request_ != request || self->waiting_ != index) return;
        self->waiting_ = -1;
        self->request_++;
        self->steps_[index].task->cancelApplicabilityRequest();
        self->stopNavigationProgressPanel();
        // Before the first step was shown there is nothing to return to, so the assistant closes.
        if (self->current_ < 0) self->close(WZTAssistantLaunchedStatusCancelled);
        else self->updateButtons();
    });
}

void WZTAssistantController::resignCurrent() {
    if (auto task = currentTask()) task->taskWillResignActive();
}

// Replaces the current step by the one at index. On the way forward the old step's cancel block
// and index are kept, so that goBack can run the block and return there; on the way back nothing
// is kept.
void WZTAssistantController::show(int index) {
    const bool forward = current_ < 0 || index > current_;
    if (current_ >= 0) {
        if (forward) {
            steps_[current_].leftCancelBlock = workflow_->takeCancelBlock();
            history_.push_back(current_);
        }
        resignCurrent();
    }
    // Blocks and button states belong to the step that set them. They are cleared before
    // taskWillBecameActive, so that the new step can set its own there.
    workflow_->clearBlocks();
    workflow_->resetButtons();
    current_ = index;
    auto task = steps_[index].task;
    task->taskWillBecameActive();
    // The task may have closed the assistant or moved it to another step in the call above.
    if (!isRunning() || closing_ || current_ != index) return;
    if (QWidget* view = task->taskView()) {
        // A step visited a second time already has its view in the stack.
        if (stack_->indexOf(view) < 0) stack_->addWidget(view);
        stack_->setCurrentWidget(view);
    }
    for (int row = 0; row < toc_->count(); ++row) {
        QFont font = toc_->item(row)->font();
        font.setBold(row == index);
        toc_->item(row)->setFont(font);
    }
    toc_->setCurrentRow(index);
    // resizable_ remembers what was applied last, so the limits change only when the new step
    // differs from it.
    if (const int resizable = task->canResize() ? 1 : 0; resizable != resizable_) {
        resizable_ = resizable;
        if (resizable) {
            // setFixedSize for an earlier step sets both limits, so both have to be lifted.
            window_->setMinimumSize(0, 0);
            window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            // Takes the larger value in each direction: a hint of 700 by 400 and a window of 660
            // by 450 give 700 by 450.
            window_->setFixedSize(window_->sizeHint().expandedTo(window_->size()));
        }
    }
    updateButtons();
    // Comes last, when the view, the contents list and the buttons are in place.
    task->taskDidBecameActive();
}

// An answer of -1 passes over the rest of the current group. With groups 0, 1, 1, 1, 2 and
// current_ at 1, the answer 1 asks step 2 next, while -1 asks step 4.
void WZTAssistantController::moveForward(int answer) {
    int target = current_ + 1;
    if (answer == -1 && current_ >= 0) {
        const auto group = steps_[current_].group;
        while (target < static_cast<int>(steps_.size()) && steps_[target].group == group) ++target;
    }
    advanceFrom(target, +1);
}

// The step's continue block decides: 0 stays, -1 leaves the whole group, and any other answer goes
// to the next step, as does having no block.
void WZTAssistantController::continueToNext() {
    if (!isRunning() || closing_ || waiting_ >= 0 || current_ < 0) return;
    lastAction_ = WZTAssistantActionForward;
    int answer = 1;
    if (auto block = workflow_->continueBlock()) answer = block();
    // The block may have ended the assistant, so the state is checked again before moving.
    if (!isRunning() || closing_) return;
    if (answer == 0) return;
    moveForward(answer == -1 ? -1 : 1);
}

// Unlike continueToNext, this asks no block and moves by a single step, even within a group.
void WZTAssistantController::skip() {
    if (!isRunning() || closing_ || waiting_ >= 0 || current_ < 0) return;
    lastAction_ = WZTAssistantActionSkip;
    advanceFrom(current_ + 1, +1);
}

// Goes back to the step that was shown before, not to the index below. If step 1 did not apply,
// history_ at step 2 holds only 0, and going back leads to 0. The target is not asked about its
// applicability again.
void WZTAssistantController::goBack() {
    if (!isRunning() || closing_ || waiting_ >= 0 || current_ < 0 || history_.empty()) return;
    lastAction_ = WZTAssistantActionBack;
    if (auto block = workflow_->goBackBlock()) {
        const int answer = block();
        if (!isRunning() || closing_ || answer == 0) return;
    }
    const int target = history_.back();
    history_.pop_back();
    // The cancel block kept when the target was left runs before that step appears again. It is
    // taken out of the step first, so it cannot run a second time.
    if (auto left = std::move(steps_[target].leftCancelBlock)) {
        steps_[target].leftCancelBlock = nullptr;
        left();
        if (!isRunning() || closing_) return;
    }
    show(target);
}

// Unlike the other buttons, this also works while a step is being asked; close() withdraws the
// question. Only the current step's cancel block runs, and those kept from earlier steps are
// dropped.
void WZTAssistantController::cancel() {
    if (!isRunning() || closing_) return;
    lastAction_ = WZTAssistantActionCancel;
    if (auto block = workflow_->takeCancelBlock()) block();
    close(WZTAssistantLaunchedStatusCancelled);
}

// 0 means that the current task is busy and the assistant stays open; 1 means that nothing stands
// in the way of quitting.
int WZTAssistantController::performTerminateAssistant() {
    if (!isRunning()) return 1;
    if (auto task = currentTask(); task && task->isBusy()) return 0;
    cancel();
    return 1;
}

void WZTAssistantController::updateButtons() {
    if (!window_) return;
    // Idle means that a step is shown, no applicability question is open and no progress panel
    // runs. The panel takes the place of the button bar, which is hidden meanwhile.
    const bool idle = waiting_ < 0 && current_ >= 0 && !(progress_ && progress_->isRunning());
    back_->setEnabled(idle && !history_.empty() && workflow_->isGoBackButtonEnabled());
    continue_->setEnabled(idle && workflow_->isContinueButtonEnabled());
    skip_->setEnabled(idle && workflow_->isSkipButtonEnabled());
    skip_->setVisible(!workflow_->isSkipButtonHidden());
    buttonBar_->setVisible(!(progress_ && progress_->isRunning()));
}

void WZTAssistantController::startNavigationProgressPanelWithTitle(const std::string& title,
                                                                   std::function<void()> cancelHandler) {
    if (!progress_) return;
    progress_->start(QString::fromStdString(title), std::move(cancelHandler));
    updateButtons();
}

void WZTAssistantController::stopNavigationProgressPanel() {
    if (!progress_) return;
    progress_->stop();
    updateButtons();
}

bool WZTAssistantController::isNavigationProgressPanelShown() const { return progress_ && progress_->isRunning(); }

// The first hit counts: the result connection in the cache, then the active one, then the one
// given at launch. A step that caches a result connection thereby changes what is monitored.
std::shared_ptr<WZTTransport> WZTAssistantController::monitoredConnection() const {
    if (auto c = cache_.cachedObjectAs<WZTTransport>(kWZTResultPrinterConnectionCacheKey)) return c;
    if (auto c = cache_.cachedObjectAs<WZTTransport>(kWZTActivePrinterConnectionKey)) return c;
    return connection_;
}

// The step's block may answer that it shows a sheet of its own, which stepSheetPending_ then
// records. Without a block, or with another answer, the assistant shows its sheet.
void WZTAssistantController::connectionWasLost() {
    if (!isRunning() || closing_) return;
    int answer = kWZTConnectionLostShowAssistantSheet;
    stepSheetPending_ = false;
    // The step's block, read from the manager at the time of the loss.
    if (auto block = workflow_->connectionLostBlockForAssistant()) answer = block();
    if (!isRunning() || closing_) return;
    if (answer == kWZTConnectionLostStepShowsSheet) stepSheetPending_ = true;
    else showConnectionLostSheet();
}

void WZTAssistantController::showConnectionLostSheet() {
    // lostAlert_ owns the alert and also marks that one is up, so a repeated loss does not stack a
    // second sheet.
    if (!isRunning() || closing_ || lostAlert_ || !window_) return;
    stepSheetPending_ = false;
    auto alert = platform::gui::Alert::alertWithMessageText(
        text(kWZTAssistantConnectionLostTitle, "The connection to the printer was lost."),
        text(kWZTRetryButtonTitle, "Retry"), text(kWZTCancelButtonTitle, "Cancel"), {},
        text(kWZTAssistantConnectionLostMessage, ""));
    std::weak_ptr<WZTAssistantController> weak = shared_from_this();
    auto* raw = alert.get();
    // Stored before the sheet begins, because the handler recognises its own alert by comparing
    // lostAlert_ with raw.
    lostAlert_ = std::move(alert);
    const bool shown = raw->beginSheetModalForWindow(window_, [weak, raw](int code) {
        auto self = weak.lock();
        if (!self || self->lostAlert_.get() != raw) return;
        // The alert is still inside its own handler; it goes once the handler returned.
        std::shared_ptr<platform::gui::Alert> keep(self->lostAlert_.release());
        QMetaObject::invokeMethod(qApp, [keep] {}, Qt::QueuedConnection);
        if (code == platform::gui::kAlertAlternateReturn) self->cancel();
        else if (code == platform::gui::kAlertDefaultReturn && self->workflow_) self->workflow_->checkNow();
    });
    if (!shown) lostAlert_.reset();
}

// lostAlert_ is emptied before the sheet closes, so a handler called by the closing finds no match
// and neither cancels nor checks again. The alert itself lives until the sheet is closed.
void WZTAssistantController::dismissConnectionLostSheet() {
    if (!lostAlert_) return;
    auto alert = std::move(lostAlert_);
    if (window_)
        if (auto* host = platform::gui::SheetHost::forWindow(window_)) host->closeAttachedSheet();
    alert.reset();
}

void WZTAssistantController::connectionWasRestored() {
    stepSheetPending_ = false;
    if (auto block = workflow_->connectionRestoredBlockForAssistant()) block();
    dismissConnectionLostSheet();
}

// close() calls this for every status, so a cancelled set-up removes the device's postponed
// options too.
void WZTAssistantController::removePostponedOptions() {
    if (!postponedDefaults_) return;
    const auto uri = deviceURI(connection_);
    if (!uri.empty()) com_orvane_ch_removePostponedSetupOptionsForDevice(*postponedDefaults_, uri);
}

void WZTAssistantController::close(int status) {
    if (!isRunning() || closing_) return;
    // Set first and not reset: tasks and blocks called during the teardown may call close(),
    // cancel() or a navigation method again, and these then return at once.
    closing_ = true;
    // Keeps the assistant alive to the end of this method, even if a callback below drops the last
    // other reference.
    auto self = shared_from_this();
    workflow_->stopMonitoringConnection();
    if (waiting_ >= 0) {
        const int index = waiting_;
        waiting_ = -1;
        request_++;
        steps_[index].task->cancelApplicabilityRequest();
    }
    if (progress_) progress_->stop();
    dismissConnectionLostSheet();
    // Has to run while current_ still names the step. The task resigns first, and the joined tasks
    // leave only after that.
    resignCurrent();
    workflow_->clearBlocks();
    for (auto& step : steps_) step.leftCancelBlock = nullptr;
    for (const auto& task : joined_) task->leaveAssistant();
    for (const auto& step : steps_)
        if (QWidget* view = step.task->taskView(); view && view->parent() == stack_) {
            // The views belong to the tasks; left in the stack, they would be deleted with the
            // window as its children.
            stack_->removeWidget(view);
            view->setParent(nullptr);
        }
    current_ = -1;
    removePostponedOptions();
    // Mode and registration are reset before the notification goes out, so an observer finds no
    // running assistant and can launch another one.
    mode_ = WZTAssistantModeNotRunning;
    if (running().lock() == self) running().reset();
    // Only hidden, since close() may be running inside a click on one of its buttons; the
    // destructor deletes the window.
    if (window_) window_->hide();
    tellMonitor(false);
    platform::Dictionary info;
    info.set(std::string(kWZTAssistantControllerLaunchedStatusKey), platform::Value(static_cast<long long>(status)));
    platform::NotificationCenter::defaultCenter().post(kWZTAssistantControllerDidCloseNotification, self, std::move(info));
}
