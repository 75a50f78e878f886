// Binding the manager by name in a program that does not link the library.
#include "monitor-link/DMMDeviceMonitorLink.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

std::string makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "monitor-link-XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

}  // namespace

// Runs first: the library is not loaded yet in this process.
TEST(DMMDeviceMonitorLink, AnInstallationWithoutTheLibraryHasNoClass) {
    const std::string empty = makeTempDir();
    ::setenv("ORVANE_PREFIX", empty.c_str(), 1);
    EXPECT_EQ(DMMDeviceMonitorManagerFromLibrary(), nullptr);
    EXPECT_EQ(platform::ClassRegistry::shared().classNamed(kDMMDeviceMonitorManagerClassName), nullptr);
    ::unsetenv("ORVANE_PREFIX");
    std::filesystem::remove_all(empty);
}

TEST(DMMDeviceMonitorLink, TheLibraryInTheLibexecFolderRegistersTheManagerClass) {
    // The build tree mirrors the installed layout; a copy of it under another prefix works too.
    const std::string prefix = makeTempDir() + "/with blank";
    const auto libexec = std::filesystem::path(prefix) / MONITOR_LINK_LIBEXEC;
    std::filesystem::create_directories(libexec);
    std::filesystem::copy_file(MONITOR_LINK_LIBRARY, libexec / std::string(kDMMDeviceMonitoringLibraryName));
    ::setenv("ORVANE_PREFIX", prefix.c_str(), 1);
    auto manager = DMMDeviceMonitorManagerFromLibrary();
    ::unsetenv("ORVANE_PREFIX");
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(platform::ClassRegistry::shared().classNamed("com.orvane.devicemonitoring.DeviceMonitorManager"), nullptr);
    // The one manager of the process, used through its virtual operations only.
    EXPECT_EQ(DMMDeviceMonitorManagerFromLibrary(), manager);
    auto proxy = manager->settingsProxyForDevice("SN1");
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->serialNumber(), "SN1");
    EXPECT_FALSE(proxy->displaysVirtualAlerts());
    std::filesystem::remove_all(std::filesystem::path(prefix).parent_path());
}
