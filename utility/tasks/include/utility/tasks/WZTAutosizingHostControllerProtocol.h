// WZTAutosizingHostControllerProtocol: a parent pane that resizes the window for a child. One
// declaration for the whole utility: the window's, so the tasks panes and the split host agree.
#pragma once

#include "utility/window/WZTHostProtocols.h"
