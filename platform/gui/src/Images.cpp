// Bundle images: PNG resources with their double-density variants, cached.
#include "platform/gui/Images.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QStyle>
#include <map>

#include "platform/foundation/Bundle.h"

namespace platform::gui {

namespace {

// Loads PNG icons from a bundle, adding a double-density pixmap where there is one, and keeps them
// in a process-wide map. named reduces the name to a base, looks it up under bundle path and base,
// and loads only on a miss. The map has no lock and pixmaps need the GUI thread, so calls belong
// there.
std::map<std::string, QIcon, std::less<>>& cache() {
    static std::map<std::string, QIcon, std::less<>> images;
    return images;
}

bool isPlainName(std::string_view name) {
    // A slash or a dot name could lead out of the resource directory.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool isImageType(std::string_view type) {
    return type == "png" || type == "icns" || type == "tiff" || type == "tif";
}

}  // namespace

std::string Images::pngBaseName(std::string_view name, std::string_view type) {
    if (type.empty()) {
        // Only a known image suffix is cut off: Logo.png gives Logo, while Logo.v2 stays whole.
        // The dot must not come first, so .png is kept as a name.
        auto dot = name.rfind('.');
        if (dot != std::string_view::npos && dot > 0 && isImageType(name.substr(dot + 1))) {
            type = name.substr(dot + 1);
            name = name.substr(0, dot);
        }
    } else if (!isImageType(type)) {
        return {};
    }
    if (!isPlainName(name)) return {};
    return std::string(name);
}

QIcon Images::named(const Bundle& bundle, std::string_view name, std::string_view type) {
    std::string base = pngBaseName(name, type);
    if (base.empty()) return {};
    std::string key = bundle.path() + '\n' + base;
    auto& images = cache();
    if (auto it = images.find(key); it != images.end()) return it->second;
    std::string path = bundle.resourcePath(base, "png");
    if (path.empty()) return {};
    QPixmap one;
    if (!one.load(QString::fromStdString(path), "PNG")) return {};
    QIcon icon;
    icon.addPixmap(one);
    std::string path2x = bundle.resourcePath(base + "@2x", "png");
    QPixmap two;
    if (!path2x.empty() && two.load(QString::fromStdString(path2x), "PNG")) {
        // The ratio must be set before the icon takes its copy; a 64-pixel image then counts as 32
        // points wide.
        two.setDevicePixelRatio(2.0);
        icon.addPixmap(two);
    }
    images.emplace(std::move(key), icon);
    return icon;
}

QIcon Images::alertIcon(AlertStyle style) {
    // Any style other than the two below keeps the warning icon.
    QStyle::StandardPixmap which = QStyle::SP_MessageBoxWarning;
    if (style == AlertStyle::Informational) which = QStyle::SP_MessageBoxInformation;
    if (style == AlertStyle::Critical) which = QStyle::SP_MessageBoxCritical;
    return QApplication::style()->standardIcon(which);
}

void Images::clearCache() { cache().clear(); }

}  // namespace platform::gui
