// labels: gui
// Launches against the simulated QX90 with real windows (offscreen): every result code, the
// in-progress flag and what the delegate is told; and the pages the link launcher opens
// through the desktop's handler, here a stub browser of the test's own.
#include "common-lib/WZTUtilityLauncher.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <thread>
#include <vector>

#include "SimulatedDevice.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLinkLaunchController.h"
#include "support/TestSupport.h"

namespace {

// Takes a bare port instead of a device, so that it can also name one whose simulator has been
// destroyed.
std::string uriOf(std::uint16_t port) {
    return "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(port);
}

// One finished call as the delegate received it, copied so that it can be checked after the launch
// is over.
struct Finished {
    std::string uri;
    platform::Dictionary options;
    int result;
};

// A delegate that notes what it is told and replies with a preset answer. Tests change the answer,
// or hook into the moment of the question through whenAsked.
struct Delegate final : WZTUtilityLauncherDelegate {
    int answer = kWZTUtilityLaunchOpened;
    std::vector<std::string> asked;
    std::vector<Finished> finished;
    std::function<void(WZTUtilityLauncher&)> whenAsked;
    int utilityLauncherRequestsToLaunchDevice(WZTUtilityLauncher& launcher, const std::shared_ptr<WZTDeviceInfo>& device,
                                              const platform::Dictionary&) override {
        asked.push_back(device->uri());
        // Runs before the answer is given, so the hook can change the state of the launch while
        // the launcher waits for the delegate.
        if (whenAsked) whenAsked(launcher);
        return answer;
    }
    void utilityLauncherFinishedLaunchingForDevice(WZTUtilityLauncher&, const std::shared_ptr<WZTDeviceInfo>& device,
                                                   const platform::Dictionary& options, int result) override {
        // The device may be null here and is then noted as an empty URI, whereas the question
        // above relies on having one.
        finished.push_back({device ? device->uri() : "", options, result});
    }
};

class UtilityLauncher : public ::testing::Test {
protected:
    void SetUp() override { launcher.setDelegate(&delegate); }
    // Takes the delegate away before the members are destroyed. The window goes before the
    // launcher, and a launch still pending for it would otherwise be reported during the teardown.
    void TearDown() override { launcher.setDelegate(nullptr); }
    // Runs the loop until n calls have arrived in total, not n further ones, and returns false if
    // the bound in seconds passes first.
    bool finishedCount(std::size_t n, double bound = 10.0) {
        return devicetest::runLoopUntil(loop, [&] { return delegate.finished.size() >= n; }, bound);
    }
    std::shared_ptr<WZTDeviceInfo> record(const std::string& uri) { return WZTDeviceInfo::deviceInfoWithURI(uri); }

    std::shared_ptr<platform::RunLoop> loop = platform::RunLoop::current();
    devicetest::SimulatedDevice device;
    // Declared before the launcher and so destroyed after it, which keeps the launcher's pointer
    // valid for its whole life.
    Delegate delegate;
    WZTUtilityLauncher launcher;
    QWidget window;
};

TEST_F(UtilityLauncher, AnAnsweringDeviceTheDelegateTakesIsOpened) {
    const platform::Dictionary options{{std::string(kWZTLaunchOptionActionKey), "Status"}};
    auto shown = record(uriOf(device.httpPort()));
    launcher.launchUtilityWithDevice(shown, options, &window);
    // The flag belongs to one window and is set as soon as the launch is requested. Asking for no
    // window doesn't find it.
    EXPECT_TRUE(launcher.isLaunchingInProgressForWindow(&window));
    EXPECT_FALSE(launcher.isLaunchingInProgressForWindow(nullptr));
    EXPECT_TRUE(delegate.finished.empty()) << "never from inside the call";
    ASSERT_TRUE(finishedCount(1));
    EXPECT_EQ(delegate.finished[0].result, kWZTUtilityLaunchOpened);
    // The options come back unchanged, so a delegate can recognise its launch by them.
    EXPECT_EQ(delegate.finished[0].options, options);
    EXPECT_EQ(delegate.asked, std::vector<std::string>{shown->uri()});
    EXPECT_FALSE(launcher.isLaunchingInProgressForWindow(&window));
    // Remembered by device after the launch is over, once the delegate has taken it.
    EXPECT_TRUE(launcher.hasDelegateLaunchedDevice(*shown));
    EXPECT_FALSE(launcher.hasDelegateLaunchedDevice(*record("socket://10.9.9.9")));
}

// Three ways to fail, with the delegate asked in just one of them: a device must first have a
// connection and answer before the question is put.
TEST_F(UtilityLauncher, UnreachableUnconnectableAndRefusedDevices) {
    std::uint16_t gone = 0;
    {
        devicetest::SimulatedDevice stopped;
        gone = stopped.httpPort();
    }
    const struct {
        const char* name;
        std::string uri;
        int answer;
        int result;
        bool asked;
    } cases[] = {
        {"stopped device", uriOf(gone), kWZTUtilityLaunchOpened, kWZTUtilityLaunchNotReachable, false},
        {"no connection", "file:///dev/null", kWZTUtilityLaunchOpened, kWZTUtilityLaunchNoConnection, false},
        {"delegate refuses", uriOf(device.httpPort()), kWZTUtilityLaunchUnavailable, kWZTUtilityLaunchUnavailable, true},
    };
    for (const auto& c : cases) {
        // Assigning in place empties the records but keeps the object's address, so the launcher's
        // delegate pointer stays good.
        delegate = Delegate();
        delegate.answer = c.answer;
        launcher.launchUtilityWithDevice(record(c.uri), {}, &window);
        EXPECT_TRUE(delegate.finished.empty()) << c.name;
        ASSERT_TRUE(finishedCount(1)) << c.name;
        EXPECT_EQ(delegate.finished[0].result, c.result) << c.name;
        EXPECT_EQ(delegate.asked.size(), c.asked ? 1u : 0u) << c.name;
        // Being asked isn't enough: a device the delegate refused doesn't count as launched by it.
        EXPECT_FALSE(launcher.hasDelegateLaunchedDevice(*record(c.uri))) << c.name;
    }
}

TEST_F(UtilityLauncher, ANewerLaunchReplacesTheWindowsLaunch) {
    QWidget other;
    // The number n tells the launches apart: 1 and then 2 for the same window, 9 for another
    // window that must not be disturbed.
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {{"n", 1}}, &window);
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {{"n", 9}}, &other);
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {{"n", 2}}, &window);
    // The replaced launch is reported from inside the third call, before the loop has run.
    ASSERT_EQ(delegate.finished.size(), 1u);
    EXPECT_EQ(delegate.finished[0].result, kWZTUtilityLaunchReplaced);
    EXPECT_EQ(delegate.finished[0].options, (platform::Dictionary{{"n", 1}}));
    // The total of 3 is the replaced launch and the two that open.
    ASSERT_TRUE(finishedCount(3));
    for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(delegate.finished[i].result, kWZTUtilityLaunchOpened);
    // The launch that was replaced didn't get as far as the question.
    EXPECT_EQ(delegate.asked.size(), 2u);
}

TEST_F(UtilityLauncher, AClosedWindowOrACancelGivesUp) {
    // Made with new because the window has to be destroyed in the middle of a launch.
    auto* doomed = new QWidget;
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {}, doomed);
    delete doomed;
    // Destroying the window reports the launch at once, without a turn of the loop.
    ASSERT_EQ(delegate.finished.size(), 1u);
    EXPECT_EQ(delegate.finished[0].result, kWZTUtilityLaunchWindowClosed);

    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {}, &window);
    launcher.cancelLaunchingForWindow(&window);
    // The second cancel finds no launch and must report nothing, so the count below stays at 2.
    launcher.cancelLaunchingForWindow(&window);
    ASSERT_EQ(delegate.finished.size(), 2u);
    EXPECT_EQ(delegate.finished[1].result, kWZTUtilityLaunchCancelled);
    EXPECT_FALSE(launcher.isLaunchingInProgressForWindow(&window));

    // Nothing more arrives for either: the checks were dropped.
    devicetest::runLoopUntil(loop, [] { return false; }, 1.0);
    EXPECT_EQ(delegate.finished.size(), 2u);
    EXPECT_TRUE(delegate.asked.empty());
}

TEST_F(UtilityLauncher, TheDelegateMayCancelWhileAsked) {
    // The delegate still answers that it opened the device, but by then the launch is cancelled.
    // Its answer must not produce a second result.
    delegate.whenAsked = [&](WZTUtilityLauncher& l) { l.cancelLaunchingForWindow(&window); };
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {}, &window);
    ASSERT_TRUE(finishedCount(1));
    // Leaves time for a second result, which would make the count below fail.
    devicetest::runLoopUntil(loop, [] { return false; }, 0.3);
    ASSERT_EQ(delegate.finished.size(), 1u);
    EXPECT_EQ(delegate.finished[0].result, kWZTUtilityLaunchCancelled);
}

TEST_F(UtilityLauncher, NoCallbackAfterTheLauncherWentAway) {
    {
        // Destroyed with its launch pending and its delegate still set. The launcher must drop the
        // check without a word, not even a cancelled result.
        WZTUtilityLauncher shortLived;
        shortLived.setDelegate(&delegate);
        shortLived.launchUtilityWithDevice(record(uriOf(device.httpPort())), {}, &window);
    }
    devicetest::runLoopUntil(loop, [] { return false; }, 1.0);
    EXPECT_TRUE(delegate.finished.empty());
}

// The desktop's handler: xdg-open finds no handler in the private XDG folders and runs
// $BROWSER, a stub that notes the address.
class LinkLauncher : public ::testing::Test {
protected:
    // The stub appends its first argument as one line to the file named in the environment. The
    // members are already built when this body runs, which is fine because the guards merely hold
    // paths.
    LinkLauncher() {
        testsupport::writeFile(dir / "bin/orvane-test-browser", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$ORVANE_TEST_OPENED\"\n");
        // Without the execute permission the stub couldn't be run when it is looked up by name.
        std::filesystem::permissions(dir / "bin/orvane-test-browser", std::filesystem::perms(0755));
        std::filesystem::create_directories(dir / "empty");
    }
    // The browser runs in a process of its own, so the file is read again every 50 ms until it has
    // n lines. After 10 s whatever is there is returned, so callers must check the count.
    std::vector<std::string> opened(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < deadline) {
            lines.clear();
            std::istringstream in(testsupport::readFile(dir / "opened"));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }
    struct Connection final : WZTPrinterConnectionProtocol {
        std::string modelName() const override { return "QX90"; }
        std::string printerName() const override { return "Desk"; }
        // Holds an ampersand and a space, which would break the query of an address if they were
        // not escaped.
        std::string serialNumber() const override { return "A&B C"; }
        int connectionType() const override { return kWZTConnectionTypeNetwork; }
    };
    // Declared before the guards because their values are built from it. It is also destroyed
    // after them, once the environment no longer points into the folder.
    testsupport::TempDir dir;
    // The stub's folder comes first so that its name is found there. The system folders stay for
    // xdg-open and the shell.
    testsupport::EnvGuard path{"PATH", dir / "bin" + ":/usr/bin:/bin"};
    testsupport::EnvGuard browser{"BROWSER", "orvane-test-browser"};
    testsupport::EnvGuard opened_{"ORVANE_TEST_OPENED", dir / "opened"};
    testsupport::EnvGuard configHome{"XDG_CONFIG_HOME", dir / "empty"};
    testsupport::EnvGuard dataHome{"XDG_DATA_HOME", dir / "empty"};
    testsupport::EnvGuard dataDirs{"XDG_DATA_DIRS", dir / "empty"};
    testsupport::EnvGuard configDirs{"XDG_CONFIG_DIRS", dir / "empty"};
    testsupport::EnvGuard desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
    testsupport::EnvGuard session{"DESKTOP_SESSION", std::nullopt};
    testsupport::EnvGuard display{"DISPLAY", std::nullopt};
    testsupport::EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};
    // Names a socket that doesn't exist, so opening an address can't be handed to a real desktop
    // session over the bus.
    testsupport::EnvGuard bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
};

// Waits for the line of one page before launching the next. The stubs are separate processes and
// could otherwise write in another order than the one compared at the end.
TEST_F(LinkLauncher, OpensThePagesOfTheDeviceAndOfTheLibrary) {
    WZTLinkLaunchController links;
    Connection connection;
    ASSERT_TRUE(links.launchQzSupportWithPrinterConnection(&connection));
    ASSERT_EQ(opened(1).size(), 1u);
    ASSERT_TRUE(links.launchBrevoSuppliesWithPrinterConnection(&connection));
    ASSERT_TRUE(opened(2).size() == 2);
    ASSERT_TRUE(links.launchBrevoSuppliesWithPrinterConnection(nullptr));
    ASSERT_TRUE(opened(3).size() == 3);
    ASSERT_TRUE(links.showQX90Guide());
    ASSERT_TRUE(opened(4).size() == 4);
    ASSERT_TRUE(links.launchQzSupportWithPrinterConnection(nullptr));
    // The serial number A&B C is escaped to A%26B%20C. Without a connection the same two launches
    // lead to general pages that carry no model or serial number.
    EXPECT_EQ(opened(5), (std::vector<std::string>{
                             "https://support.orvane.com/QX90?serial=A%26B%20C",
                             "https://www.orvane.com/supplies/order?model=QX90&serial=A%26B%20C",
                             "https://www.orvane.com/supplies/subscription",
                             "https://support.orvane.com/qx90/guide",
                             "https://support.orvane.com/qx90",
                         }));
}

// Refused are other schemes, an empty address, one without a host and one with a single slash. A
// web address needs http or https, two slashes and a host.
TEST_F(LinkLauncher, OnlyWebAddressesAreOpened) {
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "qx90utility://launch?uri=x", "ftp://a.example/",
                                "", "https://", "http:/a.example"})
        EXPECT_FALSE(WZTLinkLaunchController::openWebPage(address)) << address;
    // The scheme is compared without regard to case, and the address is passed on as it was given.
    EXPECT_TRUE(WZTLinkLaunchController::openWebPage("HTTP://a.example/x"));
    // The whole list is compared, so a refused address that had reached the stub earlier would
    // show up here.
    EXPECT_EQ(opened(1), std::vector<std::string>{"HTTP://a.example/x"});
}

}  // namespace
