// What Core's shared libraries (and the device-model umbrella on them) export. They build
// with hidden visibility; a public header wraps its declarations in DM_EXPORT_BEGIN and
// DM_EXPORT_END, so only the designed interface is seen by programs and plug-in bundles.
// DM_EXPORT marks a single declaration elsewhere.
#pragma once

#define DM_EXPORT __attribute__((visibility("default")))
#define DM_EXPORT_BEGIN _Pragma("GCC visibility push(default)")
#define DM_EXPORT_END _Pragma("GCC visibility pop")
