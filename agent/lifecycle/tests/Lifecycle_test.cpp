// The agent's process life: activation by console user, idle quit, signals.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "LifecycleTestSupport.h"
#include "agent/settings/QzFeatureSettings.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/TestClock.h"

using namespace lifecycle_test;
using agent::QzDeviceMonitor;
using platform::RunLoop;

namespace {

// Compares whole lines on a snapshot of the log, so an expected text has to match exactly, with
// its final ellipsis or full stop.
bool logged(const std::shared_ptr<QzDeviceMonitor>& m, const std::string& line) {
    auto lines = m->logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs fn in the private mode's first pass, after delay.
void inPrivateModeSoon(std::function<void()> fn) {
    // The timer is added to the private mode alone, so fn cannot fire while the loop runs in the
    // default mode. Call this before the step that enters the wait, because that step does not
    // return until fn has ended it.
    auto timer = platform::Timer::createWithDelay(platform::secondsToDuration(0.05), false,
                                                  [fn = std::move(fn)](auto&) { fn(); });
    RunLoop::main()->addTimer(timer, agent::kQzConsoleUserMonitorRunLoopMode);
}

}  // namespace

// Start-up for a user who is not at the console: nothing runs until the user comes.
TEST_F(LifecycleFixture, StartupWaitsForTheConsoleUserThenMonitorsInTheSameRun) {
    // Any name other than "me" will do: the agent activates below when "me" is reported.
    recorder_->consoleUser = "someone-else";
    auto monitor = makeMonitor();
    bool defaultModeTimerFired = false;
    // At 0.01 s this is due well before the 0.05 s callback. If the wait also ran the default
    // mode, the timer would have fired by then, which gives the check inside the callback its
    // force.
    auto defaultTimer = platform::Timer::createWithDelay(platform::secondsToDuration(0.01), false,
                                                        [&](auto&) { defaultModeTimerFired = true; });
    RunLoop::main()->addTimer(defaultTimer, platform::kDefaultRunLoopMode);
    // Starts at -1 so that a callback that never ran is told apart from one that saw zero
    // discoveries.
    int discoveriesWhileWaiting = -1;
    inPrivateModeSoon([&] {
        discoveriesWhileWaiting = recorder_->discoveryStarts;
        EXPECT_FALSE(defaultModeTimerFired);  // only the console-user watch runs while waiting
        EXPECT_TRUE(monitor->isWaitingForActivation());
        // The recorded user changes before the notification goes out, so a query and the pushed
        // name agree.
        recorder_->consoleUser = "me";
        monitor->consoleUserDidChange("me");
    });
    // Blocks in the private mode until the callback reports "me", then carries on with activation.
    // The checks that follow therefore need no polling.
    monitor->applicationDidFinishLaunching();
    EXPECT_EQ(discoveriesWhileWaiting, 0);
    EXPECT_TRUE(logged(monitor, "Waiting for activation\u2026"));
    EXPECT_TRUE(logged(monitor, "Activated."));
    EXPECT_TRUE(monitor->isActiveInstance());
    EXPECT_TRUE(monitor->isMonitoringRunning());
    EXPECT_EQ(recorder_->discoveryStarts, 1);
    EXPECT_TRUE(monitor->isIdleTimeoutPending());  // nothing monitored
    // The timer's block refers to a local of this test, so it must not be able to fire once the
    // test has returned.
    defaultTimer->invalidate();
    monitor->applicationWillTerminate();
}

// Console-user changes of an active agent, as a table.
TEST_F(LifecycleFixture, ConsoleUserChanges) {
    struct Case {
        const char* name;
        std::string newUser;
        bool deactivates;      // monitoring stops and the agent waits in the private mode
    };
    const Case cases[] = {
        {"login window leaves the agent active", "loginwindow", false},
        {"the agent's own user again changes nothing", "me", false},
        {"no console user changes nothing", "", false},
        {"another user deactivates until the user returns", "bob", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto monitor = makeMonitor();
        monitor->applicationDidFinishLaunching();
        ASSERT_TRUE(monitor->isMonitoringRunning());
        // The recorder is shared by all rows and its count keeps growing, so each row compares
        // with its own starting value.
        const int startsBefore = recorder_->discoveryStarts;
        bool sawStopped = false;
        // Armed before the change, since the call for "bob" returns only after the nested call for
        // "me" has reactivated the agent. That is why the active and running checks below hold for
        // every row, and why the stopped state can only be seen from inside the callback.
        if (c.deactivates)
            inPrivateModeSoon([&] {
                sawStopped = !monitor->isMonitoringRunning() && !monitor->isActiveInstance();
                monitor->consoleUserDidChange("me");
            });
        monitor->consoleUserDidChange(c.newUser);
        EXPECT_TRUE(monitor->isActiveInstance());
        EXPECT_TRUE(monitor->isMonitoringRunning());
        if (c.deactivates) {
            EXPECT_TRUE(sawStopped);
            EXPECT_TRUE(logged(monitor, "Deactivating due to switching to user 'bob' (from 'me')\u2026"));
            EXPECT_TRUE(logged(monitor, "Deactivated due to switching to user 'bob' (from 'me')."));
            EXPECT_EQ(recorder_->discoveryStarts, startsBefore + 1);  // monitoring started again
        } else {
            EXPECT_EQ(recorder_->discoveryStarts, startsBefore);
        }
        monitor->applicationWillTerminate();
    }
}

TEST_F(LifecycleFixture, SleepStopsMonitoringAndWakeStartsIt) {
    auto monitor = makeMonitor();
    monitor->applicationDidFinishLaunching();
    monitor->workspaceWillSleep();
    EXPECT_FALSE(monitor->isMonitoringRunning());
    monitor->workspaceDidWake();
    EXPECT_TRUE(monitor->isMonitoringRunning());
    // One start from launching and one from waking; going to sleep adds none.
    EXPECT_EQ(recorder_->discoveryStarts, 2);
    monitor->applicationWillTerminate();
}

// Idle quit: 30 s after activation with nothing monitored (scaled), postponed by a read,
// cancelled by a feature switched on; the login item is disabled first.
TEST_F(LifecycleFixture, IdleQuit) {
    platform::TestClock::ScopedScale scale(0.01);  // 30 s -> 0.3 s
    struct Case {
        const char* name;
        bool disableSucceeds;
        enum { None, Read, FeatureOn } between;
        // No value means that the agent must not exit at all.
        std::optional<int> status;
    };
    const Case cases[] = {
        {"quits with 0 when the item is disabled", true, Case::None, 0},
        {"quits with 1 when disabling fails", false, Case::None, 1},
        {"a settings read postpones the quit", true, Case::Read, 0},
        {"switching a feature on cancels it", true, Case::FeatureOn, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest calls SetUp once per test, not per row. The later checks need an empty exitStatus
        // and a disableCalls count of 0, so the state is renewed here, before disableSucceeds is
        // set on it.
        SetUp();
        recorder_->disableSucceeds = c.disableSucceeds;
        auto monitor = makeMonitor();
        monitor->applicationDidFinishLaunching();
        ASSERT_TRUE(monitor->isIdleTimeoutPending());
        const auto firstDate = monitor->idleFireDate();
        if (c.between == Case::Read) {
            // Lets about half of the scaled 0.3 s go by. A time-out restarted at 0.15 s ends near
            // 0.45 s, clearly later than firstDate, whereas a restart straight after launch would
            // hardly move the date.
            ASSERT_TRUE(runUntil([&] { return platform::Clock::now() >= firstDate - platform::secondsToDuration(0.15); }));
            monitor->noteSettingsDidChange(0, "alertSettings", "SN1");  // what a read of unchanged settings gives
            EXPECT_GT(monitor->idleFireDate(), firstDate);
        }
        if (c.between == Case::FeatureOn) {
            platform::Dictionary on{{agent::featureNameToControlKeyMap().at("alertSettings"), platform::Value(true)}};
            monitor->settingsStore()->setSettings(on, "alertSettings", "SN1");
            // The change reaches the monitor through the run loop, so its effect is polled for
            // instead of being expected when setSettings returns.
            ASSERT_TRUE(runUntil([&] { return !monitor->isIdleTimeoutPending(); }));
            // Well past the quit that would have come.
            runUntil([&] { return recorder_->exitStatus.has_value(); }, 1.0);
            EXPECT_FALSE(recorder_->exitStatus.has_value());
            monitor->applicationWillTerminate();
            // This agent is still alive and was terminated by hand above; the other rows end
            // through the idle quit and must not be terminated twice.
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return recorder_->exitStatus.has_value(); }));
        EXPECT_EQ(recorder_->exitStatus, c.status);
        // One call even in the postponed row: the restarted time-out replaces the first instead of
        // running beside it.
        EXPECT_EQ(recorder_->disableCalls, 1);
        if (c.between == Case::Read) {
            EXPECT_GE(platform::Clock::now(), firstDate);
        }
        EXPECT_TRUE(logged(monitor, c.disableSucceeds ? "The Orvane Device Monitor is run as not login item."
                                                      : "The Orvane Device Monitor failed to disable itself as login item."));
        EXPECT_FALSE(monitor->isMonitoringRunning());  // will-terminate ran first
    }
}

// The last monitored feature going starts the idle time-out again.
TEST_F(LifecycleFixture, LastFeatureOffStartsTheIdleTimeout) {
    auto monitor = makeMonitor();
    monitor->applicationDidFinishLaunching();
    const std::string key = agent::featureNameToControlKeyMap().at("alertSettings");
    monitor->settingsStore()->setSettings({{key, platform::Value(true)}}, "alertSettings", "SN1");
    // The time-out from launch has to be gone first. Otherwise the wait after switching off would
    // be met at once by that old time-out and prove nothing.
    ASSERT_TRUE(runUntil([&] { return !monitor->isIdleTimeoutPending(); }));
    monitor->settingsStore()->setSettings({{key, platform::Value(false)}}, "alertSettings", "SN1");
    ASSERT_TRUE(runUntil([&] { return monitor->isIdleTimeoutPending(); }));
    monitor->applicationWillTerminate();
}

// ---- signals, in a child process: this test program run again in the child's role ----

namespace {
constexpr const char* kChildRole = "AGENT_LIFECYCLE_SIGNAL_CHILD";

// Flushes after every line because stdout is a pipe here and would be buffered in blocks. The
// parent sends its signal only after reading "ready", so a line held back would leave both
// processes waiting.
void say(const char* line) {
    std::fprintf(stdout, "%s\n", line);
    std::fflush(stdout);
}
}  // namespace

// Skipped in an ordinary run. With the role set in the environment it starts a real agent and is
// expected to end inside launching or run(), through the signal, and not by returning.
TEST(SignalChild, Run) {
    const char* role = std::getenv(kChildRole);
    if (!role) GTEST_SKIP() << "runs as the child of SignalsEndTheAgent";
    auto recorder = std::make_shared<Recorder>();
    // A configuration directory of its own keeps the child away from the settings of the user or
    // the parent. It is set before the agent is created.
    const std::string dir = makeTempDir();
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    auto environment = testEnvironment(recorder, "com.orvane.devicemonitor.signals");
    environment.exit = nullptr;  // the real exit, with its hook
    environment.waitForUSBChannels = [] { say("usb-wait"); };
    const bool waiting = std::string(role) == "waiting";
    recorder->consoleUser = waiting ? "someone-else" : "me";
    auto monitor = QzDeviceMonitor::create(std::move(environment));
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        agent::kQzApplicationWillTerminateNotification, nullptr, [](const platform::Notification&) {
            say("will-terminate");
        });
    // "ready" is queued in the mode the loop is going to run, so it is printed only once the loop
    // turns there. Queued in the default mode, it would not appear while the child waits for
    // activation.
    if (waiting)
        RunLoop::main()->performInModes([] { say("ready"); }, {std::string(agent::kQzConsoleUserMonitorRunLoopMode)});
    else
        RunLoop::main()->performInModes([] { say("ready"); }, {std::string(platform::kDefaultRunLoopMode)});
    // In the waiting role this call does not return, so the signal arrives in here; in the active
    // role it arrives in run().
    monitor->applicationDidFinishLaunching();
    monitor->run();
    say("run-returned");
}

// Each row starts this program again as SignalChild.Run, reads its output up to "ready", sends the
// signal, reads the rest and then compares the exit status and the order of the markers.
TEST(Signals, EndTheAgentWithTheirStatus) {
    struct Case {
        int signo;
        const char* role;
        int status;
    };
    const Case cases[] = {
        {SIGINT, "active", 0},  {SIGTERM, "active", 1},  {SIGQUIT, "active", 1},
        {SIGINT, "waiting", 0}, {SIGTERM, "waiting", 1}, {SIGQUIT, "waiting", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + " while " + c.role);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        platform::process::SpawnOptions options;
        std::vector<std::string> env;
        // The child gets the whole environment of the parent plus its role, which is what stops it
        // from skipping.
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(std::string(kChildRole) + "=" + c.role);
        options.environment = env;
        options.stdoutFd = out[1];
        const std::string self = "/proc/self/exe";
        char path[4096];
        // readlink writes no terminating zero, so the program path is built from the returned
        // length.
        const ssize_t n = ::readlink(self.c_str(), path, sizeof path - 1);
        ASSERT_GT(n, 0);
        const std::string program(path, static_cast<std::size_t>(n));
        // The filter limits the child to the one test; unfiltered, it would run this test too and
        // start children of its own.
        auto pid = platform::process::spawn(program, {program, "--gtest_filter=SignalChild.Run"}, options);
        ::close(out[1]);
        ASSERT_TRUE(pid);
        FILE* in = ::fdopen(out[0], "r");
        std::string text;
        char line[256];
        bool ready = false;
        // Lines from gtest come before "ready" and are collected for the failure message. If the
        // child dies early, the loop ends at end of file with ready still false, which works
        // because the parent has closed its copy of the write end.
        while (std::fgets(line, sizeof line, in)) {
            text += line;
            if (std::string(line) == "ready\n") {
                ready = true;
                break;
            }
        }
        ASSERT_TRUE(ready) << text;
        ASSERT_EQ(::kill(*pid, c.signo), 0);
        while (std::fgets(line, sizeof line, in)) text += line;
        // Everything up to end of file has been read before the wait, so the child cannot hang on
        // a full pipe and the lines it prints at exit are included.
        std::fclose(in);
        auto status = platform::process::wait(*pid);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.status) << text;
        // npos is the largest position, so the order check alone would pass with "usb-wait"
        // missing. Both markers are therefore checked for presence first.
        const auto wt = text.find("will-terminate"), usb = text.find("usb-wait");
        EXPECT_NE(wt, std::string::npos) << text;
        EXPECT_NE(usb, std::string::npos) << text;
        EXPECT_LT(wt, usb) << text;  // will-terminate first, the USB wait at exit
        EXPECT_EQ(text.find("run-returned"), std::string::npos) << text;
    }
}
