// Test helper: a private bus daemon, dbusmock services on it, and sd-bus calls to control them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Process.h"

namespace testbus {

// Starts a helper that dies with the test (setpriv --pdeathsig), so a crashed test leaves
// no daemon behind holding ctest's output pipes.
inline std::optional<pid_t> spawnTied(std::vector<std::string> argv, const platform::process::SpawnOptions& options = {}) {
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL"});
    return platform::process::spawn("setpriv", argv, options);
}

// A dbus-daemon of the test, stopped by pid. Its address goes where the test wants it
// (DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS); the machine's buses are never used.
class PrivateBus {
public:
    PrivateBus() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        platform::process::SpawnOptions options;
        options.stdoutFd = fds[1];
        auto pid = spawnTied({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, options);
        ::close(fds[1]);
        if (!pid) {
            ::close(fds[0]);
            return;
        }
        pid_ = *pid;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(fds[0]);
    }
    ~PrivateBus() {
        for (auto it = services_.rbegin(); it != services_.rend(); ++it) stop(*it);
        if (bus_) sd_bus_flush_close_unref(bus_);
        stop(pid_);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    bool ok() const { return pid_ > 0 && !address_.empty(); }

    // Starts `python3 -m dbusmock <args...>` on this bus as the system or session bus and
    // waits until it owns name. The log of its calls goes to logFile when given.
    bool startMock(const std::string& name, std::vector<std::string> args, bool asSystemBus,
                   const std::string& logFile = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock"};
        if (asSystemBus) argv.push_back("--system");
        if (!logFile.empty()) {
            argv.push_back("-l");
            argv.push_back(logFile);
        }
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0 && entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) {
                env.push_back(entry);
            }
        }
        env.push_back((asSystemBus ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + address_);
        platform::process::SpawnOptions options;
        options.environment = env;
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.stdoutFd = devnull;
        auto pid = spawnTied(argv, options);
        ::close(devnull);
        if (!pid) return false;
        services_.push_back(*pid);
        return waitForName(name);
    }

    bool waitForName(const std::string& name) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            sd_bus_error e = SD_BUS_ERROR_NULL;
            sd_bus_message* reply = nullptr;
            int has = 0;
            if (sd_bus_call_method(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &e, &reply, "s", name.c_str()) >= 0) {
                sd_bus_message_read(reply, "b", &has);
                sd_bus_message_unref(reply);
            }
            sd_bus_error_free(&e);
            if (has) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The test's own connection to this bus.
    sd_bus* bus() {
        if (!bus_) {
            sd_bus_new(&bus_);
            sd_bus_set_address(bus_, address_.c_str());
            sd_bus_set_bus_client(bus_, 1);
            sd_bus_start(bus_);
        }
        return bus_;
    }

private:
    static void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    pid_t pid_ = -1;
    std::string address_;
    std::vector<pid_t> services_;
    sd_bus* bus_ = nullptr;
};

}  // namespace testbus
