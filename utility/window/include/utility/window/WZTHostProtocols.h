// The interfaces the utility window's controllers talk through: hosts of sub-controllers,
// hosts that resize for their children, and makers of toolbar items.
#pragma once

#include <string_view>

#include <QSize>

#include "utility/tasks/WZTAutosizingHostControllerProtocol.h"

class QAction;
class QToolBar;
class WZTBaseViewController;

// A host of pane controllers (the split controllers and the window controller).
class WZTMultiHostControllerProtocol {
public:
    virtual ~WZTMultiHostControllerProtocol() = default;
    // Recalculates the keyboard loop of the window.
    virtual void updateKeyViewLoop() = 0;
};

// A host that resizes when a child asks: WZTAutosizingHostControllerProtocol (utility/tasks).

// A controller that makes toolbar items for identifiers ("Devices", "Tasks", "Search" …).
class WZTToolbarItemProvider {
public:
    virtual ~WZTToolbarItemProvider() = default;
    // A new action for identifier, parented to toolbar; null when this controller has none.
    // The action's objectName is the identifier.
    virtual QAction* toolbarItemForItemIdentifier(std::string_view identifier, QToolBar* toolbar) = 0;
};

// Menu and toolbar tags of the utility (QAction::data()).
inline constexpr int kWZTShowHideDevicesTag = -100;
inline constexpr int kWZTShowAllTasksTag = -101;
inline constexpr int kWZTAdvancedTasksTag = -102;
inline constexpr int kWZTOneTaskTag = -103;
inline constexpr int kWZTSearchTag = -104;
inline constexpr int kWZTToolbarTag = -105;
inline constexpr int kWZTSupportTag = -106;
inline constexpr int kWZTSuppliesTag = -107;
inline constexpr int kWZTRegistrationTag = -108;
inline constexpr int kWZTOnlineWarningsTag = -110;
inline constexpr int kWZTStudyTag = -111;
inline constexpr int kWZTPrinterGuideTag = -112;
