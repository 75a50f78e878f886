/*
 * Defines the plug-in's identifier, exported so that other binaries can read it.
 */
#include "MCACfEventPluginConstants.h"

extern "C" __attribute__((visibility("default"))) const char* const kQzAlertsACfPluginIdentifer =
    "com.orvane.orvanealerts.plugin.OrvaneACfEventPlugin";
