// The alert programs' model-settings interface (header only), found by the class name
// "QzUtilities" in whatever process hosts the plug-in.
#pragma once

#include "alerts-common/QzUtilities.h"
