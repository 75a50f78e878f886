// WZTUniversalMonitor (the bundle's principal, which chooses the monitor for the model),
// WZTUniversalMonitorImp (the monitor with device and supplies lines, alert window and
// reachability checker) and WZTWendalMonitor (the large-format line's name and model rows).
#pragma once

#include <memory>
#include <string>

#include <QPointer>

#include "WZTMonitorProtocols.h"
#include "WZTPollingMonitor.h"
#include "WZTReachabilityChecker.h"
#include "WZTUniversalAlertWindowController.h"
#include "common-lib/WZTMonitor.h"

class QLabel;
class WZTGradientView;
class WZTShadowLabel;
namespace platform {
class Timer;
}

// The monitor configuration of the bundle's "Config/QzPU_Universal.cdb" for the connection's
// model and connection type; empty when there is none.
std::shared_ptr<WZTInfo> WZTUniversalConfig(const std::shared_ptr<platform::Bundle>& bundle,
                                            const std::shared_ptr<WZTTransport>& connection);

// The text into a state line, cut with an ellipsis to the line's width; the whole text stays
// the line's tool tip and its "fullText" property.
void WZTSetStringValueWithTruncate(QLabel* field, const std::string& text);
// Sets the window's title when it differs.
void WZTUpdateWindowWithTitleIfNeeded(QWidget* window, const std::string& title);
// The name of the device the window shows: the window's "WZTWindowDeviceName" property (the
// utility window sets it), else "".
std::string WZTWindowDeviceName(QWidget* window);

class WZTUniversalMonitor final : public WZTMonitor {
public:
    bool initWithPrinterConnection(std::shared_ptr<WZTTransport> printerConnection,
                                   std::shared_ptr<platform::Bundle> bundle) override;
};

// Contract: main thread only. The poller's updaters and the checker's thread hand their
// results to the main queue; the notifications go to platform::NotificationCenter's default
// centre with the monitor view's window as object.
class WZTUniversalMonitorImp final : public WZTMonitor,
                                     public WZTMonitorHostProtocol,
                                     public WZTReachabilityCheckerDelegate {
public:
    ~WZTUniversalMonitorImp() override;
    bool initWithPrinterConnection(std::shared_ptr<WZTTransport> printerConnection,
                                   std::shared_ptr<platform::Bundle> bundle) override;

    QWidget* view() override;
    void start() override;
    void stop() override;
    bool isStarted() const override { return state_ == 1; }

    // WZTMonitorHostProtocol (and the utility's own device text)
    void setDeviceState(const std::string& state) override;
    void setSuppliesState(const std::string& state) override;
    void updateWindowTitle() override;
    WZTAlertWindowControlling* alertWindowController() override;
    void postDeviceStatusDidChangeNotificationWithUserInfo(const platform::Dictionary& userInfo) override;

    // WZTReachabilityCheckerDelegate
    void notifyAboutPauseUpdatingUI() override;
    void notifyAboutContinueUpdatingUI() override;
    void notifyAboutDeviceIsNotReachable() override;

    bool isUIUpdatingStopped() const { return isUIUpdatingStopped_; }
    WZTUniversalAlertWindowController* alertWindow() const { return alertWindowController_.get(); }
    const std::shared_ptr<WZTReachabilityChecker>& reachabilityChecker() const { return reachabilityChecker_; }
    const std::shared_ptr<WZTPollingMonitor>& monitorImplementor() const { return monitorImplementor_; }
    // The geometry rule of the two rows, again (the view calls it when resized).
    void layOutRows();

private:
    void makeView();

    QPointer<WZTGradientView> gradientView_;
    QLabel* deviceImageView_ = nullptr;
    WZTShadowLabel* deviceStateCaption_ = nullptr;
    WZTShadowLabel* suppliesStateCaption_ = nullptr;
    WZTShadowLabel* deviceStateField_ = nullptr;
    WZTShadowLabel* suppliesStateField_ = nullptr;
    std::shared_ptr<WZTPollingMonitor> monitorImplementor_;
    std::unique_ptr<WZTUniversalAlertWindowController> alertWindowController_;
    std::shared_ptr<WZTReachabilityChecker> reachabilityChecker_;
    bool isUIUpdatingStopped_ = false;
    long long state_ = 0;  // 0 stopped, 1 started
};

// Contract: main thread only. The tick runs on the main run loop in the common modes; it asks
// the device on DispatchQueue::global() and applies the answer on the main queue through a
// weak reference, so the GUI thread never waits for the device.
class WZTWendalMonitor final : public WZTMonitor {
public:
    ~WZTWendalMonitor() override;
    bool initWithPrinterConnection(std::shared_ptr<WZTTransport> printerConnection,
                                   std::shared_ptr<platform::Bundle> bundle) override;
    QWidget* view() override;
    void start() override;
    void stop() override;
    bool isStarted() const override { return static_cast<bool>(timer_); }
    double timerInterval() const;
    // The rows that remain: with "HideDeviceName" only the model row.
    WZTShadowLabel* nameCaption() const { return nameCaption_; }
    WZTShadowLabel* name() const { return name_; }
    WZTShadowLabel* modelCaption() const { return modelCaption_; }
    WZTShadowLabel* model() const { return model_; }
    void layOutRows();

private:
    void tick();
    void applyAvailability(bool available);
    void updateName();

    QPointer<WZTGradientView> gradientView_;
    QLabel* deviceImageView_ = nullptr;
    WZTShadowLabel* nameCaption_ = nullptr;
    WZTShadowLabel* name_ = nullptr;
    WZTShadowLabel* modelCaption_ = nullptr;
    WZTShadowLabel* model_ = nullptr;
    std::shared_ptr<platform::Timer> timer_;
};
