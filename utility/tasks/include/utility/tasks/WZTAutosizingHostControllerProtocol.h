// WZTAutosizingHostControllerProtocol: a parent pane that resizes the window for a child.
#pragma once

#include <QSize>

class WZTBaseViewController;

// Adopted by pane controllers that grow or shrink the window when a child asks. Main thread.
class WZTAutosizingHostControllerProtocol {
public:
    virtual ~WZTAutosizingHostControllerProtocol() = default;
    // childController:wantsChangeViewSizeTo:
    virtual void childController(WZTBaseViewController& child, QSize size) = 0;
};
