// WZTWayfinderSHCTaskControllerProxy: a wireless-setup step re-aimed at the printer
// connection that the search step chose.
#pragma once

#include <memory>

#include "common-lib/WZTTaskController.h"

// Contract:
// - Main thread only. C++ has no message forwarding, so the proxy is a WZTTaskController
//   that overrides every virtual: the applicability and table-of-contents messages go to the
//   wrapped step, isApplicable answers false, leaveAssistant and taskView are its own, and
//   everything else goes to currentTaskController().
// - currentTaskController() is the per-connection instance while one exists, else the
//   wrapped step. taskView compares the assistant's cached connection by identity and makes
//   a new instance of the wrapped step's class for a new one.
class WZTWayfinderSHCTaskControllerProxy final : public WZTTaskController {
public:
    // Never fails for a step; empty for none.
    [[nodiscard]] static std::shared_ptr<WZTWayfinderSHCTaskControllerProxy> initWithSubtaskController(
        std::shared_ptr<WZTTaskController> step);
    ~WZTWayfinderSHCTaskControllerProxy() override;

    const std::shared_ptr<WZTTaskController>& wrappedTaskController() const { return wrapped_; }
    const std::shared_ptr<WZTTaskController>& connectionTaskController() const { return connection_; }
    WZTTaskController& currentTaskController() const { return connection_ ? *connection_ : *wrapped_; }

    bool initWithPrinterConnection(std::shared_ptr<WZTTransport> connection) override;
    bool isOfflineSupported() override;
    bool isApplicable() override { return false; }
    bool isHidden() override;
    std::vector<std::string> supportedActions() override;
    std::string taskName() const override;
    QImage taskIcon() override;
    long long taskGroup() override;
    std::vector<std::string> searchKeywords() override;
    bool isAdvanced() override;
    bool isShouldOpenByDefault() override;
    bool isUnhideKeySequence(std::string_view keys) override;
    std::shared_ptr<WZTInfo> taskInfoConfig() override;
    bool isAccessGranted() override;
    bool isAssistantModeOnly() override;
    void taskWillBecameActive() override;
    QWidget* taskView() override;
    void taskDidBecameActive() override;
    void validateControls() override;
    bool isBusy() override;
    bool isChanged() override;
    void apply(const void* sender, std::function<void(bool applied, QWidget* window)> callback) override;
    QWidget* attachedWindow() override;
    void performTaskAction(const std::string& action, const std::vector<std::string>& arguments) override;
    void taskWillResignActive() override;

    std::string taskTOCTitle() const override;
    bool canResize() override;
    std::string applicabilityProgressTitle() override;
    void cancelApplicabilityRequest() override;
    void getApplicabilityForAssistantController(const std::shared_ptr<WZTAssistantController>& assistant,
                                                std::function<void(double progress)> progressHandler,
                                                ApplicabilityReplyHandler replyHandler) override;
    void joinAssistantWithController(const std::shared_ptr<WZTAssistantController>& assistant,
                                     CompletionHandler completionHandler) override;
    void leaveAssistant() override;
    void taskDidProgressSubtaskControllersInitializationWithTitle(const std::string& title) override;
    void taskDidCompleteSubtaskControllersInitialization() override;
    std::vector<std::shared_ptr<WZTTaskController>> allSubtaskControllersForAssistantWithController(
        const std::shared_ptr<WZTAssistantController>& assistant) override;

private:
    explicit WZTWayfinderSHCTaskControllerProxy(std::shared_ptr<WZTTaskController> step) : wrapped_(std::move(step)) {}
    void dropConnectionInstance();

    std::shared_ptr<WZTTaskController> wrapped_;
    std::shared_ptr<WZTTaskController> connection_;
};
