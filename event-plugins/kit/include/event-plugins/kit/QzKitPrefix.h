// The class-name prefix of the kit copy being compiled: every event plug-in carries the kit
// under its own prefix (ORVANE_KIT_PREFIX, set by orvane_event_plugin), so the kit classes
// of several bundles can be loaded into one process side by side.
#pragma once

#ifndef ORVANE_KIT_PREFIX
#error "ORVANE_KIT_PREFIX names the plug-in's class prefix (orvane_event_plugin sets it)"
#endif
// 1: the full kit; 0: the store-only subset (decorated-event base, store helper, centres, logger).
#ifndef QZKIT_FULL
#define QZKIT_FULL 1
#endif

#define QZKIT_CAT_(a, b) a##b
#define QZKIT_CAT(a, b) QZKIT_CAT_(a, b)
#define QZKIT_STR_(x) #x
#define QZKIT_STR(x) QZKIT_STR_(x)
// QZKIT_CLASS(QzAlertEvent) is QzSuppliesStatusEventPlugin_QzAlertEvent in that plug-in.
#define QZKIT_CLASS(name) QZKIT_CAT(ORVANE_KIT_PREFIX, name)
// The class's registered name as a string literal.
#define QZKIT_CLASS_NAME(name) QZKIT_STR(QZKIT_CLASS(name))
