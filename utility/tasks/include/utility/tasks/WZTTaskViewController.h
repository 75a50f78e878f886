// WZTTaskViewController: loads one task plug-in for one device and carries it in the tasks
// pane: its view, the save-changes sheet, resize and locked-feature requests.
#pragma once

#include <memory>
#include <string>

#include <QPointer>
#include <QSize>

#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTTaskController.h"
#include "platform/foundation/NotificationCenter.h"

class WZTLockedFeatureViewController;
class WZTTransport;
namespace platform::gui {
class Alert;
}

// Contract:
// - Main thread only. The controller owns its task; the task selection owns the controller.
// - loadTask makes the task from its bundle in the plug-in folders (names are plain names,
//   never paths); a task that adopts WZTReconnectForcingTaskProtocol is carried by a
//   WZTReconnectForcingTaskViewController.
// - The save sheet is a critical alert on the task view's window; while it is up the answer
//   to shouldAllowChangesFor is 2, and its answer is delivered with replyToShouldAllowChanges.
//   A sheet closed by the window (-1000) counts as Cancel, so nothing waits for ever.
class WZTTaskViewController : public WZTBaseViewController {
public:
    // Return codes of the save sheet.
    static constexpr int kApplyReturn = 1;
    static constexpr int kDontApplyReturn = 0;
    static constexpr int kCancelReturn = -1;
    static constexpr int kClosedBySheetHostReturn = -1000;

    WZTTaskViewController();
    ~WZTTaskViewController() override;

    // initWithParameters: for plug-in description (kDeviceConfigPluginNameKey → name) on
    // connection. Empty when the plug-in gives no task for the device; a bundle whose code
    // did not load and whose "CoreCompatibility" differs from the utility's queues one
    // "IncompatibleTasks" (idle, coalesced by name, the connection as object).
    [[nodiscard]] static std::shared_ptr<WZTTaskViewController> loadTask(const platform::Dictionary& pluginDescription,
                                                                       const std::shared_ptr<WZTTransport>& connection);
    // initWithTaskController: a controller that keeps task.
    [[nodiscard]] static std::shared_ptr<WZTTaskViewController> withTaskController(std::shared_ptr<WZTTaskController> task);

    const std::shared_ptr<WZTTaskController>& taskController() const { return task_; }
    // The plug-in's bundle file name without extension ("" for a class of the program).
    std::string taskBundleName() const;

    // The view to install: the locked-feature view while it is shown, else the task's view
    // (whose first non-empty size becomes the initial task view size).
    QWidget* currentView();
    QWidget* loadView() override;
    QSize initialTaskViewSize() const { return initialSize_; }

    void willInstall() override;
    void didInstall() override;
    void willUninstall() override;

    int shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) override;

    // The save sheet.
    void showChangesAlert();
    void checkChangesDidEnd(int returnCode);
    void applyChanges();
    void cancelChanges();
    void discardChanges();
    bool isChangesAlertShown() const { return alertShown_; }
    platform::gui::Alert* changesAlert() const { return alert_.get(); }

    // Asks the parent, when it adopts WZTAutosizingHostControllerProtocol, for size.
    void changeTaskViewSize(QSize size);
    void taskControllerWantsChangeViewSizeTo(const platform::Notification& notification);
    void taskControllerWantsShowLockedFeatureView(const platform::Notification& notification);
    WZTLockedFeatureViewController* lockedFeatureViewController() const { return locked_.get(); }

protected:
    void setTaskController(std::shared_ptr<WZTTaskController> task) { task_ = std::move(task); }

private:
    std::shared_ptr<WZTTaskController> task_;
    bool alertShown_ = false;
    bool discardChanges_ = false;
    std::unique_ptr<platform::gui::Alert> alert_;  // the last save sheet; kept until the next
    QSize initialSize_;
    std::unique_ptr<WZTLockedFeatureViewController> locked_;
    platform::NotificationCenter::Observer sizeObserver_;
    platform::NotificationCenter::Observer lockedObserver_;
};

// The task view controller of tasks that adopt WZTReconnectForcingTaskProtocol: they see the
// parameters of a change while it waits for them, and null once it was decided.
class WZTReconnectForcingTaskViewController final : public WZTTaskViewController {
public:
    [[nodiscard]] static std::shared_ptr<WZTReconnectForcingTaskViewController> withTaskController(
        std::shared_ptr<WZTTaskController> task);
    int shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) override;
    void replyToShouldAllowChanges(bool allow) override;
};
