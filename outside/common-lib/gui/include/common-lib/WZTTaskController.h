// WZTTaskController: the base class of task plug-ins, with the answers the utility relies on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <QString>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class QDialog;
class QLabel;
class QLineEdit;
class WZTAssistantController;
class WZTInfo;
class WZTProgressPanel;
class WZTTransport;
namespace platform {
class Bundle;
}
namespace platform::gui {
class Alert;
}

// The return code of the progress sheet when the user pressed its Cancel button.
inline constexpr int kWZTProgressCancelledReturnCode = 1;  // as kWZTProgressPanelButtonReturnCode

// Contract:
// - A task is made in two phases: an instance of its class from ClassRegistry (alloc), then
//   initWithPrinterConnection (init). Between the two only class-level answers may be asked
//   (taskName above all), so they must not depend on the connection.
// - Every instance made through allocWithClass keeps its ClassRef, so its class can be asked
//   again and a fresh instance of the same class made (newInstance).
// - Main thread only. The task owns its view until a host reparents it; a view without a Qt
//   parent is deleted with the task.
// - The virtuals below answer as the base class does when a plug-in keeps them.
class WZTTaskController : public platform::Object, public std::enable_shared_from_this<WZTTaskController> {
public:
    using CompletionHandler = std::function<void(bool succeeded)>;
    using ReturnCodeHandler = std::function<void(int returnCode)>;

    WZTTaskController();
    ~WZTTaskController() override;
    WZTTaskController(const WZTTaskController&) = delete;
    WZTTaskController& operator=(const WZTTaskController&) = delete;

    // Phase one: an uninitialised instance of cls, or empty when cls is empty, has no
    // factory or does not make a WZTTaskController.
    [[nodiscard]] static std::shared_ptr<WZTTaskController> allocWithClass(const platform::ClassRef& cls);
    // Both phases for the first class registered under className; empty when either fails.
    [[nodiscard]] static std::shared_ptr<WZTTaskController> taskWithClassName(std::string_view className,
                                                                            std::shared_ptr<WZTTransport> connection);
    // Phase two. Keeps the connection (which may be offline or empty); false when the plug-in
    // cannot serve this device. A plug-in that overrides calls the base first.
    virtual bool initWithPrinterConnection(std::shared_ptr<WZTTransport> connection);

    // The class this instance was made from (empty for one made another way).
    const platform::ClassRef& classRef() const { return class_; }
    // A fresh uninitialised instance of the same class, or empty.
    [[nodiscard]] std::shared_ptr<WZTTaskController> newInstance() const;
    // The bundle of the plug-in's code (empty for a class of the program).
    std::shared_ptr<platform::Bundle> taskBundle() const;

    std::shared_ptr<WZTTransport> printerConnection() const { return connection_; }
    bool isInitialized() const { return initialized_; }

    // The messages the utility sends, with the base answers.
    virtual bool isOfflineSupported() { return false; }
    virtual bool isApplicable() { return true; }
    virtual bool isHidden() { return false; }
    virtual std::vector<std::string> supportedActions() { return {}; }
    virtual std::string taskName() const { return {}; }
    virtual QImage taskIcon() { return {}; }
    virtual long long taskGroup() { return 0; }
    virtual std::vector<std::string> searchKeywords() { return {}; }
    virtual bool isAdvanced() { return false; }
    virtual bool isShouldOpenByDefault() { return false; }
    virtual bool isUnhideKeySequence(std::string_view) { return false; }
    // The plug-in's configuration for the connection's model and type: the database the
    // bundle's Info.plist names under kWZTConfigDataBaseInfoKey, read on first need; empty
    // without a connection, a bundle or a database.
    virtual std::shared_ptr<WZTInfo> taskInfoConfig();
    virtual bool isAccessGranted() { return true; }
    virtual bool isAssistantModeOnly() { return false; }
    virtual void taskWillBecameActive() {}
    // The task's view, made on first need (an empty widget in the base); the task owns it.
    virtual QWidget* taskView();
    virtual void taskDidBecameActive() {}
    virtual void validateControls() {}
    virtual bool isBusy() { return false; }
    virtual bool isChanged() { return false; }
    // Applies the changes, then calls callback once with whether they were applied and the
    // window they were applied in. The base has nothing to apply: callback(true, view's window).
    virtual void apply(const void* sender, std::function<void(bool applied, QWidget* window)> callback);
    virtual QWidget* attachedWindow() { return nullptr; }
    virtual void performTaskAction(const std::string&, const std::vector<std::string>&) {}
    virtual void taskWillResignActive() {}

    // The set-up assistant's steps, with the base answers.
    virtual std::string taskTOCTitle() const { return taskName(); }
    virtual bool canResize() { return false; }
    virtual std::string applicabilityProgressTitle() { return {}; }
    virtual void cancelApplicabilityRequest() {}
    // Answers replyHandler once: nothing when the step can run in this assistant, else the
    // reason (such as kWZTTaskInapplicabilityReasonUnsupportedMode). The assistant's question
    // is not the utility's isApplicable (a step may be hidden from the utility yet serve the
    // assistant). Base: no progress, nothing (applicable), at once.
    virtual void getApplicabilityForAssistantController(
        const std::shared_ptr<WZTAssistantController>& assistant, std::function<void(double progress)> progressHandler,
        std::function<void(const std::optional<std::string>& inapplicabilityReason)> replyHandler);
    // Base: keeps the assistant (weakly) and completes with true.
    virtual void joinAssistantWithController(const std::shared_ptr<WZTAssistantController>& assistant,
                                             CompletionHandler completionHandler);
    // Base: forgets the assistant.
    virtual void leaveAssistant();
    virtual void taskDidProgressSubtaskControllersInitializationWithTitle(const std::string&) {}
    virtual void taskDidCompleteSubtaskControllersInitialization() {}
    // Base: this task alone.
    virtual std::vector<std::shared_ptr<WZTTaskController>> allSubtaskControllersForAssistantWithController(
        const std::shared_ptr<WZTAssistantController>& assistant);
    std::shared_ptr<WZTAssistantController> assistantController() const { return assistant_.lock(); }

    // A sheet on the task view's window with an indeterminate bar and title, and a Cancel
    // button when asked. Cancel ends it with kWZTProgressCancelledReturnCode and calls
    // didEnd; stopIndeterminateProgress ends it with 0 and calls didEnd. One at a time: a
    // second start while one is up only changes the title. Nothing without a window.
    void startIndeterminateProgressWithTitle(const QString& title, bool withCancelButton, ReturnCodeHandler didEnd);
    void stopIndeterminateProgress();
    bool isProgressShown() const;
    QDialog* progressSheet() const;  // for tests and screenshots
    // Shows alert as a sheet on the task view's window (application-modal without one);
    // the handler gets the button's code once. The task keeps the alert until it ends.
    bool beginAlert(std::unique_ptr<platform::gui::Alert> alert, ReturnCodeHandler completionHandler);
    // Sets text on field; with truncate, a text wider than the field is cut with an
    // ellipsis in the middle and the whole text becomes the tooltip.
    static void textField(QLabel* field, const QString& text, bool truncate);
    static void textField(QLineEdit* field, const QString& text, bool truncate);
    // Gives the view's window the task's name as title when it shows another.
    void updateWindowWithTitleIfNeeded();

protected:
    QPointer<QWidget> view_;  // the view taskView made, owned while it has no Qt parent

private:
    platform::ClassRef class_;
    std::shared_ptr<WZTTransport> connection_;
    std::shared_ptr<WZTInfo> config_;
    bool configRead_ = false;
    bool initialized_ = false;
    std::weak_ptr<WZTAssistantController> assistant_;
    std::unique_ptr<WZTProgressPanel> progress_;
    ReturnCodeHandler progressDidEnd_;
    std::unique_ptr<platform::gui::Alert> alert_;
};

// The Info.plist key of a plug-in bundle that names its configuration database: a plain
// name "<Name>" of the folder Resources/<Name>.cdb.
inline constexpr std::string_view kWZTConfigDataBaseInfoKey = "WZTConfigDataBase";

// The configuration of bundle's database for the connection's model and type, or empty.
std::shared_ptr<WZTInfo> WZTConfigForBundle(const std::shared_ptr<platform::Bundle>& bundle,
                                            const std::shared_ptr<WZTTransport>& connection);
