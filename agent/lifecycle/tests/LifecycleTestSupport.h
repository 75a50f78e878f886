// A monitor with its outside replaced: console user, login item, exit and discovery are recorded.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeScannerBrowser.h"
#include "agent/lifecycle/QzDeviceMonitor.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

namespace lifecycle_test {

// mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer. An
// unset or empty TMPDIR means /tmp, and failure gives an empty string. The blanks in the name make
// tests run with paths that contain spaces.
inline std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/agent lifecycle XXXXXX";
    if (!::mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// Serves the main loop's default mode until done() or the bound passes.
inline bool runUntil(const std::function<bool()>& done, double seconds = 20) {
    // The condition is checked before the time, so one that already holds returns true without
    // serving the loop. A condition that never holds turns this into a plain timed wait.
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(seconds);
    while (!done()) {
        if (platform::Clock::now() > deadline) return false;
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.05, true);
    }
    return true;
}

// Holds both what the monitor did and the answers it gets. The test keeps it and changes it while
// the monitor runs.
struct Recorder {
    std::string consoleUser = "me";
    std::optional<int> exitStatus;
    int disableCalls = 0;
    bool disableSucceeds = true;
    int discoveryStarts = 0;
    std::shared_ptr<FakeScannerBrowser> scanners = std::make_shared<FakeScannerBrowser>();
    std::vector<std::string> scanToComputerDisabled;  // serial numbers, in order
};

// Each callback holds the recorder by shared pointer, so it stays valid however long the monitor
// keeps the environment.
inline agent::QzDeviceMonitorEnvironment testEnvironment(const std::shared_ptr<Recorder>& r,
                                                         const std::string& domain) {
    agent::QzDeviceMonitorEnvironment e;
    e.userName = "me";
    // Read at each call, so a test can switch the console user midway.
    e.consoleUser = [r] { return r->consoleUser; };
    e.disableLoginItem = [r] {
        ++r->disableCalls;
        return r->disableSucceeds;
    };
    // Unlike a real exit this returns, so the code after the call goes on running.
    e.exit = [r](int status) { r->exitStatus = status; };
    e.newDiscovery = [r] {
        ++r->discoveryStarts;
        return std::shared_ptr<ADMDiscovery>();
    };
    e.waitForUSBChannels = [] {};
    // The same browser is handed out each time, so scanners plugged in earlier are still present,
    // and creations counts the requests.
    e.newScannerBrowser = [r](std::uint32_t mask) {
        ++r->scanners->creations;
        r->scanners->lastMask = mask;
        return r->scanners;
    };
    e.disableScanningToComputer = [r](const std::string& serial) { r->scanToComputerDisabled.push_back(serial); };
    e.defaults = std::make_shared<platform::UserDefaults>(domain);
    e.startConnection = false;
    e.watchSystem = false;
    e.importLegacySettings = false;
    return e;
}

// Each test gets its own configuration folder.
class LifecycleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir();
        ASSERT_FALSE(dir_.empty());
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ::setenv("HOME", dir_.c_str(), 1);
        recorder_ = std::make_shared<Recorder>();
    }
    // Monitors made within one test share the recorder, the settings domain and the folder, so a
    // second one can stand for a restarted agent.
    std::shared_ptr<agent::QzDeviceMonitor> makeMonitor() {
        return agent::QzDeviceMonitor::create(testEnvironment(recorder_, "com.orvane.devicemonitor.test"));
    }
    std::string dir_;
    std::shared_ptr<Recorder> recorder_;
};

}  // namespace lifecycle_test
