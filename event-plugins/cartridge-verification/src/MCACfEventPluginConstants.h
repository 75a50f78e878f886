// The plug-in's own exported identifier, beside the kit's constants (QzKitConstants.h), which
// carry the status key and the event classes it decorates.
#pragma once

#include "event-plugins/kit/QzKitConstants.h"

extern "C" {
extern const char* const kQzAlertsACfPluginIdentifer;
}
