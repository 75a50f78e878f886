// Helpers of the views' tests: a resource bundle in a temporary folder and made-up items.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

#include "platform/foundation/Bundle.h"
#include "utility/views/WZTIconCell.h"
#include "utility/views/WZTIconGroupsViewItem.h"
#include "utility/views/WZTUtilityResources.h"

namespace viewstest {

// A bundle whose Resources/ is the source tree's utility/resources (withResources) or empty,
// made the utility's resource bundle for the life of the object.
class ResourceBundle {
public:
    // extraInfo: more Info.plist entries ("<key>…</key><string>…</string>").
    explicit ResourceBundle(bool withResources = true, const std::string& extraInfo = {}) {
        namespace fs = std::filesystem;
        const fs::path contents = fs::path(dir_.path().toStdString()) / "Test Utility.app" / "Contents";
        fs::create_directories(contents);
        std::ofstream(contents / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.orvane.test.views</string>"
            << extraInfo << "</dict></plist>\n";
        if (withResources)
            fs::create_directory_symlink(fs::path(ORVANE_SOURCE_DIR) / "utility" / "resources", contents / "Resources");
        else
            fs::create_directories(contents / "Resources");
        bundle_ = platform::Bundle::open((contents.parent_path()).string());
        utility::setResourceBundle(bundle_);
        WZTIconCell::forgetCellWidth();
    }
    ~ResourceBundle() {
        utility::setResourceBundle(nullptr);
        WZTIconCell::forgetCellWidth();
    }
    const std::shared_ptr<platform::Bundle>& bundle() const { return bundle_; }

private:
    QTemporaryDir dir_;
    std::shared_ptr<platform::Bundle> bundle_;
};

// A 32-point icon of one colour, so pixels tell icons apart.
inline QIcon solidIcon(const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    painter.end();
    return QIcon(pixmap);
}

inline std::shared_ptr<WZTIconGroupsViewItem> item(const std::string& name, const std::string& group,
                                                  std::vector<std::string> keywords = {},
                                                  const QColor& colour = QColor(40, 90, 200)) {
    auto made = std::make_shared<WZTIconGroupsViewItem>();
    made->setName(name);
    made->setGroup(group);
    made->setKeywords(keywords.empty() ? std::vector<std::string>{name} : std::move(keywords));
    made->setTooltip("Opens " + name);
    made->setIcon(solidIcon(colour));
    made->setRepresentedObject(platform::Value(name));
    return made;
}

}  // namespace viewstest
