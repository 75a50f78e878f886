// Helpers of the device list's widget tests: the build tree's bundle resources (with the
// images drawn at build time) as the utility's resource bundle, and device records.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Images.h"
#include "utility/devicelist/WZTDeviceGroupCell.h"
#include "utility/views/WZTUtilityResources.h"

namespace devicelisttest {

inline std::filesystem::path builtResources() {
    return std::filesystem::path(ORVANE_BINARY_DIR) / DEVICELIST_LIBEXEC_DIR / "QX90 Utility" / "Contents" / "Resources";
}

// A bundle made the utility's resource bundle for the life of the object. Its Resources/
// holds the source tree's string tables and the built images, except the images named in
// leaveOut.
class ResourceBundle {
public:
    explicit ResourceBundle(const std::vector<std::string>& leaveOut = {}) {
        namespace fs = std::filesystem;
        const fs::path contents = fs::path(dir_.path().toStdString()) / "Test Utility.app" / "Contents";
        const fs::path resources = contents / "Resources";
        fs::create_directories(resources);
        std::ofstream(contents / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.orvane.test.devicelist</string></dict></plist>\n";
        fs::create_directory_symlink(fs::path(ORVANE_SOURCE_DIR) / "utility" / "resources" / "en.lproj",
                                     resources / "en.lproj");
        for (const auto& entry : fs::directory_iterator(builtResources())) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".png") continue;
            bool skip = false;
            for (const auto& left : leaveOut) skip = skip || name == left + ".png";
            if (!skip) fs::copy_file(entry.path(), resources / name);
        }
        bundle_ = platform::Bundle::open(contents.parent_path().string());
        platform::gui::Images::clearCache();
        utility::setResourceBundle(bundle_);
        WZTDeviceGroupCell::forgetStatusImages();
    }
    ~ResourceBundle() {
        utility::setResourceBundle(nullptr);
        platform::gui::Images::clearCache();
        WZTDeviceGroupCell::forgetStatusImages();
    }
    ResourceBundle(const ResourceBundle&) = delete;
    ResourceBundle& operator=(const ResourceBundle&) = delete;

private:
    QTemporaryDir dir_;
    std::shared_ptr<platform::Bundle> bundle_;
};

// A record of a printer: queue is its print queue ("" for none).
inline std::shared_ptr<WZTDeviceInfo> device(const std::string& uri, const std::string& name, bool available = true,
                                             const std::string& queue = {}, bool queueRemoved = false) {
    platform::Dictionary fields;
    fields.set(std::string(kWZTDeviceInfoURIKey), uri);
    fields.set(std::string(kWZTDeviceInfoNameKey), name);
    fields.set(std::string(kWZTDeviceInfoAvailableKey), available);
    if (!queue.empty()) fields.set(std::string(kWZTDeviceInfoQueueIDKey), queue);
    if (queueRemoved) fields.set(std::string(kWZTDeviceInfoIsQueueRemovedKey), true);
    return WZTDeviceInfo::deviceInfoWithDictionary(fields);
}

}  // namespace devicelisttest
