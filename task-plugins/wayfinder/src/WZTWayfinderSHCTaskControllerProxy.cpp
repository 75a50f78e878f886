/*
 * Puts one stable object in front of a step and, once the assistant's cache holds a printer
 * connection, in front of a second instance made for that connection. taskView does the switching:
 * it finds the cache through the wrapped step's assistant, then keeps, replaces or drops the
 * second instance. Calls forwarded to the current step pick their target at the moment of the
 * call, so they change over after taskView or leaveAssistant. Joining, applicability and the
 * table-of-contents title stay with the wrapped step whatever the connection.
 */
#include "WZTWayfinderSHCTaskControllerProxy.h"

#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTTransport.h"

std::shared_ptr<WZTWayfinderSHCTaskControllerProxy> WZTWayfinderSHCTaskControllerProxy::initWithSubtaskController(
    std::shared_ptr<WZTTaskController> step) {
    // A null step is refused here because currentTaskController() dereferences wrapped_ unchecked
    // whenever there is no connection instance.
    if (!step) return nullptr;
    // The private constructor is out of reach for std::make_shared, hence the plain new. The
    // shared_ptr must own the object from the start, since the subtask list calls
    // shared_from_this().
    return std::shared_ptr<WZTWayfinderSHCTaskControllerProxy>(new WZTWayfinderSHCTaskControllerProxy(std::move(step)));
}

WZTWayfinderSHCTaskControllerProxy::~WZTWayfinderSHCTaskControllerProxy() = default;

void WZTWayfinderSHCTaskControllerProxy::dropConnectionInstance() {
    // Moving out of the field empties it before leaveAssistant runs, so a call that comes back
    // into the proxy meanwhile gets the wrapped step and cannot drop the same instance twice. The
    // local keeps the old instance alive until its leaveAssistant returns. Without an instance
    // nothing happens.
    if (auto old = std::move(connection_)) {
        connection_.reset();
        old->leaveAssistant();
    }
}

// ---- the wrapped step's own ----

std::string WZTWayfinderSHCTaskControllerProxy::taskTOCTitle() const { return wrapped_->taskTOCTitle(); }
bool WZTWayfinderSHCTaskControllerProxy::canResize() { return wrapped_->canResize(); }
std::string WZTWayfinderSHCTaskControllerProxy::applicabilityProgressTitle() {
    return wrapped_->applicabilityProgressTitle();
}
void WZTWayfinderSHCTaskControllerProxy::cancelApplicabilityRequest() { wrapped_->cancelApplicabilityRequest(); }
void WZTWayfinderSHCTaskControllerProxy::getApplicabilityForAssistantController(
    const std::shared_ptr<WZTAssistantController>& assistant, std::function<void(double)> progressHandler,
    ApplicabilityReplyHandler replyHandler) {
    wrapped_->getApplicabilityForAssistantController(assistant, std::move(progressHandler), std::move(replyHandler));
}
void WZTWayfinderSHCTaskControllerProxy::joinAssistantWithController(
    const std::shared_ptr<WZTAssistantController>& assistant, CompletionHandler completionHandler) {
    // Only the wrapped step joins here. A connection instance joins later, in taskView, with the
    // assistant read back from the wrapped step.
    wrapped_->joinAssistantWithController(assistant, std::move(completionHandler));
}
void WZTWayfinderSHCTaskControllerProxy::taskDidProgressSubtaskControllersInitializationWithTitle(
    const std::string& title) {
    wrapped_->taskDidProgressSubtaskControllersInitializationWithTitle(title);
}
void WZTWayfinderSHCTaskControllerProxy::taskDidCompleteSubtaskControllersInitialization() {
    wrapped_->taskDidCompleteSubtaskControllersInitialization();
}

void WZTWayfinderSHCTaskControllerProxy::leaveAssistant() {
    // The connection instance joined separately, so it has to leave separately too. Afterwards
    // forwarded calls reach the wrapped step again.
    wrapped_->leaveAssistant();
    dropConnectionInstance();
}

QWidget* WZTWayfinderSHCTaskControllerProxy::taskView() {
    auto assistant = wrapped_->assistantController();
    std::shared_ptr<WZTTransport> chosen;
    // Without an assistant, chosen stays null and is handled like an empty cache: the view falls
    // back to the wrapped step's.
    if (assistant) chosen = assistant->cachedObjectAs<WZTTransport>(kWZTResultPrinterConnectionCacheKey);
    if (!chosen) {
        dropConnectionInstance();
    } else if (!connection_ || connection_->printerConnection() != chosen) {
        // The old instance leaves before its successor is made. For example, with connection A
        // cached the first call makes an instance, and later calls keep it while it still reports
        // A; once B is cached, A's instance is dropped here and one for B is tried.
        dropConnectionInstance();
        // A fresh step of the wrapped one's class, made for the chosen printer.
        if (auto fresh = wrapped_->newInstance(); fresh && fresh->initWithPrinterConnection(chosen)) {
            // The instance joins before it is stored and before its view is requested. If
            // newInstance or the initialization failed, connection_ stays empty, the wrapped step
            // supplies the view, and the next taskView call tries again.
            fresh->joinAssistantWithController(assistant, nullptr);
            connection_ = std::move(fresh);
        }
    }
    return currentTaskController().taskView();
}

// ---- everything else: the current step ----

bool WZTWayfinderSHCTaskControllerProxy::initWithPrinterConnection(std::shared_ptr<WZTTransport> connection) {
    // This initializes whichever step is current and does not touch connection_; only taskView
    // creates the per-connection instance.
    return currentTaskController().initWithPrinterConnection(std::move(connection));
}
bool WZTWayfinderSHCTaskControllerProxy::isOfflineSupported() { return currentTaskController().isOfflineSupported(); }
bool WZTWayfinderSHCTaskControllerProxy::isHidden() { return currentTaskController().isHidden(); }
std::vector<std::string> WZTWayfinderSHCTaskControllerProxy::supportedActions() {
    return currentTaskController().supportedActions();
}
std::string WZTWayfinderSHCTaskControllerProxy::taskName() const { return currentTaskController().taskName(); }
QImage WZTWayfinderSHCTaskControllerProxy::taskIcon() { return currentTaskController().taskIcon(); }
long long WZTWayfinderSHCTaskControllerProxy::taskGroup() { return currentTaskController().taskGroup(); }
std::vector<std::string> WZTWayfinderSHCTaskControllerProxy::searchKeywords() {
    return currentTaskController().searchKeywords();
}
bool WZTWayfinderSHCTaskControllerProxy::isAdvanced() { return currentTaskController().isAdvanced(); }
bool WZTWayfinderSHCTaskControllerProxy::isShouldOpenByDefault() {
    return currentTaskController().isShouldOpenByDefault();
}
bool WZTWayfinderSHCTaskControllerProxy::isUnhideKeySequence(std::string_view keys) {
    return currentTaskController().isUnhideKeySequence(keys);
}
std::shared_ptr<WZTInfo> WZTWayfinderSHCTaskControllerProxy::taskInfoConfig() {
    return currentTaskController().taskInfoConfig();
}
bool WZTWayfinderSHCTaskControllerProxy::isAccessGranted() { return currentTaskController().isAccessGranted(); }
bool WZTWayfinderSHCTaskControllerProxy::isAssistantModeOnly() { return currentTaskController().isAssistantModeOnly(); }
void WZTWayfinderSHCTaskControllerProxy::taskWillBecameActive() { currentTaskController().taskWillBecameActive(); }
void WZTWayfinderSHCTaskControllerProxy::taskDidBecameActive() { currentTaskController().taskDidBecameActive(); }
void WZTWayfinderSHCTaskControllerProxy::validateControls() { currentTaskController().validateControls(); }
bool WZTWayfinderSHCTaskControllerProxy::isBusy() { return currentTaskController().isBusy(); }
bool WZTWayfinderSHCTaskControllerProxy::isChanged() { return currentTaskController().isChanged(); }
void WZTWayfinderSHCTaskControllerProxy::apply(const void* sender, std::function<void(bool, QWidget*)> callback) {
    currentTaskController().apply(sender, std::move(callback));
}
QWidget* WZTWayfinderSHCTaskControllerProxy::attachedWindow() { return currentTaskController().attachedWindow(); }
void WZTWayfinderSHCTaskControllerProxy::performTaskAction(const std::string& action,
                                                           const std::vector<std::string>& arguments) {
    currentTaskController().performTaskAction(action, arguments);
}
void WZTWayfinderSHCTaskControllerProxy::taskWillResignActive() { currentTaskController().taskWillResignActive(); }
std::vector<std::shared_ptr<WZTTaskController>> WZTWayfinderSHCTaskControllerProxy::allSubtaskControllersForAssistantWithController(
    const std::shared_ptr<WZTAssistantController>& assistant) {
    // The swap below applies only to a list of exactly one entry that is one of the proxy's own
    // two steps. A longer list, or a single foreign step, is passed on unchanged.
    auto list = currentTaskController().allSubtaskControllersForAssistantWithController(assistant);
    // A step that stands for itself stands for the proxy, so the assistant keeps the proxy.
    if (list.size() == 1 && (list.front() == wrapped_ || list.front() == connection_)) list.front() = shared_from_this();
    return list;
}
