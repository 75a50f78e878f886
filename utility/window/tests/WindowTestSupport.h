// Stand-in panes for the utility window's tests: a device list and a tasks host, registered
// under their own class names for the test schema.
#pragma once

#include <QAction>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

#include "../../app/tests/UtilityTestSupport.h"
#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTTransport.h"
#include "utility/window/WZTHostProtocols.h"
#include "utility/tasks/WZTTasksHostController.h"

namespace window_test {

// Supplies fake panes, and a schema naming them, so that a window can be built without the real
// device list and tasks host. schema() refers to both classes by string, so each must be
// registered under that name before a controller is created from it. The list pane saves a fixed
// state and keeps the state it is handed, while the tasks host logs selections and actions and
// answers change requests from a field the test sets.
class StandInDeviceListPane : public utility_test::StandInDeviceList {
public:
    QWidget* loadView() override {
        auto* view = new QLabel("Printers\n  QX90 Front desk\n  QX90 Back office\nSmart Groups");
        view->setObjectName("StandInDeviceList");
        view->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        view->setMargin(8);
        // A plain child label does not paint its own background, so without this the Window colour
        // set below would not show.
        view->setAutoFillBackground(true);
        QPalette p = view->palette();
        p.setColor(QPalette::Window, QColor(0xe8, 0xec, 0xf2));
        view->setPalette(p);
        return view;
    }
    std::string persistenceIdentifier() const override { return "DeviceSelectionViewPreferences"; }
    // The saved pair is constant and independent of restored, so saving after a restore still
    // writes this value.
    void storeStateTo(platform::Dictionary& state) override { state.set("recent", "socket://127.0.0.1:9"); }
    // A null state is kept as an empty dictionary, so restored cannot tell the two apart, and a
    // later call replaces the earlier state.
    void restoreStateFrom(const platform::Dictionary* state) override { restored = state ? *state : platform::Dictionary{}; }
    QSize wantedViewSize() override { return {241, 400}; }
    platform::Dictionary restored;
};

class StandInTasksHost : public WZTBaseViewController, public WZTTasksHostControllerProtocol, public WZTToolbarItemProvider {
public:
    QWidget* loadView() override {
        auto* view = new QLabel("Tasks");
        view->setObjectName("StandInTasksHost");
        view->setAlignment(Qt::AlignCenter);
        return view;
    }
    void selectDevice(const std::shared_ptr<WZTDeviceInfo>& device, const platform::Dictionary& options,
                      const std::shared_ptr<WZTTransport>& connection,
                      const std::optional<platform::Dictionary>& model) override {
        // A null device is logged with an empty uri. The connection and model are reduced to
        // presence flags, so the log does not keep the transport alive.
        selections.push_back({device ? device->uri() : std::string(), options, connection != nullptr, model.has_value()});
    }
    bool updateCollectionOfAvailableTasksForPrinterConnection(const std::shared_ptr<WZTTransport>&) override { return true; }
    bool unhideTaskWithSequence(const std::string&) override { return false; }
    // Only the action name is logged, in call order.
    void performTaskAction(const std::string& action, const std::vector<std::string>& arguments) override {
        actions.push_back(action);
        (void)arguments;
    }
    // Both arguments are ignored; the test sets answer beforehand to choose the reply.
    int shouldAllowChangesFor(const void*, const platform::Dictionary*) override { return answer; }
    QSize wantedViewSize() override { return {520, 400}; }
    QAction* toolbarItemForItemIdentifier(std::string_view identifier, QToolBar* toolbar) override {
        if (identifier != "Tasks" && identifier != "Search") return nullptr;
        // The size is passed because a string_view need not end in a null. The toolbar becomes the
        // parent and deletes the action with itself.
        auto* item = new QAction(QString::fromUtf8(identifier.data(), static_cast<int>(identifier.size())), toolbar);
        item->setObjectName(QString::fromUtf8(identifier.data(), static_cast<int>(identifier.size())));
        return item;
    }
    struct Selection {
        std::string uri;
        platform::Dictionary options;
        bool connection, model;
    };
    std::vector<Selection> selections;
    std::vector<std::string> actions;
    int answer = 0;
};

// Each call builds a new dictionary, so a test can alter its own without affecting others.
inline platform::Dictionary schema() {
    return platform::Dictionary{
        {"ControllerClass", "WZTMainHostController"},
        {"ControllerParameters", platform::Dictionary{{"SplitIsVertical", true}}},
        {"SubControllers", platform::Array{platform::Dictionary{{"ControllerClass", "StandInDeviceListPane"}},
                                           platform::Dictionary{{"ControllerClass", "StandInTasksHost"}}}}};
}

}  // namespace window_test
