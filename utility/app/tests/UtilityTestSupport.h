// Test support of the utility's shell: the Qt application, a temporary home and a recording
// stand-in for the utility window.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QWidget>

#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTDeviceInfo.h"
#include "platform/gui/Application.h"
#include "utility/app/WZTDeviceSelectionViewControllerProtocol.h"
#include "utility/app/WZTWindowControllerProtocol.h"

namespace utility_test {

inline platform::gui::Application& qtApplication() {
    // QApplication keeps references to argc and argv for its whole life, so they must be static
    // and not locals of the first call.
    static int argc = 1;
    static char name[] = "utility-test";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The test main's when there is one; else one that is never destroyed (Qt's own
    // teardown at exit must not run after it).
    if (auto* existing = platform::gui::Application::instance()) return *existing;
    static auto* app = new platform::gui::Application(argc, argv);
    return *app;
}

// HOME, the XDG folders and ORVANE_ROOT in a fresh folder (with a blank in its name).
class TemporaryHome {
public:
    // The process id and a counter keep folders apart between parallel test processes and between
    // fixtures of one process, as in "utility home 4242-0" and then "utility home 4242-1".
    TemporaryHome() {
        root_ = std::filesystem::temp_directory_path() / ("utility home " + std::to_string(::getpid()) + "-" +
                                                          std::to_string(counter()++));
        std::filesystem::create_directories(root_);
        // Replaces whatever mode the umask gave with access for the owner alone.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
        // Each variable's name is also its folder's name, so tests find user data under path() /
        // "XDG_DATA_HOME".
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            std::string folder = (root_ / v).string();
            std::filesystem::create_directories(folder);
            ::setenv(v, folder.c_str(), 1);
        }
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("ORVANE_ROOT", (root_ / "root").c_str(), 1);
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor. The
    // environment variables are not put back; the next TemporaryHome overwrites them.
    ~TemporaryHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& path() const { return root_; }
    // Makes missing parent folders and replaces an existing file. The stream is a temporary, so
    // the text is flushed and the file closed before this returns.
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

private:
    // A static inside an inline member function is shared by all sources that include this header,
    // so numbers do not repeat within a process.
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path root_;
};

// A device list pane stand-in in the root's tree.
class StandInDeviceList : public WZTBaseViewController, public WZTDeviceSelectionViewControllerProtocol {
public:
    void restoreRecentSelectedDeviceItem() override { ++restores; }
    std::vector<std::shared_ptr<WZTDeviceInfo>> deviceItems() override { return devices; }
    std::shared_ptr<WZTDeviceInfo> selectedDeviceInfo() override { return selected; }
    std::shared_ptr<WZTDeviceInfo> recentDeviceInfo() override { return recent; }
    // Compares by value and returns the list's own object, not the argument. A null argument or a
    // null entry matches nothing.
    std::shared_ptr<WZTDeviceInfo> itemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& d) override {
        for (const auto& item : devices)
            if (item && d && *item == *d) return item;
        return nullptr;
    }
    // Appends without looking for an equal entry, so adding the same device twice lists it twice.
    std::shared_ptr<WZTDeviceInfo> addItemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& d) override {
        devices.push_back(d);
        return d;
    }
    // Only remembers the device; it need not be in the list.
    void selectDevice(const std::shared_ptr<WZTDeviceInfo>& d) override { selected = d; }
    bool isLaunchingDevice() override { return false; }
    int shouldAllowChangesFor(const void*, const platform::Dictionary*) override { return answer; }

    std::vector<std::shared_ptr<WZTDeviceInfo>> devices;
    std::shared_ptr<WZTDeviceInfo> selected, recent;
    int restores = 0;
    // In the quitting test 2 leaves the quit pending, 1 keeps the shell running and 0 lets it end.
    int answer = 0;  // what shouldAllowChangesFor answers
};

// Records what the shell asks of its window.
class StandInWindow : public WZTWindowControllerProtocol {
public:
    // The widget gets a size but is not shown; a test that needs it on screen shows it itself.
    StandInWindow() : list(std::make_shared<StandInDeviceList>()) { widget.resize(400, 300); }
    QWidget* window() override { return &widget; }
    QToolBar* toolbar() override { return nullptr; }
    std::shared_ptr<WZTDeviceInfo> windowDevice() override { return nullptr; }
    std::shared_ptr<WZTTransport> printerConnection() override { return nullptr; }
    bool updateICDevice() override { return false; }
    std::shared_ptr<WZTTaskController> currentTask() override { return nullptr; }
    std::shared_ptr<WZTBaseViewController> rootViewController() override { return list; }
    void setCurrentTask(std::shared_ptr<WZTTaskController>) override {}
    // Keeps the URI as text so that tests can compare strings; a null device is recorded as an
    // empty URI.
    void startSelectingDevice(std::shared_ptr<WZTDeviceInfo> device, const platform::Dictionary& options) override {
        selections.push_back({device ? device->uri() : std::string(), options});
    }
    // Succeeds without recording, so selections holds startSelectingDevice calls alone.
    bool selectDevice(std::shared_ptr<WZTDeviceInfo>, const platform::Dictionary&) override { return true; }
    void applyLaunchOptions(const platform::Dictionary&) override {}
    void setupItemsInDevicesMenu(QMenu*) override {}
    void setupItemsInViewMenu(QMenu*) override {}
    void setupItemsInHelpMenu(QMenu*) override {}
    void setupItemsInActionsMenu(QMenu*) override {}
    void adjustWindowSize() override {}
    void closeAttachedSheetIfNeeded() override {}
    bool isBusy() override { return busy; }
    void launchQzSupport() override {}
    void stopAllActivities() override { ++stops; }
    void activateWindow() override { ++activations; }
    // Answers from the flag, not from the widget's real state, so a test can set it freely.
    bool isWindowVisible() override { return visible; }
    bool isChanged() override { return changed; }
    // The quitting test looks for this entry among the stored defaults, so the key must stay the
    // same in both places.
    platform::Dictionary settingDictionary() override { return {{"isToolbarVisible", true}}; }
    void applySettings(const platform::Dictionary& s) override { applied.push_back(s); }
    void setAssistantManager(WZTAssistantControllerManager* m) override { manager = m; }
    void closeWindow() override { ++closes; }
    void showQX90Guide() override {}
    std::string currentTaskBundleName() override { return {}; }

    struct Selection {
        std::string uri;
        platform::Dictionary options;
    };
    // A QWidget needs a living application object, so qtApplication() must have run before a
    // StandInWindow is made.
    QWidget widget;
    std::shared_ptr<StandInDeviceList> list;
    std::vector<Selection> selections;
    std::vector<platform::Dictionary> applied;
    WZTAssistantControllerManager* manager = nullptr;
    int activations = 0, stops = 0, closes = 0;
    bool busy = false, changed = false, visible = true;
};

}  // namespace utility_test
