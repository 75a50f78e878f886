// labels: gui
// Launches against the simulated QX90 with real windows (offscreen): every result code, the
// in-progress flag and what the delegate is told.
#include "common-lib/WZTUtilityLauncher.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <thread>
#include <vector>

#include "SimulatedDevice.h"
#include "common-lib/WZTConstants.h"

namespace {

// The port is a parameter because it is read from a running simulated device, and one test needs
// the port of a device that has already stopped.
std::string uriOf(std::uint16_t port) {
    return "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(port);
}

// The URI is kept as text, so a result can be checked after the device record is gone. It is empty
// when the launcher reports no device.
struct Finished {
    std::string uri;
    platform::Dictionary options;
    int result;
};

// Stands in for the application. It notes each request before running the hook, so a hook that
// cancels still leaves the request in asked, and then returns the preset answer to the launcher.
struct Delegate final : WZTUtilityLauncherDelegate {
    int answer = kWZTUtilityLaunchOpened;
    std::vector<std::string> asked;
    std::vector<Finished> finished;
    // Left empty in most tests. When set, it runs inside the launcher's own request and can call
    // back into the launcher at that moment.
    std::function<void(WZTUtilityLauncher&)> whenAsked;
    int utilityLauncherRequestsToLaunchDevice(WZTUtilityLauncher& launcher, const std::shared_ptr<WZTDeviceInfo>& device,
                                              const platform::Dictionary&) override {
        asked.push_back(device->uri());
        if (whenAsked) whenAsked(launcher);
        return answer;
    }
    void utilityLauncherFinishedLaunchingForDevice(WZTUtilityLauncher&, const std::shared_ptr<WZTDeviceInfo>& device,
                                                   const platform::Dictionary& options, int result) override {
        finished.push_back({device ? device->uri() : "", options, result});
    }
};

class UtilityLauncher : public ::testing::Test {
protected:
    void SetUp() override { launcher.setDelegate(&delegate); }
    // The delegate is detached before the members are destroyed, so the fixture's launcher has no
    // one to report to while it is torn down.
    void TearDown() override { launcher.setDelegate(nullptr); }
    // This accepts n or more results, so a test that needs an exact number checks the size itself.
    // It returns false if the bound passes first.
    bool finishedCount(std::size_t n, double bound = 10.0) {
        return devicetest::runLoopUntil(loop, [&] { return delegate.finished.size() >= n; }, bound);
    }
    std::shared_ptr<WZTDeviceInfo> record(const std::string& uri) { return WZTDeviceInfo::deviceInfoWithURI(uri); }

    // Launch results arrive through this run loop, so a test sees none of the later ones until it
    // turns the loop.
    std::shared_ptr<platform::RunLoop> loop = platform::RunLoop::current();
    devicetest::SimulatedDevice device;
    Delegate delegate;
    // Declared after the delegate, and members are destroyed in reverse order, so the launcher
    // goes first and its delegate pointer never outlives the target.
    WZTUtilityLauncher launcher;
    QWidget window;
};

TEST_F(UtilityLauncher, AnAnsweringDeviceTheDelegateTakesIsOpened) {
    const platform::Dictionary options{{std::string(kWZTLaunchOptionActionKey), "Status"}};
    auto shown = record(uriOf(device.httpPort()));
    launcher.launchUtilityWithDevice(shown, options, &window);
    EXPECT_TRUE(launcher.isLaunchingInProgressForWindow(&window));
    // Progress is tracked by window, and asking with null does not match a launch made for a real
    // window.
    EXPECT_FALSE(launcher.isLaunchingInProgressForWindow(nullptr));
    EXPECT_TRUE(delegate.finished.empty()) << "never from inside the call";
    ASSERT_TRUE(finishedCount(1));
    EXPECT_EQ(delegate.finished[0].result, kWZTUtilityLaunchOpened);
    EXPECT_EQ(delegate.finished[0].options, options);
    EXPECT_EQ(delegate.asked, std::vector<std::string>{shown->uri()});
    EXPECT_FALSE(launcher.isLaunchingInProgressForWindow(&window));
    // Two separate memories are checked here: the window's progress flag is cleared at the end,
    // while the device stays known as launched.
    EXPECT_TRUE(launcher.hasDelegateLaunchedDevice(*shown));
    EXPECT_FALSE(launcher.hasDelegateLaunchedDevice(*record("socket://10.9.9.9")));
}

TEST_F(UtilityLauncher, UnreachableUnconnectableAndRefusedDevices) {
    std::uint16_t gone = 0;
    {
        // The device lives only for this block. Its port stays behind in a well-formed URI with
        // the device stopped, which is the unreachable case.
        devicetest::SimulatedDevice stopped;
        gone = stopped.httpPort();
    }
    const struct {
        const char* name;
        std::string uri;
        int answer;
        int result;
        // The first two rows end before the delegate is consulted. Their preset answer is
        // "opened", so asking by mistake would also show up as a wrong result.
        bool asked;
    } cases[] = {
        {"stopped device", uriOf(gone), kWZTUtilityLaunchOpened, kWZTUtilityLaunchNotReachable, false},
        {"no connection", "file:///dev/null", kWZTUtilityLaunchOpened, kWZTUtilityLaunchNoConnection, false},
        {"delegate refuses", uriOf(device.httpPort()), kWZTUtilityLaunchUnavailable, kWZTUtilityLaunchUnavailable, true},
    };
    for (const auto& c : cases) {
        // Assigning a fresh value clears the lists and the hook but keeps the object's address, so
        // the pointer held by the launcher stays valid.
        delegate = Delegate();
        delegate.answer = c.answer;
        launcher.launchUtilityWithDevice(record(c.uri), {}, &window);
        EXPECT_TRUE(delegate.finished.empty()) << c.name;
        ASSERT_TRUE(finishedCount(1)) << c.name;
        EXPECT_EQ(delegate.finished[0].result, c.result) << c.name;
        EXPECT_EQ(delegate.asked.size(), c.asked ? 1u : 0u) << c.name;
        EXPECT_FALSE(launcher.hasDelegateLaunchedDevice(*record(c.uri))) << c.name;
    }
}

// Launches 1 and 2 share a window and 9 has its own. The third call ends launch 1 at once, inside
// the call, which is why one result is there before the loop runs. Launch 9 is left alone.
TEST_F(UtilityLauncher, ANewerLaunchReplacesTheWindowsLaunch) {
    QWidget other;
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {{"n", 1}}, &window);
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {{"n", 9}}, &other);
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {{"n", 2}}, &window);
    ASSERT_EQ(delegate.finished.size(), 1u);
    EXPECT_EQ(delegate.finished[0].result, kWZTUtilityLaunchReplaced);
    EXPECT_EQ(delegate.finished[0].options, (platform::Dictionary{{"n", 1}}));
    ASSERT_TRUE(finishedCount(3));
    // The two remaining results may come in either order, so both are checked for the same code
    // and neither is tied to its options.
    for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(delegate.finished[i].result, kWZTUtilityLaunchOpened);
    // Three launches but two requests: the replaced one never got as far as the delegate.
    EXPECT_EQ(delegate.asked.size(), 2u);
}

TEST_F(UtilityLauncher, AClosedWindowOrACancelGivesUp) {
    // Made on the heap so that it can be destroyed in the middle of its launch. The result is
    // expected as soon as the delete returns.
    auto* doomed = new QWidget;
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {}, doomed);
    delete doomed;
    ASSERT_EQ(delegate.finished.size(), 1u);
    EXPECT_EQ(delegate.finished[0].result, kWZTUtilityLaunchWindowClosed);

    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {}, &window);
    launcher.cancelLaunchingForWindow(&window);
    // The second cancel finds no launch for the window and adds no result, so the count stays at
    // two.
    launcher.cancelLaunchingForWindow(&window);
    ASSERT_EQ(delegate.finished.size(), 2u);
    EXPECT_EQ(delegate.finished[1].result, kWZTUtilityLaunchCancelled);
    EXPECT_FALSE(launcher.isLaunchingInProgressForWindow(&window));

    // Nothing more arrives for either: the checks were dropped.
    devicetest::runLoopUntil(loop, [] { return false; }, 1.0);
    EXPECT_EQ(delegate.finished.size(), 2u);
    EXPECT_TRUE(delegate.asked.empty());
}

// The delegate still returns its default answer, "opened", after cancelling. The cancel has to
// win, and the answer must not produce a second result.
TEST_F(UtilityLauncher, TheDelegateMayCancelWhileAsked) {
    delegate.whenAsked = [&](WZTUtilityLauncher& l) { l.cancelLaunchingForWindow(&window); };
    launcher.launchUtilityWithDevice(record(uriOf(device.httpPort())), {}, &window);
    ASSERT_TRUE(finishedCount(1));
    // The condition is never true, so the loop runs for the whole time given and a late second
    // result would be caught.
    devicetest::runLoopUntil(loop, [] { return false; }, 0.3);
    ASSERT_EQ(delegate.finished.size(), 1u);
    EXPECT_EQ(delegate.finished[0].result, kWZTUtilityLaunchCancelled);
}

TEST_F(UtilityLauncher, NoCallbackAfterTheLauncherWentAway) {
    {
        // Destroyed with a launch pending and its delegate still set. Unlike a closed window,
        // which is reported, the end of the launcher is silent.
        WZTUtilityLauncher shortLived;
        shortLived.setDelegate(&delegate);
        shortLived.launchUtilityWithDevice(record(uriOf(device.httpPort())), {}, &window);
    }
    devicetest::runLoopUntil(loop, [] { return false; }, 1.0);
    EXPECT_TRUE(delegate.finished.empty());
}

}  // namespace
