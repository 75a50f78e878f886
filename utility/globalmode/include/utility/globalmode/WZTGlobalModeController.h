// WZTGlobalModeController: the application's mode 4, one study plug-in run over all of the
// user's devices: its availability, its validation, the study's own window with the flip
// into it and back, and what the utility answers the study as its host.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "utility/globalmode/KVRTaskController.h"
#include "utility/globalmode/WZTGlobalModeShell.h"
#include "utility/globalmode/WZTGlobalModeTaskHost.h"

class WZTDeviceInfo;
class WZTInfoPanel;
class WZTProgressPanel;
class WZTWindowEffectsAnimator;
namespace platform {
class Bundle;
}
namespace platform::gui {
class Alert;
}

// The bundle extension of study plug-ins.
inline constexpr std::string_view kKVRTaskPluginExtension = "vytask";
// The task the "Halden" item runs.
inline constexpr std::string_view kWZTProductImprovementStudyTaskName = "ProductImprovementStudy";
// Codes of the modal progress handler.
inline constexpr long long kKVRProgressStopped = 1000;    // its stop button
inline constexpr long long kKVRProgressNoSheet = -1001;   // no sheet and no title
inline constexpr long long kKVRProgressReplaced = -1002;  // another handler took its place

// A running validation request: run it (cancelValidatingModeApplicabilityWithID) to cancel
// it; its handler is then never called. Empty when the answer has already come.
using WZTModeValidationID = std::shared_ptr<std::function<void()>>;

// Contract:
// - Main thread only; made once by the shell (create), which keeps it for its life. Every
//   handler and callback runs on the main run loop, default mode: the study's validation
//   result, the 0.5 s wait before the progress sheet (a one-shot timer; the sheet shows only
//   when the validation has not finished by then), the 0.1 s perform that starts the flip
//   in, and the flip notices.
// - Mode parameters: kWZTModeTaskNameKey (string) and kWZTModeDevicesKey (an array of device
//   records' fields, modeDevicesValue). Devices count as the same when their URIs are.
// - Availability is asked once per task name and kept (class or missing) for the
//   controller's life.
// - A request for the devices of a running validation joins it; a request for other
//   devices, or one after error 8, cancels the running one and validates anew, and the
//   waiting handlers get the new result. Only when no validation runs are the same devices
//   answered from the recorded result. A cancelled validation's late result is dropped.
// - startModeWithParameters calls its handler at most once: YES when the flip into the
//   study's window finished; NO for a refusal (after its alert), the stop button, or a
//   study that ended before the flip in finished.
// - Sheets go on the window of the shell's current window controller; with none, a progress
//   sheet is not shown and informative text completes at once.
// - Leaving the global mode posts kWZTCriticalTaskDidFinishNotification with the source
//   window controller (its status monitor restarts), makes it current again and switches
//   the shell to mode 1.
class WZTGlobalModeController : public WZTWindowControllerBase,
                                public WZTGlobalModeTaskHost,
                                public KVRTaskViewHost,
                                public std::enable_shared_from_this<WZTGlobalModeController> {
public:
    using ProgressHandler = std::function<void(double progress, const std::string& title)>;
    using ModeHandler = std::function<void(bool success, const platform::Error& error)>;

    struct Environment {
        WZTGlobalModeShell* shell = nullptr;           // required; not owned
        platform::UserDefaults* defaults = nullptr;    // the utility's; required
        std::shared_ptr<platform::Bundle> bundle;      // the utility's: texts, name and version
        std::function<std::string()> countryCode;      // null: the system locale's territory
    };

    [[nodiscard]] static std::shared_ptr<WZTGlobalModeController> create(Environment environment);
    ~WZTGlobalModeController() override;
    WZTGlobalModeController(const WZTGlobalModeController&) = delete;
    WZTGlobalModeController& operator=(const WZTGlobalModeController&) = delete;

    // The kWZTModeDevicesKey value of records.
    static platform::Value modeDevicesValue(const std::vector<std::shared_ptr<WZTDeviceInfo>>& records);

    // Mode operations (the shell's).
    bool isModeAvailableWithParameters(const platform::Dictionary* parameters);
    [[nodiscard]] WZTModeValidationID startValidatingModeApplicabilityWithParameters(
        const platform::Dictionary* parameters, ProgressHandler progressHandler, ModeHandler completionHandler);
    void cancelValidatingModeApplicabilityWithID(const WZTModeValidationID& identifier);
    void startModeWithParameters(const platform::Dictionary* parameters, ModeHandler completionHandler);
    // The shell destroys controller: it is forgotten as the source of the flip.
    void windowControllerWillGo(WZTWindowControllerBase* controller);

    // WZTWindowControllerBase: the study's window, once made.
    QWidget* window() override { return window_; }

    // KVRTaskViewHost.
    void transitionToView(QWidget* view, const std::string& title) override;
    void startModalProgress(double progress, const std::string& title, const std::string& stopTitle,
                            std::function<void(long long)> handler) override;
    void stopModalProgress() override;
    // These answer nothing and never call their handlers.
    void startModelessProgress(double, const std::string&, const std::string&, std::function<void(long long)>) override {}
    void stopModelessProgress() override {}
    void runAlertWithError(const platform::Error&, std::function<void(long long)>) override {}
    void dismissAlert() override {}
    void presentInformativeViewController(QWidget*, std::function<void()>) override {}
    void presentInformativeText(const std::string& text, std::function<void()> handler) override;

    // Flip and sheets.
    void performHorizontalFlipToGlobalMode(bool toGlobalMode);
    void enteringFlipAnimationDidFinish();
    void leavingFlipAnimationDidFinish();
    void progressSheetDidEnd(WZTProgressPanel* panel, int returnCode);
    void alertDidEnd(int returnCode, const platform::Error& error);

    // State, for the shell and tests.
    const platform::Error& lastError() const { return lastError_; }
    std::shared_ptr<KVRTaskController> currentTaskController() const { return currentTaskController_; }
    WZTProgressPanel* progressPanel() const { return progressPanel_.get(); }
    platform::gui::Alert* alert() const { return alert_.get(); }
    WZTInfoPanel* infoPanel() const { return infoPanel_.get(); }
    WZTWindowControllerBase* sourceWindowController() const { return sourceWindowController_; }
    bool hasDevices() const { return devices_.has_value(); }
    bool isValidating(const std::string& taskName) const { return applicabilityHandlers_.count(taskName) != 0; }

private:
    struct Waiting {
        std::uint64_t id;
        ModeHandler handler;
    };
    struct StartState;

    explicit WZTGlobalModeController(Environment environment);
    platform::ClassRef taskClass(const std::string& taskName);
    void validationResult(const std::string& taskName, std::shared_ptr<KVRTaskController> task,
                          const platform::Error& error);
    void forgetValidation(const std::string& taskName);
    void cancelWaitingHandler(const std::string& taskName, std::uint64_t id);
    WZTModeValidationID identifierFor(const std::string& taskName, std::uint64_t id);
    void startProgress(const std::shared_ptr<StartState>& state, const std::string& title);
    void showProgress(const std::shared_ptr<StartState>& state, const std::string& title);
    void startValidationDidFinish(const std::shared_ptr<StartState>& state, const std::string& taskName,
                                  bool applicable, const platform::Error& error);
    void studyDidEnd(long long result, const platform::Dictionary& values, const platform::Error& error);
    QWidget* currentWindow() const;
    std::string localized(std::string_view key) const;

    Environment env_;
    std::shared_ptr<KVRTaskController> currentTaskController_;
    std::map<std::string, std::shared_ptr<KVRTaskController>> taskNameToTaskControllerMap_;
    std::map<std::string, platform::ClassRef> taskNameToTaskClassMap_;  // null: the plug-in is missing
    std::map<std::string, std::shared_ptr<KVRTaskApplicabilityValidation>> taskNameToTaskPluginMap_;
    std::map<std::string, bool> taskApplicabilities_;
    std::map<std::string, std::vector<Waiting>> applicabilityHandlers_;  // present while a validation runs
    std::map<std::string, std::uint64_t> generations_;  // the running validation's; a late result of another is dropped
    std::optional<std::set<std::string>> devices_;      // normalised URIs of the last validation
    std::uint64_t nextHandlerId_ = 1;
    WZTWindowControllerBase* sourceWindowController_ = nullptr;
    std::unique_ptr<WZTProgressPanel> progressPanel_;
    std::unique_ptr<platform::gui::Alert> alert_;
    std::unique_ptr<WZTInfoPanel> infoPanel_;
    std::function<void(long long)> progressCompletionHandler_;
    ModeHandler startModeCompletionHandler_;
    platform::Error lastError_;
    QPointer<QWidget> window_;  // owned
    // The animators post their notice from Qt's event loop, so each lives until the next flip
    // of its direction.
    std::unique_ptr<WZTWindowEffectsAnimator> enteringAnimator_, leavingAnimator_;
    platform::NotificationCenter::Observer enteringObserver_, leavingObserver_;
    bool flipInPending_ = false;  // the 0.1 s perform has not run yet
    bool flippedIn_ = false;      // from the flip in to the end of the flip out
};
