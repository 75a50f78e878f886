// What the global mode reaches of the application shell: the window controller brought to
// front, and the mode switch. The shell implements it; tests may stand in for it.
#pragma once

#include "platform/foundation/Value.h"

class QWidget;

// A window controller as the application knows it: the utility window's or the global
// mode's. Notices about a window controller carry its most-derived address
// (dynamic_cast<const void*>), the address its own code posts with.
class WZTWindowControllerBase {
public:
    virtual ~WZTWindowControllerBase() = default;
    // Its window, or null while it has none.
    virtual QWidget* window() = 0;
};

// Contract: main thread. Pointers are not owned; the shell keeps its window controllers
// alive while they are current, and tells the global mode when one goes
// (WZTGlobalModeController::windowControllerWillGo).
class WZTGlobalModeShell {
public:
    virtual ~WZTGlobalModeShell() = default;
    virtual WZTWindowControllerBase* currentWindowController() = 0;
    virtual void setCurrentWindowController(WZTWindowControllerBase* controller) = 0;
    virtual void switchToMode(unsigned mode, const platform::Dictionary* parameters) = 0;
};
