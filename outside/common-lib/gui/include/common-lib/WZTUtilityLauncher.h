// WZTUtilityLauncher: opens a device in a window once it answers and the window's owner agrees.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "common-lib/WZTDeviceInfo.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

class QObject;
class QWidget;

// Results of a launch (utilityLauncherFinishedLaunchingForDevice).
enum : int {
    kWZTUtilityLaunchOpened = 0,          // the delegate took the device
    kWZTUtilityLaunchNotReachable = 1,    // the device did not answer
    kWZTUtilityLaunchNoConnection = 2,    // no printer connection can be made for the URI
    kWZTUtilityLaunchReplaced = 3,        // a newer launch for the same window replaced it
    kWZTUtilityLaunchWindowClosed = 4,    // the window went away
    kWZTUtilityLaunchUnavailable = 5,     // the delegate refused (or there is none)
    kWZTUtilityLaunchCancelled = 6,       // cancelLaunchingForWindow
};

class WZTUtilityLauncher;

class WZTUtilityLauncherDelegate {
public:
    virtual ~WZTUtilityLauncherDelegate() = default;
    // The device answers: show it. Answers kWZTUtilityLaunchOpened when taken, else another
    // code (kWZTUtilityLaunchUnavailable), which becomes the launch's result.
    virtual int utilityLauncherRequestsToLaunchDevice(WZTUtilityLauncher& launcher,
                                                      const std::shared_ptr<WZTDeviceInfo>& device,
                                                      const platform::Dictionary& launchOptions) = 0;
    virtual void utilityLauncherFinishedLaunchingForDevice(WZTUtilityLauncher& launcher,
                                                           const std::shared_ptr<WZTDeviceInfo>& device,
                                                           const platform::Dictionary& launchOptions, int result) = 0;
};

// Contract:
// - One launch per window at a time (a null window counts as one window of its own): a
//   launch checks that a printer connection can be made for the record's URI (else 2), then
//   checks the device with a WZTReachabilityVerifier (else 1), then asks the delegate (its
//   answer is the result). Every launch ends with exactly one finished callback.
// - The window is held weakly: when it is destroyed during the launch, the launch ends at
//   once with 4.
// - Everything runs on the thread and run loop the launcher was made on (the main thread),
//   default mode; no callback comes from inside launchUtilityWithDevice or after the
//   launcher is destroyed. The delegate is not owned; its owner clears it (setDelegate(nullptr)).
class WZTUtilityLauncher {
public:
    WZTUtilityLauncher();
    ~WZTUtilityLauncher();
    WZTUtilityLauncher(const WZTUtilityLauncher&) = delete;
    WZTUtilityLauncher& operator=(const WZTUtilityLauncher&) = delete;

    void setDelegate(WZTUtilityLauncherDelegate* delegate) { delegate_ = delegate; }
    WZTUtilityLauncherDelegate* delegate() const { return delegate_; }

    void launchUtilityWithDevice(const std::shared_ptr<WZTDeviceInfo>& device, const platform::Dictionary& launchOptions,
                                 QWidget* window);
    bool isLaunchingInProgressForWindow(const QWidget* window) const;
    // Ends the window's launch with 6; nothing when none runs.
    void cancelLaunchingForWindow(const QWidget* window);
    // The delegate took this device (answered 0) in the last launch it took.
    bool hasDelegateLaunchedDevice(const WZTDeviceInfo& device) const;

private:
    struct Launch;
    struct Forwarder;
    void begin(unsigned long id);
    void answered(unsigned long id, bool reachable);
    void finish(const QWidget* window, int result);
    Launch* launchWithID(unsigned long id, const QWidget** window);

    WZTUtilityLauncherDelegate* delegate_ = nullptr;
    std::shared_ptr<platform::RunLoop> loop_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // performs check it before touching this
    std::unique_ptr<QObject> context_;                       // owns the window-destroyed connections
    std::map<const QWidget*, std::unique_ptr<Launch>> launches_;
    unsigned long nextID_ = 0;
    std::shared_ptr<WZTDeviceInfo> launchedByDelegate_;
};
