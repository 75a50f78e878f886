// WZTAssistantController: the set-up assistant, a window that runs an ordered list of task
// plug-in steps with Go Back, Skip, Continue and Cancel.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "common-lib/WZTAssistantObjectCache.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "platform/foundation/Value.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class WZTAssistantNavigationProgressPanel;
class WZTTaskController;
class WZTTransport;
namespace platform {
class UserDefaults;
}
namespace platform::gui {
class Alert;
}

// Texts of the library's "Localizable" table.
inline constexpr std::string_view kWZTGoBackButtonTitle = "WZTGoBackButtonTitle";
inline constexpr std::string_view kWZTSkipButtonTitle = "WZTSkipButtonTitle";
inline constexpr std::string_view kWZTRetryButtonTitle = "WZTRetryButtonTitle";
inline constexpr std::string_view kWZTAssistantWindowTitle = "WZTAssistantWindowTitle";
inline constexpr std::string_view kWZTAssistantConnectionLostTitle = "WZTAssistantConnectionLostTitle";
inline constexpr std::string_view kWZTAssistantConnectionLostMessage = "WZTAssistantConnectionLostMessage";

// Assistant modes (ours): what the step list is made of.
enum WZTAssistantMode : int {
    WZTAssistantModeNotRunning = 0,
    WZTAssistantModeSearchAndSetup = 1,  // a search plug-in's steps ("Wayfinder" by default)
    WZTAssistantModeDeviceSetup = 2,     // the set-up task of the given device
    WZTAssistantModeTaskControllers = 3, // exactly the tasks given in the options
};

// lastAssistantAction values.
enum WZTAssistantAction : int {
    WZTAssistantActionForward = 0,
    WZTAssistantActionBack = 1,
    WZTAssistantActionSkip = 2,
    WZTAssistantActionCancel = 3,
};

// kWZTAssistantControllerLaunchedStatusKey values.
enum WZTAssistantLaunchedStatus : int {
    WZTAssistantLaunchedStatusCancelled = 0,
    WZTAssistantLaunchedStatusFinishedOpeningTask = 1,
    WZTAssistantLaunchedStatusFinished = 2,
};

// The default search plug-in and the launch argument that asks for the device's set-up.
inline constexpr std::string_view kWZTAssistantDefaultSearchTaskName = "Wayfinder";
inline constexpr std::string_view kWZTAssistantHWGuideArgument = "HWGuideAssistant";

// Contract:
// - Main thread only. One assistant runs per process: a launch while another runs answers
//   NO. The assistant is made with create() and lives until its owner drops it; it stops
//   running when its window closes (kWZTAssistantControllerDidCloseNotification).
// - Steps are task plug-ins found by name with pluginLocationForTaskWithName (plain names
//   only) and made in the two phases of WZTTaskController. Options under
//   kWZTLaunchOptionTaskControllersKey are task names; tasks given as objects go in
//   taskControllers (both make mode 3).
// - Each step joins when the list is made, is asked its applicability before it is shown
//   (a reason skips it) and leaves when the assistant closes.
// - Closing tells the monitor agent (when its library is installed) that no assistant
//   runs, removes the device's postponed set-up options and posts the close notice once.
class WZTAssistantController : public std::enable_shared_from_this<WZTAssistantController> {
public:
    [[nodiscard]] static std::shared_ptr<WZTAssistantController> create();
    ~WZTAssistantController();
    WZTAssistantController(const WZTAssistantController&) = delete;
    WZTAssistantController& operator=(const WZTAssistantController&) = delete;

    // The assistant of this process that runs, or empty.
    static std::shared_ptr<WZTAssistantController> runningAssistant();

    bool launchAssistantWithPrinterConnection(std::shared_ptr<WZTTransport> connection,
                                              const platform::Dictionary& parameters,
                                              std::vector<std::shared_ptr<WZTTaskController>> taskControllers = {});
    int assistantMode() const { return mode_; }
    bool isRunning() const { return mode_ != WZTAssistantModeNotRunning; }
    std::shared_ptr<WZTTransport> printerConnection() const { return connection_; }
    const platform::Dictionary& launchOptions() const { return options_; }

    // The object cache the steps share.
    std::any cachedObjectForKey(std::string_view key) const { return cache_.cachedObjectForKey(key); }
    template <class T>
    std::shared_ptr<T> cachedObjectAs(std::string_view key) const { return cache_.cachedObjectAs<T>(key); }
    void setCachedObject(std::any object, std::string_view key) { cache_.setCachedObject(std::move(object), key); }
    void removeCachedObjectForKey(std::string_view key) { cache_.removeCachedObjectForKey(key); }
    // The model names the launch options allow the search to find; empty for any.
    std::vector<std::string> discoverableDeviceModelNames() const;
    int lastAssistantAction() const { return lastAction_; }

    std::shared_ptr<WZTAssistantWorkflowManager> assistantWorkflowManager() const { return workflow_; }
    void startNavigationProgressPanelWithTitle(const std::string& title, std::function<void()> cancelHandler);
    void stopNavigationProgressPanel();
    bool isNavigationProgressPanelShown() const;

    // The defaults domain of the postponed set-up options (the utility's); none: no task is
    // dropped and nothing is removed.
    void setPostponedSetupOptionsDefaults(std::shared_ptr<platform::UserDefaults> defaults) {
        postponedDefaults_ = std::move(defaults);
    }

    // A step asks that the utility opens a task after the assistant finished.
    void noteStepOpensTaskAfterClose() { opensTask_ = true; }

    // The utility's question at termination: Cancel while the current step is busy, else
    // the assistant closes and the answer is Now (see WZTTerminateReply).
    int performTerminateAssistant();

    // The buttons (also what the workflow manager's force calls press).
    void goBack();
    void skip();
    void continueToNext();
    void cancel();

    // The step shown (empty before the first and after closing) and the steps of the list.
    std::shared_ptr<WZTTaskController> currentTask() const;
    int currentStepIndex() const { return current_; }
    std::size_t stepCount() const { return steps_.size(); }
    std::shared_ptr<WZTTaskController> stepAt(std::size_t index) const;
    bool isWaitingForApplicability() const { return waiting_ >= 0; }

    // The window and its parts, for the host, tests and screenshots.
    QWidget* window() const { return window_; }
    QListWidget* contentsList() const { return toc_; }
    QPushButton* goBackButton() const { return back_; }
    QPushButton* skipButton() const { return skip_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* cancelButton() const { return cancel_; }
    WZTAssistantNavigationProgressPanel* navigationProgressPanel() const { return progress_; }
    // The assistant's connection-lost sheet while it is up.
    platform::gui::Alert* connectionLostAlert() const { return lostAlert_.get(); }

    // From the workflow manager.
    void updateButtons();
    std::shared_ptr<WZTTransport> monitoredConnection() const;
    void connectionWasLost();
    void connectionWasRestored();
    void showConnectionLostSheet();

private:
    struct Step {
        std::shared_ptr<WZTTaskController> task;
        std::size_t group = 0;                          // the step of the list it came from
        std::function<void()> leftCancelBlock;          // set when moving forward past it
    };

    WZTAssistantController();
    void buildWindow();
    bool makeSteps(const std::vector<std::string>& names,
                   const std::vector<std::shared_ptr<WZTTaskController>>& objects);
    std::shared_ptr<WZTTaskController> makeTask(const std::string& name) const;
    void appendExpanded(const std::shared_ptr<WZTTaskController>& task, std::size_t group);
    void advanceFrom(int index, int direction);
    void askApplicability(int index, int direction);
    void show(int index);
    void resignCurrent();
    void moveForward(int answer);
    void close(int status);
    void dismissConnectionLostSheet();
    void removePostponedOptions();

    int mode_ = WZTAssistantModeNotRunning;
    std::shared_ptr<WZTTransport> connection_;
    platform::Dictionary options_;
    WZTAssistantObjectCache cache_;
    std::shared_ptr<WZTAssistantWorkflowManager> workflow_;
    std::vector<Step> steps_;
    std::vector<int> history_;  // indices shown before the current one
    int current_ = -1;
    int waiting_ = -1;          // the step whose applicability is asked
    unsigned long long request_ = 0;
    int lastAction_ = WZTAssistantActionForward;
    bool opensTask_ = false;
    bool closing_ = false;
    bool stepSheetPending_ = false;
    int resizable_ = -1;  // as last applied to the window

    QPointer<QWidget> window_;
    QListWidget* toc_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* buttonBar_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* continue_ = nullptr;
    QPushButton* cancel_ = nullptr;
    WZTAssistantNavigationProgressPanel* progress_ = nullptr;
    std::unique_ptr<platform::gui::Alert> lostAlert_;
    std::shared_ptr<platform::UserDefaults> postponedDefaults_;
    std::vector<std::shared_ptr<WZTTaskController>> joined_;
};
