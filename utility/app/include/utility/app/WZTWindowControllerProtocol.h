// WZTWindowControllerProtocol: what the application controller, the task plug-ins and the
// monitor reach of the utility window, and the factory that makes the window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "utility/globalmode/WZTGlobalModeShell.h"

class QMenu;
class QToolBar;
class QWidget;
class WZTAssistantController;
class WZTBaseViewController;
class WZTDeviceInfo;
class WZTTaskController;
class WZTTransport;
class WZTPostponedActionManager;

// The application controller as the window sees it (the design's assistant manager).
class WZTAssistantControllerManager {
public:
    virtual ~WZTAssistantControllerManager() = default;
    // The running set-up assistant, or empty.
    virtual std::shared_ptr<WZTAssistantController> assistantController() const = 0;
};

// Contract:
// - Main thread only. The application controller owns the one window controller; the
//   window is destroyed with it.
// - Members follow the designed order; everything the application controller's launch,
//   menu and termination paths call is here, so a recording stand-in can take the window's
//   place in tests.
class WZTWindowControllerProtocol : public WZTWindowControllerBase {
public:
    ~WZTWindowControllerProtocol() override = default;

    QWidget* window() override = 0;
    virtual QToolBar* toolbar() = 0;
    virtual std::shared_ptr<WZTDeviceInfo> windowDevice() = 0;
    virtual std::shared_ptr<WZTTransport> printerConnection() = 0;
    virtual bool updateICDevice() = 0;
    virtual std::shared_ptr<WZTTaskController> currentTask() = 0;
    virtual std::shared_ptr<WZTBaseViewController> rootViewController() = 0;
    virtual void setCurrentTask(std::shared_ptr<WZTTaskController> task) = 0;
    // The device road's entry; options may be empty.
    virtual void startSelectingDevice(std::shared_ptr<WZTDeviceInfo> device, const platform::Dictionary& options) = 0;
    virtual bool selectDevice(std::shared_ptr<WZTDeviceInfo> device, const platform::Dictionary& options) = 0;
    virtual void applyLaunchOptions(const platform::Dictionary& options) = 0;
    virtual void setupItemsInDevicesMenu(QMenu* menu) = 0;
    virtual void setupItemsInViewMenu(QMenu* menu) = 0;
    virtual void setupItemsInHelpMenu(QMenu* menu) = 0;
    virtual void setupItemsInActionsMenu(QMenu* menu) = 0;
    virtual void adjustWindowSize() = 0;
    virtual void closeAttachedSheetIfNeeded() = 0;
    virtual bool isBusy() = 0;
    virtual void launchQzSupport() = 0;
    virtual void stopAllActivities() = 0;

    // Beyond the designed list, what the application controller asks of its window.
    // Brings the window to front (unless it may not be ordered front) and makes it key.
    virtual void activateWindow() = 0;
    virtual bool isWindowVisible() = 0;
    // A task has unsaved changes.
    virtual bool isChanged() = 0;
    // The "lastWindowSettings" dictionary, and applying one (empty: nothing stored).
    virtual platform::Dictionary settingDictionary() = 0;
    virtual void applySettings(const platform::Dictionary& settings) = 0;
    // Not owned; the application controller clears it before it destroys the window.
    virtual void setAssistantManager(WZTAssistantControllerManager* manager) = 0;
    // The window's own postponed actions (the quit's "close the window" goes through them).
    virtual void closeWindow() = 0;
    // The printer-guide menu item of the application.
    virtual void showQX90Guide() = 0;
    // The file name (without extension) of the current task's bundle, or "".
    virtual std::string currentTaskBundleName() = 0;
};

// Makes the utility window controller. The window folder sets it; tests set stand-ins.
using WZTWindowControllerFactory = std::function<std::unique_ptr<WZTWindowControllerProtocol>()>;
void WZTSetWindowControllerFactory(WZTWindowControllerFactory factory);
// The factory set last, or empty.
const WZTWindowControllerFactory& WZTWindowControllerFactoryInUse();
