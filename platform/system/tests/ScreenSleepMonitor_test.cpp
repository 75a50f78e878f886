// labels: dbus
// Screen sleep and wake: ActiveChanged signals sent by gdbus on a private session bus, and the
// states fed directly to a monitor without a bus.
#include "platform/system/ScreenSleepMonitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "TestBus.h"

using namespace platform;
using platform::system::ScreenSleepMonitor;

namespace {

bool spinUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) RunLoop::current()->runMode(kDefaultRunLoopMode, 0.05);
    return done();
}

int emitActive(bool active) {
    auto pid = platform::process::spawn(
        "gdbus", {"gdbus", "emit", "--session", "--object-path", "/org/freedesktop/ScreenSaver", "--signal",
                  "org.freedesktop.ScreenSaver.ActiveChanged", active ? "true" : "false"});
    return pid ? platform::process::wait(*pid).value_or(-1) : -1;
}

}  // namespace

TEST(ScreenSleepMonitor, ScreenSaverSignalsOnTheSessionBusGiveSleepAndWakeOnce) {
    testbus::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    std::vector<std::string> seen;
    Error error;
    auto monitor = ScreenSleepMonitor::create(RunLoop::current(), {std::string(kDefaultRunLoopMode)},
                                              {[&] { seen.push_back("sleep"); }, [&] { seen.push_back("wake"); }},
                                              &error);
    ASSERT_TRUE(monitor) << error.localizedDescription();
    // The match is in place once the bus has seen it: a first round trip.
    spinUntil([] { return false; }, 0.3);
    for (bool active : {false, true, true, false}) ASSERT_EQ(emitActive(active), 0);
    ASSERT_TRUE(spinUntil([&] { return seen.size() >= 2; }));
    spinUntil([] { return false; }, 0.3);
    EXPECT_EQ(seen, (std::vector<std::string>{"sleep", "wake"}));

    // After invalidate nothing more is reported.
    monitor->invalidate();
    ASSERT_EQ(emitActive(true), 0);
    spinUntil([] { return false; }, 0.3);
    EXPECT_EQ(seen.size(), 2u);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(ScreenSleepMonitor, AFedSourceReportsTransitionsOnly) {
    std::vector<std::string> seen;
    auto monitor = ScreenSleepMonitor::createWithoutBus(
        {[&] { seen.push_back("sleep"); }, [&] { seen.push_back("wake"); }});
    const struct {
        bool active;
        std::vector<std::string> after;
    } steps[] = {
        {false, {}},
        {true, {"sleep"}},
        {true, {"sleep"}},
        {false, {"sleep", "wake"}},
    };
    for (const auto& s : steps) {
        monitor->screenSaverActiveChanged(s.active);
        EXPECT_EQ(seen, s.after);
    }
    // A handler that invalidates the monitor stops further reports.
    std::unique_ptr<ScreenSleepMonitor> stopping;
    stopping = ScreenSleepMonitor::createWithoutBus({[&] { stopping->invalidate(); }, [&] { seen.push_back("x"); }});
    stopping->screenSaverActiveChanged(true);
    stopping->screenSaverActiveChanged(false);
    EXPECT_EQ(seen.back(), "wake");
}
