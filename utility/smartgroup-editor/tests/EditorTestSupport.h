// Helpers of the smart group editor's tests: the utility's string tables and a private
// defaults folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QComboBox>
#include <QTemporaryDir>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "utility/views/WZTUtilityResources.h"

namespace editortest {

// A bundle whose Resources/ is the source tree's utility/resources, made the utility's
// resource bundle, and XDG_CONFIG_HOME pointed at a folder of its own, for the life of
// the object.
class Environment {
public:
    Environment() {
        namespace fs = std::filesystem;
        const fs::path root(dir_.path().toStdString());
        const fs::path contents = root / "Test Utility.app" / "Contents";
        fs::create_directories(contents);
        std::ofstream(contents / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.orvane.test.smartgroupeditor</string></dict></plist>\n";
        fs::create_directory_symlink(fs::path(ORVANE_SOURCE_DIR) / "utility" / "resources", contents / "Resources");
        utility::setResourceBundle(platform::Bundle::open(contents.parent_path().string()));
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
        fs::create_directories(root / "config");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    ~Environment() {
        utility::setResourceBundle(nullptr);
        if (oldConfig_.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    }
    static std::shared_ptr<platform::UserDefaults> defaults() {
        return std::make_shared<platform::UserDefaults>("com.orvane.print.QX90.utility.editortest");
    }

private:
    QTemporaryDir dir_;
    std::string oldConfig_;
};

// The code carried by a pop-up's chosen item.
inline long long chosenCode(const QComboBox* popUp) { return popUp->currentData().toLongLong(); }

}  // namespace editortest
