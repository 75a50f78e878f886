// WZTTasksHostController: the tasks pane: the status monitor's holder above the task holder,
// which shows the message panel, the task grid or one task.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "common-lib/WZTBaseViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "utility/search/WZTSearchFieldWithSheet.h"
#include "utility/search/WZTSearchProtocols.h"
#include "utility/search/WZTSearchWindowController.h"
#include "utility/tasks/WZTAutosizingHostControllerProtocol.h"
#include "utility/tasks/WZTTaskSelectionViewController.h"

class QAction;
class QMenu;
class WZTDeviceInfo;
class WZTMessageViewController;
class WZTTaskViewController;
class WZTTasksWindowServices;
class WZTTransport;

// What the window controller and the monitor host ask of the tasks host.
class WZTTasksHostControllerProtocol {
public:
    virtual ~WZTTasksHostControllerProtocol() = default;
    virtual void selectDevice(const std::shared_ptr<WZTDeviceInfo>& device, const platform::Dictionary& launchOptions,
                              const std::shared_ptr<WZTTransport>& connection,
                              const std::optional<platform::Dictionary>& modelDescription) = 0;
    virtual bool updateCollectionOfAvailableTasksForPrinterConnection(const std::shared_ptr<WZTTransport>& connection) = 0;
    virtual void performTaskAction(const std::string& action, const std::vector<std::string>& arguments) = 0;
    virtual bool unhideTaskWithSequence(const std::string& sequence) = 0;
};

// Contract:
// - Main thread only; registered with platform::ClassRegistry for the controller tree.
// - Changes that leave a task (the grid, another task, advanced mode) go through the
//   postponed-action road (performPostponedAction) and wait for the task's consent; the
//   root of the tree answers "performShowAllTasks:", "performTaskSelectionByMenuItem:" and
//   "performAdvancedModeToggle:".
// - The window's services are found through the view's window (WZTTasksWindowServices).
// - Its toolbar items hold it as target until willUninstall, which clears them.
class WZTTasksHostController : public WZTBaseViewController,
                               public WZTTasksHostControllerProtocol,
                               public WZTSearchDelegate,
                               public WZTSearchWindowDelegate,
                               public WZTTaskSelectionDelegate,
                               public WZTAutosizingHostControllerProtocol,
                               public WZTToolbarItemTarget {
public:
    static constexpr int kDevicePaneWidth = 241;
    static constexpr int kMonitorHolderHeight = 96;
    // Menu and toolbar tags.
    static constexpr int kSearchMenuTag = -104;
    static constexpr int kShowAllTasksMenuTag = -101;
    static constexpr int kAdvancedTasksMenuTag = -102;
    static constexpr int kTaskMenuTag = -103;
    static constexpr int kTasksToolbarTag = 5;
    static constexpr int kSearchToolbarTag = 6;

    using MonitorFactory =
        std::function<std::shared_ptr<WZTBaseViewController>(const std::shared_ptr<WZTTransport>& connection)>;

    WZTTasksHostController();
    ~WZTTasksHostController() override;

    bool initWithParameters(const platform::Dictionary& parameters) override;
    std::string bundleName() const override { return "TasksHostView"; }
    std::string persistenceIdentifier() const override { return "TasksHostPreferences"; }
    QWidget* loadView() override;
    void willUninstall() override;

    // The status monitor's controller for a connection (the monitor host); none: no monitor.
    static void setMonitorControllerFactory(MonitorFactory factory);

    // WZTTasksHostControllerProtocol
    void selectDevice(const std::shared_ptr<WZTDeviceInfo>& device, const platform::Dictionary& launchOptions,
                      const std::shared_ptr<WZTTransport>& connection,
                      const std::optional<platform::Dictionary>& modelDescription) override;
    bool updateCollectionOfAvailableTasksForPrinterConnection(const std::shared_ptr<WZTTransport>& connection) override;
    void performTaskAction(const std::string& action, const std::vector<std::string>& arguments) override;
    bool unhideTaskWithSequence(const std::string& sequence) override;

    // Holders.
    QWidget* monitorHolder() const { return monitorHolder_; }
    QWidget* taskHolder() const { return taskHolder_; }
    const std::shared_ptr<WZTBaseViewController>& monitorController() const { return monitor_; }
    const std::shared_ptr<WZTBaseViewController>& taskHolderController() const { return taskHolderController_; }
    const std::shared_ptr<WZTTaskSelectionViewController>& taskSelectionController() const { return selection_; }
    WZTMessageViewController* messageController() const { return message_.get(); }
    WZTSearchWindowController& searchWindowController() { return searchWindow_; }
    WZTSearchFieldWithSheet* searchField() const { return searchField_; }
    void replaceController(const std::shared_ptr<WZTBaseViewController>& old,
                           const std::shared_ptr<WZTBaseViewController>& replacement, QWidget* holder);
    void installControllerView(QWidget* view, QWidget* holder);
    void hideMonitorHolderIfNeeded();
    void showMonitorHolderIfNeeded();
    void resetWithDevice(const std::shared_ptr<WZTDeviceInfo>& device);

    // Showing.
    void selectTaskSelectionOrTaskIfNeeded();
    enum class Opening { Opened, Refused, InAssistant };
    Opening performSelectTask(const std::shared_ptr<WZTTaskViewController>& task);
    void performShowAllTasks();
    void performAdvancedModeToggle(bool showAll);
    bool isTaskShown() const;
    bool isGridShown() const;

    // User commands.
    void showAllTasks();
    void selectTaskByMenuItem(const std::shared_ptr<WZTTaskViewController>& task);
    void toggleAdvancedMode();
    void showSearch();
    bool validateMenuItem(const QAction& item) const;
    bool validateToolbarItem(const WZTToolbarItem& item) override;

    // Search.
    std::vector<std::string> performSearchWithKeyword(const std::string& keyword);
    std::vector<std::string> searchStringsForKey(const std::string& key) override;
    void highlightSelectedString(const std::string& string) override;
    void goToHighlightedSelection() override;
    void searchWindowController(WZTSearchWindowController& controller, int code) override;
    void clearSearchField();

    // Menus and toolbar.
    void setupItemsInViewMenu(QMenu* menu) override;
    void setupItemsInActionsMenu(QMenu* menu) override;
    // "Tasks" or "Search"; null for any other identifier. The caller's toolbar owns it.
    WZTToolbarItem* toolbarItemForItemIdentifier(const std::string& identifier);
    // The task a View-menu item stands for.
    std::shared_ptr<WZTTaskViewController> taskForMenuItem(const QAction* item) const;

    // From the task selection and children.
    void taskSelectionViewController(WZTTaskSelectionViewController& selection,
                                     const std::shared_ptr<WZTTaskViewController>& task) override;
    QSize maxAllowedViewSizeForTaskSelectionViewController(WZTTaskSelectionViewController& selection) override;
    void childController(WZTBaseViewController& child, QSize size) override;

    int shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) override;
    std::vector<QWidget*> validatableControls() override;

private:
    WZTTasksWindowServices* services() const;
    std::shared_ptr<WZTTaskViewController> shownTask() const;
    std::shared_ptr<WZTTasksHostController> self();

    std::shared_ptr<WZTBaseViewController> monitor_;
    std::shared_ptr<WZTBaseViewController> taskHolderController_;
    std::shared_ptr<WZTTaskSelectionViewController> selection_;
    std::shared_ptr<WZTMessageViewController> message_;
    WZTSearchWindowController searchWindow_;
    QPointer<QWidget> monitorHolder_;
    QPointer<QWidget> taskHolder_;
    QPointer<WZTSearchFieldWithSheet> searchField_;
    std::vector<QPointer<WZTToolbarItem>> toolbarItems_;
    std::map<const QAction*, std::weak_ptr<WZTTaskViewController>> menuTasks_;
    platform::NotificationCenter::Observer exitObserver_;
    std::vector<std::shared_ptr<WZTBaseViewController>> retired_;  // replaced this pass
};
