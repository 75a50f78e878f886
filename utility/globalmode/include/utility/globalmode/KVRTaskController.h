// The study plug-in's side of the global mode: the task class the study bundle provides, its
// validation object, and the view host the utility answers for it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "utility/globalmode/WZTGlobalModeTaskHost.h"

class QWidget;

// The error domain of the study and of the global mode.
inline constexpr std::string_view kKVRErrorDomain = "com.orvane.kvr";
inline constexpr long long kKVRErrorMissingSoftware = 1;   // made by the utility: the bundle is missing
inline constexpr long long kKVRErrorNotApplicable = 4;     // from the study: not for these devices
inline constexpr long long kKVRErrorOnlineDevices = 8;     // from the study: needs online devices; revalidated
// User info of kKVRErrorMissingSoftware: the bundle file names (an array of strings).
inline constexpr std::string_view kKVRMissingSoftwareIdentifiers = "KVRMissingSoftwareIdentifiers";
// What the study's end handler's dictionary may hold.
inline constexpr std::string_view kKVRResultPostalCode = "KVRResultPostalCode";
inline constexpr std::string_view kKVRResultError = "KVRResultError";
inline constexpr long long kKVRTaskResultSuccess = 1;

// The study's view of the window it is shown in.
// Contract: main thread; handlers run on the main thread.
class KVRTaskViewHost {
public:
    virtual ~KVRTaskViewHost() = default;
    // Shows view in a window of its own (the utility's window turns into it).
    virtual void transitionToView(QWidget* view, const std::string& title) = 0;
    // A modal progress sheet; handler gets 1000 for its stop button, -1001 when no sheet
    // could be made, -1002 when another handler took its place.
    virtual void startModalProgress(double progress, const std::string& title, const std::string& stopTitle,
                                    std::function<void(long long)> handler) = 0;
    virtual void stopModalProgress() = 0;
    virtual void startModelessProgress(double progress, const std::string& title, const std::string& stopTitle,
                                       std::function<void(long long)> handler) = 0;
    virtual void stopModelessProgress() = 0;
    virtual void runAlertWithError(const platform::Error& error, std::function<void(long long)> handler) = 0;
    virtual void dismissAlert() = 0;
    virtual void presentInformativeViewController(QWidget* view, std::function<void()> handler) = 0;
    // text is HTML (plain text shows as is).
    virtual void presentInformativeText(const std::string& text, std::function<void()> handler) = 0;
};

// A running validation, as the study's class returns it.
class KVRTaskApplicabilityValidation {
public:
    virtual ~KVRTaskApplicabilityValidation() = default;
    virtual void cancelTaskApplicabilityValidation() = 0;
};

// The study task. The bundle's principal class registers a factory; the design's class
// operation (the validation) is asked of a fresh instance, which is never started itself.
// Contract:
// - Main thread. The validation's completion handler is called once, on the main run loop,
//   with a task controller when the study applies and with nothing and an error otherwise;
//   after cancelTaskApplicabilityValidation it may still be called.
// - The end handler gets the result (kKVRTaskResultSuccess for success), the values
//   (kKVRResultPostalCode) and the study's error (kKVRResultError; none when empty).
class KVRTaskController : public platform::Object {
public:
    using ProgressHandler = std::function<void(double progress, const std::string& title)>;
    using ValidationHandler = std::function<void(std::shared_ptr<KVRTaskController> task, const platform::Error& error)>;
    using EndHandler = std::function<void(long long result, const platform::Dictionary& values,
                                          const platform::Error& error)>;

    ~KVRTaskController() override;

    // uris: one per device; mode: all bits set; options: 0.
    virtual std::shared_ptr<KVRTaskApplicabilityValidation> startValidatingTaskApplicabilityForDeviceURIs(
        const std::vector<std::string>& uris, KVRTaskHost* host, unsigned long long mode,
        unsigned long long presentationOptions, ProgressHandler progressHandler, ValidationHandler completionHandler) = 0;
    virtual void startTaskWithViewHost(KVRTaskViewHost* host, EndHandler completionHandler) = 0;
    virtual std::string taskName() = 0;
};
