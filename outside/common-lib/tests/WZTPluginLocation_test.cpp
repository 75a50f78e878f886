// Plug-in bundles by name: plain names only, test folders only once allowed.
#include "common-lib/WZTPluginLocation.h"

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "support/TestSupport.h"

namespace {

void makeBundle(const std::string& path) {
    testsupport::writeFile(path + "/Contents/Info.plist",
                           "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>t</string></dict></plist>");
}

TEST(WZTPluginLocation, NamesFromModelDataStayInsideThePluginFolders) {
    // Names no shipped bundle uses: the installed and build-tree folders are searched first.
    testsupport::TempDir root;
    const std::string folder = root / "plug ins";
    makeBundle(folder + "/TestFinder.orvanetask");
    makeBundle(folder + "/Test Message Centre.orvanetask");
    makeBundle(folder + "/TestMonitor.orvanemonitor");
    makeBundle(root / "outside.orvanetask");          // beside the folder, reachable only by a path
    makeBundle(folder + "/sub/Nested.orvanetask");
    std::filesystem::create_directories(folder + "/NoInfo.orvanetask/Contents");

    // Not yet allowed: the test folder is not searched.
    EXPECT_FALSE(pluginLocationForTaskWithName("TestFinder"));
    platform::Bundle::allowCodeFolder(folder);

    const std::string real = std::filesystem::canonical(folder).string();
    struct Case {
        const char* name;
        bool task;                      // the task look-up, else the bundle look-up
        std::optional<std::string> at;  // expected bundle folder
    } cases[] = {
        {"TestFinder", true, real + "/TestFinder.orvanetask"},
        {"Test Message Centre", true, real + "/Test Message Centre.orvanetask"},
        {"TestMonitor.orvanemonitor", false, real + "/TestMonitor.orvanemonitor"},
        {"TestFinder.orvanetask", false, real + "/TestFinder.orvanetask"},
        {"TestMonitor", true, std::nullopt},
        {"NoInfo", true, std::nullopt},
        {"Missing", true, std::nullopt},
        {"", true, std::nullopt},
        {"", false, std::nullopt},
        {"/", true, std::nullopt},
        {"..", false, std::nullopt},
        {".", false, std::nullopt},
        {"a/b", true, std::nullopt},
        {"sub/Nested", true, std::nullopt},
        {"../x", true, std::nullopt},
        {"../outside", true, std::nullopt},
        {"../outside.orvanetask", false, std::nullopt},
        {"/abs", true, std::nullopt},
        {"/abs", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = c.task ? pluginLocationForTaskWithName(c.name) : pluginLocationForBundleWithName(c.name);
        EXPECT_EQ(found, c.at);
    }
    // A name with a NUL inside is refused, not cut short.
    EXPECT_FALSE(pluginLocationForTaskWithName(std::string_view("TestFinder\0/../x", 15)));
}

TEST(WZTPluginLocation, InstalledFolderComesFirst) {
    const auto folders = WZTPluginFolders();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), WZTInstalledPluginsFolder());
    EXPECT_NE(WZTInstalledPluginsFolder().find("/lib/orvane/Orvane Plugins"), std::string::npos);
}

}  // namespace
