// Helpers of the tasks tests: the stand-in bundles, a simulated QX90 and its connection, a
// window with the services the tasks pane asks for, and a root controller that answers the
// postponed actions and records the sizes asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include "SimulatedDevice.h"
#include "StandInControl.h"
#include "ViewsTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/Bundle.h"
#include "utility/search/WZTSearchProtocols.h"
#include "utility/tasks/WZTAutosizingHostControllerProtocol.h"
#include "utility/tasks/WZTTaskViewController.h"
#include "utility/tasks/WZTTasksWindowServices.h"

namespace taskstest {

inline void allowStandIns() {
    static const bool allowed = [] {
        platform::Bundle::allowCodeFolder(UTILITY_TEST_BUNDLES);
        return true;
    }();
    (void)allowed;
}

// The utility's bundle with "CoreCompatibility" 1, as the stand-ins ship.
inline std::string coreCompatibility(const std::string& value = "1") {
    return "<key>CoreCompatibility</key><string>" + value + "</string>";
}

inline platform::Dictionary plugin(const std::string& name) {
    return {{std::string(kDeviceConfigPluginNameKey), name}};
}

inline platform::Dictionary model(const std::vector<std::string>& names) {
    platform::Array plugins;
    for (const auto& n : names) plugins.emplace_back(plugin(n));
    return {{std::string(kDeviceConfigPluginsKey), platform::Value(plugins)}};
}

inline StandInControl* control(const std::shared_ptr<WZTTaskViewController>& task) {
    return task ? dynamic_cast<StandInControl*>(task->taskController().get()) : nullptr;
}

// A simulated QX90 on loopback and a printer connection to it.
struct Device {
    devicetest::SimulatedDevice simulated;
    std::shared_ptr<WZTDeviceInfo> record;
    std::shared_ptr<WZTTransport> connection;
    Device() {
        record = WZTDeviceInfo::deviceInfoWithURI("simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" +
                                                  std::to_string(simulated.httpPort()));
        connection = WZTTransport::transportWithDeviceInfo(record);
    }
};

// A top-level window with the services of the utility window controller.
class Window : public WZTTasksWindowServices {
public:
    QWidget widget;
    QToolBar* bar;
    std::shared_ptr<WZTTaskController> current;
    std::shared_ptr<WZTTransport> connection;
    QSize maximum{1200, 900};
    bool busy = false;
    int sheetsClosed = 0;
    std::vector<platform::Dictionary> launchOptions;
    std::vector<std::shared_ptr<WZTTaskController>> assistantTasks;
    WZTNonStandardEventHandlerProtocol* handler = nullptr;

    Window() {
        auto* layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        bar = new QToolBar(&widget);
        layout->addWidget(bar);
        layout->addStretch();
        widget.resize(800, 600);
        registerForWindow(&widget, this);
    }
    ~Window() override { registerForWindow(&widget, nullptr); }
    void setCurrentTask(const std::shared_ptr<WZTTaskController>& task) override { current = task; }
    std::shared_ptr<WZTTaskController> currentTask() const override { return current; }
    void closeAttachedSheetIfNeeded() override;
    void applyLaunchOptions(const platform::Dictionary& options) override { launchOptions.push_back(options); }
    std::shared_ptr<WZTTransport> printerConnection() const override { return connection; }
    bool isBusy() const override { return busy; }
    QSize maximumWindowSize() const override { return maximum; }
    QToolBar* toolbar() const override { return bar; }
    void setEventHandler(WZTNonStandardEventHandlerProtocol* h) override { handler = h; }
    void launchAssistantWithPrinterConnection(const std::shared_ptr<WZTTransport>&,
                                              const std::vector<std::shared_ptr<WZTTaskController>>& tasks) override {
        assistantTasks = tasks;
    }
};

}  // namespace taskstest

#include "platform/gui/SheetHost.h"

inline void taskstest::Window::closeAttachedSheetIfNeeded() {
    ++sheetsClosed;
    if (auto* host = platform::gui::SheetHost::forWindow(&widget); host && host->hasAttachedSheet()) host->closeAttachedSheet();
}

namespace taskstest {

// The root of a tree: answers every postponed action and records what its child asks.
class Root : public WZTBaseViewController, public WZTAutosizingHostControllerProtocol {
public:
    std::vector<QSize> sizes;
    std::vector<std::string> refused;
    bool answersAction(std::string_view) const override { return true; }
    void couldNotPerformPostponedAction(const std::string& name, const platform::Value&) override {
        refused.push_back(name);
    }
    void childController(WZTBaseViewController&, QSize size) override { sizes.push_back(size); }
    // The controller asked about changes (the root holds it the way the split host does).
    std::shared_ptr<WZTBaseViewController> held;
    int shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) override {
        return held ? held->shouldAllowChangesFor(requester, parameters) : kWZTAllowChanges;
    }
};

}  // namespace taskstest
