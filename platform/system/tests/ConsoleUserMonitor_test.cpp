// The console user and sleep from logind, with dbusmock's logind on a private system bus.
// labels: dbus
#include "platform/system/ConsoleUserMonitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "TestBus.h"
#include "platform/system/ProcessList.h"
#include "platform/system/SleepMonitor.h"

using namespace platform;
using namespace platform::system;

namespace {

// Runs ConsoleUserMonitor and SleepMonitor against a mocked logind. The fixture points the system
// bus address at its private bus; tests add sessions, set properties or emit signals through the
// mock, then run the current run loop until the monitor's callbacks have recorded the change. The
// mock is started separately, so a test can also leave logind out. Where it is used, it is started
// before the monitor is created.
constexpr const char* kPrivateMode = "com.orvane.test.ConsoleUserMonitor";

class LogindTest : public testing::Test {
protected:
    // The address has to be in the environment before a monitor opens the system bus; each test's
    // SetUp replaces the previous one.
    void SetUp() override {
        ASSERT_TRUE(bus_.ok());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    void startLogind() { ASSERT_TRUE(bus_.startMock("org.freedesktop.login1", {"--template", "logind"}, true)); }

    // The variable arguments must match signature in number and C type, as with printf. "b" takes
    // an int, "v" a type string and then the value, and "av" a count before its variants.
    void mockCall(const char* path, const char* iface, const char* member, const char* signature, ...) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(bus_.bus(), &m, "org.freedesktop.login1", path, iface, member), 0);
        va_list ap;
        va_start(ap, signature);
        ASSERT_GE(sd_bus_message_appendv(m, signature, ap), 0);
        va_end(ap);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call(bus_.bus(), m, 0, &e, nullptr);
        // EXPECT does not return, so the error and the message are still released after a failed
        // call.
        EXPECT_GE(r, 0) << member << ": " << (e.message ? e.message : "");
        sd_bus_error_free(&e);
        sd_bus_message_unref(m);
    }
    void addSession(const char* id, unsigned uid, const std::string& user) {
        mockCall("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession", "ssusb", id, "seat0", uid,
                 user.c_str(), 1);
    }
    int inhibitorCount() {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // A failed call leaves -1, so it cannot pass for an empty list in a comparison with 0.
        int n = -1;
        if (sd_bus_call_method(bus_.bus(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors", &e, &reply, "") >= 0) {
            n = 0;
            sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
            while (sd_bus_message_skip(reply, "(ssssuu)") > 0) ++n;
            sd_bus_message_unref(reply);
        }
        sd_bus_error_free(&e);
        return n;
    }

    // Runs the loop in mode until pred holds, within a generous bound.
    template <class Pred>
    bool runUntil(Pred pred, std::string_view mode = kPrivateMode) {
        // The bound is reached only when pred stays false. The loop runs in turns of at most 0.05
        // seconds so that pred is checked often, including for changes that wake nothing here.
        const auto giveUp = Clock::now() + std::chrono::seconds(20);
        while (!pred() && Clock::now() < giveUp) RunLoop::current()->runMode(mode, 0.05);
        return pred();
    }

    testbus::PrivateBus bus_;
};

}  // namespace

// No mock is started, so the bus has no logind; create must still succeed and report the user
// running the test.
TEST_F(LogindTest, WithoutASeatTheConsoleUserIsOurOwn) {
    auto monitor = ConsoleUserMonitor::create(RunLoop::current(), {std::string(kDefaultRunLoopMode)}, {});
    ASSERT_TRUE(monitor);
    EXPECT_FALSE(monitor->hasSeat());
    EXPECT_EQ(monitor->consoleUser(), process::userName());
    EXPECT_FALSE(process::userName().empty());
    monitor->invalidate();
}

// Each session is added to seat0 as active, so the console name should follow the newest one. A
// greeter and a locked session of our own user both read as "loginwindow".
TEST_F(LogindTest, FollowsSeat0ToOurUserAnotherUserAndTheGreeter) {
    startLogind();
    std::vector<std::string> seen;
    auto monitor = ConsoleUserMonitor::create(RunLoop::current(), {std::string(kDefaultRunLoopMode), kPrivateMode},
                                              [&](const std::string& user) { seen.push_back(user); });
    ASSERT_TRUE(monitor);
    const std::string me = process::userName();
    auto last = [&] { return seen.empty() ? std::string() : seen.back(); };

    // Before logind has a seat the console user is our own, so the first change is another user.
    EXPECT_EQ(monitor->consoleUser(), me);
    addSession("c1", 4711, "bob b");
    ASSERT_TRUE(runUntil([&] { return last() == "bob b"; }));
    EXPECT_EQ(monitor->consoleUser(), "bob b");
    EXPECT_TRUE(monitor->hasSeat());

    addSession("c2", ::geteuid(), me);
    ASSERT_TRUE(runUntil([&] { return last() == me; }));

    // The session exists as an ordinary user's until its Class is set, so "Debian-gdm" may be
    // reported first. Waiting for the last name allows for that.
    addSession("c3", 990, "Debian-gdm");
    mockCall("/org/freedesktop/login1/session/c3", "org.freedesktop.DBus.Properties", "Set", "ssv",
             "org.freedesktop.login1.Session", "Class", "s", "greeter");
    ASSERT_TRUE(runUntil([&] { return last() == "loginwindow"; }));

    // Back to our own name first: the greeter already gave "loginwindow", so locking would
    // otherwise change nothing.
    addSession("c4", ::geteuid(), me);
    ASSERT_TRUE(runUntil([&] { return last() == me; }));
    mockCall("/org/freedesktop/login1/session/c4", "org.freedesktop.DBus.Properties", "Set", "ssv",
             "org.freedesktop.login1.Session", "LockedHint", "b", 1);
    ASSERT_TRUE(runUntil([&] { return last() == "loginwindow"; }));
    // No repeats: one call per change of the name.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);
    monitor->invalidate();
}

// A monitor given just the private mode must stay silent while the default mode runs, without
// losing the change that arrived meanwhile.
TEST_F(LogindTest, ChangesWaitForTheMonitorsModes) {
    startLogind();
    std::vector<std::string> seen;
    auto monitor = ConsoleUserMonitor::create(RunLoop::current(), {kPrivateMode},
                                              [&](const std::string& user) { seen.push_back(user); });
    ASSERT_TRUE(monitor);
    addSession("c1", 4711, "bob");
    // The default mode does not serve the monitor (it has nothing else: Finished at once).
    for (int i = 0; i < 5; ++i) RunLoop::current()->runMode(kDefaultRunLoopMode, 0.05);
    EXPECT_TRUE(seen.empty());
    // Running the monitor's own mode now delivers the session added before the default turns.
    ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.back(), "bob");
    monitor->invalidate();
}

TEST_F(LogindTest, SleepReleasesTheInhibitorAfterTheHandler) {
    startLogind();
    int duringHandler = -1;
    bool slept = false, woke = false;
    SleepMonitor::Handlers handlers;
    handlers.willSleep = [&] {
        // Counted from inside the handler over the test's own connection, which shows whether
        // logind still lists the inhibitor at that moment.
        duringHandler = inhibitorCount();
        slept = true;
    };
    handlers.didWake = [&] { woke = true; };
    auto monitor = SleepMonitor::create(RunLoop::current(), {std::string(kDefaultRunLoopMode)}, handlers,
                                        "Stopping printer monitoring");
    ASSERT_TRUE(monitor);
    EXPECT_EQ(inhibitorCount(), 1);

    // EmitSignal takes the interface, the signal, its signature and an array of variants: here one
    // variant, a "b" holding 1 for going to sleep. The wake below sends 0.
    mockCall("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal", "sssav",
             "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1, "b", 1);
    ASSERT_TRUE(runUntil([&] { return slept; }, kDefaultRunLoopMode));
    EXPECT_EQ(duringHandler, 1);
    // Can be checked at once, because the release follows the handler within the same serve call.
    EXPECT_FALSE(monitor->holdsInhibitor());
    // logind notices the closed descriptor in its own time, so its list is polled.
    ASSERT_TRUE(runUntil([&] { return inhibitorCount() == 0; }, kDefaultRunLoopMode));

    mockCall("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal", "sssav",
             "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1, "b", 0);
    ASSERT_TRUE(runUntil([&] { return woke; }, kDefaultRunLoopMode));
    // The inhibitor is taken before didWake runs, so once woke is set it must be held.
    EXPECT_TRUE(monitor->holdsInhibitor());
    EXPECT_EQ(inhibitorCount(), 1);
    monitor->invalidate();
    ASSERT_TRUE(runUntil([&] { return inhibitorCount() == 0; }, kDefaultRunLoopMode));
}
