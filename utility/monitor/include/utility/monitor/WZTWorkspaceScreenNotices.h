// WZTWorkspaceScreenNotices: the workspace's notification centre with the screens' sleep and
// wake, which the desktop has no single notice for.
#pragma once

#include <string_view>

#include "platform/foundation/NotificationCenter.h"

namespace platform::system {
class ScreenSleepMonitor;
}

inline constexpr std::string_view NSWorkspaceScreensDidSleepNotification = "NSWorkspaceScreensDidSleepNotification";
inline constexpr std::string_view NSWorkspaceScreensDidWakeNotification = "NSWorkspaceScreensDidWakeNotification";

// Contract:
// - The screens sleep while the session's screen saver is active or the system is about to
//   sleep, and wake when neither holds; each change is posted once on center(), with no
//   sender, on the main thread (synchronous delivery).
// - startWatching feeds the centre from the screen saver on the session bus
//   (platform::system::ScreenSleepMonitor) and from logind on the system bus
//   (platform::system::SleepMonitor), both served by the main run loop in the common
//   modes. A bus or service that is missing only means no notices from it.
// - watchWithoutBus replaces the screen saver source with one that has no bus; the caller
//   (a test) feeds it through screenSaverActiveChanged. stopWatching drops every source.
// - Main thread only; the sources live until stopWatching or the process ends.
class WZTWorkspaceScreenNotices {
public:
    WZTWorkspaceScreenNotices() = delete;

    static platform::NotificationCenter& center();
    static void startWatching();
    [[nodiscard]] static platform::system::ScreenSleepMonitor& watchWithoutBus();
    static void stopWatching();
    // Whether the screens are asleep now, by the sources' last reports.
    static bool screensAreAsleep();
};
