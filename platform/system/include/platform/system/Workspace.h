// platform::system::Workspace: opening URLs and launching applications for the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::system {

// The suite's desktop programs by launch name: each one's bundle identifier, which is also
// its defaults domain and its well-known name on the session bus.
inline constexpr std::string_view kAlertsProgram = "com.orvane.events.orvanealerts";
inline constexpr std::string_view kEmailAlertsProgram = "com.orvane.events.emailalerts";
inline constexpr std::string_view kUtilityProgram = "com.orvane.print.QX90.utility";
// The suite's URL schemes.
inline constexpr std::string_view kAlertsURLScheme = "vyevent";
inline constexpr std::string_view kUtilityURLScheme = "qx90utility";

// Contract:
// - openURL: a URL of one of the suite's own schemes goes to the program that owns it as
//   one launch request (platform::LaunchRequestClient: com.orvane.Application.OpenURL(s)
//   at "/com/orvane/Application") to the program's well-known name (the bus starts the
//   program when it is not running); any other URL goes to /usr/bin/xdg-open as its only
//   argument, never through a shell.
// - launchApplication: an absolute program path runs with the documents as arguments; a
//   desktop entry (an absolute .desktop path or a desktop id found in the XDG data
//   folders) runs its Exec line with the field codes expanded, or, when the entry is
//   D-Bus activatable, is asked through org.freedesktop.Application (Open or Activate).
//   Programs start detached, in their own process group.
// - Any thread; calls block until the request is handed over, not until the program is done.
class Workspace {
public:
    Workspace() = delete;

    // The scheme's program on the session bus, or "" for schemes that are not the suite's.
    static std::string busNameForScheme(std::string_view scheme);
    // Every launch name of the suite's programs.
    static std::vector<std::string> suitePrograms();

    static bool openURL(const std::string& url, Error* error = nullptr);
    static bool launchApplication(const std::string& pathOrDesktopId, const std::vector<std::string>& documents = {},
                                  Error* error = nullptr);

    // The path of the desktop entry for a desktop id, searched as the XDG rules say
    // ($XDG_DATA_HOME, then $XDG_DATA_DIRS, each /applications), or "".
    static std::string desktopEntryPath(const std::string& desktopId);
    // The object path a bus name's application object lives at ("com.orvane.Utility" ->
    // "/com/orvane/Utility"), as org.freedesktop.Application prescribes.
    static std::string objectPathForBusName(std::string_view busName);
};

}  // namespace platform::system
