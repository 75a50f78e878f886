// WZTTasksWindowServices: what the tasks pane needs of the utility window and application.
#pragma once

#include <memory>
#include <vector>

#include <QSize>

#include "platform/foundation/Value.h"

class QToolBar;
class QWidget;
class WZTTaskController;
class WZTTransport;
class WZTNonStandardEventHandlerProtocol;

// The utility window's controller implements this and registers it for its window, so the
// task controllers and the tasks host find "the window controller of their view's window".
// Main thread. A registration is removed by the implementer before its window goes.
class WZTTasksWindowServices {
public:
    virtual ~WZTTasksWindowServices();

    // The services registered for window (a top-level widget), or null.
    static WZTTasksWindowServices* forWindow(const QWidget* window);
    // The services of widget's window, or null.
    static WZTTasksWindowServices* forWidget(const QWidget* widget);
    // Registers services for window; null removes the registration.
    static void registerForWindow(const QWidget* window, WZTTasksWindowServices* services);

    // The window's current task (setCurrentTask:); empty clears it.
    virtual void setCurrentTask(const std::shared_ptr<WZTTaskController>& task) = 0;
    virtual std::shared_ptr<WZTTaskController> currentTask() const = 0;
    // Ends any sheet attached to the window (its handler gets -1000).
    virtual void closeAttachedSheetIfNeeded() = 0;
    // Runs a launch request's options for the shown device (applyLaunchOptions:).
    virtual void applyLaunchOptions(const platform::Dictionary& options) = 0;
    // The shown device's printer connection, or empty.
    virtual std::shared_ptr<WZTTransport> printerConnection() const = 0;
    // Whether the window controller is busy (a launch or a change in progress).
    virtual bool isBusy() const = 0;
    // The window's designed maximum size (kept apart from Qt's maximumSize, which would clamp
    // the resizes the tasks pane asks for).
    virtual QSize maximumWindowSize() const = 0;
    // The window's toolbar, or null.
    virtual QToolBar* toolbar() const = 0;
    // Makes handler the window's event hook (null: none).
    virtual void setEventHandler(WZTNonStandardEventHandlerProtocol* handler) = 0;
    // Runs the set-up assistant for connection with these tasks (the application delegate's
    // launchAssistantWithPrinterConnection:parameters:, kWZTLaunchOptionTaskControllersKey).
    virtual void launchAssistantWithPrinterConnection(const std::shared_ptr<WZTTransport>& connection,
                                                      const std::vector<std::shared_ptr<WZTTaskController>>& tasks) = 0;
};
