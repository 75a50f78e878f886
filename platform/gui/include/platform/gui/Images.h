// platform::gui::Images: images of a bundle's resources, and the alert styles' icons.
#pragma once

#include <string>
#include <string_view>

#include <QIcon>

#include "platform/gui/Alert.h"

namespace platform {
class Bundle;
}

namespace platform::gui {

// Contract:
// - Resources are PNG files in the bundle's Resources/ folder. A name may carry its type
//   ("Printer.icns"), or the type is given apart; the design's "icns", "tiff" and "tif"
//   and "png" all find <base>.png, and <base>@2x.png, when present, is added as the
//   double-density variant of the same icon.
// - Loaded images are cached per bundle and name for the life of the process; names that
//   find nothing are not cached. Main thread only (Qt images belong to the GUI thread).
class Images {
public:
    // The image, or a null icon when the bundle has no such PNG.
    static QIcon named(const Bundle& bundle, std::string_view name, std::string_view type = {});
    // The PNG base name a resource name and type map to, or "" when the type is not an
    // image type of ours or the name is not a plain name.
    static std::string pngBaseName(std::string_view name, std::string_view type = {});
    // The standard icon of an alert style.
    static QIcon alertIcon(AlertStyle style);
    // Forgets every cached image.
    static void clearCache();
};

}  // namespace platform::gui
