// Helpers of the monitor host's tests: a private installation where the stand-in
// "Universal.orvanemonitor" is the only monitor, a recording window controller, a fake
// reconnect whose codes the test gives, and a loopback listener that stands for a device.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <QPushButton>
#include <QWidget>

#include "StandInMonitorControl.h"
#include "ViewsTestSupport.h"
#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTMonitor.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "utility/app/WZTWindowControllerProtocol.h"
#include "utility/monitor/WZTMonitorController.h"
#include "utility/tasks/WZTTasksHostController.h"
#include "utility/tasks/WZTTasksWindowServices.h"

namespace monitortest {

namespace fs = std::filesystem;

// A private prefix with no installed plug-ins, and the test bundles' folder: monitorWithName
// finds the stand-in. The common library's texts come from the build tree's bundle.
class Installation {
public:
    // The folder and the bundle link are made first and ORVANE_PREFIX is set last, so a lookup
    // through the variable finds a complete tree. The variable belongs to the whole process, so
    // one Installation at a time, made before any host that relies on it.
    Installation() {
        // mkdtemp writes the unique name over the six X in tmpl's own buffer, and the conditional
        // reads tmpl after that call, so root_ gets the finished path. The space in the name puts
        // a space into every path below it.
        std::string tmpl = (fs::temp_directory_path() / "monitor host XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
        const fs::path libexec = fs::path(root_) / "lib/orvane";
        fs::create_directories(libexec);
        std::error_code ec;
        // With an error_code a link that cannot be made does not throw, and the constructor goes
        // on to set the prefix.
        fs::create_directory_symlink(fs::path(ORVANE_BINARY_DIR) / "lib/orvane/WZTCommonLib.bundle",
                                     libexec / "WZTCommonLib.bundle", ec);
        ::setenv("ORVANE_PREFIX", root_.c_str(), 1);
        // A static local is initialised once in the process, however many Installations the tests
        // make. The folder therefore stays allowed after this object is gone.
        static const bool allowed = [] {
            platform::Bundle::allowCodeFolder(UTILITY_TEST_BUNDLES);
            return true;
        }();
        (void)allowed;
    }
    // The variable goes before the folder, so it does not name a deleted tree.
    ~Installation() {
        ::unsetenv("ORVANE_PREFIX");
        std::error_code ec;
        // remove_all deletes the link itself and does not follow it, so the build tree's bundle
        // survives. The error_code form keeps a failed deletion from throwing out of the
        // destructor.
        fs::remove_all(root_, ec);
    }

private:
    std::string root_;
};

// A TCP listener on loopback: a network device that answers (the reachability check only
// connects). close() makes the port refuse.
class Listener {
public:
    Listener() { open(0); }
    ~Listener() { close(); }
    // Port 0 lets the kernel choose a free one; a given port brings a device back at its former
    // address, as in open(port()) after close(). Call it while closed, because fd_ is overwritten.
    void open(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // Nobody calls accept: the kernel completes handshakes for a listening socket by itself,
        // up to the backlog, and that is enough for a caller that just connects. On failure the
        // test is marked failed but runs on, port_ keeps its former value, and close() still
        // releases the descriptor.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        // After binding to port 0 only the kernel knows the number, so it is read back, in network
        // byte order.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // May be called repeatedly: the -1 makes a second call do nothing, including the destructor's.
    // port_ is kept on purpose, so uri() still names the address that now refuses and open(port())
    // can return to it.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::uint16_t port() const { return port_; }
    std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_) + "/?bidi"; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The record holds just an address and a name; the name is what the reconnect sheet's title shows,
// as in Connecting to “Office QX90”.
inline std::shared_ptr<WZTTransport> connectionTo(const std::string& uri) {
    return WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), uri}, {std::string(kWZTDeviceInfoNameKey), "Office QX90"}}));
}

// The root of the window's tree: the tasks host as the monitor host finds it.
class TasksHost : public WZTBaseViewController, public WZTTasksHostControllerProtocol {
public:
    // The connections handed over by the host, oldest first; a test clears the list between its
    // cases.
    std::vector<std::shared_ptr<WZTTransport>> updates;
    void selectDevice(const std::shared_ptr<WZTDeviceInfo>&, const platform::Dictionary&,
                      const std::shared_ptr<WZTTransport>&, const std::optional<platform::Dictionary>&) override {}
    bool updateCollectionOfAvailableTasksForPrinterConnection(const std::shared_ptr<WZTTransport>& connection) override {
        updates.push_back(connection);
        return false;
    }
    void performTaskAction(const std::string&, const std::vector<std::string>&) override {}
    bool unhideTaskWithSequence(const std::string&) override { return false; }
};

// The utility window as the monitor host sees it: services for the window and the window
// controller's members, recording what it is asked.
class Window : public WZTWindowControllerProtocol, public WZTTasksWindowServices {
public:
    QWidget widget;
    // Tests replace this while a host is running to play a device that moved to another address.
    // Both printerConnection overloads read it, so the two interfaces agree.
    std::shared_ptr<WZTTransport> connection;
    std::shared_ptr<WZTDeviceInfo> device;
    std::shared_ptr<TasksHost> root = std::make_shared<TasksHost>();
    bool imageCapture = false;  // what updateICDevice answers
    // Counts the requests to close a sheet, also those that find none attached.
    int sheetsClosed = 0;
    std::vector<std::string> startSelecting;  // "" for none
    std::vector<std::shared_ptr<WZTDeviceInfo>> selected;

    // Registering under the widget lets code that has just the widget find these services. The
    // destructor's body takes the entry back while the widget still exists, since members are
    // destroyed after it.
    Window() {
        widget.resize(640, 420);
        registerForWindow(&widget, this);
    }
    ~Window() override { registerForWindow(&widget, nullptr); }
    // The sender of the window controller's notices.
    const void* sender() const { return static_cast<const void*>(this); }

    // WZTWindowControllerProtocol.
    QWidget* window() override { return &widget; }
    QToolBar* toolbar() override { return nullptr; }
    std::shared_ptr<WZTDeviceInfo> windowDevice() override { return device; }
    std::shared_ptr<WZTTransport> printerConnection() override { return connection; }
    bool updateICDevice() override { return imageCapture; }
    std::shared_ptr<WZTTaskController> currentTask() override { return nullptr; }
    std::shared_ptr<WZTBaseViewController> rootViewController() override { return root; }
    void setCurrentTask(std::shared_ptr<WZTTaskController>) override {}
    // A null device, the request to select nothing, is recorded as an empty string, so a test can
    // tell one such request from no request at all.
    void startSelectingDevice(std::shared_ptr<WZTDeviceInfo> d, const platform::Dictionary&) override {
        startSelecting.push_back(d ? d->uri() : std::string());
    }
    bool selectDevice(std::shared_ptr<WZTDeviceInfo> d, const platform::Dictionary&) override {
        selected.push_back(d);
        return true;
    }
    void applyLaunchOptions(const platform::Dictionary&) override {}
    void setupItemsInDevicesMenu(QMenu*) override {}
    void setupItemsInViewMenu(QMenu*) override {}
    void setupItemsInHelpMenu(QMenu*) override {}
    void setupItemsInActionsMenu(QMenu*) override {}
    void adjustWindowSize() override {}
    // Closing an attached alert this way ends it without a button, which the host sees as
    // kAlertEndedByUtility.
    void closeAttachedSheetIfNeeded() override {
        ++sheetsClosed;
        if (auto* host = platform::gui::SheetHost::forWindow(&widget); host && host->hasAttachedSheet())
            host->closeAttachedSheet();
    }
    bool isBusy() override { return false; }
    void launchQzSupport() override {}
    void stopAllActivities() override {}
    void activateWindow() override {}
    bool isWindowVisible() override { return true; }
    bool isChanged() override { return false; }
    platform::Dictionary settingDictionary() override { return {}; }
    void applySettings(const platform::Dictionary&) override {}
    void setAssistantManager(WZTAssistantControllerManager*) override {}
    void closeWindow() override {}
    void showQX90Guide() override {}
    std::string currentTaskBundleName() override { return {}; }

    // WZTTasksWindowServices.
    void setCurrentTask(const std::shared_ptr<WZTTaskController>&) override {}
    std::shared_ptr<WZTTaskController> currentTask() const override { return nullptr; }
    std::shared_ptr<WZTTransport> printerConnection() const override { return connection; }
    bool isBusy() const override { return false; }
    QSize maximumWindowSize() const override { return {1200, 900}; }
    QToolBar* toolbar() const override { return nullptr; }
    void setEventHandler(WZTNonStandardEventHandlerProtocol*) override {}
    void launchAssistantWithPrinterConnection(const std::shared_ptr<WZTTransport>&,
                                              const std::vector<std::shared_ptr<WZTTaskController>>&) override {}
};

// A reconnect that blocks until the test answers with a code or the host stops it (0).
class FakeReconnect {
public:
    // Both functions capture this, so the object has to outlive every thread that runs them; the
    // destructor sees to that. The first blocks its caller until a code is there, so it must not
    // run on the test's own thread, which gives the answer.
    FakeReconnect() {
        WZTMonitorController::setReconnector(
            {[this](WZTTransport&) {
                 std::unique_lock lock(mutex_);
                 // Counted under the lock before waiting, so a test that sees the new count knows
                 // the reconnect is under way.
                 ++calls_;
                 changed_.notify_all();
                 // The predicate covers spurious wake-ups and also an answer or a stop that came
                 // before the wait began: either is kept in its field and ends the wait at once.
                 changed_.wait(lock, [this] { return answer_ || stopped_; });
                 // A stop wins over an answer. With answer(2) and a stop both pending the call
                 // returns 0 and the 2 is dropped, because both fields are cleared for the next
                 // call.
                 const int code = stopped_ ? 0 : *answer_;
                 answer_.reset();
                 stopped_ = false;
                 return code;
             },
             [this](WZTTransport&) {
                 // If no call is waiting, the flag stays set and the next call returns 0
                 // immediately.
                 std::lock_guard lock(mutex_);
                 ++stops_;
                 stopped_ = true;
                 changed_.notify_all();
             }});
    }
    ~FakeReconnect() {
        {
            // The inner block frees the mutex before the wait below; a woken thread needs it to
            // leave its own wait.
            std::lock_guard lock(mutex_);
            stopped_ = true;
            changed_.notify_all();
        }
        // The threads use this object's mutex and fields, so they are waited for, up to the limit
        // of 10.0, before the members go. Only then is the reconnector replaced by an empty one.
        platform::gui::testing::waitUntil([] { return WZTMonitorController::runningReconnectThreads() == 0; }, 10.0);
        WZTMonitorController::setReconnector({});
    }
    // Holds one code: a second answer before the first is taken replaces it. It may be given
    // before the reconnect has started.
    void answer(int code) {
        std::lock_guard lock(mutex_);
        answer_ = code;
        changed_.notify_all();
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int stops() {
        std::lock_guard lock(mutex_);
        return stops_;
    }

private:
    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    int calls_ = 0;
    int stops_ = 0;
    // Optional because 0 is itself a code; an empty value means that no answer has come yet.
    std::optional<int> answer_;
    bool stopped_ = false;
};

// Null for no host, for a host without a monitor and for a monitor of another class. The pointer
// is borrowed: the shared pointer it comes from is a temporary, so it holds only while the host
// keeps its monitor.
inline StandInMonitorControl* control(const std::shared_ptr<WZTMonitorController>& host) {
    return host ? dynamic_cast<StandInMonitorControl*>(host->statusMonitor().get()) : nullptr;
}

// The alert's button with that title, or null.
inline QPushButton* alertButton(platform::gui::Alert* alert, const QString& title) {
    // A null alert gives a null button, so presence can be checked in one expression; a caller
    // that clicks needs the alert to be up.
    if (!alert) return nullptr;
    for (QPushButton* button : alert->buttons())
        if (button->text() == title) return button;
    return nullptr;
}

// A common-library text as the host looks it up.
QString libraryText(std::string_view key);

}  // namespace monitortest

#include "common-lib/WZTLocalization.h"

inline QString monitortest::libraryText(std::string_view key) {
    return QString::fromStdString(com_orvane_ch_localizedStringForKey(key, ""));
}
